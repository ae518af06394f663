// The run module of a sub-system: parameters and results from its pins, signals of its
// level, enable inputs, a protected child, and the folders of nested levels.
#include "Model/LuaLibBlock.h"
#include "Model/SubSystemCode.h"

#include "Blocks/BlockKinds.h"
#include "Blocks/BlockPool.h"
#include "Blocks/BlockFactory.h"
#include "Blocks/BlockServices.h"
#include "Blocks/Generic.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/Error.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

// Generates the Lua modules of a sub-system into a temporary folder and compares their text; the
// generated code itself is not run. The fixture provides one sub-system, Top, which the tests fill
// with pins and generic blocks before Generate writes the modules and returns the text of top.lua.
// Blocks are wired by signal names: an output and an input with the same name are connected. A
// file that can't be opened reads as "(missing)", so a search for expected code in it fails
// instead of stopping the test program.
std::string ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "(missing)";
  const QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// The block's generate function returns the source of its module as a string. All generic blocks
// here share this script and differ only in name, pins and flags.
const char* const Module = R"(
generic = {}
function generic:init() end
function generic:generate(target) return 'return { start = function() end, step = function(x) return x end }' end
)";

class SubSystemCode : public ::testing::Test {
 protected:
  // The registrations come before the first block, and the pool has its folder before Top is added
  // to it.
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    RegisterBlockKinds();
    RegisterSubSystemCode();
    BlockScript::RegisterFunctionTable();
    Pool.SetFolder(Dir.path());
    Top = static_cast<TBlockShowSubSystem*>(Pool.Get(Pool.Add(std::make_unique<TBlockShowSubSystem>("top"))));
  }
  // The generator for sub-systems is also set through a static function, so it is cleared along
  // with the factory entries to keep it from reaching other tests.
  void TearDown() override {
    BlockFactory::Register(TBlockShowSubSystem::ClassName, nullptr);
    BlockFactory::SetFallback(nullptr);
    BlockServices::SetSubSystemGenerator(nullptr);
  }

  // An empty signal name means that the block gets no pin on that side. The nested pool owns the
  // block; callers use the returned pointer to add more pins or set flags.
  TBlock* AddGeneric(TBlockShowSubSystem& owner, const std::string& name, const std::string& in, const std::string& out) {
    TBlockPool& nested = *owner.GetNestedBlockPool();
    TBlock* block = nested.Get(nested.Add(std::make_unique<TBlockGeneric>("Gain", name, "", Module)));
    if (!in.empty()) block->Inputs().Add(new TInputPin("in", in));
    if (!out.empty()) block->Outputs().Add(new TOutputPin("out", out));
    return block;
  }
  // The constructor's second argument is the signal outside the sub-system, and SlotInner sets the
  // one inside. Pin a feeds x and y returns z, while b gets no inner signal and is therefore the
  // input reported as unused.
  void AddPins() {
    Top->Inputs().Add(new TInputPin("a", "outsideA"));
    Top->Inputs().GetPin(0)->SetSignal("x", TPin::SlotInner);
    Top->Inputs().Add(new TInputPin("b", "outsideB"));
    Top->Outputs().Add(new TOutputPin("y", "outsideY"));
    Top->Outputs().GetPin(0)->SetSignal("z", TPin::SlotInner);
  }
  // The file is named after the sub-system, hence top.lua. An error thrown during generation
  // passes through to the caller, which one test relies on.
  std::string Generate() {
    std::string shared;
    Top->GenerateCode(nullptr, shared, QString(), Dir.path(), std::string());
    const std::string text = ReadBytes(Dir.filePath("top.lua"));
    return text;
  }
  // The lines, compared without their indentation, in this order (others between).
  static void ExpectLines(const std::string& text, std::initializer_list<const char*> lines) {
    std::vector<std::string> have;
    // Both sides are trimmed, so the indentation in the expected lines is for the reader only and
    // a wrong indentation is not detected.
    for (const QString& line : QString::fromStdString(text).split('\n')) have.push_back(line.trimmed().toStdString());
    std::size_t at = 0;
    for (const char* line : lines) {
      const std::string wanted = QString::fromUtf8(line).trimmed().toStdString();
      while (at < have.size() && have[at] != wanted) ++at;
      // A failing ASSERT returns from this helper only, and the calling test goes on. GoogleTest
      // allows it here because the function returns void.
      ASSERT_LT(at, have.size()) << "missing in order: '" << line << "'\n" << text;
      // Stepping past the match keeps one line from satisfying two expected ones. After "end" is
      // found at index 1, the next search starts at index 2.
      ++at;
    }
  }

  TScopedServices Services;
  QTemporaryDir Dir;
  TProject Project;
  // A reference into Project, so it must stay declared after it.
  TBlockPool& Pool = *Project.GetModel()->GetBlockPool();
  TBlockShowSubSystem* Top = nullptr;
};

