#pragma once
// TFrameUserSettings ("User settings"): the page of the simulation settings that runs
// the project's user-settings script (`__Source`). The script defines the global table
// `userSettings` with init, open and apply and the table `parameter`; open builds a GUI
// with the gui library in the page's GUI frame, apply moves the GUI's values into
// `parameter`, which the page stores as Lua-table text (`__Parameter`). Without a script
// the page shows a hint instead of the GUI.
//
// The script comes with the project, so it runs in a restricted state of the page's own:
// no io, os or debug whatever the security page allows, no native code, sys and socket
// functions that reach outside the program refused, and an instruction and memory limit
// on every call into it. Opening the dialog therefore never runs a program.
//
// The page works on copies of the two texts: "Edit script" and "Apply" change the copies
// at once, the dialog's OK writes them back (Apply), Cancel drops them.
//
// GUI thread only.

#include <QWidget>

#include <QByteArray>

#include <memory>

class QLabel;
class QPushButton;
class QTimer;
class TFrameGUI;
class TLua;
namespace ProjectSettings {
class TUserSettings;
}

class TFrameUserSettings : public QWidget {
  Q_OBJECT

public:
  explicit TFrameUserSettings(QWidget* owner);
  ~TFrameUserSettings() override;

  // Binds the object, takes copies of its texts and builds with the stored values.
  void SetUserSettings(ProjectSettings::TUserSettings& settings);
  // Writes the working script and values back into the bound object (the dialog's OK).
  void Apply();
  // Builds the GUI from the working script: a new state runs the script, with values
  // the stored parameters, then userSettings:init and userSettings:open. Without a
  // script nothing changes. A Lua error is shown and the state stays as far as it got;
  // a program error is shown and the state goes.
  void Build(bool withValues);

  // The buttons.
  void ButtonDefaultClick();
  // userSettings:apply, then the table userSettings.parameter becomes the working values.
  void ButtonApplyClick();
  // Edits the working script in the memo dialog and builds again.
  void ButtonEditScriptClick();
  // What the idle timer keeps current: "Apply" while a state exists, the GUI while there
  // is a script, the hint while there is none.
  void UpdateControls();

  const QByteArray& Source() const { return FSource; }
  const QByteArray& Parameter() const { return FParameter; }
  TLua* Lua() const { return FLua.get(); }
  TFrameGUI* FrameGUI() const { return FFrameGUI; }
  QLabel* Hint() const { return FHint; }
  QPushButton* ApplyButton() const { return FButtonApply; }
  QPushButton* DefaultButton() const { return FButtonDefault; }

private:
  // Frees the GUI (its event bindings first) and then the state.
  void CloseLua();

  ProjectSettings::TUserSettings* FSettings = nullptr;
  QByteArray FSource;
  QByteArray FParameter;
  std::unique_ptr<TLua> FLua;
  TFrameGUI* FFrameGUI;
  QLabel* FHint;
  QPushButton* FButtonDefault;
  QPushButton* FButtonApply;
  QPushButton* FButtonEditScript;
  QTimer* FIdle;
};
