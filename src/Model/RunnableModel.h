#pragma once
// TRunnableModel: the model a project owns, with what it takes to run the generated
// run program: "startup.lua" of a run folder runs on a Lua thread of its own (named
// "Model " + run folder) with the script libraries of a run, a watchdog and a
// priority from the step length; a stop request reaches the script through the token
// "sim.stop"; the main loop polls IsRunning and TakeStopped.
//
// Priority: a step length below 20 ms asks for real-time scheduling (SCHED_FIFO); when
// the system does not permit it the run goes on at normal priority and the console
// gets a warning. The timer period is kept for the record: Linux timers need no
// resolution request.

#include "Model/Model.h"

#include <QString>

#include <memory>
#include <string>

class TLuaThread;
class TProfiler;

class TRunnableModel : public TModel {
public:
  explicit TRunnableModel(TProject* project);
  ~TRunnableModel() override;

  // Starts "startup.lua" of the run folder. Raises TError when the file cannot be read
  // or is empty; an earlier run thread is stopped and deleted first.
  void Start(const QString& runFolder);
  // Sets the token "sim.stop" to "yes". Any thread.
  void Stop();
  // Ends and deletes the run thread; raises TError "Can't terminate thread" when it does
  // not end (the thread stays then).
  void Terminate();

  TLuaThread* GetThread() const { return FThread; }
  bool IsRunning();
  // True once after IsRunning has seen the run end.
  bool TakeStopped();
  bool HasError() const;
  std::string StateText() const;
  void ShowErrorOnce();
  bool HasProfiler() const { return FProfiler != nullptr; }
  TProfiler* GetProfiler();

  // The timer period of the last start in milliseconds (0: none) and whether the run
  // thread asked for real-time scheduling.
  int GetTimerPeriod() const { return FTimerPeriod; }
  bool WantsRealtimePriority() const { return FRealtime; }
  // The period for a step length: the step in whole milliseconds, at least 1; 0 when
  // the step is not below the timer's maximum (1,000,000 ms).
  static int TimerPeriodFor(double stepRateS);
  // The watchdog of a run in whole seconds for the settings' watchdog time; 0 for none
  // (below one second, NaN, or beyond the range of the run's clock).
  static double WatchdogSecondsFor(double watchdogTimeS);

private:
  TLuaThread* FThread = nullptr;
  std::unique_ptr<TProfiler> FProfiler;
  int FTimerPeriod = 0;
  bool FRealtime = false;
  bool FRunning = false;
  bool FStopped = false;
  bool FErrorShown = false;
};
