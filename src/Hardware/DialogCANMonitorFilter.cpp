/*
 * Edits a CAN acceptance filter whose state lives in the widgets alone. FilterToControls spreads a
 * filter over them, and ControlsToFilter collects them into a filter again; the formula, the test
 * colour and Save all start from such a collected copy. The number edits and the "All bits"
 * buttons write into the bit boxes, but the boxes do not write back to the edits. A timer runs
 * IdleUpdate so that the formula follows the boxes. Ok just closes the dialog, so the filter has
 * to be fetched with ControlsToFilter.
 */
#include "Hardware/DialogCANMonitorFilter.h"

#include "Base/ModalAnswerer.h"
#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/Usul.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

const char* const Source = "Hardware\\DialogCANMonitorFilter";

// Shared by the band painting and the box placement: the box of bit n sits at n * RowHeight, so
// both must use this value or the bands drift away from their bits.
constexpr int RowHeight = 18;
constexpr int BoxColumn = 6;

// First is the lowest bit of the run and Bits its length; Largest must be 2^Bits - 1 (Vendor: 10
// bits, 1023).
struct TField {
  const char* Name;
  const char* Label;
  int First;
  int Bits;
  std::int64_t Largest;
};
// The index is shared with FFields and FieldEdited's argument, so the order is fixed. Id spans all
// 29 bits and overlaps the other four, which together cover bits 0 to 28 without a gap.
constexpr TField Fields[5] = {{"Id", "Bit 0 .. 28", 0, 29, 0x1FFFFFFF},
                              {"Vendor", "Bit 16 .. 25", 16, 10, 1023},
                              {"Device", "Bit 8 .. 15", 8, 8, 255},
                              {"Register", "Bit 0 .. 7", 0, 8, 255},
                              {"Priority", "Bit 26 .. 28", 26, 3, 7}};

// The identifier fields drawn as bands behind the bit boxes.
class TIdPanel : public QWidget {
public:
  explicit TIdPanel(QWidget* parent) : QWidget(parent) { setFixedSize(340, 29 * RowHeight + 4); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Last is inclusive. The ranges repeat those in Fields, so a changed field layout has to be
    // changed in both places.
    const struct {
      int First, Last;
      QColor Colour;
      const char* Caption;
    } bands[] = {{0, 7, QColor(0x2E, 0x7D, 0x32), "256 Register for every Priority\n(8bit)"},
                 {8, 15, QColor(0x15, 0x65, 0xC0), "256 Devices for every Vendor\n(8bit)"},
                 {16, 25, QColor(0x6A, 0x1B, 0x9A), "1024 Vendors\n(10bit)"},
                 {26, 28, QColor(0xC6, 0x28, 0x28), "8 Prioritys\n(3bit)"}};
    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    for (const auto& b : bands) {
      // Bands start at x 60, just right of the boxes, which end at 58 (BoxColumn 6 plus width 52).
      // For bits 8 to 15 the band begins at y 145 and is 142 high, which leaves a thin gap to its
      // neighbours.
      const QRect area(60, b.First * RowHeight + 1, width() - 62, (b.Last - b.First + 1) * RowHeight - 2);
      painter.fillRect(area, b.Colour);
      painter.setPen(Qt::white);
      painter.drawText(area.adjusted(8, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, QString::fromUtf8(b.Caption));
    }
  }
};

// Lists the file's named filters each time it drops down.
class TNameBox : public QComboBox {
public:
  TNameBox(QWidget* parent, TDialogCANMonitorFilter& dialog) : QComboBox(parent), FDialog(dialog) {}
  void showPopup() override {
    // The refill has to come before the base call, which shows the items present at that moment.
    FDialog.FillNames();
    QComboBox::showPopup();
  }

private:
  TDialogCANMonitorFilter& FDialog;
};

// value supplies the initial text and changes only on acceptance, so a cancelled box leaves the
// caller's string as it was.
bool InputQuery(QWidget* owner, const QString& caption, const QString& prompt, QString& value) {
  QInputDialog box(owner);
  box.setWindowTitle(caption);
  box.setLabelText(prompt);
  box.setTextValue(value);
  if (ExecModal(box) != QDialog::Accepted) return false;
  value = box.textValue();
  return true;
}

// A typed identifier from 0 to 0x1FFFFFFF as "0x%08x"; TError "Illegal Id number" else.
QString IdEntry(const QString& text) {
  std::int64_t value = -1;
  // A failed parse becomes -1, so the one range check below rejects bad text and bad numbers
  // alike.
  if (!CAN::ParseInteger(text.trimmed(), value)) value = -1;
  if (value < 0 || value > 0x1FFFFFFF) throw TError(Source, __LINE__, "Illegal Id number");
  char buffer[16];
  // The value 255 becomes 0x000000ff: ten characters, which fit the buffer with their terminator.
  std::snprintf(buffer, sizeof buffer, "0x%08x", unsigned(value));
  return QString::fromLatin1(buffer);
}

}  // namespace

