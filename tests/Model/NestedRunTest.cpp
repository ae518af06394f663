// Nested model runs to their end, stepped by the run program on its own thread: a
// sub-system whose level holds a sub-system with a chain of generic blocks (long enough
// that most of its names are reached through block.b / block.w), and an enabled
// sub-system whose level runs only at the steps its enable block allows; and a top-level
// chain past the short names whose signals are called like the long-reference tables.
#include "RunTestSupport.h"

#include "Blocks/BlockFactory.h"
#include "Blocks/BlockKinds.h"
#include "Blocks/BlockPool.h"
#include "Blocks/BlockServices.h"
#include "Blocks/Generic.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/Services.h"
#include "Model/LuaLibBlock.h"
#include "Model/Project.h"
#include "Model/RunnableModel.h"
#include "Model/SubSystemCode.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// A gain block that adds one to its input.
const char* const AddOne = R"(
generic = {}
function generic:init() end
function generic:generate(target) return 'return { start = function() end, step = function(x) return x + 1 end, stop = function() end }' end
)";

class NestedRun : public TRunModelTest {
protected:
  void SetUp() override {
    RegisterBlockKinds();
    RegisterSubSystemCode();
    BlockScript::RegisterFunctionTable();
    TRunModelTest::SetUp();
  }
  void TearDown() override {
    TRunModelTest::TearDown();
    BlockFactory::Register(TBlockShowSubSystem::ClassName, nullptr);
    BlockFactory::SetFallback(nullptr);
    BlockServices::SetSubSystemGenerator(nullptr);
  }

  static TBlockShowSubSystem& AddSubSystem(TBlockPool& pool, const std::string& name, const std::string& outsideIn,
                                           const std::string& outsideOut) {
    auto* sub = static_cast<TBlockShowSubSystem*>(pool.Get(pool.Add(std::make_unique<TBlockShowSubSystem>(name))));
    sub->Inputs().Add(new TInputPin("a", outsideIn));
    sub->Inputs().GetPin(0)->SetSignal("s0", TPin::SlotInner);
    sub->Outputs().Add(new TOutputPin("y", outsideOut));
    return *sub;
  }
  // A chain s0 -> g1 -> s1 -> ... -> gN -> sN inside the sub-system, its output pin on sN.
  static void AddChain(TBlockShowSubSystem& sub, int length) {
    TBlockPool& nested = *sub.GetNestedBlockPool();
    for (int i = 1; i <= length; ++i) {
      TBlock* block = nested.Get(nested.Add(std::make_unique<TBlockGeneric>("Gain", "g" + std::to_string(i), "", AddOne)));
      block->Inputs().Add(new TInputPin("in", "s" + std::to_string(i - 1)));
      block->Outputs().Add(new TOutputPin("out", "s" + std::to_string(i)));
    }
    sub.Outputs().GetPin(0)->SetSignal("s" + std::to_string(length), TPin::SlotInner);
  }

