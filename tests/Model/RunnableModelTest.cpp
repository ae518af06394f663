// The run: the run folder built, "startup.lua" run on its own thread with the run's
// libraries, and every way a run ends, with the finish tokens of each.
#include "RunTestSupport.h"

#include "Blocks/BlockPool.h"
#include "Core/Error.h"
#include "Core/Services.h"
#include "Lua/LuaThread.h"
#include "Lua/LuaThreadPool.h"
#include "Model/Project.h"
#include "Model/RunnableModel.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

namespace {

using TSettings = TProject::TSimulationSettings;

class RecordingProgress : public TProgressService {
public:
  void AddLabel(const QString& html, int) override { Labels << html; }
  void AddLogLines(const QString& title, const QStringList& lines) override { Logs << title + QString::number(lines.size()); }
  void AddSeparator() override { ++Separators; }
  QStringList Labels, Logs;
  int Separators = 0;
};

class Run : public TRunModelTest {
protected:
  TRunBlock& Add(const std::string& name, const std::string& module) {
    auto block = std::make_unique<TRunBlock>(name);
    block->Module = module;
    TRunBlock* raw = block.get();
    Model.GetBlockPool()->Add(std::move(block));
    return *raw;
  }

  void StartRun() {
    Model.CreateSimulationEnvironment(RunFolder, "", &Progress);
    Model.Start(RunFolder);
  }

