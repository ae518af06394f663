/*
 * Builds and runs the window for a table block's file, separator, header mode, column formats, row
 * range and output type. A changed path or output type goes to the block at once; separator,
 * header mode and column formats are set on it by Save(), which then calls Store(). Reading uses
 * the window's current separator, header mode and formats, so they can be tried before saving. The
 * header it returns is kept and, with the block's table, determines the counts shown and the
 * output pins. FProcessors, one format name per column, is the state shared by the column box, the
 * format box, reading and saving.
 */
#include "Blocks/Forms/TableReadFrm.h"

#include "Blocks/Forms/ChartShowFrm.h"
#include "Blocks/Forms/FramePinEdit.h"
#include "Blocks/TableRead.h"
#include "Core/Error.h"
#include "Core/History.h"
#include "Core/Matrix.h"
#include "Lua/Lua.h"
#include "Pins/PinPool.h"

#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include <cmath>

namespace {

// Shows the wait cursor for the lifetime of the object. Qt stacks override cursors, so each set
// needs its restore; the destructor provides it on early returns and exceptions too.
class TBusy {
public:
  TBusy() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusy() { QApplication::restoreOverrideCursor(); }
};

// The number format must stay first: ColumnChosen() selects index 0 for new columns and for names
// it does not find. The rest may be reordered, because the name is kept, not the index.
const char* const Formats[] = {TBlockTableRead::FormatNumber, TBlockTableRead::FormatDateMinutes,
                               TBlockTableRead::FormatDateSeconds};

// Used as the form's row labels and also as the names handed to EvaluateNumber(). They are decoded
// with fromUtf8, so narrow literals must be compiled as UTF-8.
const char StartLabel[] = "\u25CA Start row";
const char EndLabel[] = "\u25CA End row";

}  // namespace

