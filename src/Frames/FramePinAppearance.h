#pragma once
// TFramePinAppearance: the controls that edit how a pin is drawn: its length, the side
// it points to, its tag, its fan (the most wires an output may drive; inputs always one)
// and its class (only pins of one class, or without a class, can be joined). Texts that
// are no number become the default; they are never refused.
//
// GUI thread only.

#include "Pins/Pin.h"

#include <QWidget>

class QComboBox;
class QLineEdit;

class TFramePinAppearance : public QWidget {
  Q_OBJECT

public:
  explicit TFramePinAppearance(QWidget* parent);
  // Remembers the kind and the record (not owned) and shows the values.
  void SetAppearance(int kind, TPin::TAppearance* appearance);
  // Shows the defaults.
  void Reset();
  // Writes the shown values into the remembered record.
  void Apply();

  QComboBox* LengthBox() const { return FLength; }
  QComboBox* DirectionBox() const { return FDirection; }
  QLineEdit* TagEdit() const { return FTag; }
  QComboBox* FanBox() const { return FFan; }
  QComboBox* ClassBox() const { return FClass; }
  // The appearance dialog words the class hint without the typo of the pin dialog.
  void SetClassHint(const QString& hint);

private:
  int FKind = 0;
  TPin::TAppearance* FAppearance = nullptr;
  QComboBox* FLength;
  QComboBox* FDirection;
  QLineEdit* FTag;
  QComboBox* FFan;
  QComboBox* FClass;
};
