#pragma once
// TFrameUserSettings ("User settings"): the page of the simulation settings that keeps
// the project's user-settings script (`__Source`) and its stored values
// (`__Parameter`). The script edits in the plain text editor. The script-built GUI
// needs the gui script library, which this build does not have: the page says so in
// place of the GUI, and "Apply" and "Default" stay disabled.
//
// The page works on copies: the dialog's OK writes them back (Apply), Cancel drops them.

#include <QWidget>

#include <QByteArray>

class QLabel;
class QPushButton;
namespace ProjectSettings {
class TUserSettings;
}

class TFrameUserSettings : public QWidget {
  Q_OBJECT

public:
  explicit TFrameUserSettings(QWidget* owner);

  void SetUserSettings(ProjectSettings::TUserSettings& settings);
  // Writes the working script and values back into the bound object.
  void Apply();
  // Opens the script in the editor; its text becomes the working script.
  void ButtonEditScriptClick();
  // Shows the hint without a script, else that the GUI is not available.
  void UpdateControls();

  const QByteArray& Source() const { return FSource; }
  QLabel* Hint() const { return FHint; }
  QPushButton* ApplyButton() const { return FButtonApply; }

private:
  ProjectSettings::TUserSettings* FSettings = nullptr;
  QByteArray FSource;
  QByteArray FParameter;
  QLabel* FHint;
  QPushButton* FButtonDefault;
  QPushButton* FButtonApply;
  QPushButton* FButtonEditScript;
};
