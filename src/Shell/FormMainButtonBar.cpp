// The main window's button bar: its pages Home, Model and Simulation with their captioned
// panels of buttons, the idle rules that show the target and A-Frame panels, and the menu
// manager that repeats the labelled panels as menus of the menu bar.
#include "Shell/AFrameServer.h"
#include "Shell/PictureWindows.h"
#include "Shell/FormMain.h"

#include "Base/ModalAnswerer.h"
#include "Frames/GUI/DialogBarTest.h"
#include "Model/AFrame.h"
#include "Model/Licence.h"
#include "Model/Main.h"
#include "Model/Project.h"
#include "Shell/ButtonBarPanel.h"
#include "Shell/MainModel.h"
#include "Shell/FormPool.h"
#include "Shell/MenuManager.h"
#include "Tools/FrameImportH2P.h"
#include "Base/ModalAnswerer.h"

#include <QAction>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QUrl>

namespace {

QHBoxLayout* PageRow(QWidget* page) {
  auto* row = new QHBoxLayout(page);
  row->setContentsMargins(2, 2, 2, 2);
  row->setSpacing(4);
  return row;
}

}  // namespace

void TFormMain::BuildButtonBar() {
  FPageControlButtonBar = new QTabWidget(FPanelTop);
  FPageControlButtonBar->setObjectName(QStringLiteral("PageControlButtonBar"));
  // A narrow window cuts the panels off at its right edge rather than growing.
  FPageControlButtonBar->setMinimumWidth(160);

  // Home: the project commands; the tools of the highest level without a label.
  auto* home = new QWidget;
  home->setObjectName(QStringLiteral("TabSheetHome"));
  QHBoxLayout* homeRow = PageRow(home);
  auto* project = new TButtonBarPanel(QStringLiteral("AdvPanelHomeProject"), QStringLiteral("Project"), home);
  BuildProjectButtons(project);
  homeRow->addWidget(project);
  auto* homeEmpty = new TButtonBarPanel(QStringLiteral("AdvPanelHomeEmpty"), QString(), home);
  connect(homeEmpty->AddButton("ButtonGL", QStringLiteral("GL"), QStringLiteral("OpenGL test"), QStyle::SP_DesktopIcon),
          &QPushButton::clicked, this, [] { PictureWindows::RunOpenGLTest(); });
  connect(homeEmpty->AddButton("ButtonH2P", QStringLiteral("H2P"), QStringLiteral("Import an H2P file"),
                               QStyle::SP_FileDialogStart),
          &QPushButton::clicked, this, [this] {
            TDialogImportH2P dialog(this);
            ExecModal(dialog);
          });
  homeEmpty->Row()->addStretch(1);
  homeRow->addWidget(homeEmpty, 1);
  FPageControlButtonBar->addTab(home, QStringLiteral("Home"));

  // Model: new blocks of the top level.
  FTabSheetModel = new QWidget;
  FTabSheetModel->setObjectName(QStringLiteral("TabSheetModel"));
  QHBoxLayout* modelRow = PageRow(FTabSheetModel);
  auto* block = new TButtonBarPanel(QStringLiteral("AdvPanelModelGlobalBlock"), QStringLiteral("Global Block"),
                                    FTabSheetModel);
  BuildModelButtons(block);
  modelRow->addWidget(block);
  modelRow->addWidget(new TButtonBarPanel(QStringLiteral("AdvPanelModelEmpty"), QString(), FTabSheetModel), 1);
  FPageControlButtonBar->addTab(FTabSheetModel, QStringLiteral("Modell"));

  // Simulation: the tabbed GUI's content, the settings, the local run, the target, the
  // A-Frame page and the main Lua thread's state.
  auto* simulation = new QWidget;
  simulation->setObjectName(QStringLiteral("TabSheetSimulation"));
  QHBoxLayout* simulationRow = PageRow(simulation);
  auto* content = new TButtonBarPanel(QStringLiteral("AdvPanelSimulationContent"), QStringLiteral("Content"), simulation);
  const auto contentButton = [this, content](const char* name, const char* caption, const char* hint, int icon,
                                             int action) {
    connect(content->AddButton(name, QString::fromUtf8(caption), QString::fromUtf8(hint), icon), &QPushButton::clicked,
            this, [this, action] { TabbedGUIContent(action); });
  };
  contentButton("ButtonApply", "Apply", "Apply all pages", QStyle::SP_DialogApplyButton, 0);
  contentButton("ButtonReset", "Reset", "Reset all pages", QStyle::SP_DialogResetButton, 1);
  contentButton("ButtonContentOpen", "Open", "Load a content file", QStyle::SP_DialogOpenButton, 2);
  contentButton("ButtonContentSaveAs", "Save as", "Save the content as a file", QStyle::SP_DialogSaveButton, 3);
  FAdvPanelSimulationContent = content;
  auto* settings =
      new TButtonBarPanel(QStringLiteral("AdvPanelSimulationSimulation"), QStringLiteral("Simulation"), simulation);
  auto* local = new TButtonBarPanel(QStringLiteral("AdvPanelSimulationLocal"), QStringLiteral("Local"), simulation);
  auto* remote = new TButtonBarPanel(QStringLiteral("AdvPanelSimulationRemote"), QStringLiteral("Target"), simulation);
  FAdvPanelSimulationRemote = remote;
  BuildRunButtons(settings, local, remote);
  auto* aFrame = new TButtonBarPanel(QStringLiteral("AdvPanelSimulationAFrame"), QStringLiteral("A-Frame"), simulation);
  QPushButton* openAFrame = aFrame->AddButton("ButtonOpenAFrame", QStringLiteral("Open"),
                                              QStringLiteral("Open the A-Frame page in the browser"),
                                              QStyle::SP_DirLinkIcon);
  connect(openAFrame, &QPushButton::clicked, this, [this] { ButtonOpenAFrameClick(); });
  openAFrame->setEnabled(false);
  aFrame->hide();
  FAdvPanelSimulationAFrame = aFrame;
  auto* empty = new TButtonBarPanel(QStringLiteral("AdvPanelSimulationEmpty"), QString(), simulation);
  FEditMainLuaState = new QLineEdit(empty);
  FEditMainLuaState->setObjectName(QStringLiteral("EditMainLuaState"));
  FEditMainLuaState->setReadOnly(true);
  // A display, not an entry: it never takes the focus, so that the focus leaving a
  // button disabled by a run or an Upload does not land here and select its text.
  FEditMainLuaState->setFocusPolicy(Qt::NoFocus);
  FEditMainLuaState->setMinimumWidth(
      FEditMainLuaState->fontMetrics().horizontalAdvance(QStringLiteral("Main Lua Thread: terminated")) + 16);
  empty->Row()->addWidget(FEditMainLuaState, 1);
  empty->SetDoubleClick([this] {
    TDialogBarTest dialog(this);
    ExecModal(dialog);
  });
  for (QWidget* panel : {static_cast<QWidget*>(content), static_cast<QWidget*>(settings),
                         static_cast<QWidget*>(local), static_cast<QWidget*>(remote), static_cast<QWidget*>(aFrame)})
    simulationRow->addWidget(panel);
  simulationRow->addWidget(empty, 1);
  FPageControlButtonBar->addTab(simulation, QStringLiteral("Simulation"));
}

