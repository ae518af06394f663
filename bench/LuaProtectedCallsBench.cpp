// The cost of a script's pcall and xpcall in a state of the program, which guards them
// so that a host exception passes on through them, against Lua's own in a bare state.
//
// Each row runs 100,000 protected calls of a small Lua function from a Lua loop: pcall
// that returns, pcall of a call that raises, xpcall with a message handler, and xpcall
// whose handler runs. "plain" is a state of the program with no hook (the guard alone);
// "hooked" is a state with its trace hook and a watchdog set, as every run has them;
// "callk guard" is a bare state whose pcall and xpcall are wrapped the way the guard
// once was: a C function that calls Lua's own through lua_callk and looks for a parked
// exception after it (one more frame per call).
// After the Google Benchmark runs the ratios to Lua's own are printed (--ratios_only
// prints just these): processor time of the thread, the median of many pairs taken in
// turns (A B, B A).
#include "BenchMain.h"
#include "Lua/Lua.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct TRow {
  const char* Name;
  const char* Chunk;
};

const TRow Rows[] = {
    {"pcall, returns", "local f = function(x) return x end "
                       "function call() local pcall = pcall for i = 1, 1e5 do pcall(f, i) end end"},
    {"pcall, raises", "local f = function(x) error(x, 0) end "
                      "function call() local pcall = pcall for i = 1, 1e5 do pcall(f, 'x') end end"},
    {"xpcall, returns", "local f, h = function(x) return x end, function(m) return m end "
                        "function call() local xpcall = xpcall for i = 1, 1e5 do xpcall(f, h, i) end end"},
    {"xpcall, handler runs", "local f, h = function(x) error(x, 0) end, function(m) return m end "
                             "function call() local xpcall = xpcall for i = 1, 1e5 do xpcall(f, h, 'x') end end"},
};

void Check(lua_State* L, int status) {
  if (status == LUA_OK) return;
  std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
  std::abort();
}

// A state of Lua's own libraries only.
struct TBareState {
  explicit TBareState(const char* chunk) : L(luaL_newstate()) {
    luaL_openlibs(L);
    Check(L, luaL_dostring(L, chunk));
  }
  ~TBareState() { lua_close(L); }
  lua_State* L;
};

// The guard's former shape, on a bare state: upvalue 1 is Lua's own function.
thread_local bool Parked = false;

int PassParkedOn(lua_State* L, int, lua_KContext) {
  if (Parked) return luaL_error(L, "parked");
  return lua_gettop(L);
}

int CallkGuard(lua_State* L) {
  luaL_checkany(L, 1);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_callk(L, lua_gettop(L) - 1, LUA_MULTRET, 0, &PassParkedOn);
  return PassParkedOn(L, LUA_OK, 0);
}

// A bare state whose pcall and xpcall go through CallkGuard.
struct TCallkState : TBareState {
  explicit TCallkState(const char* chunk) : TBareState("") {
    for (const char* name : {"pcall", "xpcall"}) {
      lua_getglobal(L, name);
      lua_pushcclosure(L, &CallkGuard, 1);
      lua_setglobal(L, name);
    }
    Check(L, luaL_dostring(L, chunk));
  }
};

enum TKind { Plain, Hooked };

std::unique_ptr<TLua> MakeState(TKind kind, const char* chunk) {
  auto lua = std::make_unique<TLua>("bench", std::string(), TLua::MaskAll);
  lua_State* L = lua->State();
  if (kind == Plain) lua_sethook(L, nullptr, 0, 0);
  if (kind == Hooked) {
    lua->InstallHook();
    lua->SetWatchdog(new TLua::TWatchdog(1e6));
  }
  Check(L, luaL_dostring(L, chunk));
  return lua;
}

double CallSeconds(lua_State* L) {
  lua_getglobal(L, "call");
  const double start = ThreadSeconds();
  Check(L, lua_pcall(L, 0, 0, 0));
  return ThreadSeconds() - start;
}

void ProtectedCalls(benchmark::State& state) {
  const TRow& row = Rows[state.range(0)];
  TBareState bare(row.Chunk);
  auto lua = state.range(1) == 0 ? nullptr : MakeState(state.range(1) == 1 ? Plain : Hooked, row.Chunk);
  lua_State* L = lua ? lua->State() : bare.L;
  for (auto _ : state) CallSeconds(L);
  state.SetLabel(std::string(row.Name) + (state.range(1) == 0 ? ", Lua's own" : state.range(1) == 1 ? ", plain" : ", hooked"));
}
BENCHMARK(ProtectedCalls)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

void PrintRatios(int pairs) {
  std::printf("\n100,000 protected calls, time in a state of the program / time with Lua's own "
              "(median of %d interleaved pairs)\n",
              pairs);
  std::printf("%-24s %12s %10s %10s %12s\n", "row", "own (ms)", "plain", "hooked", "callk guard");
  for (const TRow& row : Rows) {
    TBareState bare(row.Chunk);
    std::vector<double> ownTimes, ratios[3];
    const auto pairsWith = [&](lua_State* L, std::vector<double>& into) {
      for (int p = 0; p < pairs; ++p) {
        const auto [a, b] = TimePair(p, [&] { return CallSeconds(bare.L); }, [&] { return CallSeconds(L); });
        ownTimes.push_back(a);
        into.push_back(b / a);
      }
    };
    for (TKind kind : {Plain, Hooked}) pairsWith(MakeState(kind, row.Chunk)->State(), ratios[kind]);
    pairsWith(TCallkState(row.Chunk).L, ratios[2]);
    std::printf("%-24s %12.2f %10.2f %10.2f %12.2f\n", row.Name, 1e3 * Median(ownTimes), Median(ratios[Plain]),
                Median(ratios[Hooked]), Median(ratios[2]));
    std::fflush(stdout);
  }
}

}  // namespace

// The states look up the program's folders; as in the tests, the user's own folders
// stay untouched.
int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QStandardPaths::setTestModeEnabled(true);
  if (RunInterleavedBenchmarks(argc, argv) != 0) return 1;
  PrintRatios(15);
  return 0;
}
