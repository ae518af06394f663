// The main window: its widgets, start-up, layouts, user level and close query. The
// main loop is in FormMainLoop.cpp.
#include "Shell/PictureWindows.h"
#include "Shell/FormMain.h"

#include "Blocks/Forms/FormBase.h"

#include "Dialogs/FrameTabbedGUI.h"

#include "Shell/FormMainTargets.h"
#include "Hardware/COMPortService.h"
#include "Shell/ScriptLibraries.h"

#include "Core/Coordinates.h"
#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/Services.h"
#include "Core/Tokens.h"
#include "Core/Usul.h"
#include "Dialogs/DialogStatusCode.h"
#include "Dialogs/DialogUserLevel.h"
#include "Frames/FrameConsole.h"
#include "Frames/FramePerformanceGraph.h"
#include "Frames/FrameProject.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/DLLBlockDLL.h"
#include "Lua/LuaLibrary.h"
#include "Model/Licence.h"
#include "Base/DirectoryHistory.h"
#include "Blocks/Forms/FormHost.h"
#include "Shell/FormGenerator.h"
#include "Shell/FormPool.h"
#include "Shell/GUIProjectLookup.h"
#include "Shell/LuaLibConsole.h"
#include "Shell/MainModel.h"
#include "Shell/ProjectMainModel.h"
#include "Core/Utils.h"
#include "Shell/RunControl.h"
#include "Model/Main.h"
#include "Model/RunLibraries.h"
#include "Base/ModalAnswerer.h"
#include "Base/WindowPlacement.h"
#include "Shell/ProjectCommands.h"
#include "Shell/RecentProjects.h"
#include "Shell/ShellServices.h"
#include "Shell/MenuManager.h"
#include "Targets/IPAddressMonitor.h"
#include "Targets/IPHelper.h"
#include "Targets/IPPool.h"
#include "Shell/ActivityMonitor.h"
#include "Dialogs/DialogLuaConsole.h"
#include "Targets/StatusCodeListener.h"
#include "Targets/StatusCodeServer.h"
#include "Version.h"

#include <QPointer>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTabBar>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <utility>

