#pragma once
// TFormLuaEditorRemote: the window of the remote Lua block. It edits the target script,
// the generator script, the avatar symbol, the pins, the break-algebra-loop flag and the
// target settings, and offers a test bench: a UDP command channel to the target that
// sends single Lua commands and logs every sent command and every answer in a coloured
// list. Answers are only shown, never run here. GUI thread only.

#include "Blocks/Forms/FormBase.h"

#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimer;
class QTreeWidget;
class TBackdoorLuaEditorRemote;
class TBlockLuaEditorRemote;
class TFrameAdvMemo;
class TFramePinEdit;

class TFormLuaEditorRemote : public TFormBase {
  Q_OBJECT

public:
  TFormLuaEditorRemote(QWidget* owner, TBlockLuaEditorRemote* block);
  ~TFormLuaEditorRemote() override;

  void SysMenuSave() override;
  void Save() override;
  // A run needs the port: the test bench goes off.
  void BeforeRun() override;

  // Adds a log line: the time, two blanks, the text as one line; the kind picks the
  // colour (0 black, 1 green, 2 olive, 3 red, 4 blue, 5 fuchsia).
  void Log(int kind, const QString& text);
  // Switches the test bench on (a channel for the IP and port shown) or off.
  void SetTestbenchActive(bool on);
  void DefaultClick();
  void Find();
  void Replace();
  void Check();
  // The text "Summery..." shows: name, modified state, paths and flags.
  QString SummaryText();
  // The editor of the visible page, none when no editor page shows.
  TFrameAdvMemo* VisibleEditor() const;
  void UpdateControls() override;

  TBackdoorLuaEditorRemote* Testbench() const { return FBackdoor; }
  TFrameAdvMemo* TargetEditor() const { return FTarget; }
  TFrameAdvMemo* GeneratorEditor() const { return FGenerator; }
  TFrameAdvMemo* AvatarEditor() const { return FAvatar; }
  QTreeWidget* LogTree() const { return FLog; }
  QTabWidget* PageControl() const { return FPages; }
  QTabWidget* SettingsPages() const { return FSettingsPages; }
  QComboBox* IPBox() const { return FIP; }
  // The IP list's items become the key names of the settings file's section
  // "Remote.51514" (on every drop-down); the typed text stays.
  void FillIPList();

  // Colour of a log line of that kind.
  static QColor KindColor(int kind);

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void Idle();
  QPushButton* BenchButton(QWidget* parent, const char* name, const char* caption, const QString& text);

  TBlockLuaEditorRemote* FBlock;
  TBackdoorLuaEditorRemote* FBackdoor = nullptr;
  TFrameAdvMemo* FTarget = nullptr;
  TFrameAdvMemo* FGenerator = nullptr;
  TFrameAdvMemo* FAvatar = nullptr;
  TFramePinEdit* FInputPins = nullptr;
  TFramePinEdit* FOutputPins = nullptr;
  QGroupBox* FPanelInputs = nullptr;
  QGroupBox* FPanelOutputs = nullptr;
  QTabWidget* FPages = nullptr;
  QTabWidget* FSettingsPages = nullptr;
  QPushButton* FButtonSave = nullptr;
  QPushButton* FButtonDefault = nullptr;
  QCheckBox* FBreakLoop = nullptr;
  QComboBox* FIP = nullptr;
  QLineEdit* FPort = nullptr;
  QRadioButton* FModeMemory = nullptr;
  QRadioButton* FModeSDCard = nullptr;
  QCheckBox* FDebug = nullptr;
  QCheckBox* FActive = nullptr;
  QGroupBox* FBench = nullptr;
  QLineEdit* FStepInputs = nullptr;
  QLineEdit* FExecute = nullptr;
  QTreeWidget* FLog = nullptr;
  QTimer* FIdle = nullptr;
};
