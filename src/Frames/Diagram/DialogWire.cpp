/*
 * Edits the appearance of one signal's wires and carries out a rename of that signal. The dialog's
 * handlers write straight into the attribute and then call UpdateControls, which reads the
 * attribute back into the controls, so the attribute is the one source of what they show.
 * FUpdating stops that refresh from being taken for user input, and FBackup holds the values to
 * restore. TFrameDiagram::EditWire drives it: it finds the attribute, runs the dialog and, after
 * Ok, keeps a new attribute and passes the rename on.
 */
#include "Frames/Diagram/DialogWire.h"

#include "Core/Assert.h"
#include "Core/Color.h"
#include "Core/Generator.h"
#include "Core/LuaText.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Base/ModalAnswerer.h"
#include "Wires/WireAttribute.h"
#include "Wires/WireAttributePool.h"

#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Maps a type button's index to the wire type. The order has to match Names in the constructor and
// the cases of TypeIcon, which use the same index.
constexpr std::uint8_t TypeTags[TDialogWire::TypeCount] = {
    TWireAttribute::Bezier, TWireAttribute::Rubberband, TWireAttribute::Zee,      TWireAttribute::Taged,
    TWireAttribute::Below,  TWireAttribute::Above,      TWireAttribute::Invisible};

// The colour box's fixed entries: the standard and the extended colours.
const TColor BoxColors[] = {clBlack, clMaroon, clGreen,  clOlive, clNavy,       clPurple,  clTeal,  clGray,
                            clSilver, clRed,   clLime,   clYellow, clBlue,      clFuchsia, clAqua,  clWhite,
                            clMoneyGreen, clSkyBlue, clCream, clMedGray};

// ColorIndex inserts its entries behind this index so that it stays valid.
constexpr int CustomEntry = 0;  // "Custom..." opens the colour chooser

QColor ToQt(int color) {
  const TColor c = TColor(color);
  return QColor(ColorRed(c), ColorGreen(c), ColorBlue(c));
}

QPixmap Swatch(int color) {
  QPixmap image(16, 12);
  image.fill(ToQt(color));
  QPainter painter(&image);
  painter.setPen(Qt::black);
  // A one-pixel pen draws the right and bottom edges at x + width and y + height, so 15 x 11
  // frames the 16 x 12 image exactly.
  painter.drawRect(0, 0, 15, 11);
  return image;
}

// "Black", "MoneyGreen", ... or the stored text of an unnamed colour.
QString ColorCaption(int color) {
  std::string name;
  // The prefix is cut off, so "clMoneyGreen" becomes "MoneyGreen"; the length test avoids an empty
  // caption for a name that is nothing but "cl".
  if (ColorToIdent(TColor(color), name) && name.size() > 2 && name.compare(0, 2, "cl") == 0)
    return QString::fromStdString(name.substr(2));
  return QString::fromStdString(ColorToString(TColor(color)));
}

// A small picture of each route type.
QIcon TypeIcon(int index) {
  QPixmap image(24, 18);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 1.5));
  // The y axis points down, so the route runs from the lower left to the upper right.
  const QPointF a(2, 14), b(22, 4);
  QPainterPath path(a);
  switch (index) {
  case 0:
    path.cubicTo(14, 14, 10, 4, 22, 4);
    break;
  case 1:
    path.lineTo(b);
    break;
  case 2:
    path.lineTo(12, 14);
    path.lineTo(12, 4);
    path.lineTo(b);
    break;
  case 3:
    // Two stubs with a letter between them do not form one path, so this case draws directly and
    // returns before the shared drawPath.
    painter.drawLine(QPointF(2, 14), QPointF(8, 14));
    painter.drawLine(QPointF(16, 4), QPointF(22, 4));
    painter.drawText(QRectF(6, 0, 12, 18), Qt::AlignCenter, QStringLiteral("T"));
    return QIcon(image);
  case 4:
    path.lineTo(6, 14);
    path.lineTo(6, 17);
    path.lineTo(18, 17);
    path.lineTo(18, 4);
    path.lineTo(b);
    break;
  case 5:
    path.lineTo(6, 14);
    path.lineTo(6, 1);
    path.lineTo(18, 1);
    path.lineTo(18, 4);
    path.lineTo(b);
    break;
  default:
    painter.setPen(QPen(Qt::darkGray, 1.5, Qt::DashLine));
    path.lineTo(b);
    break;
  }
  painter.drawPath(path);
  return QIcon(image);
}

}  // namespace