namespace {

const char Source[] = "Shell\\FormMain";

QString Join(const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; }

bool OnGuiThread() {
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs work on the GUI thread and waits for it.
void OnGui(const std::function<void()>& work) {
  if (OnGuiThread() || !QCoreApplication::instance())
    work();
  else
    QMetaObject::invokeMethod(QCoreApplication::instance(), work, Qt::BlockingQueuedConnection);
}

// The console library's way to the console, the clipboard and the model.
class TConsoleHost : public TLuaLibConsoleHost {
public:
  explicit TConsoleHost(TMainModel& model) : FModel(model) {}
  void ClearConsole() override { Services::Console().Clear(); }
  void ToClipboard(const std::string& text) override {
    OnGui([&] { QGuiApplication::clipboard()->setText(QString::fromUtf8(text.data(), qsizetype(text.size()))); });
  }
  std::string FromClipboard() override {
    std::string text;
    OnGui([&] { text = QGuiApplication::clipboard()->text().toUtf8().toStdString(); });
    return text;
  }
  std::function<void()> FindBlockToShow(const std::string& path) override { return FModel.FindBlockToShow(path); }

private:
  TMainModel& FModel;
};

// The script libraries of the main Lua thread in opening order, by class name for the
// shell's library factory; "Console" is the console library of the window. One the
// factory cannot make is a stand-in under its Lua name that fails on use.
const char* const MainLibraries[] = {"Sys",         "Project", "Token",       "Console", "Pack",     "Struct",
                                     "MessagePack", "Solve",   "M1COM",       "TinkerForge", "Serial", "WinFACT",
                                     "DLLBlock",    "JSON",    "BASE64",      "Zip",     "SV"};

}  // namespace

bool TNoMainModel::OpenProject(const QString& folder) {
  throw TError(Source, __LINE__, "Projects can't be opened in this build: '" + folder.toStdString() + "'");
}

void TNoMainModel::StartSimulation() {
  throw TError(Source, __LINE__, "No project is open: nothing to start");
}

void TMainModel::CreateSimulationEnvironment(const QString&, const std::string&, TProgressService&) {
  throw TError(Source, __LINE__, "No project is open: nothing to start");
}

void TMainModel::StartRun(const QString&) { throw TError(Source, __LINE__, "No project is open: nothing to start"); }

// ----------------------------------------------------------------------------
// Construction

namespace {
TFormMain* FormMain = nullptr;
}

TFormMain* GetFormMain() { return FormMain; }

void TFormMain::SetCodeFont(QFont& font, int size) {
  font.setFamily(QStringLiteral("Hack"));
  font.setPointSize(size > 0 ? size : 10);
  font.setStyleHint(QFont::Monospace);
  font.setStyleStrategy(QFont::PreferDefault);
}

TFormMain::TFormMain(const TCommandLine& commandLine, TMainModel* model, QWidget* parent)
    : QMainWindow(parent), FCommandLine(commandLine), FModel(model) {
  if (!FModel) {
    // The core object with the token store and the project.
    TProjectMainModel::RegisterRunnableModelFactory();
    FMain = std::make_unique<TMain>();
    FOwnModel = std::make_unique<TProjectMainModel>(*FMain);
    FModel = FOwnModel.get();
  }
  FTokens = ProgramTokens();
  if (!FTokens) {
    FOwnTokens = std::make_unique<TTokens>();
    FTokens = FOwnTokens.get();
    SetProgramTokens(FTokens);
  }
  FConsoleHost = std::make_unique<TConsoleHost>(*FModel);
  MakeRunControl();
  MakeProjectCommands();
  RegisterTargetServices();
  RegisterHardwareServices();
  FServers = std::make_unique<TMainServers>();
  FServers->Log = [this](int level, const QString& text) { Log(level, text); };
  AttachStatusCodes();
  // The code font goes into the font database before the first widget asks it for a
  // font: added later, it would empty the database and every font cache, and the first
  // paint would read them all again. Its check reports what is missing once the console
  // stands.
  if (!FCommandLine.CLI) AddCodeFonts();
  BuildWindow();
  if (!FormMain) {
    FormMain = this;
    // The dialog entry of block shared objects gets the main window as its owner.
    TDLLBlockDLL::SetMainWindow(static_cast<QWidget*>(this));
    RegisterFormHost();
    FGUILookup = std::make_unique<TGUIProjectLookup>(FMain.get());
  }
}

TFormMain::~TFormMain() {
  if (FormMain == this) {
    FormMain = nullptr;
    TDLLBlockDLL::SetMainWindow(nullptr);
  }
  FTimer->stop();
  delete FMainThread;
  FMainThread = nullptr;
  if (FServers) {
    FServers->StopTracer();
    FServers->Stop();
  }
  if (FTracerConsoleReceiver && &DialogsServices::LuaConsoleTraceReceiver() == FTracerConsoleReceiver.get())
    DialogsServices::SetLuaConsoleTraceReceiver(nullptr);
  // The dashboard's pages go while their blocks still stand.
  if (FFrameTabbedGUI) FFrameTabbedGUI->ClearAll();
  if (!FClosed) {
    StoreCustomColors();
    FBlockWindows->CloseAll();
    // Every block window goes before the project, also one that refused to close or
    // closed on its own and waits for its deferred delete.
    DeleteClosedBlockWindows(true);
    FReportWindows->CloseAll();
    try {
      FModel->CloseProject();
    } catch (...) {
    }
  }
  FGUILookup.reset();
  UnregisterFormHost();
  if (FPlacementRegistered) {
    SetPlacementStore({}, {});
    SetPlacementKeepClear(nullptr);
    SetPlacementKeepVisible(nullptr);
  }
  // The console frame goes with the window: the services go back to their defaults first.
  FShellServices.reset();
  FOwnModel.reset();
  FMain.reset();
  if (FOwnTokens && ProgramTokens() == FOwnTokens.get()) SetProgramTokens(nullptr);
}

void TFormMain::SetServers(std::unique_ptr<TMainServers> servers) {
  FServers = std::move(servers);
  if (FServers && !FServers->Log) FServers->Log = [this](int level, const QString& text) { Log(level, text); };
  if (FServers) AttachStatusCodes();
}

// Each peer's window opens from this window, and every peer heard of joins the IP pool.
void TFormMain::AttachStatusCodes() {
  FServers->StatusCodes().SetWindowFactory(StatusCodeWindowFactory(this, GetUsul().ResourcesPath()));
  FServers->StatusCodes().SetNewPeerHook([](const std::string& peer, const std::string& group) {
    TIPPool::Instance().Add(QString::fromStdString(peer), QString::fromStdString(group));
  });
  AttachServers();
}

TIniFile& TFormMain::Settings() const { return GetUsul().SettingsFile(); }

void TFormMain::BuildWindow() {
  setObjectName(QStringLiteral("FormMain"));
  resize(1200, 760);

  BuildMenus();

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);

  FPanelTop = new QWidget(central);
  FPanelTop->setObjectName(QStringLiteral("PanelTop"));
  auto* topLayout = new QVBoxLayout(FPanelTop);
  topLayout->setContentsMargins(0, 0, 0, 0);
  BuildButtonBar();
  FPageControlButtonBar->setMaximumHeight(110);
  topLayout->addWidget(FPageControlButtonBar);
  connect(FPageControlButtonBar, &QTabWidget::currentChanged, this, [this](int page) {
    if (FTimer->isActive()) Settings().WriteInteger(QStringLiteral("Persistent"), QStringLiteral("PageControlButtonBar"), page);
  });
  layout->addWidget(FPanelTop);

  FPanelFolder = new QWidget(central);
  FPanelFolder->setObjectName(QStringLiteral("PanelFolder"));
  auto* folderLayout = new QHBoxLayout(FPanelFolder);
  folderLayout->setContentsMargins(2, 0, 2, 0);
  FComboBoxDirectory = new QComboBox(FPanelFolder);
  FComboBoxDirectory->setObjectName(QStringLiteral("ComboBoxDirectory"));
  // Queued: opening refills the box, which must not happen inside its own signal.
  connect(FComboBoxDirectory, &QComboBox::activated, this, &TFormMain::ComboBoxDirectoryActivated,
          Qt::QueuedConnection);
  folderLayout->addWidget(FComboBoxDirectory, 1);
  BuildFolderBar(folderLayout);
  layout->addWidget(FPanelFolder);

