#pragma once
// The two modal dialogs that edit one pin for the pin list:
// - TDialogPinConfig ("Pin Configuration"): name, connected signal, default value (inputs
//   only), type restraints and appearance. OK checks the name first (unique in the pool,
//   an identifier) and writes nothing when it refuses.
// - TDialogPinAppearance ("Pin appearance"): only the appearance.
// "Reset to default" shows the stored values again (configuration: name, signal and
// default value; number only as types; the default appearance).
//
// GUI thread only.

#include "Pins/Pin.h"

#include <QDialog>

class QLineEdit;
class QTabWidget;
class TFramePinAppearance;
class TFrameTypeRestrains;
class TPinPool;

class TDialogPinConfig : public QDialog {
  Q_OBJECT

public:
  // The pool (may be null) is used only for the name check.
  TDialogPinConfig(QWidget* owner, TPin* pin, TPinPool* pool);

  // While set (a generic block editor exists), the dialog stays on top of other windows.
  static void SetStayOnTop(bool on);
  static bool StaysOnTop();

  void ButtonResetClick();
  // False when the name was refused (the error is shown, nothing is written).
  bool ButtonOkClick();

  QLineEdit* NameEdit() const { return FEditName; }
  QLineEdit* SignalEdit() const { return FEditSignal; }
  QLineEdit* DefaultEdit() const { return FEditDefault; }
  TFrameTypeRestrains* TypeFrame() const { return FTypes; }
  TFramePinAppearance* AppearanceFrame() const { return FAppearanceFrame; }
  QTabWidget* Pages() const { return FPages; }

private:
  TPin* FPin;
  TPinPool* FPool;
  // What the appearance frame edits until OK copies it into the pin.
  TPin::TAppearance FAppearance;
  QTabWidget* FPages;
  QLineEdit* FEditName;
  QLineEdit* FEditSignal;
  QLineEdit* FEditDefault;
  TFrameTypeRestrains* FTypes;
  TFramePinAppearance* FAppearanceFrame;
};

class TDialogPinAppearance : public QDialog {
  Q_OBJECT

public:
  TDialogPinAppearance(QWidget* owner, TPin::TAppearance* appearance, int kind);
  TFramePinAppearance* AppearanceFrame() const { return FFrame; }

private:
  TFramePinAppearance* FFrame;
};

// The type restraints alone ("Type restrains"): OK writes the checked bits back.
class TDialogTypeRestrains : public QDialog {
  Q_OBJECT

public:
  TDialogTypeRestrains(QWidget* owner, TFlags* flags);
  TFrameTypeRestrains* TypeFrame() const { return FTypes; }

private:
  TFrameTypeRestrains* FTypes;
};
