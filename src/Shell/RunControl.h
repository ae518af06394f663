#pragma once
// Run control of the main window: starting, stopping, restarting and terminating the
// local run of the project's model, the file ".Settings.cfg" of the run folder, which
// run buttons are enabled, and the report when a run ends. The main window supplies
// its collaborators (block windows, model, runnable model, start-script runner) through
// TRunHost and wires its buttons to the handlers; everything else is here.
//
// A start: block windows prepare, the progress window opens with "Local sim", the model
// builds the run folder ".run" (in the project folder, or for a project this account
// may only read in the user's cache: ProjectWorkFolder), ".Settings.cfg" is written, the
// start script runs (when it has more than blanks), the progress window counts down
// and the run thread starts. A start that fails leaves the progress window open in its
// finished state with "&Close", so that the user can close it and start again.
//
// Upload: the tracer forgets its data, the progress window opens with "Remote target
// '<target>'", the model builds the folder ".remote" (ProjectWorkFolder, as the run
// folder) for the target, the target script
// uploads it (target:inject) and the start script runs in the same injector. Remote
// stop and reset call target:stop and target:reset. Afterwards, also when they fail,
// the run files panel shows the remote folder as it is now; a failure discards the
// TFTP image offer a target script left. With left Shift held Upload only
// opens the remote target page of the simulation settings; with Alt held the target
// settings come first and the upload goes on only after their OK.
//
// GUI thread only.

#include <QString>

#include <functional>
#include <string>

class QDateTime;
class TFormGenerator;
class TProgressService;
class TTokens;

// The file ".Settings.cfg" of a run folder, new on every local start: section Info key
// LastOpen, section Settings key StartupFile = "Startup.lua", section vela key
// Generate; both times local, "dd.mm.yyyy hh:nn:ss", read from the clock one after the
// other; CR LF line ends. Raises TError when the file cannot be written.
void WriteRunSettings(const QString& runFolder, const std::function<QDateTime()>& clock);
void WriteRunSettings(const QString& runFolder);
// "03.02.2026 09:05:00".
QString RunSettingsTime(const QDateTime& time);

// Which run buttons the main loop enables.
struct TRunButtons {
  bool Start = false;
  bool Stop = false;
  bool Restart = false;
  bool Terminate = false;
  // Upload, remote stop and remote reset.
  bool Remote = false;
  bool operator==(const TRunButtons&) const = default;
};
TRunButtons RunButtonStates(bool running, bool progressOpen, bool endless, bool remote);

// The line that reports how a run finished, from the tokens "sim.finish.block",
// "sim.finish.level" and "sim.finish.message": "Block 'B1' " when there is a block,
// "Level 2 " when the level is a number above 0, then the message.
QString RunFinishLine(const std::string& block, const std::string& level, const std::string& message);

// What the run control needs of the main window and the model.
class TRunHost {
public:
  virtual ~TRunHost() = default;
  // The open project's folder, empty without a project.
  virtual QString ProjectDirectory() = 0;
  virtual bool IsLeftShiftHeld() = 0;
  // Every block window of the pool prepares for a run, in pool order.
  virtual void BeforeRun() = 0;
  // Rebuilds the run folder and writes the run program for the target (empty: local),
  // logging into progress. Raises TError or TLuaError.
  virtual void CreateSimulationEnvironment(const QString& runFolder, const std::string& target,
                                           TProgressService& progress) = 0;
  // The project's start script.
  virtual std::string StartScript() = 0;
  // Runs the start script for the project and run folders on the GUI thread, reporting
  // into the progress window. Raises what the script raises.
  virtual void RunStartScript(const QString& projectFolder, const QString& runFolder, TFormGenerator& progress) = 0;
  // Starts the run thread on the run folder.
  virtual void StartRun(const QString& runFolder) = 0;
  // The stop request (token "sim.stop" = "yes").
  virtual void StopRun() = 0;
  // Ends the run thread; TError "Can't terminate thread" when it does not end.
  virtual void TerminateRun() = 0;
  // The Lua thread pool browser, modal.
  virtual void ShowThreadPoolBrowser() = 0;
  // The simulation settings dialog on its remote target page; true after OK.
  virtual bool ShowRemoteSettings() = 0;
  // Marks the project's settings as changed.
  virtual void SetProjectModified() = 0;
  // Writes the run's profiler report to the console when the run has a profiler.
  virtual void ReportProfiler() = 0;

  // The remote part of the project's settings that an upload needs.
  struct TRemote {
    bool ClearConsole = false;
    std::string Target;      // dotted target name
    std::string Parameters;  // the stored parameter text of that target
  };
  virtual TRemote Remote() = 0;
  virtual bool IsAltHeld() = 0;
  // The target settings dialog, modal; true after its OK.
  virtual bool ShowTargetSettings() = 0;
  // The tracer server forgets the recorded data of all its peers.
  virtual void ClearTracer() = 0;
  virtual void ClearConsole() = 0;
  // Uploads the remote folder through the target script (the current directory is the
  // remote folder) and then runs the start script, when it is not blank, in the same
  // injector after the label "Starting start script". Raises TError or TLuaError.
  virtual void Upload(const QString& projectFolder, const QString& remoteFolder, const TRemote& remote,
                      TFormGenerator& progress) = 0;
  // Calls target:<name>() of the target script; shows the script's errors itself.
  // Raises TError when the target has no name or no script.
  virtual void CallTargetFunction(const QString& projectFolder, const QString& remoteFolder,
                                  const TRemote& remote, const std::string& name) = 0;
  // The run files panel shows the folder (when one is given and exists) and reads it
  // again.
  virtual void RefreshRunFiles(const QString& folder) = 0;
  // Discards the TFTP image offer left by a target script, if any.
  virtual void DiscardTFTPOffer() = 0;
};

// Blanks and control characters do not make a start script.
bool IsBlankScript(const std::string& script);

class TRunControl {
public:
  explicit TRunControl(TRunHost& host) : FHost(host) {}

  // The local start; errors propagate.
  void StartSimulation();
  // The stop request; with left Shift held the thread pool browser follows.
  void StopSimulation();

  // Button handlers: each logs its line and shows its errors.
  void ButtonSimulationStartClick();
  void ButtonSimulationStopClick();
  void ButtonSimulationRestartClick();
  void ButtonSimulationTerminateClick();
  void ButtonSimulationTargetInjectClick();
  void ButtonSimulationTargetStopClick();
  void ButtonSimulationTargetResetClick();

  // The enabled run buttons for this tick (the progress window is asked itself).
  TRunButtons Buttons(bool running, bool endless, bool remote) const;
  // A run has stopped since the last tick: reports it in the progress window and the
  // console, the profiler report follows, and with Shift held at the start the thread
  // pool browser opens. True when the program is to end (token ".TerminateAtStop").
  bool RunStopped(bool hasError, const QString& stateText, TTokens& tokens);

  // Left Shift was held when the last local run started.
  bool ShiftAtStart() const { return FShiftAtStart; }

  // The project's run and upload folders (ProjectWorkFolder), named only.
  static QString RunFolder(const QString& projectFolder);
  static QString RemoteFolder(const QString& projectFolder);

private:
  template <class Work>
  void Guarded(Work work, bool showLuaErrors);
  void Upload(const QString& remoteFolder);
  void RemoteFunction(const char* line, const char* name);

  TRunHost& FHost;
  bool FShiftAtStart = false;
};
