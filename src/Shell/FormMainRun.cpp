// The run buttons of the main window and the run host behind them: the run control
// decides, the window's model does the work.
#include "Shell/FormMain.h"

#include "Core/Error.h"
#include "Dialogs/DialogLuaThreadPoolListBrowser.h"
#include "Dialogs/DialogSimulationSettings.h"
#include "Frames/FrameConsole.h"
#include "Frames/FramePerformanceGraph.h"
#include "Frames/FrameRunFiles.h"
#include "Model/Licence.h"
#include "Model/Project.h"
#include "Shell/ButtonBarPanel.h"
#include "Shell/FormGenerator.h"
#include "Shell/FormPool.h"
#include "Shell/GeneratorInjectorProgress.h"
#include "Shell/MainModel.h"
#include "Base/ModalAnswerer.h"
#include "Shell/RunControl.h"
#include "Targets/DialogTargetSettings.h"
#include "Targets/Injector.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <cstdio>
#include <string_view>

namespace {

// Goes into TError with the line number, to tell where an error was thrown.
const char Source[] = "Shell\\FormMainRun";

// Adapter through which TRunControl reaches the window and the model. It holds plain references
// and owns neither, so both must outlive it. Most methods pass the call on; the ones with more to
// do build a TInjector or a dialog for the length of one call.
class TFormMainRunHost : public TRunHost {
public:
  TFormMainRunHost(TFormMain& form, TMainModel& model) : FForm(form), FModel(model) {}

  QString ProjectDirectory() override { return FModel.ProjectDirectory(); }
  // Qt tells Shift, not which Shift key.
  bool IsLeftShiftHeld() override { return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier; }
  // Every block window hands its edits to its block, in pool order.
  void BeforeRun() override {
    TFormPool& windows = FForm.BlockWindows();
    for (int i = 0; i < windows.Count(); ++i) BlockWindow::BeforeRun(windows.Get(i));
  }
  void CreateSimulationEnvironment(const QString& runFolder, const std::string& target,
                                   TProgressService& progress) override {
    FModel.CreateSimulationEnvironment(runFolder, target, progress);
  }
  std::string StartScript() override { return FModel.StartScript(); }
  // The injector gets no target or parameters here, as the script belongs to the local run. Echo
  // comes before RunScript because the print callback has to be in place when the script starts to
  // print.
  void RunStartScript(const QString& projectFolder, const QString& runFolder, TFormGenerator& progress) override {
    TInjector injector(projectFolder, runFolder);
    Echo(injector);
    TGeneratorInjectorProgress window(progress);
    injector.RunScript(window, FModel.StartScript());
  }
  void StartRun(const QString& runFolder) override { FModel.StartRun(runFolder); }
  void StopRun() override { FModel.StopSimulation(); }
  void TerminateRun() override { FModel.TerminateSimulation(); }
  void ShowThreadPoolBrowser() override {
    // No tick runs while it is open: a tick could end the threads it shows.
    const bool active = FForm.Timer()->isActive();
    FForm.Timer()->stop();
    TDialogLuaThreadPoolListBrowser browser(&FForm);
    ExecModal(browser);
    if (active) FForm.Timer()->start();
  }
  bool ShowRemoteSettings() override { return FForm.ShowSimulationSettings(QStringLiteral("TabSheetRemoteTarget")); }
  void SetProjectModified() override { FModel.SetProjectModified(true); }
  void ReportProfiler() override { FModel.ReportProfiler(); }