  RecordingProgress Progress;
};

// Protects: simulation time is start time + steps x step rate, so a run of 1 s at 0.1 s
// makes exactly ten steps and ends at 1.
TEST_F(Run, ARunReachesItsEndTimeAfterExactlyTheStepsItNeeds) {
  Add("gen", CounterModule("gen")).Out("x");
  Add("last", "return {start = function() end, step = function(x) end,\n"
              "  stop = function() token.set('time', string.format('%.17g', sim.timeS)) end}\n")
      .In("x");
  StartRun();
  ASSERT_TRUE(WaitForEnd());
  EXPECT_TRUE(Model.TakeStopped());
  EXPECT_FALSE(Model.TakeStopped());
  EXPECT_FALSE(Model.HasError()) << Model.StateText();
  EXPECT_EQ(Tokens.Get("gen.start"), "yes");
  EXPECT_EQ(Tokens.Get("gen.steps"), "10");
  EXPECT_EQ(Tokens.Get("time"), "1");
  EXPECT_EQ(Tokens.Get("sim.finish.message"), "End time reached");
  EXPECT_EQ(Tokens.Get("sim.finish.block"), "");
  EXPECT_EQ(Tokens.Get("sim.finish.level"), "0");
  EXPECT_EQ(Tokens.Get("sim.step"), "10");
}

// Protects: a model of one block passes its input defaults to its step, as the same
// block beside another gets them.
TEST_F(Run, AModelOfOneBlockPassesItsInputDefaults) {
  Add("only", "return {start = function() end, stop = function() end,\n"
              "  step = function(u, v) token.set('only', tostring(u) .. ' ' .. tostring(v)) end}\n")
      .In("", "5")
      .In("", "7");
  StartRun();
  ASSERT_TRUE(WaitForEnd());
  EXPECT_FALSE(Model.HasError()) << Model.StateText();
  EXPECT_EQ(Tokens.Get("only"), "5 7");
}

// Protects: blocks and signals named like the block table's own fields ("step", "b",
// "w", "stop") live in its long-reference tables and overwrite none of them.
TEST_F(Run, BlocksAndSignalsNamedLikeTheProgramsOwnFieldsRun) {
  Add("step", CounterModule("step")).Out("w");
  Add("b", PassModule()).In("w").Out("stop");
  Add("last", "return {start = function() end, stop = function() end,\n"
              "  step = function(x) token.set('last', tostring(x)) end}\n")
      .In("stop");
  StartRun();
  ASSERT_TRUE(WaitForEnd());
  EXPECT_FALSE(Model.HasError()) << Model.StateText();
  EXPECT_EQ(Tokens.Get("step.steps"), "10");
  EXPECT_EQ(Tokens.Get("last"), "1");
  EXPECT_EQ(Tokens.Get("sim.finish.message"), "End time reached");
}

// Protects: a model that goes away (the program ends) ends its run and joins the run
// thread; a finished run left alone must not outlive it as an unjoined thread.
TEST_F(Run, TheModelJoinsItsRunThreadWhenItGoes) {
  const size_t before = TLuaThreadPool::Instance().Count();
  {
    TRunnableModel model(nullptr);
    model.SetSimulationSettings(&Settings);
    model.SetDirectory(Project);
    auto block = std::make_unique<TRunBlock>("gen");
    block->Module = CounterModule("gen");
    block->Out("x");
    model.GetBlockPool()->Add(std::move(block));
    model.CreateSimulationEnvironment(RunFolder, "", nullptr);
    model.Start(RunFolder);
    EXPECT_EQ(TLuaThreadPool::Instance().Count(), before + 1);
    for (int i = 0; i < 1000 && model.IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(model.IsRunning());
  }
  EXPECT_EQ(TLuaThreadPool::Instance().Count(), before);
  // One still running when its model goes is stopped and joined as well.
  {
    TRunnableModel model(nullptr);
    Settings.EndTimeS = 0;
    model.SetSimulationSettings(&Settings);
    model.SetDirectory(Project);
    auto block = std::make_unique<TRunBlock>("gen");
    block->Module = CounterModule("gen");
    block->Out("x");
    model.GetBlockPool()->Add(std::move(block));
    model.CreateSimulationEnvironment(RunFolder, "", nullptr);
    model.Start(RunFolder);
    EXPECT_TRUE(model.IsRunning());
  }
  EXPECT_EQ(TLuaThreadPool::Instance().Count(), before);
}

TEST_F(Run, AStopRequestEndsTheRunAfterTheStepInProgress) {
  Settings.EndTimeS = 0;
  Add("gen", CounterModule("gen")).Out("x");
  StartRun();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nothing must happen: a run without end time goes on
  EXPECT_TRUE(Model.IsRunning());
  Model.Stop();
  ASSERT_TRUE(WaitForEnd());
  EXPECT_FALSE(Model.HasError()) << Model.StateText();
  EXPECT_EQ(Tokens.Get("sim.finish.message"), "Stop request");
  EXPECT_NE(Tokens.Get("gen.steps"), "");
  // The next start sets the request back.
  Model.Start(RunFolder);
  EXPECT_EQ(Tokens.Get("sim.stop"), "no");
  Model.Stop();
  ASSERT_TRUE(WaitForEnd());
}

TEST_F(Run, ABlockCanFinishTheRunWithItsOwnMessage) {
  Add("judge", "local n = 0\nreturn {start = function() end, stop = function() end,\n"
               "  step = function() n = n + 1; if n == 3 then finish('judge', 'enough', 2) end end}\n")
      .Flag(TBlock::CanStopSimulation)
      .Out("x");
  StartRun();
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(Tokens.Get("sim.finish.block"), "judge");
  EXPECT_EQ(Tokens.Get("sim.finish.message"), "enough");
  EXPECT_EQ(Tokens.Get("sim.finish.level"), "2");
  EXPECT_EQ(Tokens.Get("sim.step"), "3");
}

TEST_F(Run, TheWatchdogEndsARunThatTakesTooLong) {
  Settings.EndTimeS = 0;
  Settings.WatchdogTimeS = 1.7;  // whole seconds: 1
  Add("gen", CounterModule("gen")).Out("x");
  const auto start = std::chrono::steady_clock::now();
  StartRun();
  ASSERT_TRUE(WaitForEnd());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_TRUE(Model.HasError());
  EXPECT_NE(Model.StateText().find("Watchdog expired after 1 seconds"), std::string::npos) << Model.StateText();
  EXPECT_TRUE(Model.TakeStopped());
}

TEST_F(Run, TerminateEndsARunningModelAndFreesItsThread) {
  Settings.EndTimeS = 0;
  Add("gen", CounterModule("gen")).Out("x");
  StartRun();
  EXPECT_TRUE(Model.IsRunning());
  Model.Terminate();
  EXPECT_EQ(Model.GetThread(), nullptr);
  EXPECT_FALSE(Model.IsRunning());
  EXPECT_TRUE(Model.TakeStopped());
  EXPECT_EQ(Tokens.Get("sim.finish.message"), "");
}

// Protects: a run without its program fails instead of reporting success.
TEST_F(Run, AMissingOrEmptyRunProgramFailsTheStart) {
  QDir().mkpath(RunFolder);
  EXPECT_THROW(Model.Start(RunFolder), TError);
  QFile file(RunFolder + "/startup.lua");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  EXPECT_THROW(Model.Start(RunFolder), TError);
  EXPECT_EQ(Model.GetThread(), nullptr);
}

TEST_F(Run, ALibraryThisBuildLacksFailsOnUseWithItsName) {
  Add("zipper", "return {start = function() require('zip').open('x') end, step = function() end, stop = function() end}\n")
      .Out("x");
  StartRun();
  ASSERT_TRUE(WaitForEnd());
  EXPECT_TRUE(Model.HasError());
  EXPECT_NE(Model.StateText().find("Library 'zip' is not available in this build"), std::string::npos)
      << Model.StateText();
}

TEST_F(Run, TheRunFolderIsRebuiltAndEveryListedBlockWritesItsModule) {
  auto& delay = Add("delay", PassModule());
  delay.In("y").Out("x").Flag(TBlock::BreakAlgebraLoop);
  Add("gain", PassModule()).In("x").Out("y");
  QDir().mkpath(RunFolder);
  QFile stale(RunFolder + "/stale.txt");
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();
  Model.CreateSimulationEnvironment(RunFolder, "", &Progress);
  EXPECT_FALSE(QFile::exists(RunFolder + "/stale.txt"));
  EXPECT_TRUE(QFile::exists(RunFolder + "/startup.lua"));
  EXPECT_EQ(delay.GenerateCalls, 2);
  EXPECT_EQ(delay.SequencerTag().Access, "_G.block.delay");
  EXPECT_GT(Model.GetBytecodeSize(), 0);
  EXPECT_GT(Model.GetBytecodeSize(), Model.GetStrippedBytecodeSize());
  EXPECT_EQ(QDir::currentPath(), QDir(RunFolder).canonicalPath());
  EXPECT_EQ(Progress.Labels.value(0), "Model " + RunFolder);
  EXPECT_EQ(Progress.Labels.value(1), "Create simulation enviroment");
  EXPECT_EQ(Progress.Separators, 2);
  ASSERT_EQ(Progress.Logs.size(), 1);
  EXPECT_TRUE(Progress.Logs[0].startsWith("Sequencer"));
}

TEST_F(Run, PreCompileLeavesBytecodeThatStillRuns) {
  Settings.Flags.Set(TSettings::PreCompile);
  Settings.Flags.Set(TSettings::StripDebug);
  Add("gen", CounterModule("gen")).Out("x");
  Model.CreateSimulationEnvironment(RunFolder, "", &Progress);
  QFile file(RunFolder + "/startup.lua");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().startsWith("\x1bLua"));
  Model.Start(RunFolder);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_FALSE(Model.HasError()) << Model.StateText();
  EXPECT_EQ(Tokens.Get("gen.steps"), "10");
}

TEST(RunTimerPeriod, ThePeriodFollowsTheStepLength) {
  struct TCase {
    double Step;
    int Period;
  } cases[] = {{0.1, 100}, {0.005, 5}, {0.0004, 1}, {1000.0, 0}, {999.9995, 999999}};
  for (const TCase& c : cases) EXPECT_EQ(TRunnableModel::TimerPeriodFor(c.Step), c.Period) << c.Step;
}

}  // namespace

