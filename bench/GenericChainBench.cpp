// A chain of 1,000 generic gain blocks: their modules come from generic:generate in each
// block's own state, the run program from the model, both run under the state's hook
// with a watchdog set (as on the run thread). The reference is a hand-written Lua loop
// that requires the same module files and calls them in the same order.
//
// Counters: steps/s and ns per block-step; BM_GenericStartToFirstStep is the way from
// the model to a loaded program (every block's module written, sequence, generate,
// compile).
//
// Run interleaved:
//   bench_generic_chain --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include "RunBench.h"

#include "Blocks/Generic.h"
#include "Core/Generator.h"
#include "Core/Tokens.h"
#include "Lua/Lua.h"
#include "Lua/LuaLibrary.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Model/RunLibraries.h"
#include "Model/RunServices.h"
#include "Model/Sequencer.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int Steps = 1000;
constexpr int Blocks = 1000;

int SysIdle(lua_State*) { return 0; }
int TokenSet(lua_State* L) {
  size_t length = 0;
  const char* name = luaL_checklstring(L, 1, &length);
  if (lua_type(L, 2) == LUA_TNUMBER && lua_isinteger(L, 2))
    ProgramTokens()->SetInteger(std::string_view(name, length), lua_tointeger(L, 2));
  else
    ProgramTokens()->Set(std::string_view(name, length), lua_isstring(L, 2) ? lua_tostring(L, 2) : "");
  return 0;
}
int TokenGet(lua_State* L) {
  const std::string value = ProgramTokens()->Get(luaL_checkstring(L, 1));
  lua_pushlstring(L, value.data(), value.size());
  return 1;
}
TLuaLibraryEntry SysEntries[] = {LuaLibHeader("sys"), LuaLibFunction<SysIdle>("idle", ""), LuaLibEnd()};
TLuaLibraryEntry TokenEntries[] = {LuaLibHeader("token"), LuaLibFunction<TokenSet>("set", ""),
                                   LuaLibFunction<TokenGet>("get", ""), LuaLibEnd()};
class TSys : public TLuaLibrary {
public:
  void Open(lua_State* L) override { LuaLibPreloadModule<SysEntries>(L); }
};
class TToken : public TLuaLibrary {
public:
  void Open(lua_State* L) override { LuaLibPreloadModule<TokenEntries>(L); }
};
class TLibraries : public TRunLibraryService {
public:
  TLuaLibrary* CreateLibrary(std::string_view name) override {
    if (name == "Sys") return new TSys;
    if (name == "Token") return new TToken;
    return nullptr;
  }
};

// The library source of the gain: its module's step returns x * 0.5 + 1.
const char* const GainSource = R"(
generic = { parameter = { gain = 0.5 } }
function generic:init() end
function generic:generate(target)
  return 'return {start = function() end, step = function(x) return x * ' .. self.parameter.gain ..
         ' + 1 end, stop = function() end}'
end
)";

struct TChain {
  TChain() : Model(nullptr) {
    Settings.StepRateS = 0.001;
    Settings.EndTimeS = Steps * 0.001;
    Model.SetSimulationSettings(&Settings);
    for (int i = 0; i < Blocks; ++i) {
      auto block = std::make_unique<TBlockGeneric>("Gain", "B" + std::to_string(i), "", GainSource);
      block->Inputs().Add(new TInputPin("a", i ? "s" + std::to_string(i - 1) : "", i ? "" : "0", ""));
      block->Outputs().Add(new TOutputPin("q", "s" + std::to_string(i)));
      Pool.push_back(block.get());
      Owned.push_back(std::move(block));
    }
  }
  // Every block's module into the run folder, then the run program.
  std::string Generate() {
    std::string shared;
    for (TBlock* block : Pool) block->GenerateCode(nullptr, shared, QString(), Folder.path(), "");
    TSequencer sequencer(Pool, nullptr, "Model", "");
    TGenerator generator;
    Model.GenerateLua(Folder.path(), "", generator, sequencer);
    return generator.Text();
  }
  std::string PathLine() const { return "package.path = '" + Folder.path().toStdString() + "/?.lua'\n"; }
  QTemporaryDir Folder;
  TProject::TSimulationSettings Settings;
  TModel Model;
  std::vector<std::unique_ptr<TBlockGeneric>> Owned;
  std::vector<TBlock*> Pool;
};

void Count(benchmark::State& state) {
  state.counters["steps/s"] = benchmark::Counter(Steps, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ns/block-step"] = benchmark::Counter(double(Blocks) * Steps, benchmark::Counter::kIsIterationInvariantRate |
                                                                                   benchmark::Counter::kInvert);
}

void BM_GenericChain(benchmark::State& state) {
  TBenchRunEnvironment<TLibraries> environment;
  TChain chain;
  const std::string script = chain.PathLine() + chain.Generate();
  for (auto _ : state) RunBenchScript(script);
  Count(state);
}

// What a person would write for the same chain: the modules in an array, one loop.
void BM_HandWrittenLoop(benchmark::State& state) {
  TBenchRunEnvironment<TLibraries> environment;
  TChain chain;
  chain.Generate();
  const std::string script = chain.PathLine() + "local m = {}\nfor i = 0, " + std::to_string(Blocks - 1) +
                             " do m[i + 1] = require('B' .. i) end\n"
                             "for i = 1, #m do m[i].start() end\n"
                             "for s = 1, " + std::to_string(Steps) + " do\n"
                             "  local x = 0\n"
                             "  for i = 1, #m do x = m[i].step(x) end\n"
                             "end\n"
                             "for i = #m, 1, -1 do m[i].stop() end\n";
  for (auto _ : state) RunBenchScript(script);
  Count(state);
}

void BM_GenericStartToFirstStep(benchmark::State& state) {
  TBenchRunEnvironment<TLibraries> environment;
  TChain chain;
  for (auto _ : state) {
    const std::string script = chain.PathLine() + chain.Generate();
    TLua lua("bench", "", TLua::MaskRestricted);
    lua_State* L = lua.State();
    if (luaL_loadbuffer(L, script.data(), script.size(), "startup.lua") != LUA_OK) state.SkipWithError("load");
    lua_pop(L, 1);
  }
}

BENCHMARK(BM_GenericChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandWrittenLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenericStartToFirstStep)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