  // The main area over the dock panel; the splitter between them shows while the dock
  // holds a control.
  FSplitterDock = MakeDockSplitter(central);
  FSplitterDock->setObjectName(QStringLiteral("SplitterDock"));
  FSplitterDock->setChildrenCollapsible(false);
  auto* area = new QWidget(FSplitterDock);
  area->setObjectName(QStringLiteral("PanelArea"));
  auto* areaLayout = new QVBoxLayout(area);
  areaLayout->setContentsMargins(0, 0, 0, 0);
  FPanelMain = new QSplitter(Qt::Horizontal, area);
  FPanelMain->setObjectName(QStringLiteral("PanelMain"));
  FPanelProject = new QWidget(FPanelMain);
  FPanelProject->setObjectName(QStringLiteral("PanelProject"));
  auto* projectLayout = new QVBoxLayout(FPanelProject);
  projectLayout->setContentsMargins(0, 0, 0, 0);
  // Who was active lately, above the project's pages.
  FWordCloud = new TWordCloud(FPanelProject);
  projectLayout->addWidget(FWordCloud);
  FActivityMonitor = std::make_unique<TActivityMonitor>(FWordCloud);
  FActivityMonitor->SetClickHandler([this](const std::string& text) { FServers->StatusCodes().ShowClient(text); });
  FIPAddressMonitor = new TIPAddressMonitor(
      [this](int index, const QString& oldAddress, const QString& newAddress) {
        IPAddressChanged(index, oldAddress, newAddress);
      },
      {}, this);
  FPageControlLeftPanel = new QTabWidget(FPanelProject);
  FPageControlLeftPanel->addTab(BuildProjectPage(), QStringLiteral("Project"));
  FTabSheetQuickStart = BuildQuickStartPage();
  FPageControlLeftPanel->addTab(FTabSheetQuickStart, QStringLiteral("Quick start"));
  projectLayout->addWidget(FPageControlLeftPanel);
  FFrameConsole = new TFrameConsole(FPanelMain);
  FFrameConsole->setObjectName(QStringLiteral("FrameConsole"));
  FPanelInfo = new QWidget(FPanelMain);
  FPanelInfo->setObjectName(QStringLiteral("PanelInfo"));
  BuildPanels();
  FPanelMain->addWidget(FPanelProject);
  FPanelMain->addWidget(FFrameConsole);
  FPanelMain->addWidget(FPanelInfo);
  FPanelMain->setStretchFactor(1, 1);
  // The console takes what the project panel (as wide as its tabs) and the information
  // panel leave; the information panel starts no wider than a quarter of the default
  // window (its tab captions shorten), so that a window of 1000 pixels still gives the
  // console room for a path.
  const auto* info = FPanelInfo->findChild<QTabWidget*>(QStringLiteral("PageControlInfo"));
  const int infoWidth = info ? std::min(info->tabBar()->sizeHint().width() + 4, width() / 4) : 300;
  FPanelMain->setSizes({FPanelProject->minimumWidth(), 1000, infoWidth});
  FPanelMain->setCollapsible(0, false);
  FLabelEmptyHint = new QLabel(area);
  FLabelEmptyHint->setObjectName(QStringLiteral("LabelEmptyHint"));
  FLabelEmptyHint->setWordWrap(true);
  FLabelEmptyHint->setAlignment(Qt::AlignCenter);
  FLabelEmptyHint->setMargin(12);
  FLabelEmptyHint->hide();
  areaLayout->addWidget(FLabelEmptyHint);
  areaLayout->addWidget(FPanelMain, 1);

  FPanelTabbedGUI = new QWidget(area);
  FPanelTabbedGUI->setObjectName(QStringLiteral("PanelTabbedGUI"));
  FPanelTabbedGUI->hide();
  areaLayout->addWidget(FPanelTabbedGUI, 1);
  FPanelDock = new QWidget(FSplitterDock);
  FPanelDock->setObjectName(QStringLiteral("PanelDock"));
  auto* dockLayout = new QHBoxLayout(FPanelDock);
  dockLayout->setContentsMargins(0, 0, 0, 0);
  FSplitterDock->addWidget(area);
  FSplitterDock->addWidget(FPanelDock);
  FSplitterDock->setStretchFactor(0, 1);
  FSplitterDock->setStretchFactor(1, 0);
  UpdateDock();
  layout->addWidget(FSplitterDock, 1);
  setCentralWidget(central);
  // Projects dropped anywhere on the window (the project browser takes files itself).
  setAcceptDrops(true);

  FTimer = new QTimer(this);
  FTimer->setInterval(100);
  connect(FTimer, &QTimer::timeout, this, &TFormMain::TimerTimer);

  FFrameConsole->SetCommandHandler([this](const std::string& command) { ExecuteConsoleCommand(command); });
}