// The attribute is held by reference and has to outlive the dialog. The backup is copied before
// any control is connected, so it holds the values from before the first edit.
TDialogWire::TDialogWire(QWidget* owner, TWireAttribute& attribute)
    : QDialog(owner), FAttribute(attribute), FBackup(std::make_unique<TWireAttribute>(attribute)),
      FEditSignal(new QLineEdit(this)), FColorBox(new QComboBox(this)), FComboBoxWidth(new QComboBox(this)),
      FButtonReset(new QPushButton(QStringLiteral("Reset to default"), this)),
      FButtonOk(new QPushButton(QStringLiteral("&Ok"), this)),
      FButtonCancel(new QPushButton(QStringLiteral("&Cancel"), this)) {
  setObjectName(QStringLiteral("DialogWire"));
  setWindowTitle(QStringLiteral("Wire propertys"));
  resize(334, 126);
  auto* column = new QVBoxLayout(this);
  auto* grid = new QGridLayout();
  column->addLayout(grid);

  FEditSignal->setObjectName(QStringLiteral("EditSignal"));
  auto* labelSignal = new QLabel(QStringLiteral("Signal name"), this);
  labelSignal->setBuddy(FEditSignal);
  grid->addWidget(labelSignal, 0, 0);
  grid->addWidget(FEditSignal, 0, 1);

  grid->addWidget(new QLabel(QStringLiteral("Type"), this), 1, 0);
  auto* types = new QHBoxLayout();
  types->setSpacing(2);
  static const char* const Names[TypeCount] = {"Bezier", "Rubberband", "Zee", "Taged", "Below", "Above", "Invisible"};
  for (int i = 0; i < TypeCount; ++i) {
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("SpeedButton") + QString::fromLatin1(Names[i]));
    button->setToolTip(QString::fromLatin1(Names[i]));
    button->setIcon(TypeIcon(i));
    button->setIconSize(QSize(24, 18));
    button->setAutoRaise(true);
    button->setCheckable(true);
    // The clicked signal is not sent by setChecked, so UpdateControls can set the buttons without
    // coming back here. Clicking the checked button unchecks it, and the refresh after the click
    // checks it again.
    connect(button, &QToolButton::clicked, this, [this, i] { SpeedButtonTypeClick(i); });
    FTypeButtons[i] = button;
    types->addWidget(button);
  }
  types->addStretch(1);
  grid->addLayout(types, 1, 1);

  grid->addWidget(new QLabel(QStringLiteral("Color"), this), 2, 0);
  FColorBox->setObjectName(QStringLiteral("ColorBoxColor"));
  FColorBox->setMaxVisibleItems(20);
  FColorBox->addItem(QStringLiteral("Custom..."), QVariant());
  for (TColor color : BoxColors) FColorBox->addItem(Swatch(color), ColorCaption(color), QVariant(int(color)));
  grid->addWidget(FColorBox, 2, 1);
  // The activated signal is sent for user choices, even when the same entry is picked again, so
  // "Custom..." can be opened repeatedly.
  connect(FColorBox, &QComboBox::activated, this, &TDialogWire::ColorBoxColorChange);

  grid->addWidget(new QLabel(QStringLiteral("Width"), this), 3, 0);
  FComboBoxWidth->setObjectName(QStringLiteral("ComboBoxWidth"));
  FComboBoxWidth->setEditable(true);
  // Typed widths are not added to the list when Enter is pressed.
  FComboBoxWidth->setInsertPolicy(QComboBox::NoInsert);
  FComboBoxWidth->setMaxVisibleItems(10);
  for (const char* width : {"1", "2", "3", "4", "5", "6", "7", "9"}) FComboBoxWidth->addItem(QString::fromLatin1(width));
  grid->addWidget(FComboBoxWidth, 3, 1);
  // This signal also fires when the code changes the text, which is why the handler tests
  // FUpdating.
  connect(FComboBoxWidth, &QComboBox::currentTextChanged, this, &TDialogWire::ComboBoxWidthChange);

  auto* bottom = new QHBoxLayout();
  FButtonReset->setObjectName(QStringLiteral("ButtonReset"));
  FButtonReset->setAutoDefault(false);
  FButtonOk->setObjectName(QStringLiteral("ButtonOk"));
  FButtonOk->setDefault(true);
  FButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
  FButtonCancel->setAutoDefault(false);
  bottom->addWidget(FButtonReset);
  bottom->addStretch(1);
  bottom->addWidget(FButtonOk);
  bottom->addWidget(FButtonCancel);
  column->addStretch(1);
  column->addLayout(bottom);
  connect(FButtonReset, &QPushButton::clicked, this, &TDialogWire::ButtonResetClick);
  // The result 1 is what done and EditWire test for; 2 from Cancel and 0 from Escape both count as
  // not accepted.
  connect(FButtonOk, &QPushButton::clicked, this, [this] { done(1); });
  connect(FButtonCancel, &QPushButton::clicked, this, [this] { done(2); });

  connect(FEditSignal, &QLineEdit::textChanged, this, &TDialogWire::EditSignalChange);
  FEditSignal->setText(QString::fromStdString(attribute.GetSignal()));
  // Called directly because setText sends no textChanged when the text stays the same, as with an
  // empty signal name.
  EditSignalChange(FEditSignal->text());
  UpdateControls();
}

TDialogWire::~TDialogWire() = default;

// The old name comes from the backup, so later changes to the attribute do not affect it. Both
// strings are filled even when the result is false.
bool TDialogWire::GetRename(std::string& oldName, std::string& newName) const {
  oldName = FBackup->GetSignal();
  newName = FEditSignal->text().toStdString();
  return oldName != newName;
}