TEST_F(SubSystemCode, TheModuleStepsTheLevelFromThePinsAndReturnsTheOutputs) {
  AddPins();
  AddGeneric(*Top, "gain", "x", "z");
  const std::string text = Generate();
  // Parameters carry the names of the pins and their comments the outer signals. The comma stands
  // before the comment, since Lua would otherwise read it as part of the comment.
  ExpectLines(text, {"local block = {", "  lastS = 0.0,", "  ellapsedS = 0.1,", "  b = {},", "  w = {},",
                     "block.start = function()", "-- Start all initial blocks in alphabetic ascending order",
                     "block.step = function(", "    a, -- outsideA", "    b -- outsideB", "  )", "block.x = a",
                     "-- b unused", "block.lastS = sim.timeS", "return", "  block.z -- Pin y connected to outsideY",
                     "end", "block.stop = function()", "return block"});
  // The inner block's module lies in the child folder.
  EXPECT_NE(ReadBytes(Dir.filePath("top/gain.lua")).find("step = function(x)"), std::string::npos);
}

TEST_F(SubSystemCode, WithoutCommentsAndEndlessTheModuleHasNoCommentsAndNoStop) {
  Project.GetSettings().Flags.Set(TProject::TSimulationSettings::SupressCommends);
  Project.GetSettings().Flags.Set(TProject::TSimulationSettings::Endless);
  AddPins();
  // A third input shows the commas without comments: they follow a and b but not the last
  // parameter c.
  Top->Inputs().Add(new TInputPin("c", "outsideC"));
  AddGeneric(*Top, "gain", "x", "z");
  const std::string text = Generate();
  ExpectLines(text, {"block.step = function(", "    a,", "    b,", "    c", "  )", "block.x = a", "  block.z"});
  EXPECT_EQ(text.find("unused"), std::string::npos);
  EXPECT_EQ(text.find("block.stop"), std::string::npos);
  // Finds only comments that start in the first column; the search for "unused" above covers one
  // particular comment wherever it stands.
  EXPECT_EQ(text.find("\n--"), std::string::npos) << text;
}

TEST_F(SubSystemCode, ASubSystemWithoutPinsStepsAtTheOuterLevel) {
  AddGeneric(*Top, "source", "", "");
  const std::string text = Generate();
  ExpectLines(text, {"block.step = function()", "end"});
  // Without pins the parameter list closes on the same line and the time of the last step is not
  // recorded, unlike in the module with pins.
  EXPECT_EQ(text.find("block.lastS = sim.timeS"), std::string::npos);
}

TEST_F(SubSystemCode, AProtectedChildRunsUnderPcallAndReportsThroughTheOutputs) {
  Top->Outputs().Add(new TOutputPin("fine", "outsideOk"));
  Top->Outputs().GetPin(0)->SetSignal("okSignal", TPin::SlotInner);
  Top->Outputs().Add(new TOutputPin("why", "outsideWhy"));
  Top->Outputs().GetPin(1)->SetSignal("whySignal", TPin::SlotInner);
  // The outputs of the protected child take the results of pcall by position: the first gets ok,
  // the second the message. The order in which these two pins are added therefore matters.
  TBlock* guarded = AddGeneric(*Top, "guarded", "", "okSignal");
  guarded->Outputs().Add(new TOutputPin("out2", "whySignal"));
  guarded->Flags().Set(TBlock::Protected);
  const std::string text = Generate();
  ExpectLines(text, {"-- This is a protected subsystem, so use pcall", "local ok, message = pcall(", "  function()",
                     "  end", ")", "block.okSignal = ok", "block.whySignal = message"});
}

TEST_F(SubSystemCode, ASecondProtectedChildStopsGenerationBeforeAnythingIsWritten) {
  AddGeneric(*Top, "one", "", "")->Flags().Set(TBlock::Protected);
  AddGeneric(*Top, "two", "", "")->Flags().Set(TBlock::Protected);
  try {
    Generate();
    ADD_FAILURE() << "no error";
  } catch (const TError& e) {
    EXPECT_NE(e.Message().find("Maximum one protected block per subsystem"), std::string::npos);
  }
  // The number of protected blocks has to be checked before the module file is created, or a
  // failed run would leave a partial top.lua behind.
  EXPECT_FALSE(QFileInfo::exists(Dir.filePath("top.lua")));
}

TEST_F(SubSystemCode, AnEnableInputIsSetBeforeTheEnablingBlockDecides) {
  AddPins();
  TBlock* gate = AddGeneric(*Top, "gate", "x", "");
  // The gate reads x, which comes from pin a. That makes a the enable input, and it has to be
  // assigned before the gate is asked whether the level runs.
  gate->Flags().Set(TBlock::IsEnabledSubSystem);
  AddGeneric(*Top, "gain", "x", "z");
  const std::string text = Generate();
  // With an enabling block the elapsed time is no fixed start value: each step works it out as the
  // current time minus lastS.
  EXPECT_EQ(text.find("ellapsedS = 0.1"), std::string::npos);
  ExpectLines(text, {"block.step = function(", "block.ellapsedS = sim.timeS - block.lastS", "block.x = a -- Enable input",
                     "-- b unused"});
  // The line break at the end of the search text matters: the enable line continues with its
  // comment and so doesn't match, while a second, ordinary assignment would.
  EXPECT_EQ(text.find("\nblock.x = a\n"), std::string::npos);  // set once, as the enable input
}