TDialogCANMonitorFilter::TDialogCANMonitorFilter(QWidget* owner, const QString& resourcesFolder) : QDialog(owner) {
  setObjectName(QStringLiteral("DialogCANMonitorFilter"));
  setWindowTitle(QStringLiteral("CAN Filter"));
  // The path is kept beside the file object because ButtonSaveClick needs it to create the folder.
  FFileName = CANFilterFileName(resourcesFolder.isEmpty() ? GetResourcesPath() : resourcesFolder);
  FFile = std::make_unique<TIniFile>(FFileName);

  auto* layout = new QVBoxLayout(this);
  // Named filters.
  auto* names = new QHBoxLayout;
  FName = new TNameBox(this, *this);
  FName->setObjectName(QStringLiteral("ComboBoxName"));
  FName->setEditable(true);
  FName->setInsertPolicy(QComboBox::InsertAlphabetically);
  FName->setMaxVisibleItems(25);
  FName->setMinimumWidth(220);
  names->addWidget(new QLabel(QStringLiteral("name"), this));
  names->addWidget(FName, 1);
  auto* load = new QPushButton(QStringLiteral("Load"), this);
  auto* save = new QPushButton(QStringLiteral("Save"), this);
  load->setObjectName(QStringLiteral("ButtonLoad"));
  save->setObjectName(QStringLiteral("ButtonSave"));
  connect(load, &QPushButton::clicked, this, &TDialogCANMonitorFilter::ButtonLoadClick);
  connect(save, &QPushButton::clicked, this, &TDialogCANMonitorFilter::ButtonSaveClick);
  names->addWidget(load);
  names->addWidget(save);
  layout->addLayout(names);

  auto* body = new QHBoxLayout;
  // The identifier panel: one three-state box per bit, bit 0 at the top.
  auto* panel = new TIdPanel(this);
  panel->setObjectName(QStringLiteral("PanelId"));
  // The boxes are made before the number edits are connected, because FieldEdited writes to FBits.
  // No layout manages them: they are placed by hand to line up with the painted bands.
  for (int bit = 0; bit < 29; ++bit) {
    auto* box = new QCheckBox(QString::number(bit), panel);
    box->setTristate(true);
    box->setGeometry(BoxColumn, bit * RowHeight, 52, RowHeight);
    FBits[bit] = box;
  }
  body->addWidget(panel, 0, Qt::AlignTop);

  auto* right = new QVBoxLayout;
  auto* functions = new QGroupBox(QStringLiteral("Function bits"), this);
  auto* grid = new QGridLayout(functions);
  for (int f = 0; f < 5; ++f) {
    grid->addWidget(new QLabel(QString::fromLatin1(Fields[f].Name), functions), f, 0);
    FFields[f] = new QLineEdit(functions);
    FFields[f]->setObjectName(QStringLiteral("Edit") + QString::fromLatin1(Fields[f].Name));
    // f is captured by value, since the loop variable is gone by the time the text changes.
    connect(FFields[f], &QLineEdit::textChanged, this, [this, f] { FieldEdited(f); });
    grid->addWidget(FFields[f], f, 1);
    grid->addWidget(new QLabel(QString::fromLatin1(Fields[f].Label), functions), f, 2);
  }
  right->addWidget(functions);

  auto* allBits = new QGroupBox(QStringLiteral("All bits"), this);
  auto* allLayout = new QHBoxLayout(allBits);
  const struct {
    const char* Caption;
    int State;
  } all[] = {{"0", 0}, {"X", 1}, {"1", 2}};
  for (const auto& a : all) {
    auto* b = new QPushButton(QString::fromLatin1(a.Caption), allBits);
    b->setObjectName(QStringLiteral("ButtonAll") + QString::fromLatin1(a.Caption));
    const int state = a.State;
    connect(b, &QPushButton::clicked, this, [this, state] { SetAllBits(state); });
    allLayout->addWidget(b);
  }
  right->addWidget(allBits);

  auto* options = new QGroupBox(QStringLiteral("Capture"), this);
  auto* optionLayout = new QHBoxLayout(options);
  FSelect = new QCheckBox(QStringLiteral("Select"), options);
  FSelect->setChecked(true);
  optionLayout->addWidget(FSelect);
  const char* const captures[] = {"11 bit", "29 bit", "Echo only"};
  for (int c = 0; c < 3; ++c) {
    FCapture[c] = new QCheckBox(QString::fromLatin1(captures[c]), options);
    FCapture[c]->setChecked(c < 2);
    optionLayout->addWidget(FCapture[c]);
  }
  // The form starts with all three capture boxes checked.
  FCapture[2]->setChecked(true);
  right->addWidget(options);

  auto* ignored = new QGroupBox(QStringLiteral("Ignored Ids"), this);
  auto* ignoredLayout = new QHBoxLayout(ignored);
  FIgnore = new QListWidget(ignored);
  FIgnore->setObjectName(QStringLiteral("ListBoxIgnore"));
  // Sorting goes by text and relies on entries padded to eight digits: unpadded, 0x100 would come
  // before 0x20.
  FIgnore->setSortingEnabled(true);
  FIgnore->setFlow(QListView::LeftToRight);
  FIgnore->setWrapping(true);
  FIgnore->setResizeMode(QListView::Adjust);
  FIgnore->setGridSize(QSize(86, 20));
  FIgnore->setMinimumWidth(3 * 86 + 30);
  FIgnore->setMinimumHeight(110);
  ignoredLayout->addWidget(FIgnore, 1);
  auto* ignoreButtons = new QVBoxLayout;
  auto* add = new QPushButton(QStringLiteral("Add..."), ignored);
  FEdit = new QPushButton(QStringLiteral("Edit..."), ignored);
  FDelete = new QPushButton(QStringLiteral("Delete"), ignored);
  connect(add, &QPushButton::clicked, this, &TDialogCANMonitorFilter::ButtonAddClick);
  connect(FEdit, &QPushButton::clicked, this, &TDialogCANMonitorFilter::ButtonEditClick);
  connect(FDelete, &QPushButton::clicked, this, &TDialogCANMonitorFilter::ButtonDeleteClick);
  for (QPushButton* b : {add, FEdit, FDelete}) ignoreButtons->addWidget(b);
  ignoreButtons->addStretch();
  ignoredLayout->addLayout(ignoreButtons);
  right->addWidget(ignored);

  right->addWidget(new QLabel(QStringLiteral("Resulting filter formula"), this));
  FFormula = new QLineEdit(this);
  FFormula->setObjectName(QStringLiteral("EditFormula"));
  FFormula->setReadOnly(true);
  FFormula->setMinimumWidth(340);
  right->addWidget(FFormula);
  auto* test = new QHBoxLayout;
  test->addWidget(new QLabel(QStringLiteral("Test ID"), this));
  FTest = new QLineEdit(this);
  FTest->setObjectName(QStringLiteral("EditTestId"));
  test->addWidget(FTest, 1);
  FTestShape = new QFrame(this);
  FTestShape->setFixedSize(22, 22);
  FTestShape->setFrameShape(QFrame::Box);
  FTestShape->setAutoFillBackground(true);
  test->addWidget(FTestShape);
  right->addLayout(test);
  right->addStretch();
  body->addLayout(right, 1);
  layout->addLayout(body);

  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(box);

  // The bit boxes, capture boxes and Select are not connected to IdleUpdate, so the formula and
  // test colour catch up with them at the next tick, within about 100 ms. The two connections
  // below answer at once.
  auto* idle = new QTimer(this);
  idle->setInterval(100);
  connect(idle, &QTimer::timeout, this, &TDialogCANMonitorFilter::IdleUpdate);
  idle->start();
  connect(FIgnore, &QListWidget::itemSelectionChanged, this, &TDialogCANMonitorFilter::IdleUpdate);
  connect(FTest, &QLineEdit::textChanged, this, &TDialogCANMonitorFilter::IdleUpdate);
  // Has to come after the widgets are made: IdleUpdate uses most of them and would meet null
  // pointers earlier.
  IdleUpdate();
}