TFormTableRead::TFormTableRead(QWidget* owner, TBlockTableRead* block) : TFormBase(owner, block), FBlock(block) {
  setObjectName(QStringLiteral("FormTableRead"));
  resize(693, 422);
  auto* central = new QWidget(this);
  auto* columns = new QHBoxLayout(central);
  auto* left = new QVBoxLayout;
  columns->addLayout(left, 1);

  FButtonSave = new QPushButton(QStringLiteral("Save"), central);
  FButtonSave->setObjectName(QStringLiteral("ButtonSave"));
  connect(FButtonSave, &QPushButton::clicked, this, Guarded([this] { Save(); }));
  auto* tools = new QHBoxLayout;
  tools->addWidget(FButtonSave);
  tools->addStretch();
  left->addLayout(tools);

  auto* fileGroup = new QGroupBox(QStringLiteral("File"), central);
  auto* fileLayout = new QHBoxLayout(fileGroup);
  FPath = new QComboBox(fileGroup);
  FPath->setObjectName(QStringLiteral("ComboBoxPath"));
  FPath->setEditable(true);
  // Typed paths are not added to the list by the box itself; its entries come from the block's
  // history.
  FPath->setInsertPolicy(QComboBox::NoInsert);
  fileLayout->addWidget(FPath, 1);
  auto* browse = new QPushButton(QStringLiteral("Browse folder"), fileGroup);
  browse->setObjectName(QStringLiteral("ButtonBrowse"));
  fileLayout->addWidget(browse);
  FButtonReload = new QPushButton(QStringLiteral("Reload file"), fileGroup);
  FButtonReload->setObjectName(QStringLiteral("ButtonReload"));
  fileLayout->addWidget(FButtonReload);
  left->addWidget(fileGroup);

  auto* infoGroup = new QGroupBox(QStringLiteral("Info"), central);
  auto* infoLayout = new QHBoxLayout(infoGroup);
  FCols = new QLineEdit(infoGroup);
  FCols->setObjectName(QStringLiteral("EditCols"));
  FCols->setReadOnly(true);
  FRows = new QLineEdit(infoGroup);
  FRows->setObjectName(QStringLiteral("EditRows"));
  FRows->setReadOnly(true);
  infoLayout->addWidget(new QLabel(QStringLiteral("Cols"), infoGroup));
  infoLayout->addWidget(FCols);
  infoLayout->addWidget(new QLabel(QStringLiteral("Rows"), infoGroup));
  infoLayout->addWidget(FRows);
  FButtonChart = new QPushButton(QStringLiteral("Show as Chart"), infoGroup);
  FButtonChart->setObjectName(QStringLiteral("ButtonShowChart"));
  infoLayout->addWidget(FButtonChart);
  left->addWidget(infoGroup);

  auto* settings = new QGroupBox(QStringLiteral("Settings"), central);
  auto* form = new QFormLayout(settings);
  FSeparator = new QComboBox(settings);
  FSeparator->setObjectName(QStringLiteral("ComboBoxSeperator"));
  FSeparator->setEditable(true);
  FSeparator->addItems({QStringLiteral(";"), QStringLiteral(",")});
  FSeparator->setEditText(QStringLiteral(";"));
  // One character: a box as wide as the form would suggest room for a text.
  FSeparator->setMaximumWidth(FSeparator->fontMetrics().horizontalAdvance(QStringLiteral("MMMM")) + 40);
  form->addRow(QStringLiteral("Seperator"), FSeparator);
  auto* formatRow = new QHBoxLayout;
  FColumn = new QComboBox(settings);
  FColumn->setObjectName(QStringLiteral("ComboBoxColumn"));
  FFormat = new QComboBox(settings);
  FFormat->setObjectName(QStringLiteral("ComboBoxProcessor"));
  for (const char* name : Formats) FFormat->addItem(QString::fromUtf8(name));
  formatRow->addWidget(FColumn);
  formatRow->addWidget(new QLabel(QStringLiteral("is"), settings));
  formatRow->addWidget(FFormat, 1);
  form->addRow(QStringLiteral("Columne format"), formatRow);
  FHeaderMode = new QComboBox(settings);
  FHeaderMode->setObjectName(QStringLiteral("ComboBoxHeader"));
  // The index of an entry is the header mode given to the block (0 auto, 1 yes, 2 no), so the
  // order must not change.
  FHeaderMode->addItems({QStringLiteral("Auto detect (Test for '-+0123456789,.eE')"), QStringLiteral("Yes"),
                         QStringLiteral("No")});
  form->addRow(QStringLiteral("Header row"), FHeaderMode);
  FStartRow = new QLineEdit(QStringLiteral("1"), settings);
  FStartRow->setObjectName(QStringLiteral("EditStartRow"));
  form->addRow(QString::fromUtf8(StartLabel), FStartRow);
  FEndRow = new QLineEdit(QStringLiteral("0"), settings);
  FEndRow->setObjectName(QStringLiteral("EditEndRow"));
  form->addRow(QString::fromUtf8(EndLabel), FEndRow);
  form->addRow(QString(), new QLabel(QStringLiteral("0: until end of table"), settings));
  left->addWidget(settings);

  auto* output = new QGroupBox(QStringLiteral("Output"), central);
  auto* outputLayout = new QVBoxLayout(output);
  FOutput = new QButtonGroup(this);
  const char* const outputTypes[] = {"One output pin for ervery columne (time-step is the row)",
                                     "All columes as 1-D array (time-step is the row)",
                                     "Complete table as a 2-D array "};
  for (int i = 0; i < 3; ++i) {
    auto* radio = new QRadioButton(QString::fromUtf8(outputTypes[i]), output);
    radio->setObjectName(QStringLiteral("RadioOutput%1").arg(i));
    // The button id is the output type passed to SetOutputType(), so the order of the texts above
    // is fixed as well.
    FOutput->addButton(radio, i);
    outputLayout->addWidget(radio);
  }
  FOutput->button(0)->setChecked(true);
  left->addWidget(output);
  left->addStretch();

  auto* pins = new QGroupBox(QStringLiteral("Outputs"), central);
  pins->setObjectName(QStringLiteral("AdvPanelOutputs"));
  auto* pinsLayout = new QVBoxLayout(pins);
  FFramePins = new TFramePinEdit(pins);
  FFramePins->setObjectName(QStringLiteral("FrameOutputPinEdit"));
  pinsLayout->addWidget(FFramePins);
  columns->addWidget(pins);
  setCentralWidget(central);
  if (FBlock) FFramePins->Init(&FBlock->Outputs(), 2, 8, 0x34);

  connect(browse, &QPushButton::clicked, this, Guarded([this] {
            const QString file = QFileDialog::getOpenFileName(this, QString(), FPath->currentText(),
                                                              QStringLiteral("*.csv (*.csv);;*.bmp (*.bmp);;*.* (*)"));
            // A cancelled dialog returns an empty name; path, rows and table then stay as they
            // are.
            if (!file.isEmpty()) BrowseTo(file);
          }));
  connect(FButtonReload, &QPushButton::clicked, this, Guarded([this] { ReloadFile(); }));
  connect(FButtonChart, &QPushButton::clicked, this, Guarded([this] { ShowChart(); }));
  // textEdited reports typing only, so the setEditText() calls in this class do not come back
  // here. The block gets the path with every keystroke, because UpdateControls() and ReloadFile()
  // work with the block's file, not with the text of the box.
  connect(FPath->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
    if (FBlock) FBlock->SetFile(text);
    SetModified(true);
    UpdateControls();
  });
  connect(FPath, &QComboBox::textActivated, this, [this](const QString& text) {
    if (FBlock) FBlock->SetFile(text);
    SetModified(true);
    UpdateControls();
  });
  connect(FSeparator, &QComboBox::editTextChanged, this, [this](const QString& text) {
    // Keeps the last character, so typing a comma behind the old separator replaces it: ";,"
    // becomes ",". An emptied box goes back to ";".
    QString fixed = text.isEmpty() ? QStringLiteral(";") : text.right(1);
    if (fixed != text) {
      // Without the blocker, setEditText() would call this handler again from within itself.
      QSignalBlocker block(FSeparator);
      FSeparator->setEditText(fixed);
    }
    SetModified(true);
    UpdateControls();
  });
  connect(FColumn, &QComboBox::activated, this, [this](int index) { ColumnChosen(index); });
  connect(FFormat, &QComboBox::activated, this, [this](int index) {
    const int column = FColumn->currentIndex();
    if (column < 0) return;
    while (FProcessors.size() <= column) FProcessors << QString::fromUtf8(TBlockTableRead::FormatNumber);
    // The list was padded with the number format up to this column, so the index exists. The new
    // format is used at the next reload.
    FProcessors[column] = FFormat->itemText(index);
    SetModified(true);
    UpdateControls();
  });
  connect(FHeaderMode, &QComboBox::activated, this, [this] {
    SetModified(true);
    UpdateControls();
  });
  connect(FStartRow, &QLineEdit::returnPressed, this, Guarded([this] { ApplyStartRow(); }));
  connect(FEndRow, &QLineEdit::returnPressed, this, Guarded([this] { ApplyEndRow(); }));
  connect(FOutput, &QButtonGroup::idClicked, this, [this](int id) {
    // An error while the pins are rebuilt is shown here, and UpdateControls() still runs after it.
    RunShowingErrors([this, id] {
      if (!FBlock) return;
      FBlock->SetOutputType(id);
      UpdateTableView();
      SetModified(true);
    });
    UpdateControls();
  });

  // Filling by code does not emit textEdited, activated, textActivated or idClicked. Only
  // editTextChanged fires, which is why the separator alone needs a blocker below.
  if (FBlock) {
    FPath->addItems(FBlock->History().Entries());
    FPath->setEditText(FBlock->File());
    if (!FBlock->File().isEmpty() && QFileInfo::exists(FBlock->FilePath())) {
      // Splitting an empty string would give a list with one empty name, hence the separate case
      // for no formats.
      FProcessors = FBlock->Processors().isEmpty() ? QStringList() : FBlock->Processors().split(QLatin1Char(';'));
      FStartRow->setText(QString::number(FBlock->StartRow()));
      FEndRow->setText(QString::number(FBlock->EndRow()));
      // A mode above 2 has no entry in the box and is shown as auto detect.
      FHeaderMode->setCurrentIndex(FBlock->HeaderMode() <= 2 ? FBlock->HeaderMode() : 0);
      {
        QSignalBlocker block(FSeparator);
        FSeparator->setEditText(QString(QChar::fromLatin1(FBlock->Separator())));
      }
      // Relies on the type being one of the ids 0 to 2; button() returns null for any other id.
      FOutput->button(FBlock->OutputType())->setChecked(true);
      // Must come before ReloadFile(): it gives an empty format list its first entry, and reading
      // takes that list along with the separator and header mode set above.
      FillColumnNumbers();
      ReloadFile();
    }
  }
  SetModified(false);
  UpdateControls();
}

