/*
 * Edits the appearance of one pin in a small form. SetAppearance remembers a pointer to the
 * caller's object and loads its values into the widgets, and Apply writes the widgets back to that
 * same object. Between the two, typing and Reset change only the widgets. The object is not owned,
 * so it must stay alive until another one, or null, is set. Number fields and the direction use
 * the text "Default" for an unset value, and the fan can be edited only for output pins.
 */
#include "Frames/FramePinAppearance.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace {

// The validator pattern in NumberBox spells this word out again, so both must change together. It
// has to be the first item of each number box, because ReadNumber compares with item 0.
const QString Default = QStringLiteral("Default");

// A combo box for a whole number of at most five digits that shows "Default" for the
// default and when left empty.
QComboBox* NumberBox(QWidget* parent, const QStringList& items) {
  auto* box = new QComboBox(parent);
  box->setEditable(true);
  // The first item added to an empty combo box becomes the current one, so a new box starts at
  // "Default".
  box->addItems(items);
  // At most five digits; "Default" itself stays possible through the list.
  box->lineEdit()->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}|Default")), box));
  // A line edit with a validator reports editingFinished only for acceptable text. The pattern's
  // lower bound of 0 digits makes the empty field acceptable, so this handler gets to run for it.
  QObject::connect(box->lineEdit(), &QLineEdit::editingFinished, box, [box] {
    if (box->currentText().isEmpty()) box->setCurrentText(Default);
  });
  return box;
}

// The box is editable, so a number that is not among its items, such as 35, is shown as well.
void ShowNumber(QComboBox* box, std::int32_t value) {
  box->setCurrentText(value == TPin::TAppearance::Unset ? Default : QString::number(value));
}

// Text that is no number, such as a field left empty, counts as unset. Leading zeros are dropped:
// "00012" gives 12. Typed values reach 99999 at most, which fits the type.
std::int32_t ReadNumber(const QComboBox* box) {
  const QString text = box->currentText();
  if (text == box->itemText(0)) return TPin::TAppearance::Unset;
  bool ok = false;
  const int value = text.toInt(&ok);
  return ok ? value : TPin::TAppearance::Unset;
}

}  // namespace

TFramePinAppearance::TFramePinAppearance(QWidget* parent)
    : QWidget(parent),
      FLength(NumberBox(this, {Default, QStringLiteral("0"), QStringLiteral("10"), QStringLiteral("20")})),
      FDirection(new QComboBox(this)),
      FTag(new QLineEdit(this)),
      FFan(NumberBox(this, {Default})),
      FClass(new QComboBox(this)) {
  setObjectName(QStringLiteral("FramePinAppearance"));
  FLength->setObjectName(QStringLiteral("ComboBoxLength"));
  FLength->setToolTip(QStringLiteral("The length of a pin in pixel"));
  FDirection->setObjectName(QStringLiteral("ComboBoxDirection"));
  // "Default" must stay at index 0, which SetAppearance and Reset select by number. Apply compares
  // the other texts letter by letter.
  FDirection->addItems({Default, QStringLiteral("N"), QStringLiteral("S"), QStringLiteral("E"), QStringLiteral("W")});
  FDirection->setToolTip(QStringLiteral(
      "Direction of the pin. N is at the top of the block, S at the bottom, E at the right and W at the left side"));
  FTag->setObjectName(QStringLiteral("EditTag"));
  FTag->setMaxLength(100);
  FTag->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z0-9.]*")), FTag));
  FTag->setToolTip(QStringLiteral("Tag of the pin. Depends on the block theme"));
  FFan->setObjectName(QStringLiteral("ComboBoxFan"));
  FFan->setToolTip(QStringLiteral("Fan of the pin. This is the maximum number of connected wires. For inputs always one"));
  FClass->setObjectName(QStringLiteral("ComboBoxClass"));
  FClass->setEditable(true);
  FClass->addItems({QStringLiteral("Complex"), QStringLiteral("Matrix"), QStringLiteral("SI.s"), QStringLiteral("SI.m"),
                    QStringLiteral("SI.kg"), QStringLiteral("SI.A"), QStringLiteral("SI.K"), QStringLiteral("SI.mol"),
                    QStringLiteral("SI.cd"), QStringLiteral("Color.RGB8"), QStringLiteral("Color.RGB1"),
                    QStringLiteral("Color.HSV1"), QStringLiteral("Color.CIELAB"), QStringLiteral("Image")});
  FClass->lineEdit()->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z0-9.]*")), FClass));
  // Adding the items has selected the first one, "Complex"; the field is emptied so that a pin has
  // no class unless one is chosen.
  FClass->setCurrentText(QString());
  SetClassHint(QStringLiteral("Pin class. It is only possible to connect pins with the same or empty calss"));

  auto* form = new QFormLayout(this);
  form->addRow(QStringLiteral("Length [pix]"), FLength);
  form->addRow(QStringLiteral("Direction [rad]"), FDirection);
  form->addRow(QStringLiteral("Tag"), FTag);
  form->addRow(QStringLiteral("Fan"), FFan);
  form->addRow(QStringLiteral("Class"), FClass);
}