// Defined here because the header only forward-declares TIniFile, and unique_ptr needs the
// complete type to delete it.
TDialogCANMonitorFilter::~TDialogCANMonitorFilter() = default;

// Replaces the state of the boxes and the ignore list. The number edits are not touched and keep
// whatever text they had.
void TDialogCANMonitorFilter::FilterToControls(const TCANAcceptanceFilter& filter) {
  for (int bit = 0; bit < 29; ++bit) {
    const std::uint32_t b = std::uint32_t(1) << bit;
    // Mask takes priority: for a masked bit the Code bit is not looked at.
    if (filter.Mask & b) FBits[bit]->setCheckState(Qt::PartiallyChecked);
    else FBits[bit]->setCheckState((filter.Code & b) ? Qt::Unchecked : Qt::Checked);
  }
  FSelect->setChecked(filter.Select);
  FIgnore->clear();
  for (std::uint32_t id : filter.Ignore) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", unsigned(id));
    FIgnore->addItem(QString::fromLatin1(buffer));
  }
  // Box c stands for bit c of the flags, so a value of 5 checks the first and third boxes.
  for (int c = 0; c < 3; ++c) FCapture[c]->setChecked(filter.CaptureFlags & (1u << c));
}

void TDialogCANMonitorFilter::ControlsToFilter(TCANAcceptanceFilter& filter) const {
  // Code, Mask, the ignore list and the flags are reset before they are collected, so a filter
  // that was already in use carries nothing over.
  filter.Code = 0;
  filter.Mask = 0;
  for (int bit = 0; bit < 29; ++bit) {
    const std::uint32_t b = std::uint32_t(1) << bit;
    // A grayed box sets its Mask bit and leaves the Code bit 0, so no bit ends up set in both.
    if (FBits[bit]->checkState() == Qt::Unchecked) filter.Code |= b;
    else if (FBits[bit]->checkState() == Qt::PartiallyChecked) filter.Mask |= b;
  }
  filter.Select = FSelect->isChecked();
  filter.Ignore.clear();
  for (int i = 0; i < FIgnore->count(); ++i) {
    std::int64_t value = -1;
    // The sign test keeps a negative number from turning into a huge unsigned identifier.
    if (CAN::ParseInteger(FIgnore->item(i)->text(), value) && value >= 0)
      filter.Ignore.push_back(std::uint32_t(value));
  }
  filter.CaptureFlags = 0;
  for (int c = 0; c < 3; ++c)
    if (FCapture[c]->isChecked()) filter.CaptureFlags |= 1u << c;
}