QAction* TFormMain::MenuAction(const QString& name) const {
  for (QAction* action : findChildren<QAction*>())
    if (action->objectName() == name) return action;
  for (QMenu* menu : {FMenuFile, FMenuTools, FMenuDebug, FMenuWindows, FMenuWiki, FMenuHelp})
    if (menu->menuAction()->objectName() == name) return menu->menuAction();
  return nullptr;
}

// ----------------------------------------------------------------------------
// Start-up

QString TFormMain::Caption(int major, int minor, int release, const char* buildDate, const char* buildTime) {
  return QStringLiteral("vela by the vela developers  %1 %2 %3")
      .arg(TCommandLine::VersionName(major, minor, release), QString::fromUtf8(buildDate), QString::fromUtf8(buildTime));
}

void TFormMain::FormCreate() {
  // The shell's console, message box and error dialogs replace the headless defaults.
  FShellServices = RegisterShellServices(*FFrameConsole);
  // Windows open clear of the console, each kind where its last window stood.
  SetPlacementKeepClear(FFrameConsole);
  SetPlacementKeepVisible(FPanelTop);
  SetPlacementStore(
      [this](const QString& kind) { return Settings().ReadString(QStringLiteral("WindowPlaces"), kind, QString()); },
      [this](const QString& kind, const QString& place) {
        Settings().WriteString(QStringLiteral("WindowPlaces"), kind, place);
      });
  FPlacementRegistered = true;
  // Batch use: nobody is there to answer a dialog.
  if (FCommandLine.TerminateAtStop) {
    ModalAnswerer::SetBatch(true);
    FEchoToStdout = true;
  }

  // Version, caption and the version tokens.
  const int major = VELA_VERSION_MAJOR, minor = VELA_VERSION_MINOR, release = VELA_VERSION_RELEASE;
  const QString caption = Caption(major, minor, release, __DATE__, __TIME__);
  setWindowTitle(caption);
  Log(0, caption);
  FTokens->Set("banner", caption.toStdString());
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d%c", major, minor, char('a' + release));
  FTokens->Set("version", text);
  std::snprintf(text, sizeof text, "%d, %d, '%c'", major, minor, char('a' + release));
  FTokens->Set(".version", text);

  // The user level, published once, before the layout applies it.
  FLicence = std::make_unique<TLicence>(Settings());
  FTokens->Set(".licence.level", std::to_string(FLicence->GetLevel()));
  Log(0, FLicence->NoticeLine());

  // Layout from the switches.
  FLayout = FCommandLine.CLI ? TLayout::CLI : FCommandLine.GUI ? TLayout::GUI : TLayout::Default;
  ApplyLayout();
  FPageControlLeftPanel->setCurrentIndex(0);

  FFrameConsole->Init();
  FFrameConsole->SetMaxLines(
      Settings().ReadInteger(QStringLiteral("Persistent"), QStringLiteral("ConsoleMaxLines"), FFrameConsole->MaxLines()));

  // Checks of the environment: what the program needs beside it. A program folder the
  // user may not write is the normal installed case (the settings then live in the
  // user's data folder, a read-only project runs in the user's cache) and no issue.
  FEnvironmentOk = true;
  if (FLayout != TLayout::CLI) CheckEnvironment();

  RestoreCustomColors();
  GetDirectoryHistory().FillComboBox(FComboBoxDirectory);

  // A run folder is run without a project: nothing of the user's projects opens.
  if (FCommandLine.RunFolder.isEmpty()) OpenStartProject();
  PlaceWindow();
  FPageControlButtonBar->setCurrentIndex(
      FCommandLine.GUI ? 0 : Settings().ReadInteger(QStringLiteral("Persistent"), QStringLiteral("PageControlButtonBar"), 0));
  if (FFrameConsole->isVisible()) FFrameConsole->Edit()->setFocus();

  // Batch use with nothing to run ends once the window is shown: nothing of the rest of
  // the start would be used.
  FEndWhenShown = FCommandLine.TerminateAtStop && !FCommandLine.Start && FCommandLine.RunFolder.isEmpty();
  if (FEndWhenShown) Log(3, QStringLiteral("TerminateAtStop without Start: nothing runs"));

  // The rest waits for the first paint; a window that is not painted (minimized, or
  // never shown) gets it a moment later all the same.
  QTimer::singleShot(FinishStartLatest, this, &TFormMain::FinishStart);
}

void TFormMain::paintEvent(QPaintEvent* event) {
  QMainWindow::paintEvent(event);
  // After this paint has reached the screen.
  if (!FStartFinished && !FFinishStartQueued) {
    FFinishStartQueued = true;
    QTimer::singleShot(0, this, &TFormMain::FinishStart);
  }
}