void TFramePinAppearance::SetClassHint(const QString& hint) { FClass->setToolTip(hint); }

void TFramePinAppearance::SetAppearance(int kind, TPin::TAppearance* appearance) {
  FKind = kind;
  // Stored before the null test, so passing null detaches the form: the widgets keep their
  // contents, but Apply then writes nothing.
  FAppearance = appearance;
  if (!appearance) return;
  ShowNumber(FLength, appearance->Length);
  if (appearance->Direction.IsUnset()) {
    FDirection->setCurrentIndex(0);
  } else {
    // Another angle than the four sides leaves the selection as it is.
    switch (appearance->Direction.GetDegrees()) {
      // The angles run clockwise from the right side: 0 is E, 90 is S, 180 is W and 270 is N.
      // Apply holds the reverse mapping, and the two must agree.
      case 0: FDirection->setCurrentText(QStringLiteral("E")); break;
      case 90: FDirection->setCurrentText(QStringLiteral("S")); break;
      case 180: FDirection->setCurrentText(QStringLiteral("W")); break;
      case 270: FDirection->setCurrentText(QStringLiteral("N")); break;
      // Index -1 leaves the box without a selection and its text empty, so a following Apply takes
      // its last branch and clears the direction.
      default: FDirection->setCurrentIndex(-1); break;
    }
  }
  FTag->setText(QString::fromStdString(appearance->Tag));
  FClass->setCurrentText(QString::fromStdString(appearance->Class));
  const bool output = kind == TPin::KindOutput;
  // For other kinds the stored fan is not shown; the disabled box reads "Default" instead.
  ShowNumber(FFan, output ? appearance->Fan : TPin::TAppearance::Unset);
  FFan->setEnabled(output);
}

// Keeps the kind, the object and the enabled state of the fan box as SetAppearance left them.
void TFramePinAppearance::Reset() {
  FLength->setCurrentText(Default);
  FDirection->setCurrentIndex(0);
  FTag->clear();
  FFan->setCurrentText(Default);
  FClass->setCurrentText(QString());
}

void TFramePinAppearance::Apply() {
  if (!FAppearance) return;
  FAppearance->Length = ReadNumber(FLength);
  const QString direction = FDirection->currentText();
  if (direction == QStringLiteral("N"))
    FAppearance->Direction = TAngle(270);
  else if (direction == QStringLiteral("S"))
    FAppearance->Direction = TAngle(90);
  else if (direction == QStringLiteral("E"))
    FAppearance->Direction = TAngle(0);
  else if (direction == QStringLiteral("W"))
    FAppearance->Direction = TAngle(180);
  else
    FAppearance->Direction.Clear();
  FAppearance->Tag = FTag->text().toStdString();
  FAppearance->Class = FClass->currentText().toStdString();
  // For anything but an output the box is ignored and the fan is written as 1, although the box
  // shows "Default".
  FAppearance->Fan = FKind == TPin::KindOutput ? ReadNumber(FFan) : 1;
}
