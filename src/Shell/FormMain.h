#pragma once
// TFormMain: the one main window. It owns what lives as long as the program: the token
// store (until the core object takes it over), the user level, the main Lua thread
// "Main", the directory history's view, the console, and the 100 ms main loop.
//
// Start-up is two calls: the constructor builds the window, FormCreate runs the part
// of the start-up sequence the window needs to be shown (version tokens, user level,
// layout from the switches, checks of the program's folders and fonts (a program folder
// the user may not write is the installed case, no issue), the start project, the
// window's place). The rest runs once, after the first
// paint (FinishStart): the wiki menu, the Quick start page, the main Lua thread, the
// servers, the timer, the run of switch Start. Batch use with nothing to run
// (TerminateAtStop without Start or a run folder) says so and ends there instead, with
// exit code 1. A problem found on the way is written to the console; the first tick of
// the main loop then says once that there are system issues. An error during start-up
// is written to the console and start-up goes on.
//
// The main loop (TimerTimer, every 100 ms): at most 100 messages of the main Lua
// thread and 100 of the run thread per tick, the run buttons, the end of a run with
// its report, the step count and rate. An error in a tick is shown and the loop goes
// on. With the switch TerminateAtStop the program ends when the run ends (or when the
// start failed), with exit code 0 only when the run ended without error; what the
// threads print is then also written to standard output.
//
// The button bar (FormMainButtonBar.cpp) has the pages Home, Model and Simulation, each
// with captioned panels of buttons; from the first tick on, the menu manager repeats the
// labelled panels as menus right after the program menu ("Project", "Global Block",
// "Simulation", "Local", "Target", "A-Frame"), whose items follow their buttons. The folder
// bar (FormMainFolder.cpp) makes folders current; a project folder or its "Project.vela"
// dropped onto the window opens that project (after the save-all query).
//
// The project commands (FormMainProject.cpp): New, Open, the recent-projects menu, Save
// and Save as, as buttons of the Home page and items of the Project menu. Each runs the
// save-all query before it throws work away. Save follows whether the project's folder
// holds "Project.vela"; while a run is active the commands that change the project are
// disabled. The Model page's buttons (FormMainBlocks.cpp) add a block to the model's top
// level.
//
// The servers (FormMainServers.cpp): status codes and traces from targets (switched on
// by their menu items and remembered for the next start), the block link to block
// windows and the netcat console, each peer reported to the activity monitor at the top
// of the project panel, which the main loop ages every tick. The close query ends the
// status-code and trace receivers; the rest ends with the window.
//
// Closing goes through the close query (FormCloseQuery): save what changed (Cancel, a
// save that fails or any other error of it keeps the program open, its project and
// windows as they were), end the run, close the block windows (one that stays open keeps
// the program open too) and the report windows, end the main Lua thread, stop the
// timer, store the window placement.
//
// GUI thread only.

#include "Lua/LuaThread.h"
#include "Shell/CommandLine.h"
#include "Shell/StepRateMeter.h"

#include <QMainWindow>
#include <QSet>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAbstractButton;
class QAction;
class QUrl;
class TButtonBarPanel;
class QListWidget;
class TFrameQuickStartTabbedGUI;
class TFrameTabbedGUI;
class TBlockPool;
class TMenuManager;
class TUUID;
class QBoxLayout;
class QPushButton;
class TRunControl;
class TRunHost;
class QFont;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QSplitter;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QPaintEvent;
class QTabWidget;
class QTimer;
class TFormPool;
class TFormHost;
class TFrameConsole;
class TFrameProject;
class TFrameProjectHost;
class TFrameRunFiles;
class TFramePerformanceGraph;
class TIniFile;
class TProjectCommands;
class TProjectHost;
class TLicence;
class TMain;
class TGUIProjectLookup;
class TMainModel;
class TShellServices;
class TTokens;
class TLuaLibConsoleHost;
class TMessageBreakpoint;

class TStatusCodeServer;
class TStatusCodeListener;
class TTracerServer;
class TUdpReceiver;
class TNetCatServer;
class TActivityMonitor;
class TWordCloud;
class TIPAddressMonitor;
class TLuaConsoleTraceReceiver;
class QByteArray;