void TFormMain::FinishStart() {
  // A window closed before it was painted starts nothing any more.
  if (FStartFinished || FClosed) return;
  FStartFinished = true;
  if (FEndWhenShown) {
    // Nothing will run, so nothing would end the program.
    Terminate(1);
    return;
  }
  // Wiki menu: one item per folder of the wiki pages.
  FillWikiMenu();
  InitQuickStart();

  StartMainLuaThread();
  StartServers();

  FTokens->Set(".libraryPath", GetLibraryPath().toStdString());
  FTokens->Set(".resourcesPath", GetResourcesPath().toStdString());
  FTokens->Set(".resourcesModulesPath", GetResourcesModulesPath().toStdString());

  FTimer->start();
  if (FCommandLine.TerminateAtStop) FTokens->Set(".TerminateAtStop", "true");
  if (!FCommandLine.RunFolder.isEmpty()) {
    try {
      StartRunFolder(FCommandLine.RunFolder);
      FRunStarted = true;
    } catch (...) {
      ShowError(std::current_exception());
      if (FCommandLine.TerminateAtStop) {
        Log(3, QStringLiteral("The run could not be started"));
        Terminate(1);
      }
    }
  } else if (FCommandLine.Start) {
    try {
      StartSimulation();
      FRunStarted = true;
    } catch (...) {
      ShowError(std::current_exception());
      TFormGenerator::BringFinishedToFront();
      if (FCommandLine.TerminateAtStop) {
        Log(3, QStringLiteral("The run could not be started"));
        Terminate(1);
      }
    }
  }
  if (!FServers->StartBlockLink())
    Log(2, QStringLiteral("UDP port 13538 is in use: No remote block link avail!"));
  if (!FServers->StartNetCat())
    Log(2, QStringLiteral("TCP port 13539 is in use: No netcat to console print avail!"));
}

void TFormMain::ApplyLayout() {
  auto hideMenus = [](std::initializer_list<QMenu*> menus) {
    for (QMenu* menu : menus) menu->menuAction()->setVisible(false);
  };
  switch (FLayout) {
    case TLayout::CLI:
      hideMenus({FMenuTools, FMenuDebug, FMenuWindows, FMenuWiki, FMenuHelp});
      for (QWidget* w : {static_cast<QWidget*>(FWordCloud), FPanelInfo, FPanelProject, FPanelTop, FPanelFolder}) w->hide();
      FPanelTabbedGUI->hide();
      FPanelMain->show();
      break;
    case TLayout::GUI:
      hideMenus({FMenuTools, FMenuDebug, FMenuWiki, FMenuWindows});
      for (QWidget* w : {FPanelTop, FPanelFolder, FPanelInfo}) w->hide();
      FAdvPanelSimulationRemote->hide();
      FPageControlButtonBar->setTabVisible(FPageControlButtonBar->indexOf(FTabSheetModel), false);
      FPanelMain->hide();
      // Its frame is made only for this layout, the only one that shows it.
      if (!FFrameTabbedGUI) BuildTabbedGUIPanel();
      FPanelTabbedGUI->show();
      // The dashboard's buttons take the place of the hidden button bar: the windows
      // that open over the main window leave them, and the menu above them, in sight.
      SetPlacementKeepVisible(FFrameTabbedGUI->ButtonBar());
      break;
    case TLayout::Default:
      FAdvPanelSimulationContent->hide();
      FPanelTabbedGUI->hide();
      FPanelMain->show();
      ApplyStoredUserLevel();
      break;
  }
  UpdateEmptyHints();
}

void TFormMain::UpdateEmptyHints() {
  if (!FLabelEmptyHint || !FModel) return;
  QString hint;
  if (FLayout == TLayout::GUI && FModel->ProjectDirectory().isEmpty()) {
    hint = QStringLiteral("No project is open. Start vela with -Project <folder> to show a project's "
                          "panels here, or start it without -GUI and open a project in the folder bar.");
  } else if (FLayout == TLayout::Default && FPanelProject->isHidden()) {
    hint = QStringLiteral("The project panels show from user level 2 on: choose Help > Set user level... "
                          "to change the level.");
  }
  if (FLabelEmptyHint->text() != hint) FLabelEmptyHint->setText(hint);
  FLabelEmptyHint->setVisible(!hint.isEmpty());
}

void TFormMain::ApplyUserLevel(int level) {
  FPanelProject->setVisible(level > 1);
  FPanelInfo->setVisible(level > 2);
  FPageControlButtonBar->setTabVisible(FPageControlButtonBar->indexOf(FTabSheetModel), level > 3);
  for (const char* name : {"ButtonGL", "ButtonH2P"})
    if (QWidget* button = findChild<QWidget*>(QString::fromUtf8(name))) button->setVisible(level > 8);
  ApplyMenuUserLevel(level);
  UpdateEmptyHints();
  // The mirrored menus follow at once, not only at the next tick.
  if (FMenuManager) FMenuManager->Update();
}

void TFormMain::ApplyStoredUserLevel() { ApplyUserLevel(FLicence ? FLicence->GetLevel() : 0); }

bool TFormMain::CheckDirectory(const QString& path) {
  if (QFileInfo(path).isDir()) return true;
  Log(3, QStringLiteral("Missing directory '") + path + QLatin1Char('\''));
  return false;
}

bool TFormMain::AddFont(const QString& file) {
  if (FAddedFonts.contains(file)) return true;
  if (!QFileInfo::exists(file) || QFontDatabase::addApplicationFont(file) < 0) return false;
  FAddedFonts.insert(file);
  return true;
}

