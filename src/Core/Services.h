#pragma once
// Services that lower code needs of the application shell. The shell registers its
// implementations at start-up; until then (and in tests and headless tools) each has
// a default that writes to standard error or does nothing. Tests install recording
// fakes. Registration happens before other threads start; look-ups are lock-free.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <QtCore/qcontainerfwd.h>  // QString, QStringList forward declarations
class TError;

// The main window's console.
class TConsoleService {
public:
  virtual ~TConsoleService() = default;
  // Appends 8-bit text to the pending text; every complete line becomes a console line.
  virtual void Print(std::string_view text) = 0;
  // Writes one line with a level: 0 plain, 1 information, 2 warning, 3 error, 4 and 5 blue.
  virtual void AddLine(int level, const QString& text) = 0;
  // Several lines with one level at once (a receiver's batch): one layout for all. Each
  // line is padded with blanks to padTo characters (0: as it is).
  virtual void AddLines(int level, const QStringList& lines, int padTo = 0);
  // The same for lines of Latin-1 text (a receiver's batch of plain ASCII lines), which
  // a console may store without making QStrings of them; by default through AddLines.
  virtual void AddLatin1Lines(int level, const std::string_view* lines, std::size_t count, int padTo = 0);
  virtual void Clear() = 0;
};

// The error dialogs.
class TErrorDisplayService {
public:
  virtual ~TErrorDisplayService() = default;
  // The modal error dialog for a TError (position label, message, added lines).
  virtual void ShowError(const TError& error) = 0;
  // The Lua error window of a stored file that failed to load: caption "Lua error in "
  // + name, the message, and the source (file to load, or text) in its editor.
  virtual void ShowLuaTextError(const QString& name, const std::string& message, const QString& sourceFile,
                                const std::string& sourceText) = 0;
};

// Message boxes. Flags and results follow the usual MB_ and ID values.
class TMessageBoxService {
public:
  // The results of AskForEach's two buttons for the rest of a task.
  enum : int { AnswerNoToAll = 9, AnswerYesToAll = 10 };
  virtual ~TMessageBoxService() = default;
  virtual int ShowMessageBox(const QString& text, const QString& caption, unsigned flags) = 0;
  // A Yes/No question (flags 36) that a task asks once for each of many things: besides
  // "Yes" (6) and "No" (7), the buttons "Yes to all" and "No to all" (AnswerYesToAll,
  // AnswerNoToAll) answer it for the rest of the task. Where the service shows no such
  // box, the plain question.
  virtual int AskForEach(const QString& text, const QString& caption) { return ShowMessageBox(text, caption, 36); }
};

// The progress window that code generation and injection write into. The rows it
// shows are HTML labels, separators and progress bars; its log is opened on demand.
class TProgressService {
public:
  virtual ~TProgressService() = default;
  // fontSize 0 keeps the default size.
  virtual void AddLabel(const QString& html, int fontSize) = 0;
  // The log gets "[" + title + "]", then the lines.
  virtual void AddLogLines(const QString& title, const QStringList& lines) = 0;
  virtual void AddSeparator() = 0;
  // One line into the log.
  virtual void AddLog(const QString&) {}
  // A progress bar with its caption; the handle names it in the calls below (0 when no
  // window shows it, and those calls then do nothing). An infinite bar runs without a
  // position until the first SetProgress.
  virtual int AddProgressBar(const QString&, int /*maximum*/, bool /*infinite*/) { return 0; }
  virtual void SetProgress(int /*bar*/, int /*position*/) {}
  virtual void SetProgressMax(int /*bar*/, int /*position*/, int /*maximum*/) {}
};

// Questions about the running program that only the shell can answer.
class TShellStateService {
public:
  virtual ~TShellStateService() = default;
  // True when a project is open and its model's run thread is running.
  virtual bool IsSimulationRunning() = 0;
};

// A save that waits for another vela's save of the same folder (the lock of its
// backups). The headless default waits without a word, as long as the save waits at
// most; the shell shows what the save waits for and lets the user give it up.
class TSaveWaitService {
public:
  virtual ~TSaveWaitService() = default;
  // Asked again and again (every few milliseconds, on the thread of the save) while the
  // save waits: the folder it saves into, who holds it ("process 4711", only where the
  // lock reports that process of this host as its holder now; empty otherwise), whether
  // that holder's save waits for its user to answer a question (known only where the
  // holder is named), and how long it has waited. False gives the save up.
  virtual bool Waiting(const QString& folder, const QString& holder, bool holderAsksUser,
                       std::chrono::milliseconds waited) = 0;
  // The wait that Waiting was asked about is over: the save goes on, or gave up.
  virtual void WaitEnded() {}
};

namespace Services {

TConsoleService& Console();
TErrorDisplayService& ErrorDisplay();
TMessageBoxService& MessageBox();
TProgressService& Progress();
TShellStateService& ShellState();
TSaveWaitService& SaveWait();

// Registers an implementation; null restores the headless default. The caller keeps
// ownership and must unregister before destroying it.
void SetConsole(TConsoleService* service);
void SetErrorDisplay(TErrorDisplayService* service);
void SetMessageBox(TMessageBoxService* service);
void SetProgress(TProgressService* service);
void SetShellState(TShellStateService* service);
void SetSaveWait(TSaveWaitService* service);

}  // namespace Services