// The servers of the main window. The syslog receiver always listens, where [Persistent]
// Syslog51514Address and Syslog51514Port say (every IPv4 address and UDP 51514 by
// default); the status-code server (UDP 13536), the tracer server (UDP 13542) and the
// block link (UDP 13538) listen on every IPv4 address unless their address is set, as
// targets report from the network; the netcat console (TCP 13539) listens on the
// loopback address unless its address is set, as it takes text into the console.
class TMainServers {
public:
  TMainServers();
  virtual ~TMainServers();
  // Each returns false when its port is in use; starting a running one does nothing.
  virtual bool StartSyslog();
  virtual bool StartTracer();
  virtual bool StartStatusCodes();
  virtual bool StartBlockLink();
  virtual bool StartNetCat();
  // The close query switches the tracer and status-code receivers off; Stop (the
  // window's destruction) switches the status-code receiver, block link and netcat off.
  void StopTracer();
  void StopStatusCodes();
  virtual void Stop();
  // The tracer server forgets the recorded data of all its peers (before an upload).
  void ClearTracer();
  // The lines the servers write (the console).
  std::function<void(int level, const QString& text)> Log;
  // Where received datagrams and lines go besides their servers: the activity monitor
  // (peer address and kind: 1 status codes, 2 tracer), the block windows (a whole
  // block-link datagram and its sender's address), the console (a netcat client's
  // address and line).
  std::function<void(const std::string& peer, int kind)> Activity;
  std::function<void(const QByteArray& datagram, const std::string& peer)> BlockLink;
  std::function<void(const QString& peer, const QString& line)> NetCatLine;

  // The status-code server lives with the servers; it listens once StartStatusCodes
  // succeeded.
  TStatusCodeServer& StatusCodes() { return *FStatusCodes; }
  bool StatusCodesActive() const { return FStatusCodeListener != nullptr; }
  TStatusCodeListener* StatusCodeListener() const { return FStatusCodeListener.get(); }
  uint16_t StatusCodePort = 13536;
  QString StatusCodeAddress = QStringLiteral("0.0.0.0");

  TTracerServer& Tracer() { return *FTracer; }
  bool TracerActive() const { return FTracerReceiver != nullptr; }
  uint16_t TracerPort = 13542;
  QString TracerAddress = QStringLiteral("0.0.0.0");
  TUdpReceiver* TracerReceiver() const { return FTracerReceiver.get(); }

  bool BlockLinkActive() const { return FBlockLinkReceiver != nullptr; }
  uint16_t BlockLinkPort = 13538;
  QString BlockLinkAddress = QStringLiteral("0.0.0.0");
  TUdpReceiver* BlockLinkReceiver() const { return FBlockLinkReceiver.get(); }

  bool NetCatActive() const { return FNetCat != nullptr; }
  uint16_t NetCatPort = 13539;
  QString NetCatAddress = QStringLiteral("127.0.0.1");
  // A netcat client that sends nothing for this long is closed.
  int NetCatIdleSeconds = 300;
  TNetCatServer* NetCat() const { return FNetCat.get(); }

protected:
  std::unique_ptr<TStatusCodeServer> FStatusCodes;
  std::unique_ptr<TStatusCodeListener> FStatusCodeListener;
  std::unique_ptr<TTracerServer> FTracer;
  std::unique_ptr<TUdpReceiver> FTracerReceiver;
  std::unique_ptr<TUdpReceiver> FBlockLinkReceiver;
  std::unique_ptr<TNetCatServer> FNetCat;
};

// The one main window, null while there is none.
class TFormMain;
TFormMain* GetFormMain();

class TFormMain : public QMainWindow {
  Q_OBJECT

public:
  enum class TLayout { Default, CLI, GUI };

  // Steps per second of the run, measured between advances of the step number.
  using TStepRateMeter = ::TStepRateMeter;

  // model: the project and run behind the window (kept by the caller); null: the
  // window makes the core object TMain and works on its project.
  explicit TFormMain(const TCommandLine& commandLine, TMainModel* model = nullptr, QWidget* parent = nullptr);
  ~TFormMain() override;

