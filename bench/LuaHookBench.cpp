// Cost of the debug hook that records the trace of every Lua state: a tight
// arithmetic loop and a block-like workload (a step function calling ten small block
// functions that read and write their tables), each without a hook, with an empty
// hook on the same events, with a naive hook that asks for the source on every line
// event, and with the state's real hook.
#include "Lua/Lua.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

namespace {

const char* const Script = R"(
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

enum THookKind { NoHook, EmptyHook, NaiveHook, RealHook };

void EmptyHookFunction(lua_State*, lua_Debug*) {}

int NaiveSink = 0;
void NaiveHookFunction(lua_State* L, lua_Debug* ar) {
  if (ar->event != LUA_HOOKLINE) return;
  lua_getinfo(L, "S", ar);
  NaiveSink += ar->currentline + ar->source[0];
}

void Workload(benchmark::State& state, const char* function, int n, THookKind kind) {
  TLua lua("Bench", Script, TLua::MaskAll);
  lua.Run(0);  // defines the functions; leaves the real hook installed
  lua_State* L = lua.State();
  constexpr int mask = LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE;
  switch (kind) {
    case NoHook: lua_sethook(L, nullptr, 0, 0); break;
    case EmptyHook: lua_sethook(L, &EmptyHookFunction, mask, 0); break;
    case NaiveHook: lua_sethook(L, &NaiveHookFunction, mask, 0); break;
    case RealHook: break;
  }
  for (auto _ : state) {
    lua_getglobal(L, function);
    lua_pushinteger(L, n);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_Loop(benchmark::State& state) { Workload(state, "loop", 10000, static_cast<THookKind>(state.range(0))); }
void BM_Blocks(benchmark::State& state) { Workload(state, "run", 1000, static_cast<THookKind>(state.range(0))); }

// Argument: 0 no hook, 1 empty hook, 2 naive hook, 3 the state's hook.
BENCHMARK(BM_Loop)->DenseRange(0, 3);
BENCHMARK(BM_Blocks)->DenseRange(0, 3);

}  // namespace

// The states look up the program's folders; as in the tests, the user's own folders
// stay untouched.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStandardPaths::setTestModeEnabled(true);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