// A sub-system's module lies next to a folder of the same name that holds its children, and this
// repeats at each depth: top.lua, top/inner.lua, top/inner/deep.lua.
TEST_F(SubSystemCode, NestedLevelsWriteIntoFoldersNamedAfterTheirSubSystems) {
  TBlockPool& nested = *Top->GetNestedBlockPool();
  auto* inner = static_cast<TBlockShowSubSystem*>(nested.Get(nested.Add(std::make_unique<TBlockShowSubSystem>("inner"))));
  AddGeneric(*inner, "deep", "", "");
  Generate();
  EXPECT_TRUE(QFileInfo(Dir.filePath("top.lua")).isFile());
  EXPECT_TRUE(QFileInfo(Dir.filePath("top/inner.lua")).isFile());
  EXPECT_TRUE(QFileInfo(Dir.filePath("top/inner/deep.lua")).isFile());
}


// Protects: beyond 200 names every reference of a name uses the same long form
// (block.b['...'] / block.w['...']) in every section, and the tables exist before use.
TEST_F(SubSystemCode, BeyondTwoHundredNamesANestedLevelReachesLaterNamesThroughTheLongTables) {
  TBlockPool& nested = *Top->GetNestedBlockPool();
  auto* inner = static_cast<TBlockShowSubSystem*>(nested.Get(nested.Add(std::make_unique<TBlockShowSubSystem>("inner"))));
  inner->Inputs().Add(new TInputPin("a", "outsideA"));
  inner->Inputs().GetPin(0)->SetSignal("s0", TPin::SlotInner);
  inner->Outputs().Add(new TOutputPin("y", "outsideY"));
  inner->Outputs().GetPin(0)->SetSignal("s210", TPin::SlotInner);
  // Builds a chain in which g1 turns s0 into s1 and g210 turns s209 into s210. The input pin feeds
  // its start and the output pin takes its end.
  for (int i = 1; i <= 210; ++i)
    AddGeneric(*inner, "g" + std::to_string(i), "s" + std::to_string(i - 1), "s" + std::to_string(i));
  Generate();
  // Generate returns the text of top.lua, but the long level is inner, so its module is read
  // separately.
  const std::string text = ReadBytes(Dir.filePath("top/inner.lua"));
  ASSERT_NE(text, "(missing)");

  const std::size_t tables = text.find("  b = {},\n  w = {},");
  // If one of the two forms is missing, npos is the largest value and min picks the other. A
  // missing table definition fails the comparison below for the same reason.
  const std::size_t firstLong = std::min(text.find("block.b['"), text.find("block.w['"));
  ASSERT_NE(firstLong, std::string::npos) << text;
  EXPECT_LT(tables, firstLong);

  // Each name is reached in one way only, and the first 200 names stay short.
  auto shortUse = [&](const std::string& name) {
    const std::string needle = "block." + name;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
      const char after = at + needle.size() < text.size() ? text[at + needle.size()] : ' ';
      if (!std::isalnum(static_cast<unsigned char>(after)) && after != '_') return true;
    }
    return false;
  };
  int longNames = 0;
  for (int i = 1; i <= 210; ++i) {
    const std::string block = "g" + std::to_string(i), signal = "s" + std::to_string(i);
    const bool blockLong = text.find("block.b['" + block + "']") != std::string::npos;
    const bool signalLong = text.find("block.w['" + signal + "']") != std::string::npos;
    // Comparing the two flags for inequality demands exactly one form: a name used both ways
    // fails, and so does a name that is not used at all.
    EXPECT_NE(blockLong, shortUse(block)) << block;
    EXPECT_NE(signalLong, shortUse(signal)) << signal;
    longNames += int(blockLong) + int(signalLong);
  }
  // 421 names: s0 and 210 blocks with 210 signals; all but 200 of them are long.
  EXPECT_EQ(longNames + int(text.find("block.w['s0']") != std::string::npos), 221) << text;
  // The last block is required, started, stepped and stopped through its long name, and
  // its signal is the level's result.
  for (const char* use : {"block.b['g210'] = require 'top.inner.g210'", "block.b['g210'].start()",
                          "block.w['s210'] = block.b['g210'].step(block.w['s209'])", "block.b['g210'].stop()",
                          "block.w['s210'] -- Pin y connected to outsideY"})
    EXPECT_NE(text.find(use), std::string::npos) << use << "\n" << text;
}

}  // namespace