void TFormTableRead::SysMenuSave() { Save(); }

// Evaluates the text, cuts off the fraction and limits the result to minimum..2147483647. With
// minimum 1, a result of 2.9 gives 2, -5 gives 1 and 3000000000 gives 2147483647.
std::int64_t TFormTableRead::RowValue(QLineEdit* edit, const QString& label, std::int64_t minimum) const {
  const double value = std::trunc(EvaluateNumber(label, edit->text().toStdString()));
  // Written as a negation so that NaN, for which every comparison is false, also ends up as the
  // minimum.
  if (!(value >= double(minimum))) return minimum;
  // The limit has to come before the cast, since converting a double that does not fit the integer
  // type is undefined; infinity is caught here too.
  if (value > 2147483647.0) return 2147483647;
  return static_cast<std::int64_t>(value);
}

void TFormTableRead::ApplyStartRow() {
  if (!FBlock) return;
  FBlock->SetStartRow(RowValue(FStartRow, QString::fromUtf8(StartLabel), 1));
  // Shows the value the block now holds, so an expression or a number out of range is replaced by
  // the row really used.
  FStartRow->setText(QString::number(FBlock->StartRow()));
  SetModified(true);
}

void TFormTableRead::ApplyEndRow() {
  if (!FBlock) return;
  // The minimum is 0 here, not 1, because 0 means until the end of the table.
  FBlock->SetEndRow(RowValue(FEndRow, QString::fromUtf8(EndLabel), 0));
  FEndRow->setText(QString::number(FBlock->EndRow()));
  SetModified(true);
}

