#include "Model/RunnableModel.h"

#include <pthread.h>
#include <sched.h>

#include <cmath>

#include "Core/Error.h"
#include "Core/LuaText.h"
#include "Core/Services.h"
#include "Core/Tokens.h"
#include "Core/Utils.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibrary.h"
#include "Lua/LuaThread.h"
#include "Model/LuaLibProfiler.h"
#include "Model/Profiler.h"
#include "Model/RunLibraries.h"
#include "Model/RunServices.h"

namespace {

// GCC takes the destroying delete of TLuaThread, which the implicit deleting destructor
// of a derived thread calls, for a mismatch with the plain new that made the object.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// The run thread: asks for real-time scheduling for itself before the script starts
// when the step is short; where the system refuses, the run keeps normal priority and
// says so on the console.
class TRunThread : public TLuaThread {
public:
  TRunThread(const QString& name, unsigned mask, const std::string& script, bool realtime)
      : TLuaThread(name, false, mask, script), FRealtime(realtime) {}

protected:
  void Execute() override {
    if (FRealtime) {
      sched_param parameter{};
      parameter.sched_priority = sched_get_priority_min(SCHED_FIFO);
      if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) != 0)
        Post(new TMessageFunction([name = Name()] {
          Services::Console().AddLine(1, "Run thread '" + name +
                                             "' runs at normal priority: real-time scheduling is not permitted");
        }));
    }
    TLuaThread::Execute();
  }

private:
  bool FRealtime;
};

TTokens* Tokens() { return ProgramTokens(); }

}  // namespace

TRunnableModel::TRunnableModel(TProject* project) : TModel(project) {}

// A run still going when the model goes (the program ends) is stopped, and its thread is
// joined before the program's objects go away.
TRunnableModel::~TRunnableModel() {
  if (!FThread) return;
  FThread->Terminate();
  delete FThread;
  FThread = nullptr;
}

int TRunnableModel::TimerPeriodFor(double stepRateS) {
  constexpr double MinimumPeriod = 1, MaximumPeriod = 1000000;
  const double milliseconds = stepRateS * 1000;
  if (!(MaximumPeriod > milliseconds)) return 0;
  const int period = int(std::floor(milliseconds));
  return period < MinimumPeriod ? int(MinimumPeriod) : period;
}

double TRunnableModel::WatchdogSecondsFor(double watchdogTimeS) {
  // Whole seconds. A time the steady clock cannot reach (its nanoseconds count in 64
  // bits, about 292 years), NaN and anything below one second mean no watchdog.
  constexpr double ClockRangeS = 9.2e9;
  const double seconds = std::floor(watchdogTimeS);
  if (!(seconds >= 1 && seconds < ClockRangeS)) return 0;
  return seconds;
}

void TRunnableModel::Start(const QString& runFolder) {
  if (TTokens* tokens = Tokens()) {
    tokens->Set("sim.stop", "no");
    tokens->RemoveVolatile();
  }
  if (FThread) {
    delete FThread;
    FThread = nullptr;
  }
  FRunning = false;
  FStopped = false;

  // A run without its program must not look like a run that succeeded.
  const QString fileName = runFolder + "/startup.lua";
  std::string script = ReadTextFile(fileName);
  if (script.empty()) throw TError("Model", __LINE__, "Can't read the run program '" + fileName + "'");
  // A precompiled program is bytecode, which the text preparation of scripts (line
  // ends) would damage: the thread loads the file itself, as bytecode only.
  const bool binary = script.compare(0, 4, "\x1bLua") == 0;
  if (binary)
    script = "local run = assert(loadfile(" + LuaQuoteString(fileName.toStdString()) + ", 'b'))\nreturn run()\n";

  TProject::TSimulationSettings& settings = GetSimulationSettings();
  FTimerPeriod = TimerPeriodFor(settings.StepRateS);
  FRealtime = FTimerPeriod != 0 && FTimerPeriod < 20;
  const unsigned mask = settings.Security ? unsigned(settings.Security->FLocalSimulation)
                                          : unsigned(ProjectSettings::TSecurity::DefaultLocalSimulation);
  auto* thread = new TRunThread("Model " + runFolder, mask, script, FRealtime);
  // Every other chunk of the run is read as text: Lua does not verify byte code.
  if (binary) thread->Lua().AllowBinaryFile(fileName.toStdString());
  RunServices::Libraries().PrepareRunThread(*thread);
  try {
    // The profiler library measures with this model's profiler.
    for (const char* name : RunLibraries::RunNames()) {
      TLuaLibrary* library =
          std::string_view(name) == "Profiler" ? new TLuaLibProfiler(this) : RunLibraries::Create(name);
      if (library) thread->AddLibrary(library, true);
    }
  } catch (...) {
    delete thread;
    throw;
  }
  const double watchdog = WatchdogSecondsFor(settings.WatchdogTimeS);
  if (watchdog > 0) thread->Lua().SetWatchdog(new TLua::TWatchdog(watchdog));
  FThread = thread;
  FErrorShown = false;
  FThread->Start();
  FRunning = true;
}

void TRunnableModel::Stop() {
  if (TTokens* tokens = Tokens()) tokens->Set("sim.stop", "yes");
}

void TRunnableModel::Terminate() {
  if (FThread) {
    if (!FThread->Terminate()) throw TError("Model", __LINE__, "Can't terminate thread");
    delete FThread;
    FThread = nullptr;
  }
  FTimerPeriod = 0;
}

bool TRunnableModel::IsRunning() {
  // A run waiting in sys.idle (idle) or paused is still running: only the end of the
  // thread counts as a stop, so the stop is reported once and never mid-run.
  const uint8_t state = FThread ? FThread->State().Get() : uint8_t(TLuaThread::TState::Fresh);
  const bool running = state == TLuaThread::TState::Running || state == TLuaThread::TState::Idle ||
                       state == TLuaThread::TState::Suspended;
  if (FRunning && !running) FStopped = true;
  FRunning = running;
  return running;
}

bool TRunnableModel::TakeStopped() {
  const bool stopped = FStopped;
  FStopped = false;
  return stopped;
}

bool TRunnableModel::HasError() const {
  return FThread && FThread->State().Get() == TLuaThread::TState::Failed;
}

std::string TRunnableModel::StateText() const { return FThread ? FThread->State().Text() : std::string(); }

void TRunnableModel::ShowErrorOnce() {
  if (!FThread || FErrorShown) return;
  if (auto record = FThread->State().Record()) {
    FErrorShown = true;
    ShowLuaError(*record);
  }
}

TProfiler* TRunnableModel::GetProfiler() {
  if (!FProfiler) FProfiler = std::make_unique<TProfiler>(this);
  return FProfiler.get();
}