  // The start-up sequence; call once after construction, then show the window.
  void FormCreate();
  // The rest of the start-up, once: after the window's first paint, at the latest
  // FinishStartLatest after FormCreate; a later call does nothing. Tests that look at a
  // window right after FormCreate call it themselves.
  void FinishStart();
  bool StartFinished() const { return FStartFinished; }
  static constexpr int FinishStartLatest = 1000;  // milliseconds
  // The close query; false keeps the window open.
  bool FormCloseQuery();

  // The main loop's tick and one thread message (true: stop requested).
  void TimerTimer();
  bool HandleThreadMessage(const QString& threadName, TLuaThread::TMessage* message);
  // Per-idle work: the project buttons, the user-level dialog while no level is chosen.
  void ApplicationEventsIdle();

  // A console line: 1 information, 2 warning, 3 error, anything else plain.
  void Log(int level, const QString& text);
  // An error on the console and, outside batch use, in its error box.
  void ShowError(const std::exception_ptr& error);
  QString GetResourcesPath() const;
  QString GetResourcesModulesPath() const;
  QString GetLibraryPath() const;
  QString GetSamplesPath() const;
  bool IsSimulationRunning();
  // Hands a console command to the main Lua thread when it waits for one.
  void ExecuteConsoleCommand(const std::string& text);
  void ApplyUserLevel(int level);
  // A window that shows nothing else tells what to do: without a project in the GUI
  // layout, open one; at a user level that hides the project panels, change the level.
  // Run by the layout, the user level and every tick.
  void UpdateEmptyHints();
  QLabel* EmptyHint() const { return FLabelEmptyHint; }
  void ApplyStoredUserLevel();
  // Makes the folder the current one and, where it is a project folder, the newest
  // recent project, whether this account may write it or not; a folder that cannot be
  // made current changes nothing.
  void SetDirectory(const QString& folder);
  bool CheckDirectory(const QString& path);
  // Adds a font file to the font database (once; a file added before counts) or logs
  // that it is missing.
  bool LoadFont(const QString& file);
  // The files of the code font ("Hack"), in the resources.
  QStringList CodeFontFiles() const;
  void StartSimulation();
  // Batch use (-TerminateAtStop): console output also goes to standard output.
  bool EchoesToStdout() const { return FEchoToStdout; }
  void StopSimulation();

  // Project commands. QuerySaveAll: false when the user cancelled or a save failed (it
  // has shown why). CloseProject: the
  // query, then the windows of both pools; false when cancelled or a window refused.
  // OpenProject: false when the query was cancelled; errors of the opening propagate.
  // The others show their errors.
  bool QuerySaveAll();
  bool CloseProject();
  bool OpenProject(const QString& folder);
  void NewProject(const QString& suggestion);
  void OpenProjectDialog();
  void SaveProject();
  void SaveProjectAs();
  // The Home page's project buttons.
  void ButtonProjectNewClick();
  void ButtonProjectOpenClick();
  void ButtonProjectOpenRescentClick();
  void ButtonProjectSaveClick();
  void ButtonProjectSaveAsClick();
  // An item of the recent-projects menu: opens its folder; errors are shown.
  void OpenRecentItemClick(const QString& folder);
  // A folder chosen in the folder box: that project opens (after the save-all query);
  // cancelled or failed, the box shows the open project again.
  void ComboBoxDirectoryActivated(int index);
  // The folder bar (FormMainFolder.cpp). Up: the folder above the box's text becomes the
  // current folder; Enter in the box: its text. New folder: asks for a name and makes
  // that folder (with missing parents) under the box's text; the current folder stays.
  // Browse: a folder chosen in the folder dialog becomes current. The box then names the
  // current folder.
  void ButtonFolderUpClick();
  void ComboBoxDirectoryKeyPress();
  void ButtenFolderNewClick();
  void ButtonBrowseFolderClick();
  // A drop onto the window: one project folder, or the "Project.vela" in one, while no
  // run is active; the drop opens that project after the drop (save-all query first).
  // The hidden folder of a Save as copy is taken as well, so that opening it refuses it
  // and says what it is.
  // Other drops are left to the widget under them (the project browser copies files).
  static QString DroppedProject(const QStringList& names);
  bool FormDragAccept(const QStringList& names);
  void FormDragDrop(const QStringList& names);
  // Docks a control into the dock panel at the window's foot (which then grows to 200
  // pixels); the splitter above the panel shows while it holds a control.
  void PanelDockDockDrop(QWidget* control);
  QWidget* PanelDock() const { return FPanelDock; }
  QSplitter* SplitterDock() const { return FSplitterDock; }
  // The A-Frame panel's "Open": the browser on the page server's port.
  void ButtonOpenAFrameClick();
  // The Model page's buttons that add a top-level block; errors are shown.
  void ButtonGlobalBlockEditorClick();
  void ButtonGlobalBlockDiagramClick();
  void ButtonGlobalBlockSubSystemClick();
  void ButtonGlobalBlockLibraryClick();