bool TFormMain::LoadFont(const QString& file) {
  if (AddFont(file)) return true;
  Log(3, QStringLiteral("Missing font file '") + file + QStringLiteral("'. Fall back to system font."));
  return false;
}

QStringList TFormMain::CodeFontFiles() const {
  QStringList files;
  const QString resources = GetResourcesPath();
  for (const char* style : {"Regular", "Bold", "Italic", "BoldItalic"})
    files << resources + QStringLiteral("/TTF/Hack-") + QString::fromUtf8(style) + QStringLiteral(".ttf");
  return files;
}

void TFormMain::AddCodeFonts() {
  for (const QString& file : CodeFontFiles()) AddFont(file);
}

void TFormMain::CheckEnvironment() {
  const QString resources = GetResourcesPath();
  if (!CheckDirectory(resources)) {
    FEnvironmentOk = false;
  } else {
    for (const char* sub : {"Lua", "Modules", "TTF"})
      if (!CheckDirectory(Join(resources, QString::fromUtf8(sub)))) FEnvironmentOk = false;
  }
  if (!CheckDirectory(GetLibraryPath())) FEnvironmentOk = false;
  for (const QString& file : CodeFontFiles())
    if (!LoadFont(file)) FEnvironmentOk = false;
}

void TFormMain::RestoreCustomColors() {
  FCustomColors = {QStringLiteral("ColorA=B2FFFF")};
  for (int n = 1; n <= 15; ++n) {
    const QString value = Settings().ReadString(QStringLiteral("CustomColors"), QString::number(n), QString());
    if (value.isEmpty()) break;
    FCustomColors << QStringLiteral("Color") + QLatin1Char(char('A' + n)) + QLatin1Char('=') + value;
  }
}

void TFormMain::StoreCustomColors() {
  for (int n = 1; n < FCustomColors.size(); ++n) {
    const QString value = FCustomColors[n].section(QLatin1Char('='), 1);
    if (value != QLatin1String("FFFFFFFF"))
      Settings().WriteString(QStringLiteral("CustomColors"), QString::number(n), value);
  }
}

void TFormMain::OpenStartProject() {
  // The recent projects that are folders of Save as copies are gone from the list and
  // from the settings: the user is told what they are, once.
  if (const QStringList refused = TakeDroppedRecentProjects(GetDirectoryHistory()); !refused.isEmpty())
    ShowError(std::make_exception_ptr(DroppedRecentProjectsNotice(refused)));
  if (!FEnvironmentOk) return;
  if (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) return;
  QString folder = FCommandLine.Project;
  if (folder.isEmpty()) {
    QString quick = FCommandLine.QuickStartDirectory;
    if (quick.isEmpty())
      quick = Settings().ReadString(QStringLiteral("QuickStartDirectory"), QStringLiteral("Directory"), QString());
    if (!quick.isEmpty() && QFileInfo(quick).isDir()) {
      folder = Settings().ReadString(QStringLiteral("QuickStart"), QStringLiteral("StartProjectDirectory"), QString());
      FPageControlLeftPanel->setCurrentWidget(FTabSheetQuickStart);
    }
  }
  if (folder.isEmpty()) folder = GetDirectoryHistory().Latest();
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
  try {
    // Refused before the folder becomes the current one: the hidden folder of a Save as
    // copy holds a part of a project at most.
    if (const QString words = FolderCopyWords(folder); !words.isEmpty())
      throw TError(Source, __LINE__, QStringLiteral("Can't open '%1' as a project: %2").arg(folder, words));
    SetDirectory(folder);
    if (FModel->OpenProject(folder)) {
      RebuildTabbedGUI();
      update();
      Log(1, QStringLiteral("Open project '") + folder + QLatin1Char('\''));
      return;
    }
  } catch (...) {
    ShowError(std::current_exception());
  }
  Settings().WriteString(QStringLiteral("Persistent"), QStringLiteral("Directory"), QString());
  Log(3, QStringLiteral("Open project failed: ") + folder);
}

void TFormMain::PlaceWindow() {
  if (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) {
    setGeometry(0, 0, 1280, 1024);
    return;
  }
  if (FLayout == TLayout::CLI) {
    resize(800, 480);
    return;
  }
  // Left and Top are where the window's frame stands, Width and Height the size of its
  // inside: move and resize take them so, and the close query writes them so, or the
  // window would wander by its title bar at every start.
  const QString section = QStringLiteral("MainWindow");
  QRect bounds = geometry();
  // The form's size where the screen holds it, else the screen's.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    bounds.setSize(bounds.size().boundedTo(screen->availableGeometry().size() - QSize(16, 40)));
  // Within the coordinate range: a damaged settings file cannot make the sums overflow.
  const auto read = [&](const char* key, int fallback) {
    return ClampCoordinate(Settings().ReadInteger(section, QLatin1String(key), fallback));
  };
  QRect placed(read("Left", frameGeometry().left()), read("Top", frameGeometry().top()),
               std::max(200, read("Width", bounds.width())), std::max(150, read("Height", bounds.height())));
  // No larger than all screens together: a damaged size would make the window's backing
  // picture terabytes large.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    placed.setSize(placed.size().boundedTo(screen->availableVirtualGeometry().size().expandedTo(QSize(200, 150))));
  // A place on a screen that is no longer there comes back onto the primary screen.
  bool visible = false;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect shown = screen->availableGeometry().intersected(placed);
    if (shown.width() >= 100 && shown.height() >= 50) visible = true;
  }
  if (!visible && QGuiApplication::primaryScreen())
    placed.moveTopLeft(QGuiApplication::primaryScreen()->availableGeometry().topLeft());
  move(placed.topLeft());
  if (Settings().ReadInteger(section, QStringLiteral("Maximized"), 0) != 0)
    setWindowState(windowState() | Qt::WindowMaximized);
  else
    resize(placed.size());
}