  // Without a project or remote settings the default TRemote is returned, so the caller gets a
  // value in every case. The fields are filled from the settings at the time of the call.
  TRemote Remote() override {
    TRemote remote;
    TProject* project = FModel.Project();
    if (!project) return remote;
    const ProjectSettings::TRemote* settings = project->GetSettings().Remote.get();
    if (!settings) return remote;
    remote.ClearConsole = settings->FClearConsolBeforeUpload;
    remote.Target = settings->FTarget.toStdString();
    // Looks up the parameters by target name, so Target has to be filled first.
    remote.Parameters = settings->GetParameter(remote.Target);
    return remote;
  }
  bool IsAltHeld() override { return QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier; }
  // False means that there is no project or that the dialog was not accepted. The project is
  // marked modified only after an accepted dialog.
  bool ShowTargetSettings() override {
    TProject* project = FModel.Project();
    if (!project) return false;
    TDialogTargetSettings dialog(&FForm, *project);
    if (ExecModal(dialog) != QDialog::Accepted) return false;
    FModel.SetProjectModified(true);
    return true;
  }
  void ClearTracer() override { FForm.ClearTracerData(); }
  void ClearConsole() override { FForm.Console()->Clear(); }
  // Injects the model first, then runs the start script through the same injector, so both use the
  // same folders, target and parameters and report to the same progress window. If Inject throws,
  // the script is not run.
  void Upload(const QString& projectFolder, const QString& remoteFolder, const TRemote& remote,
              TFormGenerator& progress) override {
    TInjector injector(projectFolder, remoteFolder, remote.Target, remote.Parameters);
    Echo(injector);
    TGeneratorInjectorProgress window(progress);
    injector.Inject(window);
    const std::string script = FModel.StartScript();
    // A blank script is skipped together with its label, so the progress window does not announce
    // a step that does nothing.
    if (!IsBlankScript(script)) {
      window.AddLabel(QStringLiteral("Starting start script"));
      injector.RunScript(window, script);
    }
  }
  // Builds its own injector, since none is kept from an upload. The folders and the remote
  // settings must therefore be handed in again with the function's name.
  void CallTargetFunction(const QString& projectFolder, const QString& remoteFolder, const TRemote& remote,
                          const std::string& name) override {
    TInjector injector(projectFolder, remoteFolder, remote.Target, remote.Parameters);
    Echo(injector);
    injector.CallTargetFunction(name);
  }
  // Does nothing without a panel. An existing folder becomes the panel's directory; an empty or
  // missing one only refreshes the present directory.
  void RefreshRunFiles(const QString& folder) override {
    TFrameRunFiles* panel = FForm.FrameRunFiles();
    if (!panel) return;
    // A folder that was never made (the command failed before generating) leaves the
    // panel on what it showed.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
      panel->Refresh();
    else
      panel->SetDirectory(folder);
  }
  void DiscardTFTPOffer() override { TInjector::DiscardTFTPOffers(); }

private:
  // Batch use shows what the scripts print on standard output too.
  void Echo(TInjector& injector) {
    // The test is made once for each injector, when it is set up. The callback captures nothing,
    // so it does not depend on the life of this host.
    if (FForm.EchoesToStdout())
      injector.SetPrintEcho([](std::string_view text) {
        // The length is passed on because a string_view need not end in a zero byte.
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Standard output may be buffered when it goes to a pipe or a file; the flush lets a
        // reader see each piece while the script still runs.
        std::fflush(stdout);
      });
  }

  TFormMain& FForm;
  TMainModel& FModel;
};

}  // namespace

void TFormMain::MakeRunControl() {
  // The host comes first, because the run control is constructed with a reference to it.
  FRunHost = std::make_unique<TFormMainRunHost>(*this, *FModel);
  FRunControl = std::make_unique<TRunControl>(*FRunHost);
  // Settings links of the issues and error windows open the settings of this window's
  // project.
  QPointer<TFormMain> self(this);
  SimulationSettingsLink::SetOpener([self](const QString& page, const QString& module) {
    // The opener can be called after this window is gone. The QPointer is null by then, and the
    // link ends in an error instead of a call on a deleted window.
    if (!self) throw TError(Source, __LINE__, "The simulation settings dialog is not available here");
    self->ShowSimulationSettings(page, module);
  });
}

// An empty page or module leaves the dialog's own choice in place. The result is true only when
// the dialog was accepted, and only then is the project marked modified; ShowRemoteSettings passes
// this result to the run control.
bool TFormMain::ShowSimulationSettings(const QString& page, const QString& module) {
  TProject* project = FModel->Project();
  if (!project) return false;
  // Without a licence object the dialog gets the starter level.
  TDialogSimulationSettings dialog(this, *project, FLicence ? FLicence->GetLevel() : TLicence::LevelStarter);
  if (!page.isEmpty()) dialog.ShowPage(page);
  if (!module.isEmpty()) dialog.SelectModule(module);
  if (ExecModal(dialog) != QDialog::Accepted) return false;
  FModel->SetProjectModified(true);
  return true;
}

