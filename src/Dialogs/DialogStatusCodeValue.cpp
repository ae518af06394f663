/*
 * Builds a small form for one value, with editors chosen by the value's kind: two radio buttons
 * for a boolean, one validated line for an integer or number, two lines for a pair. FValue starts
 * as the given value, and StoreFields rewrites it from the editors on every change and again on
 * acceptance. It therefore follows the editors even if the dialog is then cancelled, so a caller
 * has to look at the dialog's result before using GetValue.
 */
#include "Dialogs/DialogStatusCodeValue.h"

#include "Core/Utils.h"

#include <QtGui/QValidator>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include <cmath>
#include <limits>

namespace {

// The number limit of the original dialog (not the single-precision maximum).
constexpr double NumberLimit = 3.428237e38;

// Nine significant digits let a single-precision number survive the way to text and back; a
// single-precision 0.1 shows as 0.100000001.
QString NumberText(double x) { return QString::number(x, 'g', 9); }

class TNumberValidator : public QDoubleValidator {
public:
  // The 1000 decimals put no practical limit on the digits after the point. The C locale fixes "."
  // as the decimal point whatever the system uses, and scientific notation admits input such as
  // 1e5.
  TNumberValidator(double low, double high, QObject* parent) : QDoubleValidator(low, high, 1000, parent) {
    setNotation(QDoubleValidator::ScientificNotation);
    setLocale(QLocale::c());
  }
};

}  // namespace

TDialogStatusCodeValue::TDialogStatusCodeValue(QWidget* owner, const TStatusCodeSettings* settings, const TStatusValue& value)
    : QDialog(owner), FValue(value) {
  setObjectName(QStringLiteral("DialogStatusCodeValue"));
  setWindowTitle(QStringLiteral("Status code value"));
  auto* form = new QFormLayout(this);
  FType = new QComboBox;
  for (int kind = 0; kind <= 4; ++kind) FType->addItem(QString::fromLatin1(TStatusValue::KindName(kind)));
  // A kind above 4 has no entry and shows the first one. The box is disabled because the kind
  // cannot be changed here.
  FType->setCurrentIndex(value.Kind() <= 4 ? value.Kind() : 0);
  FType->setEnabled(false);
  form->addRow(QStringLiteral("Type"), FType);

  const bool range = settings && settings->RangeActive;
  auto addField = [&](int i, const QString& text, QValidator* validator) {
    // The text is set before the signals are connected, so UpdateOk does not run while FOk is
    // still null.
    FFields[i] = new QLineEdit(text);
    FFields[i]->setObjectName(QStringLiteral("EditValue%1").arg(i + 1));
    FFields[i]->setValidator(validator);
    // A "," typed anywhere becomes ".".
    connect(FFields[i], &QLineEdit::textEdited, this, [this, i](const QString& typed) {
      if (!typed.contains(QLatin1Char(','))) return;
      // setText moves the cursor to the end, so its place is kept; one character replaces one, so
      // the position still fits. setText does not emit textEdited, so this handler is not entered
      // again.
      const int at = FFields[i]->cursorPosition();
      FFields[i]->setText(QString(typed).replace(QLatin1Char(','), QLatin1Char('.')));
      FFields[i]->setCursorPosition(at);
    });
    connect(FFields[i], &QLineEdit::textChanged, this, [this] {
      StoreFields();
      UpdateOk();
    });
    connect(FFields[i], &QLineEdit::returnPressed, this, [this] {
      if (InputValid()) {
        StoreFields();
        accept();
      }
    });
    form->addRow(i == 0 ? QStringLiteral("Value") : QString(), FFields[i]);
  };
  switch (value.Kind()) {
  case TStatusValue::KindBoolean: {
    auto* row = new QHBoxLayout;
    FTrue = new QRadioButton(QStringLiteral("True"));
    FFalse = new QRadioButton(QStringLiteral("False"));
    (value.AsBool() ? FTrue : FFalse)->setChecked(true);
    row->addWidget(FTrue);
    row->addWidget(FFalse);
    form->addRow(QStringLiteral("Value"), row);
    connect(FTrue, &QRadioButton::toggled, this, [this] { StoreFields(); });
    FFalse->setFocus();
    break;
  }
  case TStatusValue::KindInteger: {
    const double low = range ? std::trunc(settings->RangeMin) : -2147483648.0;
    const double high = range ? std::trunc(settings->RangeMax) : 2147483647.0;
    auto* validator = new QIntValidator(this);
    // The limits are held within int before the casts, because casting a double beyond int is
    // undefined. A range of -2.7 to 1e10 gives -2 to 2147483647.
    validator->setRange(int(std::max(low, -2147483648.0)), int(std::min(high, 2147483647.0)));
    addField(0, QString::number(value.AsInt()), validator);
    break;
  }
  case TStatusValue::KindNumber: {
    const double low = range ? settings->RangeMin : -NumberLimit;
    const double high = range ? settings->RangeMax : NumberLimit;
    addField(0, NumberText(value.AsFloat()), new TNumberValidator(low, high, this));
    break;
  }
  case TStatusValue::KindNumber2: {
    // A pair ignores the settings' range; only the limits of double apply.
    const double max = std::numeric_limits<double>::max();
    addField(0, NumberText(value.AsFloatAt(0)), new TNumberValidator(-max, max, this));
    addField(1, NumberText(value.AsFloatAt(1)), new TNumberValidator(-max, max, this));
    break;
  }
  default: break;
  }
  if (FFields[0]) FFields[0]->setFocus();

  auto* buttons = new QDialogButtonBox;
  FOk = buttons->addButton(QStringLiteral("&Ok"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    StoreFields();
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  form->addRow(buttons);
  UpdateOk();
}

bool TDialogStatusCodeValue::InputValid() const {
  // Editors that were not created are null and skipped, so a boolean is valid at all times.
  for (QLineEdit* field : FFields)
    if (field && !field->hasAcceptableInput()) return false;
  return true;
}

void TDialogStatusCodeValue::UpdateOk() { FOk->setEnabled(InputValid()); }

void TDialogStatusCodeValue::StoreFields() {
  switch (FValue.Kind()) {
  case TStatusValue::KindBoolean: FValue.SetBool(FTrue->isChecked()); break;
  // toInt gives 0 for text that is no integer, such as an empty field or a lone "-" during typing.
  case TStatusValue::KindInteger: FValue.SetInt(FFields[0]->text().toInt()); break;
  case TStatusValue::KindNumber: FValue.SetFloat(TextToFloatW(FFields[0]->text())); break;
  case TStatusValue::KindNumber2:
    FValue.SetPair(TextToFloatW(FFields[0]->text()), TextToFloatW(FFields[1]->text()));
    break;
  default: break;
  }
}
