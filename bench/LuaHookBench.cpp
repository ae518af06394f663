// Cost of the debug hook that records the trace of every Lua state.
//
// The main case is diagram-like: every block is a chunk of its own (as required
// modules are), reads its input from and writes its output to a shared signal table,
// and some blocks call C functions (math.sin, math.abs); a step calls every block once.
// It runs for 10, 100 and 1,000 blocks without a hook, with an empty hook on the same
// events, with the state's hook, and with the state's hook and a watchdog set (as every
// run has one). After the Google Benchmark runs, the ratios to no hook are printed from
// paired slices: slices of each hook kind and of no hook, alternated in one state, the
// median ratio of many pairs (--ratios_only prints just these).
//
// Two smaller cases stay for comparison: a tight arithmetic loop, and ten blocks in one
// chunk that pass values as arguments and call no C function.
#include "BenchMain.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

enum THookKind { NoHook, EmptyHook, NaiveHook, RealHook, RealHookWatchdog };
const char* const HookNames[] = {"no hook", "empty hook", "naive hook", "hook", "hook+watchdog"};

void EmptyHookFunction(lua_State*, lua_Debug*) {}

int NaiveSink = 0;
void NaiveHookFunction(lua_State* L, lua_Debug* ar) {
  if (ar->event != LUA_HOOKLINE) return;
  lua_getinfo(L, "S", ar);
  NaiveSink += ar->currentline + ar->source[0];
}

void SetHook(TLua& lua, THookKind kind) {
  lua_State* L = lua.State();
  constexpr int mask = LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE;
  lua.SetWatchdog(kind == RealHookWatchdog ? new TLua::TWatchdog(1e6) : nullptr);
  switch (kind) {
    case NoHook: lua_sethook(L, nullptr, 0, 0); break;
    case EmptyHook: lua_sethook(L, &EmptyHookFunction, mask, 0); break;
    case NaiveHook: lua_sethook(L, &NaiveHookFunction, mask, 0); break;
    case RealHook:
    case RealHookWatchdog: lua.InstallHook(); break;
  }
}

// ----------------------------------------------------------------------------
// The diagram

// Block b reads signal b - 1 (signal 0 is the source) and writes signal b: a first-
// order lag with a gain near 1, so that signals stay near the source's size however
// long the chain. Every third block calls math.sin, every fifth one math.abs.
std::string BlockChunk(int b) {
  std::string text = "-- Block " + std::to_string(b) +
                     "\n"
                     "local sig, sin, abs = sig, math.sin, math.abs\n"
                     "local state = {x = 0, gain = 1 + " +
                     std::to_string((b % 7) - 3) +
                     " * 0.001}\n"
                     "return function()\n"
                     "  local u = sig[" +
                     std::to_string(b - 1) +
                     "]\n"
                     "  local x = state.x * 0.9 + u * 0.1\n";
  if (b % 3 == 0) text += "  x = x + sin(x) * 0.01\n";
  if (b % 5 == 0) text += "  x = abs(x)\n";
  text += "  state.x = x\n  sig[" + std::to_string(b) + "] = x * state.gain\nend\n";
  return text;
}

const char* const DiagramScript = R"(
sig = {}
blocks = {}
function step(t)
  sig[0] = t
  for b = 1, #blocks do
    blocks[b]()
  end
end
function run(n)
  for i = 1, n do
    step(i * 0.001)
  end
end
)";

// A state that holds a diagram of the given size; "run" does n steps.
std::unique_ptr<TLua> MakeDiagram(int blocks) {
  auto lua = std::make_unique<TLua>("Bench", DiagramScript, TLua::MaskAll);
  lua->Run(0);
  lua_State* L = lua->State();
  lua_getglobal(L, "blocks");
  for (int b = 1; b <= blocks; ++b) {
    const std::string chunk = BlockChunk(b);
    const std::string name = "@Blocks/Block" + std::to_string(b) + ".lua";
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), name.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
      std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
      std::abort();
    }
    lua_rawseti(L, -2, b);
  }
  lua_pop(L, 1);
  return lua;
}

// Steps per call, so that one call does about 10,000 block calls.
int StepsFor(int blocks) { return std::max(1, 10000 / blocks); }

bool CallRun(lua_State* L, const char* function, int n) {
  lua_getglobal(L, function);
  lua_pushinteger(L, n);
  return lua_pcall(L, 1, 0, 0) == LUA_OK;
}