void TDialogCANMonitorFilter::FieldEdited(int field) {
  std::int64_t value = -1;
  if (!CAN::ParseInteger(FFields[field]->text().trimmed(), value)) value = -1;
  const TField& f = Fields[field];
  // Unreadable or out-of-range text, such as 256 for Device, leaves the boxes as they were.
  if (value < 0 || value > f.Largest) return;
  // Bit i of the number goes to box First + i. Vendor 5 is binary 101, so boxes 16 and 18 become
  // checked, 17 and 19 to 25 unchecked. Grayed boxes inside the run become definite; boxes outside
  // it keep their state.
  for (int i = 0; i < f.Bits; ++i)
    FBits[f.First + i]->setCheckState(((value >> i) & 1) ? Qt::Checked : Qt::Unchecked);
}

void TDialogCANMonitorFilter::SetAllBits(int state) {
  const Qt::CheckState s = state == 0 ? Qt::Unchecked : state == 1 ? Qt::PartiallyChecked : Qt::Checked;
  for (QCheckBox* box : FBits) box->setCheckState(s);
}

// The shape's palette is the store of the test result, so this returns what IdleUpdate last set.
QColor TDialogCANMonitorFilter::TestColour() const { return FTestShape->palette().color(QPalette::Window); }

void TDialogCANMonitorFilter::IdleUpdate() {
  // Built afresh from the controls on each call, so the formula and the test judge the same state,
  // saved or not.
  TCANAcceptanceFilter filter;
  ControlsToFilter(filter);
  FFormula->setText(QString::fromStdString(filter.Formula()));
  const bool selected = !FIgnore->selectedItems().isEmpty();
  FEdit->setEnabled(selected);
  FDelete->setEnabled(selected);
  std::int64_t value = -1;
  if (!CAN::ParseInteger(FTest->text().trimmed(), value)) value = -1;
  // Stays gray when the text is no number or lies outside the 29-bit range; the filter is not
  // asked then.
  QColor colour(128, 128, 128);
  if (value >= 0 && value <= 0x1FFFFFFF)
    colour = filter.Accepts(std::uint32_t(value), true) ? QColor(0, 255, 0) : QColor(255, 0, 0);
  QPalette palette = FTestShape->palette();
  // With ten runs a second, setting the palette just on a real change spares needless repaints.
  if (palette.color(QPalette::Window) != colour) {
    palette.setColor(QPalette::Window, colour);
    FTestShape->setPalette(palette);
  }
}