void TFormMain::StartMainLuaThread() {
  std::string script = "print('Main Lua task running...')\n";
  if (QFileInfo::exists(Join(GetUsul().ProgramFolder(), QStringLiteral("vela.lua")))) {
    Log(1, QStringLiteral("Loading 'vela.lua'"));
    script += "require 'vela' \n";
  }
  TLuaThread* thread = nullptr;
  try {
    thread = new TLuaThread(QStringLiteral("Main"), true, 0xFFFF, script);
    thread->Lua().SetSlot(0, this);
    for (const char* className : MainLibraries) {
      if (std::string_view(className) == "Console") {
        thread->AddLibrary(new TLuaLibConsole(*FConsoleHost), true);
        continue;
      }
      TLuaLibrary* library = CreateScriptLibrary(className);
      if (!library) library = RunLibraries::Create(className);
      if (library) thread->AddLibrary(library, true);
    }
    thread->Start();
    FMainThread = thread;
  } catch (...) {
    // A thread that was made but could not be prepared still runs nothing: keep it,
    // so that its queue is drained and the console works without the failed library.
    if (thread && thread->State().Get() == TLuaThread::TState::Fresh) thread->Start();
    FMainThread = thread;
    ShowError(std::current_exception());
  }
}

void TFormMain::StartServers() {
  LoadCOMPoolSettings(Settings());
  // Where the status codes are received: every address unless the settings name one.
  const int port = Settings().ReadInteger(QStringLiteral("Persistent"), QStringLiteral("StatusCodePort"), 13536);
  if (port > 0 && port < 65535) FServers->StatusCodePort = uint16_t(port);
  FServers->StatusCodeAddress =
      Settings().ReadString(QStringLiteral("Persistent"), QStringLiteral("StatusCodeAddress"), FServers->StatusCodeAddress);
  PoolLocalAddresses();
  // The syslog receiver listens whatever the settings say, so that targets announcing
  // themselves by syslog reach the IP pool; the item's tick says whether the lines go
  // to the console as well. A port held elsewhere is tried again at every tick; it is
  // told when the console output is on, as the user then waits for lines. The model
  // process of a run folder (a target on this computer) outlives the window that
  // deployed it and leaves the port to the next one.
  if (FCommandLine.RunFolder.isEmpty() && !FServers->StartSyslog() && SyslogToConsole(Settings()))
    LogPortInUse(SyslogPortInUseText(Settings()), SyslogPort(Settings()));
  if (QAction* item = findChild<QAction*>(QStringLiteral("MenuItemSyslog51514")))
    item->setChecked(SyslogToConsole(Settings()));
  if (Settings().ReadInteger(QStringLiteral("Persistent"), QStringLiteral("TracerActive"), 0) != 0 &&
      !FServers->StartTracer())
    LogTracerPortInUse();
  if (Settings().ReadInteger(QStringLiteral("Persistent"), QStringLiteral("StatusCodeActive"), 0) != 0 &&
      !FServers->StartStatusCodes())
    LogStatusCodePortInUse();
  if (QAction* item = findChild<QAction*>(QStringLiteral("MenuItemStatusCodeView")))
    item->setChecked(FServers->StatusCodesActive());
}

// ----------------------------------------------------------------------------
// Services of the window

void TFormMain::Log(int level, const QString& text) {
  if (level < 1 || level > 3) level = 0;
  FFrameConsole->AddLine(level, text);
  if (FEchoToStdout) {
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
    std::fflush(stdout);
  }
}

QString TFormMain::GetResourcesPath() const { return GetUsul().ResourcesPath(); }
QString TFormMain::GetResourcesModulesPath() const { return GetUsul().ResourcesModulesPath(); }
QString TFormMain::GetLibraryPath() const { return GetUsul().LibraryPath(); }
QString TFormMain::GetSamplesPath() const { return GetUsul().SamplesPath(); }

bool TFormMain::IsSimulationRunning() { return !FModel->ProjectDirectory().isEmpty() && FModel->IsRunning(); }

void TFormMain::ExecuteConsoleCommand(const std::string& text) {
  if (FMainThread && FMainThread->State().Get() == TLuaThread::TState::Suspended) FMainThread->Resume(text);
}

