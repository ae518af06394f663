#include "Core/Services.h"

#include "Core/Error.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

std::mutex OutputMutex;

void WriteErr(const std::string& text) {
  std::lock_guard lock(OutputMutex);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

class THeadlessConsole final : public TConsoleService {
public:
  void Print(std::string_view text) override { WriteErr(std::string(text)); }
  void AddLine(int level, const QString& text) override { WriteErr(text.toStdString() + "\n"); }
  void Clear() override {}
};

class THeadlessErrorDisplay final : public TErrorDisplayService {
public:
  void ShowError(const TError& error) override { WriteErr("Error: " + error.Text() + "\n"); }
  void ShowLuaTextError(const QString& name, const std::string& message, const QString&,
                        const std::string&) override {
    WriteErr("Lua error in " + name.toStdString() + ": " + message + "\n");
  }
};

class THeadlessMessageBox final : public TMessageBoxService {
public:
  // Nobody can answer: report the text and give the neutral answer 0.
  int ShowMessageBox(const QString& text, const QString& caption, unsigned) override {
    WriteErr(caption.toStdString() + ": " + text.toStdString() + "\n");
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

template <class Service, class Default>
class TSlot {
public:
  Service& Get() {
    Service* s = FService.load(std::memory_order_acquire);
    return s ? *s : FDefault;
  }
  void Set(Service* service) { FService.store(service, std::memory_order_release); }

private:
  std::atomic<Service*> FService{nullptr};
  Default FDefault;
};

TSlot<TConsoleService, THeadlessConsole> ConsoleSlot;
TSlot<TErrorDisplayService, THeadlessErrorDisplay> ErrorDisplaySlot;
TSlot<TMessageBoxService, THeadlessMessageBox> MessageBoxSlot;
TSlot<TProgressService, THeadlessProgress> ProgressSlot;
TSlot<TShellStateService, THeadlessShellState> ShellStateSlot;

}  // namespace

namespace Services {

TConsoleService& Console() { return ConsoleSlot.Get(); }
TErrorDisplayService& ErrorDisplay() { return ErrorDisplaySlot.Get(); }
TMessageBoxService& MessageBox() { return MessageBoxSlot.Get(); }
TProgressService& Progress() { return ProgressSlot.Get(); }
TShellStateService& ShellState() { return ShellStateSlot.Get(); }

void SetConsole(TConsoleService* service) { ConsoleSlot.Set(service); }
void SetErrorDisplay(TErrorDisplayService* service) { ErrorDisplaySlot.Set(service); }
void SetMessageBox(TMessageBoxService* service) { MessageBoxSlot.Set(service); }
void SetProgress(TProgressService* service) { ProgressSlot.Set(service); }
void SetShellState(TShellStateService* service) { ShellStateSlot.Set(service); }

}  // namespace Services
