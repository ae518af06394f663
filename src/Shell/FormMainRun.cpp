// The run buttons of the main window and the run host behind them: the run control
// decides, the window's model does the work.
#include "Shell/FormMain.h"

#include "Core/Error.h"
#include "Dialogs/DialogLuaThreadPoolListBrowser.h"
#include "Dialogs/DialogSimulationSettings.h"
#include "Model/Licence.h"
#include "Shell/FormGenerator.h"
#include "Shell/FormPool.h"
#include "Shell/MainModel.h"
#include "Shell/Base/ModalAnswerer.h"
#include "Shell/RunControl.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace {

const char Source[] = "Shell\\FormMainRun";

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
  void RunStartScript(const QString&, const QString&, TFormGenerator&) override {
    // Better no run than a run without what its start script prepares.
    throw TError(Source, __LINE__, "The project has a start script, which this build can't run");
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
  bool ShowRemoteSettings() override {
    FForm.Log(2, QStringLiteral("The remote target settings are not available in this build"));
    return false;
  }
  void SetProjectModified() override { FModel.SetProjectModified(true); }
  void ReportProfiler() override { FModel.ReportProfiler(); }

private:
  TFormMain& FForm;
  TMainModel& FModel;
};

}  // namespace

void TFormMain::MakeRunControl() {
  FRunHost = std::make_unique<TFormMainRunHost>(*this, *FModel);
  FRunControl = std::make_unique<TRunControl>(*FRunHost);
  // Settings links of the issues and error windows open the settings of this window's
  // project.
  QPointer<TFormMain> self(this);
  SimulationSettingsLink::SetOpener([self](const QString& page, const QString& module) {
    if (!self) throw TError(Source, __LINE__, "The simulation settings dialog is not available in this build");
    self->ShowSimulationSettings(page, module);
  });
}

void TFormMain::ShowSimulationSettings(const QString& page, const QString& module) {
  TProject* project = FModel->Project();
  if (!project) return;
  TDialogSimulationSettings dialog(this, *project, FLicence ? FLicence->GetLevel() : TLicence::LevelStarter);
  if (!page.isEmpty()) dialog.ShowPage(page);
  if (!module.isEmpty()) dialog.SelectModule(module);
  if (ExecModal(dialog) == QDialog::Accepted) FModel->SetProjectModified(true);
}

void TFormMain::BuildRunButtons(QWidget* page, QBoxLayout* layout) {
  // The buttons may shrink to their captions, so that the row does not widen the window.
  const auto fit = [](QPushButton* button) {
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 16);
  };
  auto add = [&](const char* name, const char* caption, void (TRunControl::*handler)(), bool markRun) {
    auto* button = new QPushButton(QString::fromUtf8(caption), page);
    button->setObjectName(QString::fromUtf8(name));
    fit(button);
    button->setEnabled(false);
    connect(button, &QPushButton::clicked, this, [this, handler, markRun] {
      if (markRun) FButtonRun = true;
      (FRunControl.get()->*handler)();
    });
    layout->addWidget(button);
  };
  add("ButtonSimulationStart", "Start", &TRunControl::ButtonSimulationStartClick, true);
  add("ButtonSimulationStop", "Stop", &TRunControl::ButtonSimulationStopClick, false);
  add("ButtonSimulationRestart", "Restart", &TRunControl::ButtonSimulationRestartClick, true);
  add("ButtonSimulationTerminate", "Terminate", &TRunControl::ButtonSimulationTerminateClick, false);
  auto* settings = new QPushButton(QStringLiteral("Settings"), page);
  settings->setObjectName(QStringLiteral("ButtonSimulationSettings"));
  fit(settings);
  settings->setEnabled(false);
  connect(settings, &QPushButton::clicked, this, [this] { ShowSimulationSettings(); });
  layout->addWidget(settings);
  add("ButtonSimulationTargetInject", "Upload", &TRunControl::ButtonSimulationTargetInjectClick, false);
  add("ButtonSimulationTargetStop", "Target stop", &TRunControl::ButtonSimulationTargetStopClick, false);
  add("ButtonSimulationTargetReset", "Target reset", &TRunControl::ButtonSimulationTargetResetClick, false);
}

QPushButton* TFormMain::RunButton(const QString& name) const { return findChild<QPushButton*>(name); }

void TFormMain::UpdateRunButtons(bool running) {
  const bool project = !FModel->ProjectDirectory().isEmpty();
  // No target deployer in this build: the remote buttons stay off.
  TRunButtons buttons = FRunControl->Buttons(running, FModel->IsEndless(), false);
  if (!project) buttons.Start = false;
  const auto set = [this](const char* name, bool on) {
    if (QPushButton* button = RunButton(QString::fromUtf8(name))) button->setEnabled(on);
  };
  set("ButtonSimulationStart", buttons.Start);
  set("ButtonSimulationStop", buttons.Stop);
  set("ButtonSimulationRestart", buttons.Restart);
  set("ButtonSimulationTerminate", buttons.Terminate);
  set("ButtonSimulationSettings", project);
  set("ButtonSimulationTargetInject", buttons.Remote);
  set("ButtonSimulationTargetStop", buttons.Remote);
  set("ButtonSimulationTargetReset", buttons.Remote);
}
