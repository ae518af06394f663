// The source-and-sink wizard (see SourceSinkWizard.h).

#include "Libraries/SourceSinkWizard.h"

#include "Avatar/Avatar.h"
#include "Base/MiniHtml.h"
#include "Blocks/Block.h"
#include "Blocks/Generic.h"
#include "Core/Error.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Frames/Diagram/DiagramScript.h"
#include "Libraries/LibraryFrm.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LuaLibDraw.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The index is the Lua type number, which is also the bit number in a pin's restraints.
// TypeColours and both tables of offered blocks use the same order and must change together.
const char* const TypeNames[9] = {"nil", "boolean", "lightuserdata", "number", "string",
                                  "table", "function", "userdata",      "thread"};
const char* const TypeColours[9] = {"clGray", "clOlive", "clFuchsia", "clGreen", "clMaroon",
                                    "clTeal", "clNavy",  "clPurple",  "clBlue"};

// Pins of a block, inputs or outputs, in pin order.
std::vector<TPin*> PinsOf(TBlock& block, bool inputs) {
  // Null pins are left out, so a position counts existing pins. Default names, choice boxes and
  // result lines all go by that position.
  std::vector<TPin*> pins;
  TPinPool& pool = inputs ? static_cast<TPinPool&>(block.Inputs()) : static_cast<TPinPool&>(block.Outputs());
  for (int i = 0; i < pool.Count(); ++i)
    if (TPin* pin = pool.GetPin(i)) pins.push_back(pin);
  return pins;
}

// Limits of the avatar preview: a hostile avatar stops here instead of freezing the dialog.
TDiagramScript::TLimits PreviewLimits() {
  // The avatar's script runs on the GUI thread inside the paint event, so these limits also bound
  // how long the dialog can stand still.
  TDiagramScript::TLimits limits;
  limits.Steps = 20'000'000;
  limits.Seconds = 1.0;
  limits.Memory = std::size_t(32) << 20;
  return limits;
}

// The pink circle with the error text in red of an avatar that fails.
void DrawFailure(QImage& image, const QRect& rect, const QString& message) {
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // The radius is a little over half the longer side, so the circle reaches just outside a square
  // avatar: 51 pixels give about 26.8. The text starts at half that side below the top and may use
  // the image's width less 4 pixels on both sides.
  const int r = std::max(rect.width(), rect.height());
  const QPointF centre(rect.left() + rect.width() / 2.0, rect.top() + rect.height() / 2.0);
  painter.setPen(QPen(QColor(255, 128, 128), 3));
  painter.drawEllipse(centre, r / 1.9, r / 1.9);
  painter.setPen(Qt::red);
  QFont font = painter.font();
  font.setPixelSize(10);
  painter.setFont(font);
  painter.drawText(QRect(4, rect.top() + r / 2, image.width() - 8, image.height() - rect.top() - r / 2),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, message);
}

}  // namespace

// Built on the first call and shared from then on. The place in the array is the Lua type number;
// types 2, 6, 7 and 8 have no source. Order within a list counts, because ApplyFolder takes the
// first key of a folder.
const std::array<QStringList, 9>& TDialogSourceSinkWizard::OfferedSources() {
  static const std::array<QStringList, 9> table = {
      QStringList{"Sources:Const"},
      QStringList{"Sources:Const", "Sources:Switch", "Sources:Button", "TabbedGUI Elements:CheckBox",
                  "TabbedGUI Elements:HTMLCheckBox", "TabbedGUI Elements:Button", "TabbedGUI Elements:HTMLButton"},
      QStringList{},
      QStringList{"Sources:Const", "Sources:Clock", "Sources:SineWave", "TabbedGUI Elements:EditInteger",
                  "TabbedGUI Elements:EditNumber", "TabbedGUI Elements:ScrollBar"},
      QStringList{"Sources:Const", "TabbedGUI Elements:Edit"},
      QStringList{"Sources:Const"},
      QStringList{},
      QStringList{},
      QStringList{}};
  return table;
}

