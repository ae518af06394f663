/*
 * Keeps one slot per service, which hands out the registered implementation or, while its pointer
 * is null, a headless default. The getters read the slot afresh on each call, so a Set call shows
 * at the next look-up, while a reference fetched earlier still names the former service. What the
 * headless console, error display and message box report ends in WriteToStandardError, whose mutex
 * keeps each text whole.
 */
#include "Core/Services.h"

#include "Core/Error.h"
#include "Core/ServiceSlot.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <mutex>

void TConsoleService::AddLines(int level, const QStringList& lines, int padTo) {
  // A line of padTo or more characters passes uncut; with padTo 5, "abc" gets two blanks.
  for (const QString& line : lines) AddLine(level, line.size() < padTo ? line.leftJustified(padTo) : line);
}

void TConsoleService::AddLatin1Lines(int level, const std::string_view* lines, std::size_t count, int padTo) {
  QStringList list;
  list.reserve(qsizetype(count));
  // The size is passed along because a string_view need not end in a zero byte.
  for (std::size_t i = 0; i < count; ++i) list.append(QString::fromLatin1(lines[i].data(), qsizetype(lines[i].size())));
  // A virtual call, so a console that overrides AddLines gets the lines as one batch.
  AddLines(level, list, padTo);
}

namespace {

class THeadlessConsole final : public TConsoleService {
public:
  // Adds no line feed, as the text may be just part of a line.
  void Print(std::string_view text) override { WriteToStandardError(std::string(text)); }
  void AddLine(int level, const QString& text) override { WriteToStandardError(text.toStdString() + "\n"); }
  void Clear() override {}
};

class THeadlessErrorDisplay final : public TErrorDisplayService {
public:
  void ShowError(const TError& error) override { WriteToStandardError("Error: " + error.Text() + "\n"); }
  void ShowLuaTextError(const QString& name, const std::string& message, const QString&,
                        const std::string&) override {
    WriteToStandardError("Lua error in " + name.toStdString() + ": " + message + "\n");
  }
};

class THeadlessMessageBox final : public TMessageBoxService {
public:
  // Nobody can answer: report the text and give the neutral answer 0.
  int ShowMessageBox(const QString& text, const QString& caption, unsigned) override {
    WriteToStandardError(caption.toStdString() + ": " + text.toStdString() + "\n");
    // The base AskForEach ends here too, so its callers can get 0 besides the Yes and No answers.
    return 0;
  }
};

class THeadlessProgress final : public TProgressService {
public:
  void AddLabel(const QString&, int) override {}
  void AddLogLines(const QString&, const QStringList&) override {}
  void AddSeparator() override {}
};

class THeadlessShellState final : public TShellStateService {
public:
  bool IsSimulationRunning() override { return false; }
};

class THeadlessSaveWait final : public TSaveWaitService {
public:
  bool Waiting(const QString&, const QString&, bool, std::chrono::milliseconds) override { return true; }
};

// Each slot holds its default as a member, so that object lasts as long as the slot.
TServiceSlot<TConsoleService, THeadlessConsole> ConsoleSlot;
TServiceSlot<TErrorDisplayService, THeadlessErrorDisplay> ErrorDisplaySlot;
TServiceSlot<TMessageBoxService, THeadlessMessageBox> MessageBoxSlot;
TServiceSlot<TProgressService, THeadlessProgress> ProgressSlot;
TServiceSlot<TShellStateService, THeadlessShellState> ShellStateSlot;
TServiceSlot<TSaveWaitService, THeadlessSaveWait> SaveWaitSlot;

}  // namespace

void WriteToStandardError(std::string_view text) {
  // Local to the function, so it is constructed by the first call, even one made during static
  // initialization.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

namespace Services {

TConsoleService& Console() { return ConsoleSlot.Get(); }
TErrorDisplayService& ErrorDisplay() { return ErrorDisplaySlot.Get(); }
TMessageBoxService& MessageBox() { return MessageBoxSlot.Get(); }
TProgressService& Progress() { return ProgressSlot.Get(); }
TShellStateService& ShellState() { return ShellStateSlot.Get(); }
TSaveWaitService& SaveWait() { return SaveWaitSlot.Get(); }

void SetConsole(TConsoleService* service) { ConsoleSlot.Set(service); }
void SetErrorDisplay(TErrorDisplayService* service) { ErrorDisplaySlot.Set(service); }
void SetMessageBox(TMessageBoxService* service) { MessageBoxSlot.Set(service); }
void SetProgress(TProgressService* service) { ProgressSlot.Set(service); }
void SetShellState(TShellStateService* service) { ShellStateSlot.Set(service); }
void SetSaveWait(TSaveWaitService* service) { SaveWaitSlot.Set(service); }

}  // namespace Services