  // The menu commands (FormMainMenu.cpp). Settings opens the settings dialog; a link
  // item opens its caption without "&" in the browser.
  void MenuItemSettingsClick();
  void MenuItemLinkClick(const QString& caption);
  // "Bright" (false) or "Dark" (true) for the whole application; not stored.
  void SetTheme(bool dark);
  // What "Find UUID..." shows for a UUID among the blocks of a top-level pool and their
  // pins: "Block <name>", "Block <name>, input pin <pin>.<signal>" (or output pin), or
  // "Not found". Blocks inside sub-systems are not searched.
  static std::string FindUUIDText(TBlockPool* pool, const TUUID& uuid);
  // Opens folders and web addresses instead of the desktop (tests); returns success.
  void SetUrlOpener(std::function<bool(const QUrl& url)> opener) { FUrlOpener = std::move(opener); }
  // The button-bar panels mirrored into the menu bar; made on the first tick.
  TMenuManager* MenuManager() const { return FMenuManager.get(); }
  // The menu item that repeats the named button, null when it has none (yet).
  QAction* MirroredItem(const QString& buttonName) const;
  // Lets the run keys (F9, Alt+F9, Ctrl+F9, Ctrl+Alt+F9) and the help key (F1) work in a
  // window of the project as they do in the main window: the window gets window shortcuts
  // that trigger the local run's menu items (once the menu manager exists; it shares them
  // with the block windows open by then) and Help > Help.... A key the window's focused
  // editor takes for itself stays the editor's.
  void ShareRunKeys(QWidget* window);
  // The Quick start page (FormMainQuickStart.cpp): the quick-start folder's tree, the
  // samples when no quick-start folder is set, and the recent projects.
  // The Quick start page's frame and list, made now if the page was not shown yet.
  TFrameQuickStartTabbedGUI* FrameQuickStart();
  QListWidget* ListRecentProjects();
  QString QuickStartFolder() const;
  void FillRecentProjectsList();
  // The tabbed GUI (FormMainTabbedGUI.cpp): the frame of the tabbed-GUI layout (made
  // with that layout; none in the others), rebuilt when a project opens while it is
  // shown; the window "Tabbed &GUI..." (F12); the content buttons of the simulation page.
  TFrameTabbedGUI* FrameTabbedGUI() const { return FFrameTabbedGUI; }
  void RebuildTabbedGUI();
  void ShowTabbedGUIWindow();

  // The code font of editors, the console and the diagram: "Hack" at the size.
  static void SetCodeFont(QFont& font, int size);

  // The caption: "vela by <author>  V2.0a <build date and time>".
  static QString Caption(int major, int minor, int release, const char* buildDate, const char* buildTime);