// Laid out as the sources are, with the same four types left empty.
const std::array<QStringList, 9>& TDialogSourceSinkWizard::OfferedSinks() {
  static const std::array<QStringList, 9> table = {
      QStringList{"Sinks:Display"},
      QStringList{"Sinks:Display", "Sinks:ChartShow", "Sinks:TableShow", "TabbedGUI Elements:Indicator"},
      QStringList{},
      QStringList{"Sinks:Display", "Sinks:ChartShow", "Sinks:TableShow", "TabbedGUI Elements:Display"},
      QStringList{"Sinks:Display", "TabbedGUI Elements:Display"},
      QStringList{"Sinks:DisplayList", "Sinks:ChartShow"},
      QStringList{},
      QStringList{},
      QStringList{}};
  return table;
}

// Goes through the types in ascending order and keeps the first occurrence of a key. Number and
// string together (bits 8 + 16 = 24) give an input the six number sources and then "TabbedGUI
// Elements:Edit"; "Sources:Const" is not repeated. Bits above 8 are ignored.
QStringList TDialogSourceSinkWizard::ChoicesFor(unsigned restraints, bool input) {
  QStringList items;
  const auto& table = input ? OfferedSources() : OfferedSinks();
  for (int type = 0; type < 9; ++type) {
    if (!(restraints & (1u << type))) continue;
    for (const QString& key : table[std::size_t(type)])
      if (!items.contains(key)) items << key;
  }
  return items;
}

// For 24 the result is "number" in clGreen and "string" in clMaroon, each followed by a space; no
// bits give an empty string.
QString TDialogSourceSinkWizard::TypesHtml(unsigned restraints) {
  QString html;
  for (int type = 0; type < 9; ++type)
    if (restraints & (1u << type))
      html += QStringLiteral("<font color=\"%1\">%2</font> ").arg(TypeColours[type], TypeNames[type]);
  return html;
}

