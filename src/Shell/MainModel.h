#pragma once
// TMainModel: what the main window needs of the project and its run, in one small
// interface, so that start-up, the main loop and the close query are written once and
// the project and run classes plug in behind it. TNoMainModel stands in where no
// project support is linked: opening and starting fail with a clear error.
//
// GUI thread only.

#include <QString>

#include <functional>
#include <string>

class TLuaThread;
class TProgressService;

class TProject;

class TMainModel {
public:
  virtual ~TMainModel() = default;

  // Opens the project in the folder; false (or TError) when it cannot. A false means
  // that the reason was shown already.
  virtual bool OpenProject(const QString& folder) = 0;
  virtual void CloseProject() = 0;
  // The open project's folder, empty without a project.
  virtual QString ProjectDirectory() = 0;
  // The project's modified mark (the window's save-all query asks before it is lost).
  virtual bool IsProjectModified() { return false; }
  virtual void SetProjectModified(bool) {}
  // The open project's folder holds "Project.vela".
  virtual bool HasProjectFile();
  // Makes a new, empty project folder and adopts it (the caller saves it); a folder
  // that exists or cannot be made is reported and leaves no project open. Without
  // project support: TError.
  virtual void CreateProject(const QString& folder);
  // Writes the project's block files and "Project.vela"; errors are reported, and false
  // is returned then.
  virtual bool SaveProject();
  // Adds the start block of a new project, a "ShowSubSystem" named "ShowSubSystem", to
  // the top level with its window open.
  virtual void AddStartBlock() {}
  // Adds a block of the class with that name to the top level, stores it, opens its
  // window and marks the project modified; TError when the class is not available in
  // this build, the name is taken or not a Lua name, or there is no project.
  virtual void AddTopLevelBlock(const std::string& className, const std::string& name);
  // Shows the window of the first block of the top level (every project's main view,
  // its top sub-system) when it has none yet; with lock the window then minimizes
  // instead of closing. Nothing without a project.
  virtual void ShowTopLevelWindow(bool) {}

  // Starts a local run; raises TError or TLuaError when it cannot.
  virtual void StartSimulation() = 0;
  // The two halves of a local start for the run control: the run folder with its run
  // program (target empty: local), logging into progress, then the run thread on it.
  // Without project support both raise TError.
  virtual void CreateSimulationEnvironment(const QString& runFolder, const std::string& target,
                                           TProgressService& progress);
  virtual void StartRun(const QString& runFolder);
  // The project's start script, empty when it has none.
  virtual std::string StartScript() { return {}; }
  // The stop request: the run ends at its next step.
  virtual void StopSimulation() = 0;
  // Ends the run thread at once.
  virtual void TerminateSimulation() = 0;

  // The run thread, null when there is none.
  virtual TLuaThread* RunThread() = 0;
  // The run thread runs; a change from running to not running is remembered for
  // TakeStopped.
  virtual bool IsRunning() = 0;
  // The run has stopped since the last call (reads and clears the edge).
  virtual bool TakeStopped() = 0;
  // The run thread ended in error.
  virtual bool HasError() = 0;
  virtual std::string StateText() = 0;
  // Shows the run thread's error the first time it is asked for that error.
  virtual void ShowErrorOnce() = 0;
  // Writes the run's profiler report to the console when the run has a profiler.
  virtual void ReportProfiler() = 0;
  // Settings flag Endless of the project's simulation settings.
  virtual bool IsEndless() = 0;
  // The open project, whose settings the settings window edits; null without one.
  virtual TProject* Project() { return nullptr; }
  // The work that shows the window of the block with that dotted path, empty when no
  // block has it. Called on the console's Lua thread; the work runs on the GUI thread.
  virtual std::function<void()> FindBlockToShow(const std::string& path) = 0;
};

class TNoMainModel : public TMainModel {
public:
  bool OpenProject(const QString& folder) override;
  void CloseProject() override {}
  QString ProjectDirectory() override { return {}; }
  void StartSimulation() override;
  void StopSimulation() override {}
  void TerminateSimulation() override {}
  TLuaThread* RunThread() override { return nullptr; }
  bool IsRunning() override { return false; }
  bool TakeStopped() override { return false; }
  bool HasError() override { return false; }
  std::string StateText() override { return {}; }
  void ShowErrorOnce() override {}
  void ReportProfiler() override {}
  bool IsEndless() override { return false; }
  std::function<void()> FindBlockToShow(const std::string&) override { return {}; }
};
