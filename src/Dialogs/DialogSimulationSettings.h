#pragma once
// TDialogSimulationSettings ("Simulation Settings"): the modal window in which the user
// edits the simulation settings of the open project: the timing of a run, the watchdog,
// the option flags of the run-program generator and the start script on the page
// "General settings", and on further pages the Lua modules of a run, the standard
// libraries scripts may use, the script-built user settings and (above user level 8)
// the byte-code sizes of the model. The remote target page chooses the target script
// and edits its settings (TFrameTarget).
//
// Nothing reaches the settings object before OK, and OK stores only after every check
// passed: the pages edit working copies, the edits are evaluated into temporaries, a
// refused value leaves every field as it was, and Cancel changes nothing. After OK the
// caller marks the project as changed; the dialog itself saves nothing.
//
// Settings links: "DialogSimulationSettings.<page>[.<module>]" opens the dialog on that
// page (the component name of the page, exact case) with that module selected. Windows
// below the shell open them through SimulationSettingsLink, which the shell registers.
//
// GUI thread only.

#include <QDialog>

#include <functional>
#include <string>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TFrameFilesSettings;
class TFrameModules;
class TFrameSecurity;
class TFrameUserSettings;
class TFrameTarget;
class TProject;

class TDialogSimulationSettings : public QDialog {
  Q_OBJECT

public:
  // The dialog for the project, with the parts the user level shows: the start script
  // and the Target options above level 1, the "Files settings" page above level 8.
  TDialogSimulationSettings(QWidget* owner, TProject& project, int userLevel);
  ~TDialogSimulationSettings() override;

  // Makes the visible page whose component name equals the text (exact case) active;
  // any other text leaves the active page.
  void ShowPage(const QString& name);
  // Selects the module in the module tree of the modules page.
  void SelectModule(const QString& name);

  // The help text of an option bit (mini-HTML), empty for bits without help.
  static std::string OptionHelpText(int tag);
  // Shows the help of the option in the label beside the options; rebuilt only when the
  // tag differs from the one on show.
  void ShowOptionHelp(int tag, const QString& caption);
  // Empties the help label and forgets the tag (leaving the options, closing a group).
  void HideOptionHelp();
  int HelpTag() const { return FHelpTag; }

  // What the idle handler sets: the end time is editable unless "Endless run" exists
  // and is ticked.
  void UpdateControls();

  // Evaluates and checks every field; on success stores them and the pages' working
  // copies in the settings and closes with OK, else shows the error and stays open.
  void ButtonOkClick();
  // Opens the start script in the editor; its text is kept for OK.
  void ButtonEditScriptClick();

  // Parts, for the window's users and for tests.
  QTabWidget* PageControl() const { return FPageControl; }
  QLineEdit* EditStepRateS() const { return FEditStepRateS; }
  QLineEdit* EditStartTimeS() const { return FEditStartTimeS; }
  QLineEdit* EditEndTimeS() const { return FEditEndTimeS; }
  QLineEdit* EditWatchdogTimeS() const { return FEditWatchdogTimeS; }
  QTreeWidget* InspectorBarOptions() const { return FOptions; }
  // The item of an option bit, null when the item is not built.
  QTreeWidgetItem* OptionItem(int tag) const;
  QLabel* HelpLabel() const { return FHelpLabel; }
  QGroupBox* GroupBoxStartScript() const { return FGroupStartScript; }
  const std::string& StartScript() const { return FStartScript; }
  TFrameSecurity* FrameSecurity() const { return FFrameSecurity; }
  TFrameModules* FrameModules() const { return FFrameModules; }
  TFrameUserSettings* FrameUserSettings() const { return FFrameUserSettings; }
  TFrameTarget* FrameTarget() const { return FFrameTarget; }
  TFrameFilesSettings* FrameFilesSettings() const { return FFrameFilesSettings; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QWidget* BuildGeneralPage();
  void BuildOptions(int userLevel);
  void PageControlChange(int index);

  TProject& FProject;
  int FHelpTag = -1;
  std::string FStartScript;
  QTabWidget* FPageControl = nullptr;
  QLineEdit* FEditStepRateS = nullptr;
  QLineEdit* FEditStartTimeS = nullptr;
  QLineEdit* FEditEndTimeS = nullptr;
  QLineEdit* FEditWatchdogTimeS = nullptr;
  QLabel* FLabelStepRateS = nullptr;
  QLabel* FLabelStartTimeS = nullptr;
  QLabel* FLabelEndTimeS = nullptr;
  QPushButton* FEndTimeButtons[3] = {};
  QGroupBox* FGroupStartScript = nullptr;
  QTreeWidget* FOptions = nullptr;
  QLabel* FHelpLabel = nullptr;
  TFrameSecurity* FFrameSecurity = nullptr;
  TFrameModules* FFrameModules = nullptr;
  TFrameUserSettings* FFrameUserSettings = nullptr;
  TFrameTarget* FFrameTarget = nullptr;
  TFrameFilesSettings* FFrameFilesSettings = nullptr;
};

// The settings links of HTML texts ("DialogSimulationSettings.<page>[.<module>]").
namespace SimulationSettingsLink {

// Opens the dialog of the open project on the page with the module selected; the shell
// registers it at start-up (empty: none).
using TOpener = std::function<void(const QString& page, const QString& module)>;
void SetOpener(TOpener opener);

// True when the part of the link before the first "." is "DialogSimulationSettings";
// such a link is then opened (the second part names the page, the rest the module).
// Without an opener it raises TError "The simulation settings dialog is not available
// here".
bool Open(const QString& link);
// Opens the dialog on the page of that name with the module selected; raises as Open.
void OpenPage(const QString& page, const QString& module);

}  // namespace SimulationSettingsLink