  // What the window holds (the shell's other parts and tests).
  const TCommandLine& CommandLine() const { return FCommandLine; }
  TLayout Layout() const { return FLayout; }
  TFrameConsole* Console() const { return FFrameConsole; }
  TFrameProject* FrameProject() const { return FFrameProject; }
  TFrameRunFiles* FrameRunFiles() const { return FFrameRunFiles; }
  TTokens& Tokens() const { return *FTokens; }
  TLicence* Licence() const { return FLicence.get(); }
  // The simulation settings of the open project, modally, on the page (component name)
  // with the module selected; OK marks the project as changed. Without a project: nothing.
  // Runs the program an upload left in the folder (-RunFolder), in an empty project.
  void StartRunFolder(const QString& folder);
  // True after OK (the project is then marked modified).
  bool ShowSimulationSettings(const QString& page = {}, const QString& module = {});
  // The tracer server forgets what it recorded (before an upload).
  void ClearTracerData();
  TLuaThread* MainThread() const { return FMainThread; }
  bool EnvironmentOk() const { return FEnvironmentOk; }
  QTimer* Timer() const { return FTimer; }
  const TStepRateMeter& StepRateMeter() const { return FStepRateMeter; }
  void SetStepRateMeter(const TStepRateMeter& meter) { FStepRateMeter = meter; }
  void SetServers(std::unique_ptr<TMainServers> servers);
  TMainServers& Servers() const { return *FServers; }
  // The activity monitor over its word strip at the top of the project panel.
  TActivityMonitor& ActivityMonitor() const { return *FActivityMonitor; }
  TWordCloud* WordCloudActivityMonitor() const { return FWordCloud; }
  // A block-link datagram: to the open window of the block its first value names.
  void BlockLinkReceived(const QByteArray& datagram, const QString& sender);
  // A change of a local address, as the address monitor reports it.
  void IPAddressChanged(int index, const QString& oldAddress, const QString& newAddress);
  // The exit code the program ends with when the switch TerminateAtStop ends it.
  int TerminateExitCode() const { return FTerminateExitCode; }
  // Called instead of ending the application (tests); gets the exit code.
  void SetTerminator(std::function<void(int code)> terminator) { FTerminator = std::move(terminator); }