namespace {

// Protects: a model with more than 200 names runs, every block reached the same way in
// every section.
TEST_F(Run, AModelWithMoreThanTwoHundredNamesRuns) {
  std::string previous;
  for (int i = 0; i < 150; ++i) {
    auto& block = Add("n" + std::to_string(i), CounterModule("n" + std::to_string(i)));
    if (!previous.empty()) block.In(previous);
    previous = "s" + std::to_string(i);
    block.Out(previous);
  }
  StartRun();
  ASSERT_TRUE(WaitForEnd());
  EXPECT_FALSE(Model.HasError()) << Model.StateText();
  EXPECT_EQ(Tokens.Get("n149.steps"), "10");
  EXPECT_EQ(Tokens.Get("n149.start"), "yes");
}

}  // namespace

namespace {

// Protects: the probed name is a dotted path walked through tables, never compiled.
TEST_F(Run, TheSignalProbeWalksADottedPathAndNeverRunsTheName) {
  Settings.Flags.Set(TSettings::SignalProbing);
  Settings.EndTimeS = 0.5;
  Add("gen", CounterModule("gen")).Out("x");
  Add("sink", PassModule()).In("x");
  struct TCase {
    const char* Name;
    const char* Value;
  } cases[] = {
      {"block.x", "block.x=1"},
      {"sim.stepRateS", "sim.stepRateS=0.1"},
      {"block.x()", ""},
      {"token.set('hit', 1)", ""},
      {"block..x", ""},
      {"block.x.y", ""},
  };
  Model.CreateSimulationEnvironment(RunFolder, "", &Progress);
  for (const TCase& c : cases) {
    Tokens.Set(".probe.signal", c.Name);
    Tokens.Remove(".probe.value");
    Model.Start(RunFolder);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_FALSE(Model.HasError()) << c.Name << ": " << Model.StateText();
    EXPECT_EQ(Tokens.Get(".probe.value"), c.Value) << c.Name;
  }
  EXPECT_EQ(Tokens.Get("hit"), "");
}

}  // namespace