void TFormTableRead::Save() {
  if (!FBlock) return;
  try {
    // Both rows are evaluated before the first setter runs, so a text that cannot be evaluated
    // leaves the block unchanged.
    const std::int64_t start = RowValue(FStartRow, QString::fromUtf8(StartLabel), 1);
    const std::int64_t end = RowValue(FEndRow, QString::fromUtf8(EndLabel), 0);
    FBlock->SetFile(FPath->currentText());
    // The counterpart of the split in the constructor; a format name must therefore not contain a
    // semicolon.
    FBlock->SetProcessors(FProcessors.join(QLatin1Char(';')));
    FBlock->SetStartRow(start);
    FBlock->SetEndRow(end);
    FBlock->SetHeaderMode(static_cast<std::uint8_t>(FHeaderMode->currentIndex() < 0 ? 0 : FHeaderMode->currentIndex()));
    FBlock->SetSeparator(WindowSeparator());
    FBlock->Store();
    // Reached only when Store() has returned; after an error the window stays modified and Save
    // can be pressed again.
    SetModified(false);
  } catch (const TError& e) {
    TError::Show(e);
  }
  UpdateControls();
}

char TFormTableRead::WindowSeparator() const {
  const QString text = FSeparator->currentText();
  // The separator is a single Latin-1 byte. A character beyond that range, such as the euro sign
  // (code 8364), falls back to ";".
  if (text.isEmpty() || text.at(0).unicode() > 255) return ';';
  return static_cast<char>(text.at(0).toLatin1());
}

void TFormTableRead::ReloadFile() {
  if (!FBlock) return;
  TBusy busy;
  try {
    // If reading throws, the assignment does not happen and FHeader keeps the header of the last
    // successful read. The counts and pins are refreshed below in either case.
    FHeader = FBlock->ReadTable(static_cast<std::uint8_t>(FHeaderMode->currentIndex() < 0 ? 0 : FHeaderMode->currentIndex()),
                                WindowSeparator(), FProcessors);
  } catch (TError& e) {
    // The hint is added to the error itself, so the exception is caught by non-const reference.
    e.AddLine("Add suitable columne format to convert this cell to a number.\nThen reload the tabel!");
    TError::Show(e);
  }
  UpdateTableView();
  UpdateControls();
}