  // Widgets by their role.
  QWidget* PanelTop() const { return FPanelTop; }
  QWidget* PanelFolder() const { return FPanelFolder; }
  QWidget* PanelMain() const;
  QWidget* PanelProject() const { return FPanelProject; }
  QWidget* PanelInfo() const { return FPanelInfo; }
  QWidget* PanelTabbedGUI() const { return FPanelTabbedGUI; }
  QTabWidget* PageControlButtonBar() const { return FPageControlButtonBar; }
  QTabWidget* PageControlLeftPanel() const { return FPageControlLeftPanel; }
  QComboBox* ComboBoxDirectory() const { return FComboBoxDirectory; }
  QLabel* SimulationLabel1() const { return FSimulationLabel1; }
  QLabel* SimulationLabel2() const { return FSimulationLabel2; }
  // The step-rate strip chart of the simulation page.
  TFramePerformanceGraph* FramePerformanceGraph() const { return FFramePerformanceGraph; }
  QLineEdit* EditMainLuaState() const { return FEditMainLuaState; }
  QAction* MenuAction(const QString& name) const;
  // The run buttons of the simulation page: "ButtonSimulationStart", "…Stop",
  // "…Restart", "…Terminate", "…TargetInject", "…TargetStop", "…TargetReset".
  QPushButton* RunButton(const QString& name) const;
  TRunControl& RunControl() const { return *FRunControl; }
  // The project and run behind the window; the core object when the window made it.
  TMainModel& MainModel() const { return *FModel; }
  TMain* Main() const { return FMain.get(); }
  // The project buttons of the Home page: "ButtonProjectNew", "ButtonProjectOpen",
  // "ButtonProjectOpenRescent", "ButtonProjectSave", "ButtonProjectSaveAs"; from the first
  // tick on each but the drop-down has its item in the Project menu ("MenuItemProjectNew",
  // ... with the same ending), and the drop-down's menu is a sub-menu there.
  QPushButton* ProjectButton(const QString& name) const;
  QMenu* PopupMenuRescent() const { return FPopupMenuRescent; }
  // The open block windows and report windows of the project.
  TFormPool& BlockWindows() const { return *FBlockWindows; }
  TFormPool& ReportWindows() const { return *FReportWindows; }

protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  void AttachStatusCodes();
  // The servers' ways into the window: activity, block windows, console (FormMainServers.cpp).
  void AttachServers();
  // "&Tracer on port 13542...": switches the tracer on, ticks and remembers it.
  void MenuItemTracerClick();
  // "Status &code view on port 13536...": switches the status codes on and remembers
  // whether they are received.
  void MenuItemStatusCodeViewClick();
  // The level-2 line of a server's port that could not be bound (words, then the
  // holder's name): logged once the holder is found, the window going on meanwhile.
  void LogPortInUse(const QString& words, int port);
  // The lines for a tracer or status-code port that could not be bound (LogPortInUse).
  void LogTracerPortInUse();
  void LogStatusCodePortInUse();
  // The receivers' check marks and the peers' menus, every tick; a syslog receiver
  // that could not bind its port tries again.
  void UpdateServerItems();
  void ReportSerialActivity();
  void BuildWindow();
  void BuildMenus();
  // The button bar's pages and panels; the menu manager over them; the idle rules of the
  // target and A-Frame panels, the dock and the mirrored menus.
  void BuildButtonBar();
  void MakeMenuManager();
  void UpdateButtonBar();
  // Through the menu manager once it exists, so that the button's item follows.
  void SetButtonEnabled(QAbstractButton* button, bool enabled);
  void BuildFolderBar(QBoxLayout* layout);
  void SetDirectoryAndShow(const QString& folder);
  QSplitter* MakeDockSplitter(QWidget* parent);
  bool DockHoldsControls() const;
  void UpdateDock();
  // An input box through the modal hook; false when cancelled.
  static bool InputQuery(QWidget* owner, const QString& caption, const QString& prompt, QString& value);
  QWidget* BuildQuickStartPage();
  void InitQuickStart();
  void FillWikiMenu();
  void ApplyMenuUserLevel(int level);
  void OpenUrl(const QUrl& url, const QString& shown);
  void NotOpened(const QString& shown);
  void ApplyLayout();
  void CheckEnvironment();
  // Adds the code font's files before the window is built (CheckEnvironment reports).
  void AddCodeFonts();
  // Adds a font file to the font database once; false when it is missing or no font.
  bool AddFont(const QString& file);
  QSet<QString> FAddedFonts;
  void RestoreCustomColors();
  void StoreCustomColors();
  // Deletes the block windows that closed but whose deferred delete the event loop has
  // not reached (all: every block window left), so that they go while their blocks
  // still stand.
  void DeleteClosedBlockWindows(bool all = false);
  void OpenStartProject();
  void PlaceWindow();
  void StartMainLuaThread();
  void StartServers();
  void ReportRunEnd();
  void MakeRunControl();
  void BuildRunButtons(TButtonBarPanel* settings, TButtonBarPanel* local, TButtonBarPanel* remote);
  // Enables the run buttons from the run control for this tick.
  void UpdateRunButtons(bool running);
  void UpdateStep(bool running);
  void MakeProjectCommands();
  // Registers the block windows' host and the blocks' window service (main window only).
  void RegisterFormHost();
  void UnregisterFormHost();
  void BuildProjectButtons(TButtonBarPanel* panel);
  // Enables the project buttons and their menu items.
  void UpdateProjectButtons();
  void BuildModelButtons(TButtonBarPanel* panel);
  // Asks for the name of a new top-level block of the class, proposing a free name made
  // from the proposal, and adds the block.
  void NewTopLevelBlock(const char* proposal, const char* caption, const char* className);
  // The panels (FormMainPanels.cpp): the project browser's page, their idle work, and
  // at user level 1 the first top-level block's window kept open.
  QWidget* BuildProjectPage();
  // The information panel's pages and the run-files panel.
  void BuildPanels();
  void UpdatePanels();
  void KeepFirstBlockWindow();
  // The breakpoint dialog for a breakpoint message; true when the user stopped the run.
  bool AnswerBreakpoint(const QString& threadName, TMessageBreakpoint& breakpoint);
  void Terminate(int code);
  TIniFile& Settings() const;

