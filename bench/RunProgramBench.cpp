// The generated run program against a hand-written Lua loop that calls the same block
// functions, both under the state's hook with a watchdog set (as on the run thread),
// for chains of N = 10, 100 and 1,000 blocks; and the way from a model to a loaded
// program (sequence, generate, compile) for N = 1,000.
//
// The generated loop includes what every step of a run does besides the blocks: the
// step token, the stop request and sys.idle (the real sys and token libraries on the
// program's token store). Counters: ns per block-step. A run makes 10,000 steps, so
// that creating the state and compiling the program (about 0.1 ms for ten blocks) stay
// out of the loop's figure.
//
// Run interleaved:
//   bench_run_program --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include "RunBench.h"

#include "Blocks/Block.h"
#include "Core/Generator.h"
#include "Core/Tokens.h"
#include "Lua/Lua.h"
#include "Lua/LuaLibrary.h"
#include "Lua/LuaLibs/LuaLibSys.h"
#include "Lua/LuaLibs/LuaLibToken.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Model/RunLibraries.h"
#include "Model/RunServices.h"
#include "Model/Sequencer.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int Steps = 10000;

class TLibraries : public TRunLibraryService {
public:
  TLuaLibrary* CreateLibrary(std::string_view name) override {
    if (name == "Sys") return new TLuaLibSys;
    if (name == "Token") return new TLuaLibToken;
    return nullptr;
  }
};

// Every block module is the same gain: step(x) returns x * 0.5 + 1.
const char* ModuleSource = "return {start = function() end, step = function(x) return x * 0.5 + 1 end, "
                           "stop = function() end}";

// package.preload entries for B0 .. B<n-1>.
std::string Preloads(int n) {
  std::string text;
  for (int i = 0; i < n; ++i)
    text += "package.preload['B" + std::to_string(i) + "'] = function() " + ModuleSource + " end\n";
  return text;
}

struct TChain {
  explicit TChain(int n) : Model(nullptr) {
    Settings.StepRateS = 0.001;
    Settings.EndTimeS = Steps * 0.001;
    Model.SetSimulationSettings(&Settings);
    for (int i = 0; i < n; ++i) {
      auto block = std::make_unique<TBenchBlock>("B" + std::to_string(i));
      block->Inputs().Add(new TInputPin("a", i ? "s" + std::to_string(i - 1) : "", i ? "" : "0", ""));
      block->Outputs().Add(new TOutputPin("q", "s" + std::to_string(i)));
      Pool.push_back(block.get());
      Owned.push_back(std::move(block));
    }
  }
  std::string Generate() {
    TSequencer sequencer(Pool, nullptr, "Model", "");
    TGenerator generator;
    Model.GenerateLua("/tmp/vela-bench/.run", "", generator, sequencer);
    return generator.Text();
  }
  TProject::TSimulationSettings Settings;
  TModel Model;
  std::vector<std::unique_ptr<TBenchBlock>> Owned;
  std::vector<TBlock*> Pool;
};

void BM_Generated(benchmark::State& state) {
  TBenchRunEnvironment<TLibraries> environment;
  TChain chain(int(state.range(0)));
  const std::string script = Preloads(int(state.range(0))) + chain.Generate();
  for (auto _ : state) RunBenchScript(script);
  state.counters["ns/block-step"] = benchmark::Counter(double(state.range(0)) * Steps,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

// What a person would write for the same chain: the modules in an array, one loop.
void BM_HandWritten(benchmark::State& state) {
  TBenchRunEnvironment<TLibraries> environment;
  const int n = int(state.range(0));
  const std::string script = Preloads(n) + "local m = {}\nfor i = 0, " + std::to_string(n - 1) +
                             " do m[i + 1] = require('B' .. i) end\n"
                             "for i = 1, #m do m[i].start() end\n"
                             "for s = 1, " + std::to_string(Steps) + " do\n"
                             "  local x = 0\n"
                             "  for i = 1, #m do x = m[i].step(x) end\n"
                             "end\n"
                             "for i = #m, 1, -1 do m[i].stop() end\n";
  for (auto _ : state) RunBenchScript(script);
  state.counters["ns/block-step"] = benchmark::Counter(double(n) * Steps,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

// From the model to a loaded program: sequence, generate, compile.
void BM_StartToFirstStep(benchmark::State& state) {
  TBenchRunEnvironment<TLibraries> environment;
  TChain chain(int(state.range(0)));
  for (auto _ : state) {
    const std::string script = chain.Generate();
    TLua lua("bench", "", TLua::MaskRestricted);
    lua_State* L = lua.State();
    if (luaL_loadbuffer(L, script.data(), script.size(), "startup.lua") != LUA_OK) state.SkipWithError("load");
    lua_pop(L, 1);
  }
}

BENCHMARK(BM_Generated)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandWritten)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToFirstStep)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