void TFormMain::ClearTracerData() {
  if (FServers) FServers->ClearTracer();
}

// Fills the three panels with buttons that all start disabled; UpdateRunButtons enables them later
// by the same object names. A button renamed here must be renamed there too, and in ShareRunKeys
// if it has a shared key.
void TFormMain::BuildRunButtons(TButtonBarPanel* settings, TButtonBarPanel* local, TButtonBarPanel* remote) {
  // The hints start with the shortcuts that the panels' menu items get.
  auto add = [&](TButtonBarPanel* panel, const char* name, const char* caption, const char* hint, int icon,
                 void (TRunControl::*handler)(), bool markRun) {
    QPushButton* button = panel->AddButton(name, QString::fromUtf8(caption), QString::fromUtf8(hint), icon);
    button->setEnabled(false);
    // The click comes long after this function has returned, so handler and markRun are captured
    // by value. FRunControl is read at the click, which lets the buttons be built before the run
    // control, as long as it exists when one is pressed.
    connect(button, &QPushButton::clicked, this, [this, handler, markRun] {
      // Set before the handler runs, so that code reached from the handler already sees it. Only
      // Start and Restart pass true for markRun.
      if (markRun) FButtonRun = true;
      (FRunControl.get()->*handler)();
    });
  };
  QPushButton* button = settings->AddButton("ButtonSimulationSettings", QStringLiteral("Settings"),
                                            QStringLiteral("Simulation settings"), QStyle::SP_FileDialogDetailedView);
  button->setEnabled(false);
  // The lambda drops the signal's checked argument, so page and module take their defaults.
  connect(button, &QPushButton::clicked, this, [this] { ShowSimulationSettings(); });

  add(local, "ButtonSimulationStart", "Start",
      "[F9] Start simulation. Hold [SHIFT] to open list browser at simulation ends", QStyle::SP_MediaPlay,
      &TRunControl::ButtonSimulationStartClick, true);
  add(local, "ButtonSimulationStop", "Stop", "[Alt+F9] Stop simulation. Hold [SHIFT] to open list browser",
      QStyle::SP_MediaStop, &TRunControl::ButtonSimulationStopClick, false);
  add(local, "ButtonSimulationRestart", "Restart", "[Ctrl+F9] Restart simulation", QStyle::SP_BrowserReload,
      &TRunControl::ButtonSimulationRestartClick, true);
  add(local, "ButtonSimulationTerminate", "Terminate", "[Ctrl+Alt+F9] Terminate simulation", QStyle::SP_BrowserStop,
      &TRunControl::ButtonSimulationTerminateClick, false);
  // The step and the steps per second of the local run.
  auto* labels = new QVBoxLayout;
  FSimulationLabel1 = new QLabel(local);
  FSimulationLabel1->setObjectName(QStringLiteral("SimulationLabel1"));
  FSimulationLabel2 = new QLabel(local);
  FSimulationLabel2->setObjectName(QStringLiteral("SimulationLabel2"));
  for (QLabel* label : {FSimulationLabel1, FSimulationLabel2}) {
    // Reserves the width of a long figure, so that the widgets beside the labels do not shift as
    // the numbers change.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("999.99 k steps/sec")));
    labels->addWidget(label);
  }
  local->Row()->addLayout(labels);
  // The steps per second over time, beside their figures.
  FFramePerformanceGraph = new TFramePerformanceGraph(local);
  local->Row()->addWidget(FFramePerformanceGraph);

  add(remote, "ButtonSimulationTargetInject", "Upload",
      "Upload the model to the target. Hold [SHIFT] for the remote settings, [ALT] for the target settings",
      QStyle::SP_ArrowUp, &TRunControl::ButtonSimulationTargetInjectClick, false);
  add(remote, "ButtonSimulationTargetStop", "Target stop", "Stop the model on the target", QStyle::SP_MediaStop,
      &TRunControl::ButtonSimulationTargetStopClick, false);
  add(remote, "ButtonSimulationTargetReset", "Target reset", "Reset the target", QStyle::SP_BrowserReload,
      &TRunControl::ButtonSimulationTargetResetClick, false);
}