// The values are put back before QDialog::done, so the attribute is already restored when the
// dialog reports that it has finished.
void TDialogWire::done(int result) {
  if (result != 1) {
    // Cancel, Escape and the window frame alike: the look goes back to what it was.
    FAttribute.SetSignal(FBackup->GetSignal());
    FAttribute.SetType(FBackup->GetType());
    FAttribute.SetColor(FBackup->GetColor());
    FAttribute.SetWidth(FBackup->GetWidth());
  }
  QDialog::done(result);
}

// Returns the entry for a colour and adds one if needed. Each new colour goes in at index 1, and
// entries added earlier move down and stay selectable.
int TDialogWire::ColorIndex(int color) {
  int index = FColorBox->findData(QVariant(color));
  if (index < 0) {
    // A colour of no entry gets a custom entry below "Custom...".
    FColorBox->insertItem(CustomEntry + 1, Swatch(color), ColorCaption(color), QVariant(color));
    index = CustomEntry + 1;
  }
  return index;
}

void TDialogWire::UpdateControls() {
  FUpdating = true;
  const int type = FAttribute.GetType();
  for (int i = 0; i < TypeCount; ++i) FTypeButtons[i]->setChecked(type == TypeTags[i]);
  FColorBox->setCurrentIndex(ColorIndex(FAttribute.GetColor()));
  // The width edit keeps what the user types as long as it says the same width.
  bool ok = false;
  const int shown = FComboBoxWidth->currentText().trimmed().toInt(&ok);
  // Typing "03" for width 3 is left alone, since rewriting it would disturb the cursor. A text
  // that is no number is replaced by the attribute's width.
  if (!ok || shown != FAttribute.GetWidth()) FComboBoxWidth->setEditText(QString::number(FAttribute.GetWidth()));
  FUpdating = false;
}

void TDialogWire::SpeedButtonTypeClick(int index) {
  FAttribute.SetType(TypeTags[index]);
  UpdateControls();
}

void TDialogWire::ColorBoxColorChange(int index) {
  if (FUpdating) return;
  if (index == CustomEntry) {
    QColorDialog chooser(ToQt(FAttribute.GetColor()), this);
    chooser.setObjectName(QStringLiteral("ColorDialog"));
    if (ExecModal(chooser) == QDialog::Accepted) {
      const QColor c = chooser.selectedColor();
      if (c.isValid()) FAttribute.SetColor(RGBToColor(c.red(), c.green(), c.blue()));
    }
  } else {
    FAttribute.SetColor(FColorBox->itemData(index).toInt());
  }
  // Also needed when the chooser is cancelled: the box then shows "Custom..." and has to return to
  // the attribute's colour.
  UpdateControls();
}

void TDialogWire::ComboBoxWidthChange(const QString& text) {
  if (FUpdating) return;
  bool ok = false;
  const int width = text.trimmed().toInt(&ok);
  // An empty text or one such as "2x" sets the width to 1.
  FAttribute.SetWidth(ok ? width : 1);
  UpdateControls();
}

void TDialogWire::EditSignalChange(const QString& text) {
  FButtonOk->setEnabled(IsIdentifier(text.toStdString()));
}

void TDialogWire::ButtonResetClick() {
  // Reset acts on the attribute at once, but the backup is untouched, so Cancel still brings back
  // the earlier look.
  FAttribute.Reset();
  UpdateControls();
}

bool TFrameDiagram::EditWire(const std::string& signal) {
  if (signal.empty()) return false;
  // Sent before the pool is checked, so listeners hear of the request even when no dialog opens.
  emit EditWireRequested(QString::fromStdString(signal));
  if (!FWireAttributes) return false;
  // Declared before the dialog so that it is destroyed after it, because the dialog refers to the
  // attribute. If the user does not press Ok, an attribute held here is dropped on return.
  std::unique_ptr<TWireAttribute> owned;
  TWireAttribute* attribute = FWireAttributes->FindOrCreate(signal, owned);
  TDialogWire dialog(this, *attribute);
  if (ExecModal(dialog) != 1) return false;
  // The raw pointer is used again after this, so the pool has to keep the same object.
  if (owned) FWireAttributes->Add(std::move(owned));
  FModified = true;
  std::string oldName, newName;
  // The rename needs FSarvo; without it the new name is dropped while the changed look stays.
  if (dialog.GetRename(oldName, newName) && FSarvo) {
    TGenerator g;
    g.Call("signalEdit", "ss", oldName, newName);
    std::string result;
    try {
      FSarvo->Execute(g.Text(), result);
    } catch (const std::exception& e) {
      ShowFailure(e, {});
      // Clearing the result makes sure that a failed call cannot pass the test for "true" below.
      result.clear();
    }
    // The attribute takes the new name when the call has confirmed it; otherwise it keeps the old
    // one. The redraw below runs either way, and the function still returns true.
    if (result == "true") attribute->SetSignal(newName);
    // The pins now carry the new name: the labels and wires that show it are drawn
    // again at once.
    UpdateBlockInfos();
    Render();
    UpdateWires();
  }
  Blit();
  return true;
}
