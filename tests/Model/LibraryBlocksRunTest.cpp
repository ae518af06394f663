// The blocks of the shipped library (library/ of the checkout) in runs to their end:
// a chain sine -> gain -> integrator -> print, and each block by a table of cases fed
// from a generator of the time, the step count and a few functions of them. The blocks
// are made as the library browser makes them, so their pins come from their own init.
#include "RunTestSupport.h"

#include "Blocks/BlockKinds.h"
#include "Blocks/BlockFactory.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Generic.h"
#include "Model/LuaLibBlock.h"
#include "common/TestSupport.h"

#include <QFile>

#include <cmath>
#include <functional>
#include <vector>

namespace {

constexpr double Step = 0.1;
constexpr int Steps = 10;

std::string LibrarySource(const char* path) {
  QFile file(TestDataPath(QStringLiteral("../../library/") + path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

std::vector<double> Numbers(const std::string& text) {
  std::vector<double> numbers;
  for (const QString& part : QString::fromStdString(text).split(',', Qt::SkipEmptyParts))
    numbers.push_back(part == "nil" ? std::nan("") : part.toDouble());
  return numbers;
}

class LibraryBlocksRun : public TRunModelTest {
protected:
  void SetUp() override {
    RegisterBlockKinds();
    BlockScript::RegisterFunctionTable();
    TRunModelTest::SetUp();
    Settings.StepRateS = Step;
    Settings.EndTimeS = Step * Steps;
    // t, the step count n (1 at t = 0), t * t, t - 0.4 and 10.
    auto gen = std::make_unique<TRunBlock>("gen");
    gen->Module = "local n = 0\n"
                  "return {start = function() end,\n"
                  "  step = function() n = n + 1; local t = sim.timeS; return t, n, t * t, t - 0.4, 10 end,\n"
                  "  stop = function() end}\n";
    gen->Out("t").Out("n").Out("sq").Out("shift").Out("ten");
    Model.GetBlockPool()->Add(std::move(gen));
  }
  void TearDown() override {
    TRunModelTest::TearDown();
    BlockFactory::SetFallback(nullptr);
  }

  // A block of the library file with the parameters given (Lua table entries, as the
  // block file holds them), its inputs on the signals and its output on out.
  TBlockGeneric* Add(const char* path, const std::string& name, const std::string& parameters,
                     const std::vector<std::string>& inputs, const std::string& out) {
    const std::string file = path;
    const std::string className = file.substr(file.find('/') + 1);
    auto block = std::make_unique<TBlockGeneric>(className, name, QString::fromStdString(file), LibrarySource(path));
    EXPECT_NE(block->Lua(), nullptr) << path;
    if (!block->Lua()) return nullptr;
    if (!parameters.empty()) {
      block->SetParameterText(parameters);
      block->Init();
    }
    EXPECT_EQ(block->Inputs().Count(), int(inputs.size())) << path;
    for (int i = 0; i < block->Inputs().Count() && i < int(inputs.size()); ++i)
      block->Inputs().GetPin(i)->SetSignal(inputs[i], TPin::SlotSignal);
    if (!out.empty()) {
      EXPECT_EQ(block->Outputs().Count(), 1) << path;
      if (block->Outputs().Count() > 0) block->Outputs().GetPin(0)->SetSignal(out, TPin::SlotSignal);
    }
    return static_cast<TBlockGeneric*>(Model.GetBlockPool()->Get(Model.GetBlockPool()->Add(std::move(block))));
  }
  // Collects what arrives on the signal, every step, into the token "seen.<signal>".
  void Collect(const std::string& signal) {
    auto last = std::make_unique<TRunBlock>("c_" + signal);
    last->Module = "local seen = {}\n"
                   "return {start = function() end,\n"
                   "  step = function(y) seen[#seen + 1] = y == nil and 'nil' or string.format('%.17g', y) end,\n"
                   "  stop = function() token.set('seen." + signal + "', table.concat(seen, ',')) end}\n";
    last->In(signal);
    Model.GetBlockPool()->Add(std::move(last));
  }
  void Run() {
    Model.CreateSimulationEnvironment(RunFolder, "", nullptr);
    Model.Start(RunFolder);
    ASSERT_TRUE(WaitForEnd(30));
    ASSERT_FALSE(Model.HasError()) << Model.StateText();
    ASSERT_EQ(Tokens.Get("sim.finish.message"), "End time reached");
  }
  // The values seen on the signal against expected(t, step index), step by step.
  void Expect(const std::string& signal, const std::function<double(double, int)>& expected) {
    const std::vector<double> seen = Numbers(Tokens.Get("seen." + signal));
    ASSERT_EQ(seen.size(), std::size_t(Steps)) << signal << ": " << Tokens.Get("seen." + signal);
    for (int i = 0; i < Steps; ++i) {
      const double t = i * Step;
      EXPECT_NEAR(seen[i], expected(t, i), 1e-9) << signal << " at t = " << t;
    }
  }

  TScopedServices Services;
};

TEST_F(LibraryBlocksRun, SineGainIntegratorAndPrintGiveTheForwardEulerIntegral) {
  Add("Sources/Sine", "source", "", {}, "u");
  Add("Math/Gain", "gain", "k = 3.0,", {"u"}, "v");
  Add("Math/Integrator", "integrator", "y0 = 0.5,", {"v"}, "w");
  Add("Sinks/Print", "sink", "label = 'w',", {"w"}, "");
  Collect("u");
  Collect("v");
  Collect("w");
  Run();
  const auto sine = [](double t, int) { return std::sin(2 * M_PI * t); };
  Expect("u", sine);
  Expect("v", [&](double t, int i) { return 3 * sine(t, i); });
  // Forward Euler: each step adds the input of the step before times the step.
  Expect("w", [&](double, int i) {
    double y = 0.5;
    for (int j = 0; j < i; ++j) y += 3 * sine(j * Step, j) * Step;
    return y;
  });
}

TEST_F(LibraryBlocksRun, EachBlockGivesItsValuesStepByStep) {
  const struct {
    const char* Path;
    const char* Parameters;
    std::vector<std::string> Inputs;
    const char* Out;
    std::function<double(double, int)> Expected;
  } cases[] = {
      {"Sources/Constant", "value = 7.5,", {}, "constant", [](double, int) { return 7.5; }},
      {"Sources/Step", "time = 0.3,\nbefore = -1,\nafter = 2,", {}, "step",
       [](double, int i) { return i < 3 ? -1.0 : 2.0; }},
      {"Sources/Ramp", "start = 0.2,\nslope = 3,\ninitial = 1,", {}, "ramp",
       [](double t, int i) { return i <= 2 ? 1.0 : 1 + 3 * (t - 0.2); }},
      {"Sources/Pulse", "period = 0.4,\nwidth = 0.1,\ndelay = 0,\nhigh = 5,\nlow = -5,", {}, "pulse",
       [](double, int i) { return i % 4 == 0 ? 5.0 : -5.0; }},
      {"Sources/Sine", "amplitude = 2,\nfrequency = 0.5,\nphase = 1,\noffset = 3,", {}, "sine",
       [](double t, int) { return 3 + 2 * std::sin(2 * M_PI * 0.5 * t + 1); }},
      {"Math/Gain", "k = -4,", {"t"}, "gain", [](double t, int) { return -4 * t; }},
      {"Math/Sum", "signs = '+-+',", {"t", "n", "ten"}, "sum", [](double t, int i) { return t - (i + 1) + 10; }},
      {"Math/Product", "signs = '*/',", {"t", "n"}, "product", [](double t, int i) { return t / (i + 1); }},
      {"Math/Integrator", "y0 = 1,", {"ten"}, "integral", [](double t, int) { return 1 + 10 * t; }},
      // d(t * t)/dt by differences: t + the time before; the first step gives initial.
      {"Math/Derivative", "initial = -3,", {"sq"}, "derivative",
       [](double t, int i) { return i == 0 ? -3.0 : t + (i - 1) * Step; }},
      {"Math/Limit", "lower = -0.25,\nupper = 0.25,", {"shift"}, "limit",
       [](double t, int) { return std::clamp(t - 0.4, -0.25, 0.25); }},
      {"Logic/Compare", "op = '>=',", {"t", "shift"}, "compare", [](double, int) { return 1.0; }},
      {"Logic/Compare", "op = '<',", {"sq", "shift"}, "less", [](double t, int) { return t * t < t - 0.4 ? 1.0 : 0.0; }},
  };
  int index = 0;
  for (const auto& c : cases) Add(c.Path, "b" + std::to_string(++index), c.Parameters, c.Inputs, c.Out);
  // A Compare drives a Switch: n while t > 0.45, else -n.
  Add("Sources/Constant", "bhalf", "value = 0.45,", {}, "half");
  Add("Logic/Compare", "blater", "op = '>',", {"t", "half"}, "later");
  Add("Logic/Switch", "bswitch", "threshold = 0.5,", {"n", "later", "minus"}, "switch");
  Add("Math/Gain", "bnegate", "k = -1,", {"n"}, "minus");
  for (const auto& c : cases) Collect(c.Out);
  Collect("switch");
  Run();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    Expect(c.Out, c.Expected);
  }
  Expect("switch", [](double t, int i) { return t > 0.45 ? i + 1.0 : -(i + 1.0); });
}

// Sum and Product have one input for each sign: a change of the signs on the parameter
// page changes the pins, and a stored block keeps them when it loads.
TEST_F(LibraryBlocksRun, SumAndProductHaveAnInputForEachSign) {
  for (const char* path : {"Math/Sum", "Math/Product"}) {
    SCOPED_TRACE(path);
    const std::string signs = std::string(path) == "Math/Sum" ? "'+-+-'" : "'**/*'";
    TBlockGeneric* block = Add(path, std::string("x") + path[5], "signs = " + signs + ",", {"t", "n", "sq", "ten"}, "");
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->Inputs().Count(), 4);
    EXPECT_EQ(block->Inputs().GetPin(3)->GetName(), "in4");
    EXPECT_EQ(block->Inputs().GetPin(3)->GetSignal(TPin::SlotSignal), "ten");
  }
}

}  // namespace
