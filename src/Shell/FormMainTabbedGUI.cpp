// The main window's tabbed GUI: the frame of the tabbed-GUI layout, the window that the
// Tools menu's "Tabbed &GUI..." (F12) opens, and the content buttons of the simulation
// page. Both frames reach the run through the window's own Settings, Start and Stop
// buttons and show its step-rate meter.
#include "Shell/FormMain.h"

#include "Base/ModalAnswerer.h"
#include "Dialogs/DialogTabbedGUI.h"
#include "Dialogs/FrameTabbedGUI.h"
#include "Frames/FrameConsole.h"
#include "Shell/MainModel.h"

#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

TFrameTabbedGUI::THost HostOf(TFormMain& form) {
  TFrameTabbedGUI::THost host;
  host.Project = [&form] { return form.MainModel().Project(); };
  const auto click = [&form](const char* name) {
    return [&form, name] {
      QPushButton* button = form.RunButton(QString::fromLatin1(name));
      if (button && button->isEnabled()) button->click();
    };
  };
  const auto enabled = [&form](const char* name) {
    return [&form, name] {
      QPushButton* button = form.RunButton(QString::fromLatin1(name));
      return button && button->isEnabled();
    };
  };
  host.StartSimulation = click("ButtonSimulationStart");
  host.StopSimulation = click("ButtonSimulationStop");
  host.SimulationSettings = click("ButtonSimulationSettings");
  host.StartEnabled = enabled("ButtonSimulationStart");
  host.StopEnabled = enabled("ButtonSimulationStop");
  host.Running = [&form] { return form.StepRateMeter().Running(); };
  host.Step = [&form] { return std::int64_t(form.StepRateMeter().Step()); };
  host.Rate = [&form] { return form.StepRateMeter().Rate(); };
  host.OpenProject = [&form](const QString& folder) { return form.OpenProject(folder); };
  host.MainWindow = &form;
  return host;
}

}  // namespace

// The dashboard over the console, which shows what the model prints: the console moves
// here from the main panel, which this layout does not show.
void TFormMain::BuildTabbedGUIPanel() {
  auto* layout = new QVBoxLayout(FPanelTabbedGUI);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* splitter = new QSplitter(Qt::Vertical, FPanelTabbedGUI);
  splitter->setObjectName(QStringLiteral("SplitterTabbedGUI"));
  FFrameTabbedGUI = new TFrameTabbedGUI(splitter);
  FFrameTabbedGUI->SetHost(HostOf(*this));
  // The dashboard is what this layout shows first; its program's editor opens behind it.
  FFrameTabbedGUI->SetProgramWindowPlace(TFrameTabbedGUI::TProgramWindowPlace::BehindTheDashboard);
  splitter->addWidget(FFrameTabbedGUI);
  splitter->addWidget(FFrameConsole);
  splitter->setCollapsible(0, false);
  splitter->setCollapsible(1, false);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 0);
  // About eight lines of output under the dashboard.
  splitter->setSizes({600, 8 * 16 + 3 * 16});
  layout->addWidget(splitter);
  FFrameConsole->show();
}

void TFormMain::RebuildTabbedGUI() {
  if (FFrameTabbedGUI && FLayout == TLayout::GUI) FFrameTabbedGUI->Build();
}

void TFormMain::ShowTabbedGUIWindow() {
  TDialogTabbedGUI window(this, HostOf(*this), &Settings());
  if (!window.Built()) return;
  window.setWindowTitle(FModel->ProjectDirectory());
  ExecModal(window);
}

void TFormMain::TabbedGUIContent(int action) {
  if (!FFrameTabbedGUI) return;
  switch (action) {
    case 0: FFrameTabbedGUI->ApplyAll(); break;
    case 1: FFrameTabbedGUI->ResetAll(); break;
    case 2: FFrameTabbedGUI->OpenContent(); break;
    default: FFrameTabbedGUI->SaveContentAs(); break;
  }
}
