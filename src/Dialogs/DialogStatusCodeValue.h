#pragma once
// TDialogStatusCodeValue ("Status code value"): enters a value of a status code's kind,
// limited to the code's range when its settings make the range active. The status-code
// window sends the value to the peer, the parameter-files page stores it.

#include "Targets/StatusValue.h"

#include <QtWidgets/QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TDialogStatusCodeValue : public QDialog {
  Q_OBJECT
public:
  // settings may be null (no limits but the kind's own).
  TDialogStatusCodeValue(QWidget* owner, const TStatusCodeSettings* settings, const TStatusValue& value);

  TStatusValue GetValue() const { return FValue; }
  // Test access.
  QLineEdit* Field(int i) const { return FFields[i]; }
  QRadioButton* TrueButton() const { return FTrue; }
  QRadioButton* FalseButton() const { return FFalse; }
  QPushButton* OkButton() const { return FOk; }
  // Whether every shown field holds acceptable input ("&Ok" is enabled then).
  bool InputValid() const;

private:
  void StoreFields();
  void UpdateOk();

  TStatusValue FValue;
  QComboBox* FType = nullptr;
  QRadioButton* FTrue = nullptr;
  QRadioButton* FFalse = nullptr;
  QLineEdit* FFields[2] = {};
  QPushButton* FOk = nullptr;
};