// The block is held by reference and must outlive the dialog.
TDialogSourceSinkWizard::TDialogSourceSinkWizard(QWidget* owner, TBlock& block) : QDialog(owner), FBlock(block) {
  setObjectName(QStringLiteral("DialogSourceSinkWizard"));
  setWindowTitle(QStringLiteral("Source & Sink Wizard"));
  resize(1000, 460);
  // Pins without a name get their default names.
  for (const bool inputs : {true, false}) {
    // Done before the rows are built, since the labels and the result lines show these names. They
    // are set on the block itself and remain after Cancel.
    const std::vector<TPin*> pins = PinsOf(FBlock, inputs);
    for (std::size_t i = 0; i < pins.size(); ++i)
      if (pins[i]->GetName().empty())
        pins[i]->SetName(inputs ? DefaultInputPinName(int(i)) : DefaultOutputPinName(int(i)));
  }

  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  layout->addLayout(grid, 1);
  const char* heads[] = {"Inputs", "DUT", "Outputs"};
  for (int column = 0; column < 3; ++column) {
    auto* head = new QLabel(QStringLiteral("<b>%1</b>").arg(heads[column]), this);
    head->setAlignment(Qt::AlignCenter);
    grid->addWidget(head, 0, column);
    grid->setColumnStretch(column, column == 1 ? 2 : 5);
  }
  // Both lists must exist before AddRows is called, which fills them with the folders of the
  // offered keys.
  FInputNodes = new QListWidget(this);
  FInputNodes->setObjectName(QStringLiteral("ListBoxInputNodes"));
  FOutputNodes = new QListWidget(this);
  FOutputNodes->setObjectName(QStringLiteral("ListBoxOutputNodes"));
  auto scroll = [this](const char* name, QWidget* rows) {
    auto* box = new QScrollArea(this);
    box->setObjectName(QLatin1String(name));
    box->setWidget(rows);
    // AddRows places its children at fixed positions and sizes the widget itself; the area must
    // scroll over that size instead of changing it.
    box->setWidgetResizable(false);
    return box;
  };
  // The rows are made without a parent because setWidget hands them to the scroll area, which then
  // owns them.
  grid->addWidget(scroll("ScrollBoxInputs", AddRows(nullptr, true, FInputBoxes, FInputNodes)), 1, 0);
  grid->addWidget(scroll("ScrollBoxOutputs", AddRows(nullptr, false, FOutputBoxes, FOutputNodes)), 1, 2);
  auto* frame = new QFrame(this);
  frame->setFrameShape(QFrame::Box);
  frame->setStyleSheet(QStringLiteral("QFrame { background: white; }"));
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->setContentsMargins(1, 1, 1, 1);
  FPaintBox = new QWidget(frame);
  FPaintBox->setObjectName(QStringLiteral("PaintBox"));
  FPaintBox->setMinimumSize(120, 120);
  // The paint box is a plain widget; eventFilter does its painting.
  FPaintBox->installEventFilter(this);
  frameLayout->addWidget(FPaintBox);
  grid->addWidget(frame, 1, 1);
  grid->setRowStretch(1, 1);
  for (const auto& [list, column] : {std::pair{FInputNodes, 0}, std::pair{FOutputNodes, 2}}) {
    auto* row = new QHBoxLayout;
    list->setMaximumHeight(70);
    row->addWidget(list, 1);
    row->addWidget(new QLabel(QStringLiteral("Double click to \r\napply all items"), this));
    grid->addLayout(row, 2, column);
  }
  connect(FInputNodes, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { ApplyFolder(true, item->text()); });
  connect(FOutputNodes, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { ApplyFolder(false, item->text()); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* ok = new QPushButton(QStringLiteral("&Ok"), this);
  ok->setObjectName(QStringLiteral("ButtonOk"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("&Cancel"), this);
  cancel->setObjectName(QStringLiteral("ButtonCancel"));
  // Both buttons merely close the dialog. The choices stay in the boxes, where SourceChoices and
  // SinkChoices read them as long as the dialog exists.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
}

TDialogSourceSinkWizard::~TDialogSourceSinkWizard() = default;

// Makes one row per pin: name, choice box and allowed types. Boxes are appended in pin order, so
// boxes[i] belongs to pin i; SourceChoices and SinkChoices depend on that.
QWidget* TDialogSourceSinkWizard::AddRows(QWidget* parent, bool inputs, std::vector<QComboBox*>& boxes,
                                          QListWidget* folders) {
  auto* rows = new QWidget(parent);
  const std::vector<TPin*> pins = PinsOf(FBlock, inputs);
  int width = 300;
  for (std::size_t n = 0; n < pins.size(); ++n) {
    // Rows are 26 pixels apart. Label (y + 10, height 18) and box (y + 8, height 22) share the
    // centre line y + 19.
    const int y = 26 * int(n);
    const QString name = QString::fromUtf8(pins[n]->GetName().c_str());
    auto* label = new QLabel(name, rows);
    label->setGeometry(3, y + 10, 137, 18);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* box = new QComboBox(rows);
    // The user may type a key that is not in the list, so the result lines can hold other text
    // than the offered keys.
    box->setEditable(true);
    box->setGeometry(145, y + 8, 140, 22);
    box->setToolTip(name);
    const unsigned restraints = pins[n]->TypeRestraints().GetWord();
    const QStringList items = ChoicesFor(restraints, inputs);
    box->addItems(items);
    // Adding items to an empty combo box selects the first one. Clearing both index and text makes
    // "nothing chosen" the starting state.
    box->setCurrentIndex(-1);
    box->setEditText(QString());
    for (const QString& key : items) {
      // The part before the first colon: "Sources:Const" gives "Sources". The search keeps a
      // folder shared by several pins to one list item.
      const QString folder = key.section(QLatin1Char(':'), 0, 0);
      if (folders->findItems(folder, Qt::MatchExactly).isEmpty()) folders->addItem(folder);
    }
    auto* types = new QLabel(MiniHtmlToRichText(TypesHtml(restraints)), rows);
    types->setTextFormat(Qt::RichText);
    types->move(300, y + 11);
    types->adjustSize();
    // Grows with the longest type label, so that the scroll area can reach its end.
    width = std::max(width, 300 + types->width() + 4);
    boxes.push_back(box);
  }
  // Three pins give a height of 90, while the last box ends at 82.
  rows->resize(width, 26 * int(pins.size()) + 12);
  return rows;
}

// Pairs boxes and pins by position, so the pins must keep their order while the dialog is open.
// The double bound covers a pin count that has changed since. An empty box gives a line that
// starts with "=".
QStringList TDialogSourceSinkWizard::SourceChoices() const {
  QStringList lines;
  const std::vector<TPin*> pins = PinsOf(FBlock, true);
  for (std::size_t i = 0; i < pins.size() && i < FInputBoxes.size(); ++i)
    lines << FInputBoxes[i]->currentText() + QLatin1Char('=') + QString::fromUtf8(pins[i]->GetName().c_str());
  return lines;
}

QStringList TDialogSourceSinkWizard::SinkChoices() const {
  QStringList lines;
  const std::vector<TPin*> pins = PinsOf(FBlock, false);
  for (std::size_t i = 0; i < pins.size() && i < FOutputBoxes.size(); ++i)
    lines << FOutputBoxes[i]->currentText() + QLatin1Char('=') + QString::fromUtf8(pins[i]->GetName().c_str());
  return lines;
}

// Selects the first item of the folder in each box and leaves a box without one as it is. For a
// number input "Sources" gives "Sources:Const" and "TabbedGUI Elements" gives "TabbedGUI
// Elements:EditInteger". The colon in the prefix keeps a folder whose name merely begins alike
// from matching.
void TDialogSourceSinkWizard::ApplyFolder(bool inputs, const QString& folder) {
  const QString prefix = folder + QLatin1Char(':');
  for (QComboBox* box : inputs ? FInputBoxes : FOutputBoxes)
    for (int i = 0; i < box->count(); ++i)
      if (box->itemText(i).startsWith(prefix)) {
        box->setCurrentIndex(i);
        break;
      }
}

void TDialogSourceSinkWizard::PaintPreview() {
  // A direct call may come before the layout has sized the paint box, so a minimum is enforced.
  const QSize size = FPaintBox->size().expandedTo(QSize(120, 120));
  FPreview = QImage(size, QImage::Format_RGB32);
  FPreview.fill(Qt::white);
  // 51 by 51 pixels serve for blocks that are not TBlockGeneric.
  TRect avatarSize{0, 0, 51, 51};
  if (auto* generic = dynamic_cast<TBlockGeneric*>(&FBlock)) avatarSize = generic->DefaultRect();
  const int w = avatarSize.Width(), h = avatarSize.Height();
  // Centred across, 20 pixels from the top: a picture 300 wide and an avatar 51 wide give 150 - 25
  // = 125.
  const int left = size.width() / 2 - w / 2;
  const QRect rect(left, 20, w, h);
  try {
    // Every call builds a new pool and script, so nothing carries over from an earlier preview.
    // Pool and draw are declared before the script, which gets their addresses, and so are
    // destroyed after it.
    TAvatarPool pool("TDialogSourceSinkWizard");
    TDraw draw;
    TDiagramScript script(&pool, &draw, TFrameLibrary::SymbolPackagePath(),
                          PreviewLimits());
    // The avatar must be in the pool under the block's UUID before Attach names that UUID.
    pool.Add(new TAvatar(TRect{left, 20, left + w, 20 + h}, FBlock.GetUUID()));
    std::string message;
    if (!script.Attach(FBlock.GetUUID(), FBlock.GetAvatarSource(), message)) {
      DrawFailure(FPreview, rect, QString::fromStdString(message));
      return;
    }
    // The painter lives inside the try block: if Draw throws, it is gone before DrawFailure opens
    // its own on the same image, which takes one painter at a time.
    QPainter painter(&FPreview);
    draw.SetCanvas(&painter);
    // No offset is needed, because the avatar's rectangle is already in picture coordinates.
    draw.SetOffset(0, 0);
    draw.ResetOrigin();
    script.Draw();
    // The canvas is taken back before the painter it points to is destroyed.
    draw.SetCanvas(nullptr);
    try {
      // The picture is complete by now, so an error while detaching is dropped rather than drawn
      // over it.
      script.Detach(FBlock.GetUUID());
    } catch (...) {
    }
  } catch (const TLuaError& e) {
    DrawFailure(FPreview, rect, QString::fromStdString(e.Message()));
  } catch (const TError& e) {
    DrawFailure(FPreview, rect, QString::fromStdString(e.Message()));
  }
}

bool TDialogSourceSinkWizard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FPaintBox && event->type() == QEvent::Paint) {
    // The script runs when the size has changed, not at every repaint; the first paint finds an
    // empty picture and so draws it. A changed avatar source shows after a resize or a direct call
    // of PaintPreview.
    if (FPreview.size() != FPaintBox->size()) PaintPreview();
    QPainter painter(FPaintBox);
    painter.drawImage(0, 0, FPreview);
    // Returning true ends the event here, so the widget's own paint handler does not run.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}
