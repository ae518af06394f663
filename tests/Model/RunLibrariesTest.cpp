// The run's own script libraries in a real run: the type check that the run program
// makes with korva before a block's step, and the profiler that the run program drives
// when profiling is switched on, whose report the main window prints after the run.
#include "RunTestSupport.h"

#include "Blocks/BlockPool.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LuaLibKorva.h"
#include "Lua/LuaThread.h"
#include "Model/Profiler.h"

#include <gtest/gtest.h>

namespace {

using TSettings = TProject::TSimulationSettings;

// The fake libraries of the run tests, and korva as the program has it.
class TKorvaRunLibraries : public TFakeRunLibraries {
public:
  // Only the exact name "Korva" gets the real library, a new object on each call; other names go
  // on to the fakes.
  TLuaLibrary* CreateLibrary(std::string_view name) override {
    if (name == "Korva") return new TLuaLibKorva;
    return TFakeRunLibraries::CreateLibrary(name);
  }
};

class RunLibraries : public TRunModelTest {
protected:
  // The base set-up runs first, so that this choice of libraries is the last one made before a
  // test starts its run.
  void SetUp() override {
    TRunModelTest::SetUp();
    RunServices::SetLibraries(&Korva);
  }

  // The raw pointer is taken before the move, which leaves the unique_ptr empty. The pool then
  // owns the block, so the returned reference must not be used after the pool is cleared.
  TRunBlock& Add(const std::string& name, const std::string& module) {
    auto block = std::make_unique<TRunBlock>(name);
    block->Module = module;
    TRunBlock* raw = block.get();
    Model.GetBlockPool()->Add(std::move(block));
    return *raw;
  }
  void StartRun() {
    Model.CreateSimulationEnvironment(RunFolder, "", nullptr);
    Model.Start(RunFolder);
  }

  // SetLibraries gets this object's address, so it is a member and lives through the whole test.
  TKorvaRunLibraries Korva;
};

// The pointer leads into a static string that the next call overwrites; Add receives it as a
// string of its own. For "1.5" the module's step is "return 1.5".
const char* SourceOf(const char* value) {
  static std::string module;
  module = std::string("return {start = function() end, stop = function() end, step = function() return ") + value +
           " end}\n";
  return module.c_str();
}

// Stores the Lua type name of its input in the token "sink", so a token that is still empty shows
// that the step did not run.
const char* SinkModule = "return {start = function() end, stop = function() end,\n"
                         "  step = function(x) token.set('sink', type(x)) end}\n";

TEST_F(RunLibraries, TheTypeCheckFailsARunWhoseInputGetsARestrainedType) {
  struct TCase {
    const char* Value;
    uint32_t Restraint;  // bit n allows Lua type n
    const char* Failure;  // empty: the run ends normally
  };
  // Lua numbers its types boolean 1, number 3, string 4 and table 5. Hence 0x08 (bit 3) allows
  // numbers only, and adding 0x20 (bit 5) allows tables too; a string would need 0x10.
  const TCase cases[] = {
      {"1.5", 0x08, ""},
      {"'text'", 0x08, "Restrained datatype found 'string'. Location sink input x"},
      {"{}", 0x08 | 0x20, ""},
      {"true", 0x08, "Restrained datatype found 'boolean'. Location sink input x"},
  };
  for (const TCase& c : cases) {
    Model.GetBlockPool()->Clear();
    // Emptied for each case, or the type stored by an earlier one would pass for this one's.
    Tokens.Set("sink", "");
    Settings.Flags.Set(TSettings::CheckDataTypeRetrainsAtInputs);
    Add("source", SourceOf(c.Value)).Out("x");
    TRunBlock& sink = Add("sink", SinkModule).In("x");
    sink.Inputs().GetPin(0)->TypeRestraints().SetWord(c.Restraint);
    StartRun();
    ASSERT_TRUE(WaitForEnd()) << c.Value;
    if (*c.Failure) {
      EXPECT_TRUE(Model.HasError()) << c.Value;
      const auto record = Model.GetThread()->State().Record();
      ASSERT_NE(record, nullptr);
      // The raw message carries a prefix line about stopOnError, which Message() leaves out.
      EXPECT_EQ(record->RawMessage(), std::string("[sys.stopOnError == true]\n") + c.Failure);
      EXPECT_EQ(record->Message(), c.Failure) << "the person reads the library's text";
      EXPECT_EQ(Tokens.Get("sink"), "") << "the step of a refused value never runs";
    } else {
      EXPECT_FALSE(Model.HasError()) << c.Value << ": " << Model.StateText();
      EXPECT_NE(Tokens.Get("sink"), "");
    }
    // Ends this case's run before the next turn clears the pool of the blocks it used.
    Model.Terminate();
  }
}

// The gen module enters only "work" itself, inside its step; the sections "gen", "sink" and
// "<step>" come from the run program. Each is entered once per step, so all four must count the
// run's 10 steps.
TEST_F(RunLibraries, AProfiledRunMeasuresEveryBlockAndTheScriptsOwnSections) {
  Settings.Flags.Set(TSettings::DoProfiling);
  Add("gen", "return {start = function() end, stop = function() end,\n"
             "  step = function() profiler.enter('work') for i = 1, 100 do end profiler.exit('work') return 1 end}\n")
      .Out("x");
  Add("sink", SinkModule).In("x");
  EXPECT_FALSE(Model.HasProfiler());
  StartRun();
  ASSERT_TRUE(WaitForEnd());
  ASSERT_FALSE(Model.HasError()) << Model.StateText();
  ASSERT_TRUE(Model.HasProfiler());
  const TProfiler& profiler = *Model.GetProfiler();
  EXPECT_FALSE(profiler.Enabled()) << "the run program stops its profiler at its end";
  for (const char* section : {"gen", "sink", "work", "<step>"}) {
    const TProfiler::TItem* item = profiler.Find(section);
    ASSERT_NE(item, nullptr) << section;
    EXPECT_EQ(item->Count, 10) << section;
  }
  // Measured times differ from run to run, so only the section's name is looked for in the report.
  const QString report = profiler.ReportLines(TProfiler::TicksPerSecond).join('\n');
  EXPECT_TRUE(report.contains(QStringLiteral("work"))) << report.toStdString();
}

// The profiler exists even with the profiling flag off, but it is disabled: enter and exit must
// neither fail the run nor record a section, so Find gives null.
TEST_F(RunLibraries, EnterAndExitBeforeStartReachADisabledProfiler) {
  Add("gen", "local profiler = require('profiler')\n"
             "return {start = function() profiler.enter('early') profiler.exit('early') end,\n"
             "  stop = function() end, step = function() return 1 end}\n")
      .Out("x");
  // Without profiling the run program never starts the profiler.
  StartRun();
  ASSERT_TRUE(WaitForEnd());
  ASSERT_FALSE(Model.HasError()) << Model.StateText();
  ASSERT_TRUE(Model.HasProfiler());
  EXPECT_EQ(Model.GetProfiler()->Find("early"), nullptr);
}

}  // namespace