void TFormMain::SetDirectory(const QString& folder) {
  // The folder itself, whether this account may write it or not: a project one may only
  // read is still the open one, and runs and uploads work in the user's cache. Nothing
  // is written to find out. A folder that cannot become the current one changes nothing.
  if (folder.isEmpty() || !QDir::setCurrent(folder)) return;
  GetDirectoryHistory().Add(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
  GetDirectoryHistory().FillComboBox(FComboBoxDirectory);
  update();
}

void TFormMain::StartSimulation() {
  Log(0, QStringLiteral("Simulation start"));
  // The same start as the Start button's: run folder, settings file, start script.
  FRunControl->StartSimulation();
}

void TFormMain::StartRunFolder(const QString& folder) {
  Log(0, QStringLiteral("Simulation start ") + folder);
  if (!QFileInfo(folder + QStringLiteral("/startup.lua")).isFile())
    throw TError(Source, __LINE__, "Can't read the run program '" + folder + "/startup.lua'");
  // The run needs a project to belong to: an empty one in a hidden folder of the run
  // folder, made new each time (nothing is saved into it).
  const QString host = folder + QStringLiteral("/.host");
  DeleteDirectory(host);
  FModel->CreateProject(host);
  if (FModel->ProjectDirectory().isEmpty()) throw TError(Source, __LINE__, "Can't prepare the run of '" + folder + "'");
  if (!QDir::setCurrent(folder)) throw TError(Source, __LINE__, "Can't set current directory to '" + folder + "'");
  FModel->StartRun(folder);
}

void TFormMain::StopSimulation() {
  Log(0, QStringLiteral("Simulation stop"));
  FModel->StopSimulation();
}

void TFormMain::ShowError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TLuaError& e) {
    Log(3, QString::fromStdString(e.what()));
    if (!ModalAnswerer::IsBatch()) ShowLuaError(e);
  } catch (const TError& e) {
    Log(3, QString::fromStdString(e.Text()));
    if (!ModalAnswerer::IsBatch()) TError::Show(e);
  } catch (const std::exception& e) {
    Log(3, QString::fromUtf8(e.what()));
  }
}

void TFormMain::Terminate(int code) {
  FTerminateExitCode = code;
  if (FTerminator) {
    FTerminator(code);
    return;
  }
  // After the current event: the exit code reaches the entry routine's exec.
  QTimer::singleShot(0, qApp, [code] { QCoreApplication::exit(code); });
}

// ----------------------------------------------------------------------------
// Shutdown

bool TFormMain::FormCloseQuery() {
  if (FClosed) return true;
  // A save that fails, or any other error of the query, keeps the program with its
  // project and windows as they are: the user may free space and save again.
  try {
    if (!QuerySaveAll()) return false;
  } catch (...) {
    ShowError(std::current_exception());
    return false;
  }
  if (IsSimulationRunning()) {
    Log(0, QStringLiteral("Simulation terminate"));
    try {
      FModel->TerminateSimulation();
    } catch (...) {
      ShowError(std::current_exception());
    }
  }
  // The project's windows go before the project: their blocks go with it. They close
  // before anything of the program stops, so that one that stays open (its own save
  // failed) keeps the program running.
  if (!FBlockWindows->CloseAll()) return false;
  DeleteClosedBlockWindows();
  FReportWindows->CloseAll();
  delete FMainThread;
  FMainThread = nullptr;
  FTimer->stop();
  // The receivers of status codes and traces end here; block link and netcat with the window.
  if (FServers) {
    FServers->StopTracer();
    FServers->StopStatusCodes();
  }
  const QString section = QStringLiteral("MainWindow");
  // The frame's place and the inside's size of the normal (not maximized) window.
  const QRect bounds = normalGeometry();
  const QPoint frameOffset = geometry().topLeft() - frameGeometry().topLeft();
  Settings().WriteInteger(section, QStringLiteral("Left"), bounds.left() - frameOffset.x());
  Settings().WriteInteger(section, QStringLiteral("Top"), bounds.top() - frameOffset.y());
  Settings().WriteInteger(section, QStringLiteral("Width"), bounds.width());
  Settings().WriteInteger(section, QStringLiteral("Height"), bounds.height());
  Settings().WriteInteger(section, QStringLiteral("Maximized"), isMaximized() ? 1 : 0);
  StoreCustomColors();
  // An open progress window may be closed now, whatever it was busy with.
  TFormGenerator::FinishCurrent();
  try {
    FModel->CloseProject();
  } catch (...) {
    ShowError(std::current_exception());
  }
  PictureWindows::ReleaseOpenGL();
  FClosed = true;
  return true;
}

void TFormMain::DeleteClosedBlockWindows(bool all) {
  const QList<TFormBase*> found = findChildren<TFormBase*>();
  const QList<QPointer<TFormBase>> windows(found.begin(), found.end());
  for (const QPointer<TFormBase>& window : windows)
    if (window && (all || (!window->isVisible() && window->testAttribute(Qt::WA_DeleteOnClose)))) delete window.data();
}

void TFormMain::closeEvent(QCloseEvent* event) {
  // An error while closing never reaches the event loop, which would end the program.
  bool close = false;
  try {
    close = FormCloseQuery();
  } catch (...) {
    ShowError(std::current_exception());
  }
  if (close)
    event->accept();
  else
    event->ignore();
}

QWidget* TFormMain::PanelMain() const { return FPanelMain; }