void TFormMain::ButtonOpenAFrameClick() {
  const int port = FMain ? FMain->GetAFrame().GetPort() : 0;
  if (port == 0) return;
  QUrl url;
  url.setScheme(QStringLiteral("http"));
  url.setHost(QStringLiteral("localhost"));
  url.setPort(port);
  OpenUrl(url, url.toString());
}

void TFormMain::SetButtonEnabled(QAbstractButton* button, bool enabled) {
  if (!button) return;
  if (FMenuManager)
    FMenuManager->SetEnabled(button, enabled);
  else
    button->setEnabled(enabled);
}

QAction* TFormMain::MirroredItem(const QString& buttonName) const {
  auto* button = findChild<QAbstractButton*>(buttonName);
  return FMenuManager && button ? FMenuManager->Item(button) : nullptr;
}

void TFormMain::MakeMenuManager() {
  FMenuManager = std::make_unique<TMenuManager>(menuBar(), FLayout == TLayout::CLI ? nullptr : FPageControlButtonBar,
                                                FLayout != TLayout::GUI);
  // The recent projects, which the project panel offers through its drop-down button,
  // follow Open in the project menu as a sub-menu.
  QAction* save = MirroredItem(QStringLiteral("ButtonProjectSave"));
  if (auto* menu = save ? qobject_cast<QMenu*>(save->parent()) : nullptr) menu->insertMenu(save, FPopupMenuRescent);
  // The block windows opened before the first tick get the run keys now.
  for (int i = 0; FBlockWindows && i < FBlockWindows->Count(); ++i) ShareRunKeys(FBlockWindows->Get(i));
}

void TFormMain::UpdateButtonBar() {
  const int level = FLicence ? FLicence->GetLevel() : 0;
  // The target panel while the project's remote target is switched on.
  TProject* project = FModel->Project();
  const bool remote = project && project->GetSettings().Remote && project->GetSettings().Remote->FEnabled;
  if (FLayout != TLayout::GUI) FAdvPanelSimulationRemote->setVisible(remote && level > 1);
  // The A-Frame panel while the page server has a port; its button while it serves.
  FAdvPanelSimulationAFrame->setVisible(FMain && FMain->GetAFrame().IsActive());
  SetButtonEnabled(findChild<QPushButton*>(QStringLiteral("ButtonOpenAFrame")),
                   FMain && PictureWindows::AFrameServer(*this, *FMain).IsActive());
  UpdateDock();
  if (FMenuManager) FMenuManager->Update();
}
