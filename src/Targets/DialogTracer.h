#pragma once
// TDialogTracer: what the tracer server collected for one peer, on four pages: the trace
// of executed lines beside the source file, a line-coverage grid coloured by count, the
// profiler report and a memory chart. A 500 ms timer refreshes the active page (coverage
// always, memory while "Auto refresh" is ticked, the profiler's "Refresh" enabled while
// the peer has a profiler). The window reads only its own snapshots.
//
// The source of a trace entry is the entry's name without its "@", read from the
// project's ".remote" folder (ProjectWorkFolder: in the user's cache for a project this
// account may only read); a name that would lead out of that folder is refused with
// an error, so that a peer cannot have the window show other files.
//
// GUI thread only.

#include "Targets/TracerServer.h"

#include <QtGui/QColor>
#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;
class QWidget;
class TFrameAdvMemo;
class TProfiler;
class TTracerCoverageModel;
class TTracerTraceModel;
class QLineSeries;
class QMenu;

class TDialogTracer : public QDialog, public TTracerWindow {
  Q_OBJECT
public:
  // projectFolder gives the open project's folder (empty without a project).
  TDialogTracer(QWidget* owner, int index, const std::string& peer, TTracerServer& server,
                std::function<QString()> projectFolder);
  ~TDialogTracer() override;

  // The colour of a coverage cell that ran n times when the largest count is max.
  static QColor CellColor(int32_t n, uint32_t max);
  // The file a trace entry's source names, under the project's ".remote" folder (where
  // its upload put it: ProjectWorkFolder); empty
  // (and error set) when the name leads out of it.
  static QString SourcePath(const QString& projectFolder, const std::string& source, QString* error = nullptr);

  // One timer tick (tests call it directly).
  void Tick();
  void RefreshTrace();
  void RefreshProfiler();
  void RefreshMemory();
  void ClearMemory();
  // A trace row was selected.
  void SelectTraceRow(int row);
  // A double-click on the coverage grid's header row toggles its height.
  void ToggleHeaderRow();

  QTabWidget* Pages() const { return FPages; }
  QTableView* TraceList() const { return FTraceList; }
  TFrameAdvMemo* Editor() const { return FEditor; }
  QTableView* Grid() const { return FGrid; }
  QListWidget* ProfilerList() const { return FProfilerList; }
  QPushButton* ProfilerRefresh() const { return FProfilerRefresh; }
  QCheckBox* AutoRefresh() const { return FAutoRefresh; }
  QLineSeries* MemorySeries() const { return FSeries; }
  const TTracerServer::TCoverage* Coverage() const;
  const QString& LoadedPath() const { return FLoadedPath; }
  int Loads() const { return FLoads; }

  // TTracerWindow
  void BringToFront() override;
  void DestroyWindow() override;

protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QWidget* BuildTracePage();
  QWidget* BuildCoveragePage();
  QWidget* BuildProfilerPage();
  QWidget* BuildMemoryPage();

  TTracerServer& FServer;
  int FIndex;
  std::string FPeer;
  std::function<QString()> FProjectFolder;
  std::unique_ptr<TTracerServer::TTrace> FTrace;
  std::unique_ptr<TProfiler> FProfiler;
  QString FLoadedPath;
  int FLoads = 0;
  bool FReleased = false;

  QTabWidget* FPages;
  QTimer* FTimer;
  QTableView* FTraceList = nullptr;
  TTracerTraceModel* FTraceModel = nullptr;
  TFrameAdvMemo* FEditor = nullptr;
  QTableView* FGrid = nullptr;
  TTracerCoverageModel* FCoverageModel = nullptr;
  QListWidget* FProfilerList = nullptr;
  QPushButton* FProfilerRefresh = nullptr;
  QCheckBox* FAutoRefresh = nullptr;
  QLineSeries* FSeries = nullptr;
};

// The window factory the main window gives the server: windows owned by the owner.
TTracerServer::TWindowFactory TracerWindowFactory(QWidget* owner, std::function<QString()> projectFolder);
// One menu entry per peer (caption the peer key, data the index); rebuilt only when the
// number of peers changed. An entry opens or raises the peer's window.
void FillTracerMenu(QMenu* menu, TTracerServer& server);