// Searches all descendants by object name and gives null when there is none.
QPushButton* TFormMain::RunButton(const QString& name) const { return findChild<QPushButton*>(name); }

// Gives another window the run keys and the help key. It can be called again for the same window:
// keys already there are kept and only absent ones are added. The main window is left out, as it
// has the items themselves.
void TFormMain::ShareRunKeys(QWidget* window) {
  if (!window || window == this) return;
  // The run buttons' menu items, then Help > Help... (F1).
  for (const char* name : {"ButtonSimulationStart", "ButtonSimulationStop", "ButtonSimulationRestart",
                           "ButtonSimulationTerminate", "MenuItemHelpWiki"}) {
    const QString itemName = QString::fromLatin1(name);
    // Names that begin with Button stand for menu items mirrored from a button; the help entry is
    // a menu item in its own right and is looked up directly.
    QAction* item = itemName.startsWith(QStringLiteral("Button")) ? MirroredItem(itemName) : MenuAction(itemName);
    if (!item || item->shortcut().isEmpty()) continue;
    // The name marks the action as already shared, for example RunKeyButtonSimulationStart. Only
    // direct children are searched, so an action deeper in the window does not count.
    const QString key = QStringLiteral("RunKey") + itemName;
    if (window->findChild<QAction*>(key, Qt::FindDirectChildrenOnly)) continue;
    // A window shortcut of the block window that triggers the main window's item: one
    // key press runs it once, from whichever window is active, and only as the item's
    // button could be pressed (enabled, shown, no modal window open, such as a block
    // window that a script shows modally).
    auto* shortcut = new QAction(window);
    shortcut->setObjectName(key);
    shortcut->setShortcut(item->shortcut());
    shortcut->setShortcutContext(Qt::WindowShortcut);
    // A parent alone does not make a shortcut work; the action must also be added to a widget.
    window->addAction(shortcut);
    // The item is held by a QPointer because it may be deleted while the other window and its
    // action live on.
    connect(shortcut, &QAction::triggered, this, [target = QPointer<QAction>(item)] {
      if (target && target->isEnabled() && target->isVisible() && !QApplication::activeModalWidget())
        target->trigger();
    });
  }
}

// Turns the run state into the enabled state of all eight buttons. The run control decides from
// running, endless and remote; the project test is added here, since it decides alone over
// Settings and can veto Start.
void TFormMain::UpdateRunButtons(bool running) {
  const bool project = !FModel->ProjectDirectory().isEmpty();
  // The remote buttons while the project's remote target is switched on.
  TProject* settings = FModel->Project();
  // The order matters: the project pointer and the Remote settings are tested before FEnabled is
  // read through them.
  const bool remote = project && settings && settings->GetSettings().Remote && settings->GetSettings().Remote->FEnabled;
  TRunButtons buttons = FRunControl->Buttons(running, FModel->IsEndless(), remote);
  // Applied after the run control's answer, so that without a project directory Start stays off
  // whatever it said.
  if (!project) buttons.Start = false;
  // Through the menu manager: the mirrored items follow their buttons.
  const auto set = [this](const char* name, bool on) { SetButtonEnabled(RunButton(QString::fromUtf8(name)), on); };
  set("ButtonSimulationStart", buttons.Start);
  set("ButtonSimulationStop", buttons.Stop);
  set("ButtonSimulationRestart", buttons.Restart);
  set("ButtonSimulationTerminate", buttons.Terminate);
  set("ButtonSimulationSettings", project);
  set("ButtonSimulationTargetInject", buttons.Remote);
  set("ButtonSimulationTargetStop", buttons.Remote);
  set("ButtonSimulationTargetReset", buttons.Remote);
}