  TCommandLine FCommandLine;
  std::unique_ptr<TMain> FMain;
  std::unique_ptr<TMainModel> FOwnModel;
  TMainModel* FModel;
  std::unique_ptr<TTokens> FOwnTokens;
  TTokens* FTokens = nullptr;
  std::unique_ptr<TLicence> FLicence;
  std::unique_ptr<TMainServers> FServers;
  TWordCloud* FWordCloud = nullptr;
  std::unique_ptr<TActivityMonitor> FActivityMonitor;
  TIPAddressMonitor* FIPAddressMonitor = nullptr;
  std::unique_ptr<TLuaConsoleTraceReceiver> FTracerConsoleReceiver;
  QMenu* FTracerPeers = nullptr;
  QMenu* FStatusCodePeers = nullptr;
  std::unique_ptr<TLuaLibConsoleHost> FConsoleHost;
  std::unique_ptr<TShellServices> FShellServices;
  std::unique_ptr<TGUIProjectLookup> FGUILookup;
  TLuaThread* FMainThread = nullptr;
  TLayout FLayout = TLayout::Default;
  bool FEnvironmentOk = true;
  bool FIssuesShown = false;
  bool FUserLevelDialogOpen = false;
  bool FClosed = false;
  bool FPlacementRegistered = false;  // this window registered the window places
  bool FEchoToStdout = false;
  bool FRunStarted = false;  // switch Start started a run
  bool FStartFinished = false;
  bool FFinishStartQueued = false;
  bool FEndWhenShown = false;  // batch use with nothing to run
  int FTerminateExitCode = 0;
  std::function<void(int code)> FTerminator;
  bool FButtonRun = false;  // a run button started the run
  std::unique_ptr<TRunHost> FRunHost;
  std::unique_ptr<TRunControl> FRunControl;
  TStepRateMeter FStepRateMeter;
  std::unique_ptr<TFormPool> FBlockWindows;
  std::unique_ptr<TFormPool> FReportWindows;
  std::unique_ptr<TProjectHost> FProjectHost;
  std::unique_ptr<TProjectCommands> FProjectCommands;
  // The block windows' host (their pool and owner) while this is the program's main window.
  std::unique_ptr<TFormHost> FFormHost;
  QStringList FCustomColors;
  std::function<bool(const QUrl& url)> FUrlOpener;
  std::unique_ptr<TMenuManager> FMenuManager;
  TFrameQuickStartTabbedGUI* FFrameQuickStart = nullptr;
  QListWidget* FListRecentProjects = nullptr;

  QTimer* FTimer;
  QWidget* FPanelTop;
  QTabWidget* FPageControlButtonBar;
  QWidget* FTabSheetModel;
  QWidget* FAdvPanelSimulationContent;
  QWidget* FAdvPanelSimulationRemote = nullptr;
  QWidget* FAdvPanelSimulationAFrame = nullptr;
  QLabel* FSimulationLabel1;
  QLabel* FSimulationLabel2;
  TFramePerformanceGraph* FFramePerformanceGraph = nullptr;
  QLineEdit* FEditMainLuaState;
  QWidget* FPanelFolder;
  QComboBox* FComboBoxDirectory;
  QSplitter* FPanelMain;
  QWidget* FPanelProject;
  QTabWidget* FPageControlLeftPanel;
  QWidget* FTabSheetQuickStart;
  QWidget* FPanelInfo;
  TFrameConsole* FFrameConsole;
  TFrameProject* FFrameProject = nullptr;
  std::unique_ptr<TFrameProjectHost> FProjectBrowserHost;
  TFrameRunFiles* FFrameRunFiles = nullptr;
  TLuaThread* FLastRunThread = nullptr;  // the run whose folder the run-files panel shows
  bool FRunFilesRunning = false;
  QWidget* FPanelTabbedGUI;
  TFrameTabbedGUI* FFrameTabbedGUI = nullptr;
  void BuildTabbedGUIPanel();
  void TabbedGUIContent(int action);
  QLabel* FLabelEmptyHint = nullptr;
  QSplitter* FSplitterDock = nullptr;
  QWidget* FPanelDock = nullptr;
  QMenu* FMenuFile;
  QMenu* FPopupMenuRescent = nullptr;
  QMenu* FMenuTools;
  QMenu* FMenuDebug;
  QMenu* FMenuWindows;
  QMenu* FMenuWiki;
  QMenu* FMenuHelp;
};