  // A file of the run with what changes from run to run replaced by fixed marks: its
  // folders, the first line (an id and the shortened path), the time stamp, the UUID and
  // the year of the copyright line.
  std::string RunText(const QString& name) {
    QFile file(RunFolder + "/" + name);
    if (!file.open(QIODevice::ReadOnly)) return "<missing>";
    QString text = QString::fromUtf8(file.readAll());
    text.replace(RunFolder, "<RUN>").replace(Project, "<PROJECT>");
    static const QRegularExpression first("^--\\{[^\n]*\n");
    static const QRegularExpression stamp("timeStamp = '[^']*'");
    static const QRegularExpression uuid("uuid = '[^']*'");
    static const QRegularExpression year("2015-[0-9]{4}");
    return text.replace(first, "--{<ID>} <FILE>\n")
        .replace(stamp, "timeStamp = '<TIME>'")
        .replace(uuid, "uuid = '<UUID>'")
        .replace(year, "2015-<YEAR>")
        .toStdString();
  }
  // Compares with tests/data/Model/Run/<name>.lua; VELA_UPDATE_GOLDEN=1 rewrites it.
  static void ExpectGolden(const char* name, const std::string& text) {
    QFile file(TestDataPath(QString("Model/Run/%1.lua").arg(name)));
    if (qEnvironmentVariableIsSet("VELA_UPDATE_GOLDEN")) {
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(text.data(), qint64(text.size()));
      return;
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    EXPECT_EQ(file.readAll().toStdString(), text) << name;
  }

  // A block "last" that collects what it gets on the signal, as texts, into the token
  // "seen" when the run stops.
  static void AddCollector(TBlockPool& pool, const std::string& signal) {
    auto last = std::make_unique<TRunBlock>("last");
    last->Module = "local seen = {}\n"
                   "return {start = function() end,\n"
                   "  step = function(y) seen[#seen + 1] = tostring(y) end,\n"
                   "  stop = function() token.set('seen', table.concat(seen, ',')) end}\n";
    last->In(signal);
    pool.Add(std::move(last));
  }

  TScopedServices Services;
};

TEST_F(NestedRun, ANestedChainOfGenericBlocksRunsToItsEndTimeWithEveryStepPassingThrough) {
  TBlockPool& pool = *Model.GetBlockPool();
  auto gen = std::make_unique<TRunBlock>("gen");
  gen->Module = "local n = 0\n"
                "return {start = function() end, step = function() n = n + 1; return n end,\n"
                "  stop = function() token.set('gen.steps', n) end}\n";
  gen->Out("x");
  pool.Add(std::move(gen));
  // outer: x -> [a -> s0, inner(s0 -> s210), s210 -> y] -> y
  TBlockShowSubSystem& outer = AddSubSystem(pool, "outer", "x", "y");
  TBlockShowSubSystem& inner = AddSubSystem(*outer.GetNestedBlockPool(), "inner", "s0", "s210");
  AddChain(inner, 210);
  outer.Outputs().GetPin(0)->SetSignal("s210", TPin::SlotInner);
  AddCollector(pool, "y");

  Model.CreateSimulationEnvironment(RunFolder, "", nullptr);
  Model.Start(RunFolder);
  ASSERT_TRUE(WaitForEnd(20));
  EXPECT_FALSE(Model.HasError()) << Model.StateText();
  EXPECT_EQ(Tokens.Get("sim.finish.message"), "End time reached");
  EXPECT_EQ(Tokens.Get("gen.steps"), "10");
  // The counter gives 1 .. 10; 210 blocks add one each.
  EXPECT_EQ(Tokens.Get("seen"), "211,212,213,214,215,216,217,218,219,220");
}

// gen counts 1, 2, 3 ... into the sub-system; its enable block lets the level run at
// even counts only, so the level's gain doubles every even count and the sub-system's
// output keeps the last result in between.
TEST_F(NestedRun, AnEnabledSubSystemRunsItsLevelOnlyWhenItsEnableBlockSaysSo) {
  TBlockPool& pool = *Model.GetBlockPool();
  auto gen = std::make_unique<TRunBlock>("gen");
  gen->Module = "local n = 0\n"
                "return {start = function() end, step = function() n = n + 1; return n end, stop = function() end}\n";
  gen->Out("x");
  pool.Add(std::move(gen));
  TBlockShowSubSystem& sub = AddSubSystem(pool, "sub", "x", "y");
  TBlockPool& level = *sub.GetNestedBlockPool();
  TBlock* gate = level.Get(level.Add(std::make_unique<TBlockGeneric>("Gate", "gate", "", R"(
generic = {}
function generic:init() end
function generic:generate(target) return 'return { start = function() end, step = function(x) return x % 2 == 0 end, stop = function() end }' end
)")));
  gate->Flags().Set(TBlock::IsEnabledSubSystem);
  gate->Inputs().Add(new TInputPin("in", "s0"));
  TBlock* gain = level.Get(level.Add(std::make_unique<TBlockGeneric>("Gain", "gain", "", R"(
generic = {}
function generic:init() end
function generic:generate(target) return 'return { start = function() end, step = function(x) return 2 * x end, stop = function() end }' end
)")));
  gain->Inputs().Add(new TInputPin("in", "s0"));
  gain->Outputs().Add(new TOutputPin("out", "s1"));
  sub.Outputs().GetPin(0)->SetSignal("s1", TPin::SlotInner);
  AddCollector(pool, "y");

  Model.CreateSimulationEnvironment(RunFolder, "", nullptr);
  ExpectGolden("enable-startup", RunText("startup.lua"));
  ExpectGolden("enable-subsystem", RunText("sub.lua"));
  Model.Start(RunFolder);
  ASSERT_TRUE(WaitForEnd(20));
  EXPECT_FALSE(Model.HasError()) << Model.StateText();
  EXPECT_EQ(Tokens.Get("sim.finish.message"), "End time reached");
  // Nothing before the first even count; then the doubled even counts, each held for a step.
  EXPECT_EQ(Tokens.Get("seen"), "nil,4,4,8,8,12,12,16,16,20");
}

// Guards the long-reference tables: signals named "b" and "w" in a model whose other
// names go through block.b / block.w must not take the place of those tables.
TEST_F(NestedRun, SignalsNamedBAndWInALongChainKeepTheLongReferenceTablesApart) {
  TBlockPool& pool = *Model.GetBlockPool();
  auto gen = std::make_unique<TRunBlock>("gen");
  gen->Module = "local n = 0\n"
                "return {start = function() end, step = function() n = n + 1; return n end, stop = function() end}\n";
  gen->Out("b");
  pool.Add(std::move(gen));
  // b -> g1 -> w -> g2 -> s2 -> ... -> g210 -> s210
  for (int i = 1; i <= 210; ++i) {
    const std::string in = i == 1 ? "b" : i == 2 ? "w" : "s" + std::to_string(i - 1);
    const std::string out = i == 1 ? "w" : "s" + std::to_string(i);
    TBlock* block = pool.Get(pool.Add(std::make_unique<TBlockGeneric>("Gain", "g" + std::to_string(i), "", AddOne)));
    block->Inputs().Add(new TInputPin("in", in));
    block->Outputs().Add(new TOutputPin("out", out));
  }
  AddCollector(pool, "s210");
  // w is read again at the end of the chain: the value of the signal, not a table.
  auto tap = std::make_unique<TRunBlock>("tap");
  tap->Module = "local seen = {}\n"
                "return {start = function() end,\n"
                "  step = function(b, w) seen[#seen + 1] = tostring(b) .. '/' .. tostring(w) end,\n"
                "  stop = function() token.set('tap', table.concat(seen, ',')) end}\n";
  tap->In("b").In("w");
  pool.Add(std::move(tap));

  Model.CreateSimulationEnvironment(RunFolder, "", nullptr);
  const std::string startup = RunText("startup.lua");
  EXPECT_NE(startup.find("block.w['w']"), std::string::npos);
  EXPECT_NE(startup.find("block.b['g210']"), std::string::npos);
  Model.Start(RunFolder);
  ASSERT_TRUE(WaitForEnd(20));
  EXPECT_FALSE(Model.HasError()) << Model.StateText();
  EXPECT_EQ(Tokens.Get("sim.finish.message"), "End time reached");
  EXPECT_EQ(Tokens.Get("seen"), "211,212,213,214,215,216,217,218,219,220");
  EXPECT_EQ(Tokens.Get("tap"), "1/2,2/3,3/4,4/5,5/6,6/7,7/8,8/9,9/10,10/11");
}

}  // namespace
