#pragma once
// TFrameTabbedGUI: the top level of the open model as a dashboard, one tab page per
// block with a GUI of its own. A generic block's page is built by the block's own
// script (generic:open); a sub-system gets a page when it holds enabled generic blocks
// flagged "Tabbed GUI" (nested sub-systems included), and the frame writes a small Lua
// program from their generic:generate('tabbedGUI') code that starts the page's items
// once and steps the active page's items on every timer tick (100 ms); an editor window
// beside the frame's window shows that program, for reading. A button bar
// applies, resets, opens and saves the pages' contents, starts and stops the run
// through the main window, and shows the step count and rate.
//
// The frame's program runs in a sandboxed state (instruction limit per call, memory
// cap, no io, os or native code), as block scripts do outside a run. A failing build
// or step deletes that state; the pages stay usable.
//
// GUI thread only.

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QSlider;
class QSplitter;
class QTabWidget;
class QTimer;
class QWindow;
class TBlock;
class TBlockShowSubSystem;
class TDialogMemoEdit;
class TFrameGUI;
class TFrameQuickStartTabbedGUI;
class TGenerator;
class TLua;
class TProject;

class TFrameTabbedGUI : public QWidget {
  Q_OBJECT

public:
  // What the frame needs of the main window. Empty functions do nothing (or give
  // false, 0, null).
  struct THost {
    std::function<TProject*()> Project;
    std::function<void()> StartSimulation, StopSimulation, SimulationSettings;
    std::function<bool()> StartEnabled, StopEnabled;
    // The run goes on, its step number and steps per second (the step-rate meter).
    std::function<bool()> Running;
    std::function<std::int64_t()> Step;
    std::function<double()> Rate;
    // For the quick-start list: opens a project (false when cancelled).
    std::function<bool(const QString& folder)> OpenProject;
    QWidget* MainWindow = nullptr;
  };
  // Where the editor window with the program stands. Over the dashboard: as a tool
  // window over its owner, in front when it opens and raised again whenever the
  // dashboard's window is clicked or activated (window managers lower a modal window's
  // own windows under it on a click). Behind the dashboard: the dashboard is the first
  // view; the editor is a window of its own that opens behind it, without the focus,
  // reached through the window list (the main window's tabbed-GUI layout).
  enum class TProgramWindowPlace { OverTheDashboard, BehindTheDashboard };

  explicit TFrameTabbedGUI(QWidget* parent = nullptr);
  ~TFrameTabbedGUI() override;

  // Set before the first build.
  void SetHost(THost host);
  void SetProgramWindowPlace(TProgramWindowPlace place) { FProgramWindowPlace = place; }
  TProgramWindowPlace ProgramWindowPlace() const { return FProgramWindowPlace; }

  // Rebuilds pages, program and logo; false when the program failed (shown).
  virtual bool Build();
  // Timer off, program state gone, every page gone, the page tokens emptied.
  virtual void ClearAll();

  void ApplyAll();
  // Both ask first; pages of sub-systems are left as they are.
  void ResetAll();
  void ResetPage(int page);
  // The content file of every page or of one page, by file dialog.
  void OpenContent();
  void SaveContentAs();
  void OpenPageContent(int page);
  void SavePageContentAs(int page);
  // The same without the dialog; page -1: every page.
  void LoadContent(const QString& fileName, int page);
  void SaveContent(const QString& fileName, int page);
  // Shows the quick-start list of the folder beside the pages.
  void ShowQuickStart(const QString& folder);
  void SetZoom(double zoom);

  // One timer tick: the run labels, then the active sub-system page's step.
  void TimerTimer();
  void PageControlChange();
  void ApplicationEventsIdle();

  // Inspection.
  QTabWidget* PageControl() const { return FPageControl; }
  int PageCount() const;
  TBlock* PageBlock(int page) const;
  TFrameGUI* PageGUI(int page) const;
  bool IsSubSystemPage(int page) const;
  TLua* Lua() const { return FLua.get(); }
  // The program text of the last build.
  const std::string& ProgramText() const { return FProgramText; }
  // The editor window that shows that text (null once closed, or after a failed build).
  // It opens once the window the frame lies on is shown, over it or behind it as the
  // place says.
  TDialogMemoEdit* ProgramWindow() const;
  // Brings the window the frame lies on (the dashboard) in front again, active, over a
  // window that opened after it (null: at once). A window that is not on the screen yet
  // takes the top and the focus when it gets there: the dashboard comes to the front
  // after that.
  void RaiseDashboardOver(QWidget* other);
  // The button bar at the top (Content, Simulation and the step figures).
  QWidget* ButtonBar() const { return FPanelButtonBar; }
  QTimer* Timer() const { return FTimer; }
  QWidget* LogoPanel() const { return FPanelLogo; }
  QLabel* SimulationLabel1() const { return FSimulationLabel1; }
  QLabel* SimulationLabel2() const { return FSimulationLabel2; }
  QPushButton* Button(const QString& name) const;
  double Zoom() const { return FZoom; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct TPage;
  void ShowProgramWindow();
  void KeepProgramWindowOver(QWidget* owner);
  bool IsClickInKeptOwner(QObject* watched, QEvent* event) const;
  void RaiseProgramWindow();
  void RaiseDashboard();
  int AddPage(TBlock* block, bool subSystem);
  void AddGenericPage(TBlock& block);
  void AddSubSystemPage(TBlockShowSubSystem& block, TGenerator& g);
  void ListTabbedBlocks(TBlockShowSubSystem& level, std::vector<TBlock*>& list);
  bool RunProgram(const std::string& text);
  void ZoomPage(TFrameGUI& gui) const;
  void ShowLogo();
  bool IsLive(TBlock* block) const;
  void ReleaseGUI(TBlock* block, TFrameGUI* frame) const;
  bool ShiftHeld() const;
  QString AskFile(bool save);

  THost FHost;
  std::unique_ptr<TLua> FLua;
  double FZoom = 1.0;
  std::string FProgramText;
  QPointer<TDialogMemoEdit> FProgramWindow;
  // The editor's owner while the editor waits for its show.
  QPointer<QWidget> FProgramOwner;
  // The window the dashboard waits to be on the screen before it comes to the front.
  QPointer<QWindow> FRaiseAfter;
  TProgramWindowPlace FProgramWindowPlace = TProgramWindowPlace::OverTheDashboard;
  // The owner the editor stays over: clicks into it and its activations raise the
  // editor again.
  QPointer<QWidget> FKeptOwner;
  bool FWatchingPresses = false;
  std::vector<std::unique_ptr<TPage>> FPages;
  int FNextNumber = 1;
  QWidget* FPanelButtonBar = nullptr;
  QWidget* FPanelCenter = nullptr;
  QTabWidget* FPageControl = nullptr;
  QWidget* FPanelLogo = nullptr;
  QLabel* FImage = nullptr;
  QLabel* FHTMLCredit = nullptr;
  QLabel* FSimulationLabel1 = nullptr;
  QLabel* FSimulationLabel2 = nullptr;
  QWidget* FPerformanceGraph = nullptr;
  TFrameQuickStartTabbedGUI* FQuickStart = nullptr;
  QWidget* FSplitterQuickStart = nullptr;
  QSlider* FTrackBar = nullptr;
  QTimer* FTimer = nullptr;
  QTimer* FIdle = nullptr;
  int FTrackPosition = 0;
};