void TFormTableRead::BrowseTo(const QString& file) {
  if (!FBlock) return;
  FPath->setEditText(file);
  FBlock->SetFile(file);
  // The file joins the history before the box is refilled from it, so the new entry is in the
  // list.
  FBlock->History().Add(file);
  FPath->clear();
  FPath->addItems(FBlock->History().Entries());
  // Needed a second time: clear() empties the edit text, and adding items to the empty box selects
  // the first one.
  FPath->setEditText(file);
  FStartRow->setText(QStringLiteral("1"));
  FEndRow->setText(QStringLiteral("0"));
  ReloadFile();
  SetModified(true);
  UpdateControls();
}

void TFormTableRead::UpdateTableView() {
  if (!FBlock) return;
  FCols->setText(QString::number(FBlock->Table().Columns()));
  FRows->setText(QString::number(FBlock->Table().Rows()));
  // The pins are updated from the last header read and must be done before Refresh(), because the
  // frame was set up on the block's own output list.
  FBlock->UpdateOutputPins(FHeader, WindowSeparator());
  FFramePins->Refresh();
}

TFormChartShow* TFormTableRead::ShowChart() {
  if (!FBlock) return nullptr;
  auto* chart = new TFormChartShow(this, nullptr);
  chart->setWindowTitle(FPath->currentText());
  // Modality has to be set before show(); Qt does not apply a change to a visible window. show()
  // does not wait, so the caller gets the chart while it is open.
  chart->setWindowModality(Qt::ApplicationModal);
  if (const QScreen* screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    // Limits the chart to the free screen area before centring it: 1200 x 600 on an area of 1000 x
    // 700 becomes 1000 x 600.
    const QSize size = chart->size().boundedTo(area.size());
    chart->resize(size);
    chart->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
  }
  chart->ShowMatrix(FBlock->Table());
  chart->show();
  return chart;
}

void TFormTableRead::FillColumnNumbers() {
  FColumn->clear();
  // Offers one number more than there are formats, so the next column can be given one: two
  // formats list 1, 2 and 3.
  for (int i = 1; i <= FProcessors.size() + 1; ++i) FColumn->addItem(QString::number(i));
  FColumn->setCurrentIndex(0);
  // setCurrentIndex() does not emit activated, so the format box has to be brought in line by a
  // direct call.
  ColumnChosen(0);
}

// Shows the format of a column counted from 0. Choosing the extra last number appends a number
// format: with two formats, "3" is index 2 and the list grows to three. One append is enough
// because the box never goes further than one past the list; the next UpdateControls() then offers
// "4".
void TFormTableRead::ColumnChosen(int column) {
  if (column < 0) return;
  if (column < FProcessors.size()) {
    // A name not in the box is shown as the first format, but the entry in FProcessors stays until
    // the user picks another.
    const int index = FFormat->findText(FProcessors.at(column));
    FFormat->setCurrentIndex(index < 0 ? 0 : index);
  } else {
    FProcessors << QString::fromUtf8(TBlockTableRead::FormatNumber);
    FFormat->setCurrentIndex(0);
  }
}

void TFormTableRead::UpdateControls() {
  FButtonSave->setEnabled(IsModified());
  FButtonReload->setEnabled(FBlock && !FBlock->File().isEmpty() && QFileInfo::exists(FBlock->FilePath()));
  FButtonChart->setEnabled(FBlock && FBlock->Table().Columns() > 0 && FBlock->Table().Rows() > 0);
  // Restores the rule of one number more than formats after the list has grown. The selected
  // column is kept if it still exists, otherwise the first is chosen.
  if (FColumn->count() != FProcessors.size() + 1) {
    const int current = FColumn->currentIndex();
    QSignalBlocker block(FColumn);
    FColumn->clear();
    for (int i = 1; i <= FProcessors.size() + 1; ++i) FColumn->addItem(QString::number(i));
    FColumn->setCurrentIndex(current >= 0 && current < FColumn->count() ? current : 0);
  }
}