void BM_Diagram(benchmark::State& state) {
  const int blocks = static_cast<int>(state.range(0));
  const auto kind = static_cast<THookKind>(state.range(1));
  auto lua = MakeDiagram(blocks);
  SetHook(*lua, kind);
  const int steps = StepsFor(blocks);
  for (auto _ : state) {
    if (!CallRun(lua->State(), "run", steps)) {
      state.SkipWithError(lua_tostring(lua->State(), -1));
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * steps * blocks);
  state.SetLabel(HookNames[kind]);
}

BENCHMARK(BM_Diagram)
    ->ArgsProduct({{10, 100, 1000}, {NoHook, EmptyHook, RealHook, RealHookWatchdog}})
    ->ArgNames({"blocks", "hook"});

// ----------------------------------------------------------------------------
// The smaller cases

const char* const SmallScript = R"(
function loop(n)
  local s = 0
  for i = 1, n do
    s = s + i * 0.5
  end
  return s
end

local blocks = {}
for b = 1, 10 do
  local state = {x = 0, gain = b * 0.1, out = 0}
  blocks[b] = function(u)
    state.x = state.x * 0.9 + u * state.gain
    state.out = state.x * 0.5
    return state.out
  end
end

function step(u)
  local v = u
  for b = 1, 10 do
    v = blocks[b](v)
  end
  return v
end

function run(n)
  for i = 1, n do
    step(i)
  end
end
)";

void SmallWorkload(benchmark::State& state, const char* function, int n) {
  TLua lua("Bench", SmallScript, TLua::MaskAll);
  lua.Run(0);
  const auto kind = static_cast<THookKind>(state.range(0));
  SetHook(lua, kind);
  for (auto _ : state) {
    if (!CallRun(lua.State(), function, n)) {
      state.SkipWithError(lua_tostring(lua.State(), -1));
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetLabel(HookNames[kind]);
}

void BM_Loop(benchmark::State& state) { SmallWorkload(state, "loop", 10000); }
void BM_OneChunkBlocks(benchmark::State& state) { SmallWorkload(state, "run", 1000); }

BENCHMARK(BM_Loop)->DenseRange(NoHook, RealHookWatchdog);
BENCHMARK(BM_OneChunkBlocks)->DenseRange(NoHook, RealHookWatchdog);

// The time a sandboxed state (a generic block's state while a project is opened) takes
// to stop an endless loop at the block scripts' instruction limit (10,000,000, as
// TBlockGeneric::ScriptInstructionLimit): each of a project's blocks must fail well
// within a second. Three loops: a tight one, one calling a function on every turn
// (call and line events), one catching its own stop.
void BM_SandboxStopsEndlessLoop(benchmark::State& state) {
  static const char* const loops[] = {
      "while true do end",
      "local function f(x) return x + 1 end local n = 0 while true do n = f(n) end",
      "while true do pcall(function() while true do end end) end",
  };
  TLua lua("Sandbox", "", TLua::MaskRestricted);
  lua.Sandbox(10'000'000, std::size_t(64) << 20);
  const char* loop = loops[state.range(0)];
  for (auto _ : state) {
    try {
      lua.DoString(loop);
      state.SkipWithError("the loop was not stopped");
      break;
    } catch (const TLuaError&) {
    }
  }
  state.SetLabel(loop);
}
BENCHMARK(BM_SandboxStopsEndlessLoop)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// ----------------------------------------------------------------------------
// Ratios from paired slices

double SliceSeconds(TLua& lua, THookKind kind, int calls, int steps) {
  SetHook(lua, kind);
  const double start = ThreadSeconds();
  for (int i = 0; i < calls; ++i)
    if (!CallRun(lua.State(), "run", steps)) std::abort();
  return ThreadSeconds() - start;
}

// For every diagram size and hook kind: pairs of a slice with the hook and a slice
// without (in turns A B, B A), about 10 ms each of processor time; the median of the
// pairs' ratios.
void PrintRatios(int pairs) {
  std::printf("\nDiagram workload, time with hook / time without hook (median of %d interleaved pairs)\n", pairs);
  std::printf("%8s %12s %12s %16s\n", "blocks", "empty hook", "hook", "hook+watchdog");
  for (int blocks : {10, 100, 1000}) {
    auto lua = MakeDiagram(blocks);
    const int steps = StepsFor(blocks);
    // Calls per slice for about 10 ms without hook.
    const double one = SliceSeconds(*lua, NoHook, 5, steps) / 5;
    const int calls = std::max(1, static_cast<int>(0.01 / one));
    std::printf("%8d", blocks);
    for (THookKind kind : {EmptyHook, RealHook, RealHookWatchdog}) {
      std::vector<double> ratios;
      for (int p = 0; p < pairs; ++p) {
        const auto [without, with] = TimePair(p, [&] { return SliceSeconds(*lua, NoHook, calls, steps); },
                                              [&] { return SliceSeconds(*lua, kind, calls, steps); });
        ratios.push_back(with / without);
      }
      std::printf(" %*.2f", kind == RealHookWatchdog ? 16 : 12, Median(ratios));
    }
    std::printf("\n");
  }
}

}  // namespace

// The states look up the program's folders; as in the tests, the user's own folders
// stay untouched. Google Benchmark runs its cases in random interleaving unless told
// otherwise.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStandardPaths::setTestModeEnabled(true);
  if (RunInterleavedBenchmarks(argc, argv) != 0) return 1;
  PrintRatios(61);
  return 0;
}