namespace {

TEST_F(Run, AShortStepAsksForRealtimeSchedulingALongOneDoesNot) {
  Add("gen", CounterModule("gen")).Out("x");
  for (double step : {0.005, 0.1}) {
    Settings.StepRateS = step;
    Settings.EndTimeS = step * 3;
    StartRun();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_FALSE(Model.HasError()) << Model.StateText();
    EXPECT_EQ(Model.WantsRealtimePriority(), step < 0.02) << step;
    EXPECT_EQ(Model.GetTimerPeriod(), TRunnableModel::TimerPeriodFor(step));
  }
}

}  // namespace

namespace {

// A project may store any library mask: 0 opens no library at all, not even require,
// so the run fails with the Lua error of its first line instead of stopping the
// program on an assertion.
TEST_F(Run, ASecurityMaskOfZeroIsTakenAsGivenAndTheRunFailsWithALuaError) {
  Settings.Security->FLocalSimulation = 0;
  Add("gen", CounterModule("gen")).Out("x");
  StartRun();
  ASSERT_TRUE(WaitForEnd());
  EXPECT_TRUE(Model.HasError());
  EXPECT_NE(Model.StateText(), "");
  EXPECT_EQ(Tokens.Get("gen.start"), "");
}

// Whole seconds; no watchdog below one second, for NaN, or beyond what the run's clock
// can count (a converted double outside int would be undefined).
TEST(RunWatchdog, WatchdogTimesFromTheSettingsBecomeWholeSecondsOrNone) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    double Time, Seconds;
  } cases[] = {{2.7, 2}, {0.5, 0}, {1, 1}, {0, 0}, {-3, 0}, {nan, 0}, {inf, 0}, {-inf, 0}, {1e10, 0}, {1e300, 0},
               {4e9, 4e9}};
  for (const auto& c : cases) EXPECT_EQ(TRunnableModel::WatchdogSecondsFor(c.Time), c.Seconds) << c.Time;
}

}  // namespace