void TDialogCANMonitorFilter::ButtonAddClick() {
  QString text;
  if (!InputQuery(this, QStringLiteral("Add"), QStringLiteral("Id"), text)) return;
  try {
    const QString entry = IdEntry(text);
    // Case has to be ignored: IdEntry writes lower-case hex digits and FilterToControls upper-case
    // ones, so 0x0000001f and 0x0000001F can meet here as the same identifier.
    for (int i = 0; i < FIgnore->count(); ++i)
      if (FIgnore->item(i)->text().compare(entry, Qt::CaseInsensitive) == 0)
        throw TError(Source, __LINE__, "Already exist");
    FIgnore->addItem(entry);
  } catch (const TError& error) {
    // Caught inside the slot, because Qt does not support exceptions passing through signal
    // delivery.
    TError::Show(error);
  }
  IdleUpdate();
}

void TDialogCANMonitorFilter::ButtonEditClick() {
  const QList<QListWidgetItem*> selected = FIgnore->selectedItems();
  if (selected.isEmpty()) return;
  QString text = selected.first()->text();
  if (!InputQuery(this, QStringLiteral("Edit"), QStringLiteral("Id"), text)) return;
  try {
    FIgnore->addItem(IdEntry(text));
  } catch (const TError& error) {
    TError::Show(error);
  }
  IdleUpdate();
}

void TDialogCANMonitorFilter::ButtonDeleteClick() {
  const QList<QListWidgetItem*> selected = FIgnore->selectedItems();
  if (selected.isEmpty()) return;
  // Deleting a QListWidgetItem also takes it out of its list widget. The local selection list
  // still holds the old pointer and must not be used after this.
  delete selected.first();
  IdleUpdate();
}

void TDialogCANMonitorFilter::FillNames() {
  // clear() empties the edit line and addItems puts the first name there, so the user's text is
  // saved here and put back last.
  const QString text = FName->currentText();
  QStringList sections = FFile->ReadSections();
  QStringList shown;
  for (const QString& s : sections)
    if (!s.startsWith(QLatin1Char('.'))) shown << s;
  shown.sort(Qt::CaseInsensitive);
  FName->clear();
  FName->addItems(shown);
  FName->setEditText(text);
}

void TDialogCANMonitorFilter::ButtonLoadClick() {
  // Read works on a separate filter, so the controls do not change until it has returned.
  TCANAcceptanceFilter filter;
  filter.Read(*FFile, FName->currentText());
  FilterToControls(filter);
  IdleUpdate();
}

void TDialogCANMonitorFilter::ButtonSaveClick() {
  // A name asked for below serves this one save; the text of the name box is not changed.
  QString name = FName->currentText();
  if (name.isEmpty()) {
    if (!InputQuery(this, QStringLiteral("Filter"), QStringLiteral("Name"), name)) return;
  }
  TCANAcceptanceFilter filter;
  ControlsToFilter(filter);
  try {
    // Creates the folder with any missing parents before Write needs it, and changes nothing when
    // it exists.
    QDir().mkpath(QFileInfo(FFileName).absolutePath());
    filter.Write(*FFile, name);
  } catch (const TError& error) {
    TError::Show(error);
  }
}
