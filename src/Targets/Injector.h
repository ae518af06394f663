#pragma once
// TInjector: runs the Lua scripts that prepare and deploy a model, on the GUI thread,
// while a progress window shows what happens. A local run uses it for the project's
// start script; a remote target names its target script in the folder Remote of the
// Resources folder.
//
// Each operation makes its own state (TLuaInjector) with every standard library and
// the script libraries sys, pack, struct, socket, token, gui, json, base64, zip,
// messagePack, bachmann_m1com, tinkerForge, serial and injector (those this build
// lacks fail on use), package.path set to InjectorPackagePath, and deletes it before
// it returns, also when it fails. While a script runs, the hook keeps the windows
// live, and the progress window's Stop button ends the script with the Lua error
// "<STOP>", which is no error for the caller: the window shows "<b>Stopped!</b>" and
// counts down.
//
// GUI thread only.

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <string_view>

// What the injector needs of the progress window; the window may go away while a
// script runs (the implementation then ignores the calls and answers false).
class TInjectorProgress {
public:
  virtual ~TInjectorProgress() = default;
  virtual void AddLabel(const QString& html) = 0;
  // The window's state byte: StateStop while a script runs, StateCountdown when it
  // is done.
  virtual void SetState(unsigned char state) = 0;
  // True once the window's Stop button was pressed.
  virtual bool IsStopRequested() = 0;

  // The rows scripts add through the injector library. Each row gets a handle, a small
  // positive number that names it in later calls; 0 when no window shows it (the calls
  // then do nothing). A handle of another kind of row is ignored.
  virtual int AddLabelRow(const QString& html, int fontSize) {
    (void)fontSize;
    AddLabel(html);
    return 0;
  }
  virtual void SetLabel(int label, const QString& html) { (void)label, (void)html; }
  virtual void AppendLabel(int label, const QString& html) { (void)label, (void)html; }
  virtual int AddFileList(const QString& html) { return (void)html, 0; }
  virtual void AddFile(int fileList, const QString& path, const QString& comment) {
    (void)fileList, (void)path, (void)comment;
  }
  virtual int AddProgressBar(const QString& html, int maximum, bool infinite) {
    return (void)html, (void)maximum, (void)infinite, 0;
  }
  virtual void SetProgressBar(int bar, int position) { (void)bar, (void)position; }
  virtual void SetProgressBar(int bar, int position, int maximum) { (void)bar, (void)position, (void)maximum; }
  // One line of the window's log.
  virtual void AddLog(const QString& line) { (void)line; }

  enum : unsigned char { StateStop = 42, StateCountdown = 24, StateFinished = 8 };
};

// The item slot of an injector state that holds its TInjectorProgress (empty for stop
// and reset, and in the run-program generator's target state).
inline constexpr int InjectorProgressSlot = 9;

// The package.path of injector states: for each of Modules/Common, Modules/Local,
// Modules/User and Modules/Local/Socket of the Resources folder, ";" + folder +
// "/?.lua". It replaces package.path entirely.
std::string InjectorPackagePath();

class TInjector {
public:
  // For the start script of a local run: the injector name and parameters stay empty.
  TInjector(const QString& projectDirectory, const QString& hostDirectory);
  // For a remote target: reads the target script of the dotted name (a.b is
  // Remote/a/b.lua of the Resources folder) to check that it is there. Raises TError
  // "Injector name is not set. In simulation setting set the remote taget." for an
  // empty name and "Can't open remote injector script '<path>'" when the script is
  // missing, unreadable or empty.
  TInjector(const QString& projectDirectory, const QString& hostDirectory, const std::string& injector,
            const std::string& parameters);

  // Runs a Lua text (the project's start script) with the progress window in item
  // slot 9. The current directory must be the host directory. Raises TLuaError or
  // TError of the script; a stop from the window is reported in the window and
  // returns normally.
  void RunScript(TInjectorProgress& progress, const std::string& script);

  // Uploads the host directory: runs the target script, calls target:init, sets
  // target.parameter from the parameters (when there are any) and calls
  // target:inject(files, listing, host directory), files being an array of
  // {host = full path, remote = path below the host directory}. The current directory
  // must be the host directory. Raises TError "Missing 'target.inject' function", the
  // script's TLuaError and the constructor's TError; a stop from the window is reported
  // in the window and returns normally.
  void Inject(TInjectorProgress& progress);
  // Calls target:<name>() ("stop", "reset") after init and the parameters, without a
  // progress window. Shows its errors itself (TLuaError in the Lua error dialog, TError
  // in the error dialog) and returns normally.
  void CallTargetFunction(const std::string& name);

  // Also hands what the scripts print (besides the console) to echo; batch use
  // writes it to standard output.
  void SetPrintEcho(std::function<void(std::string_view)> echo) { FPrintEcho = std::move(echo); }

  const QString& ProjectDirectory() const { return FProjectDirectory; }
  const QString& HostDirectory() const { return FHostDirectory; }
  const std::string& Injector() const { return FInjector; }
  const std::string& Parameters() const { return FParameters; }

  // The listing of an upload: every entry of folder in the file system's order, names
  // beginning with "." left out at any depth. A folder adds indent +
  // "<directory=\"name\">", its own listing one level deeper and indent +
  // "</directory>"; a file adds its full path to hostFiles and indent +
  // "<file=\"full path\"/>". The indent is two blanks per level. A folder that leads
  // back into one being listed (a link) gets its two lines and no contents.
  static void ListFiles(const QString& folder, int level, QStringList& lines, QStringList& hostFiles);
  // The path of a listed host file below the host directory, with "/" between names.
  static QString RemotePath(const QString& hostDirectory, const QString& hostFile);

  // The full path of a dotted target name's script.
  static QString TargetScriptPath(const std::string& injector);
  // Closes every TFTP server that a target script left offering its image (the main
  // window's pending offer after a failed upload, stop or reset).
  static void DiscardTFTPOffers();
  // The text of the target script; raises the TError of the constructor when empty.
  std::string ReadTargetScript() const;

private:
  QString FProjectDirectory;
  QString FHostDirectory;
  std::string FInjector;
  std::string FParameters;
  std::function<void(std::string_view)> FPrintEcho;
};
