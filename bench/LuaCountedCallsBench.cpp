// The library calls whose work grows with their arguments, which watched states count.
//
// AnswerTime: the time from the start of a text to its answer in the restricted space of
// sys.restricted under a watchdog of one second, for texts whose work lies in one call
// of Lua's library (a sort of long equal strings, a replacement of many "%0" per empty
// match, a "%q" of a long text, a replacement of every byte of 20 MB by a table): the answer should come within the watchdog's time plus
// half a second. Each text is run a few times; the time is the manual time of an
// iteration.
//
// NormalUse: the cost of the counted functions for ordinary calls (a small gsub, a
// gsub whose bound takes the counted path, format, a "%q" of a long text, a sort of
// numbers) in a watched state, against the same chunk in a state without limits,
// where the functions are Lua's own.
//
// After the Google Benchmark runs, the ratios of single library calls are printed
// (--ratios_only prints just these): for each call, the processor time of the call in a
// watched state (a run's watchdog of ten seconds, set again before each call) and in a
// sandboxed state (the limits of a generic block's own state), each divided by the time
// of the same call in a state without limits, whose functions are Lua's own; the median
// of many pairs taken in turns (A B, B A). The data of each call is made before its
// clock starts. The last column is the counted form that calls take when they do not
// fit the limits left (forced here for every call), against Lua's own.
#include "BenchMain.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LuaLibSys.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

const char* const AnswerTexts[] = {
    "local a, b = ('x'):rep(2^20) .. 'a', ('x'):rep(2^20) .. 'b' local t = {} "
    "for i = 1, 1e5 do t[i] = i % 2 == 0 and a or b end table.sort(t)",
    "return ('x'):rep(1e3):gsub('', ('%0'):rep(1e7))",
    "return #string.format('%q', ('x'):rep(2e7))",
    "return ('x'):rep(2e7):gsub('.', {})",
};
const char* const AnswerNames[] = {"sort of long strings", "gsub of many %0", "format %q of 20 MB",
                                   "gsub of 20 MB by a table"};

void AnswerTime(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  state.SetLabel(AnswerNames[which]);
  TLua loop("loop", std::string(), TLua::MaskAll);
  loop.AddLibrary(new TLuaLibSys, true);
  loop.DoString("space = require('sys.restricted').new()");
  lua_State* L = loop.State();
  std::string answer;
  for (auto _ : state) {
    lua_getglobal(L, "space");
    lua_getfield(L, -1, "run");
    lua_insert(L, -2);
    lua_pushstring(L, AnswerTexts[which]);
    lua_pushnumber(L, 1);
    const auto start = std::chrono::steady_clock::now();
    const int status = lua_pcall(L, 3, 1, 0);
    const auto end = std::chrono::steady_clock::now();
    answer = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    if (status != LUA_OK) {
      state.SkipWithError(answer.c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["answer bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(AnswerTime)->DenseRange(0, 3)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

const char* const NormalChunks[] = {
    "for i = 1, 1000 do local s = ('hello world '):rep(10):gsub('(%w+)', '<%1>') end",
    "local s = ('ab1 '):rep(3e4) for i = 1, 3 do local r = s:gsub('(%w)', ('%1'):rep(100), 50) end",
    "for i = 1, 1000 do local s = string.format('%d: %s = %5.2f', i, 'name', i / 3) end",
    "local s = ('x\\n'):rep(1e6) local q = string.format('%q', s)",
    "local t = {} for i = 1, 1e5 do t[i] = (i * 7919) % 100003 end table.sort(t)",
};
const char* const NormalNames[] = {"small gsub", "gsub, counted path", "format", "format %q of 2 MB",
                                   "sort of 1e5 numbers"};

void NormalUse(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const bool watched = state.range(1) != 0;
  state.SetLabel(std::string(NormalNames[which]) + (watched ? ", watched" : ", Lua's own"));
  TLua lua("bench", std::string(), TLua::MaskAll);
  if (watched) lua.SetWatchdog(new TLua::TWatchdog(1e6));
  for (auto _ : state) lua.DoString(NormalChunks[which]);
}
BENCHMARK(NormalUse)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMillisecond);

// ----------------------------------------------------------------------------
// Ratios of single calls

// Each call: a chunk that makes its data once (base), prepare() that makes the data of
// one call from it, and call() that makes the one library call that is timed. Fill, where
// given, makes the data before the chunk runs, outside the limits of the state.
struct TCallCase {
  const char* Name;
  const char* Chunk;
  void (*Fill)(lua_State* L) = nullptr;
};

// base: n texts of m letters a to z and A to Z, drawn at random.
template <int N, int M>
void RandomLetters(lua_State* L) {
  std::mt19937 random(N + M);
  std::string text(M, ' ');
  lua_createtable(L, N, 0);
  for (int i = 1; i <= N; ++i) {
    for (char& c : text) {
      const auto letter = static_cast<char>(random() % 52);
      c = letter < 26 ? static_cast<char>('A' + letter) : static_cast<char>('a' + letter - 26);
    }
    lua_pushlstring(L, text.data(), text.size());
    lua_rawseti(L, -2, i);
  }
  lua_setglobal(L, "base");
}

// A sort of the texts that Fill made.
const char SortOfBase[] = "function prepare() work = {} for i = 1, #base do work[i] = base[i] end end "
                          "function call() table.sort(work) end";

const TCallCase CallCases[] = {
    {"sort 1e5 numbers", "n = 1e5 " "base = {} for i = 1, n do base[i] = (i * 7919) % 100003 end "
                         "function prepare() work = {} for i = 1, n do work[i] = base[i] end end "
                         "function call() table.sort(work) end"},
    {"sort 1e5 8-byte strings", "n = 1e5 " "base = {} for i = 1, n do base[i] = string.format('%08d', (i * 7919) % 100003) end "
                                "function prepare() work = {} for i = 1, n do work[i] = base[i] end end "
                                "function call() table.sort(work) end"},
    {"sort 1e5 8-byte UTF-8 strings", "n = 1e5 " "base = {} for i = 1, n do base[i] = string.format('\\195\\164%06d', (i * 7919) % 100003) end "
                                      "function prepare() work = {} for i = 1, n do work[i] = base[i] end end "
                                      "function call() table.sort(work) end"},
    {"sort 2e4 100-byte strings", "n = 2e4 " "base = {} for i = 1, n do base[i] = ('x'):rep(92) .. string.format('%08d', (i * 7919) % 20011) end "
                                  "function prepare() work = {} for i = 1, n do work[i] = base[i] end end "
                                  "function call() table.sort(work) end"},
    {"sort 3e4 100 random letters", SortOfBase, &RandomLetters<30000, 100>},
    {"sort 5e4 100 random letters", SortOfBase, &RandomLetters<50000, 100>},
    {"sort 3e4 64 random letters", SortOfBase, &RandomLetters<30000, 64>},
    {"sort 3e4 60 random letters", SortOfBase, &RandomLetters<30000, 60>},
    {"sort 1e5 40 random letters", SortOfBase, &RandomLetters<100000, 40>},
    {"sort 16,384 numbers", "n = 16384 " "base = {} for i = 1, n do base[i] = (i * 7919) % 16411 end "
                            "function prepare() work = {} for i = 1, n do work[i] = base[i] end end "
                            "function call() table.sort(work) end"},
    {"sort 16,385 numbers", "n = 16385 " "base = {} for i = 1, n do base[i] = (i * 7919) % 16411 end "
                            "function prepare() work = {} for i = 1, n do work[i] = base[i] end end "
                            "function call() table.sort(work) end"},
    {"gsub 1 MB, 8-byte text", "s = ('hello world, 12345 '):rep(2^20 // 20) "
                               "function prepare() end function call() return s:gsub('o', '[o-o-o]') end"},
    {"gsub 1 MB, 12-byte text", "s = ('hello world, 12345 '):rep(2^20 // 20) "
                                "function prepare() end function call() return s:gsub('%d', '<digit-12>') end"},
    {"gsub 1 MB, . to <td>%0</td>", "s = ('hello world, 12345 '):rep(2^20 // 20) "
                                    "function prepare() end function call() return s:gsub('.', '<td>%0</td>') end"},
    {"gsub 1 MB, set of 20 classes", "s = ('hello world, 12345 '):rep(2^20 // 20) set = '[' .. ('%p'):rep(20) .. ']' "
                                     "function prepare() end function call() return s:gsub(set, '.') end"},
    {"gsub 1 MB, table", "s = ('hello world, 12345 '):rep(2^20 // 20) t = {o = '0'} "
                         "function prepare() end function call() return s:gsub('o', t) end"},
    {"gsub 1 MB, function", "s = ('hello world, 12345 '):rep(2^20 // 20) "
                            "function prepare() end function call() return s:gsub('%d+', string.len) end"},
    {"format %q of 2 MB", "s = ('x\\n'):rep(1e6) function prepare() end "
                          "function call() return string.format('%q', s) end"},
};

enum TKind { Own, Watched, Sandboxed, Counted };

std::unique_ptr<TLua> MakeState(TKind kind, const TCallCase& call) {
  auto lua = std::make_unique<TLua>("bench", std::string(), TLua::MaskAll);
  // The limits of a generic block's own state.
  if (kind == Sandboxed) lua->Sandbox(10'000'000, std::size_t(64) << 20);
  if (kind == Counted) lua->CountLibraryWorkAlways(true);
  if (call.Fill) call.Fill(lua->State());
  lua->DoString(call.Chunk);
  return lua;
}

double CallSeconds(TLua& lua, TKind kind) {
  lua.Call("prepare");
  lua_gc(lua.State(), LUA_GCCOLLECT, 0);
  if (kind == Watched || kind == Counted) lua.SetWatchdog(new TLua::TWatchdog(10));
  const double start = ThreadSeconds();
  lua.Call("call");
  const double seconds = ThreadSeconds() - start;
  if (kind == Watched || kind == Counted) lua.SetWatchdog(nullptr);
  return seconds;
}

void PrintRatios(int pairs) {
  std::printf("\nOne library call, time in a limited state / time with Lua's own functions "
              "(median of %d interleaved pairs)\n",
              pairs);
  std::printf("%-30s %12s %10s %10s %10s\n", "call", "own (ms)", "watched", "sandboxed", "counted");
  for (const TCallCase& call : CallCases) {
    auto own = MakeState(Own, call);
    std::printf("%-30s", call.Name);
    std::vector<double> ownTimes;
    std::vector<double> ratios[3];
    // A call that stops with its limit's error (the sandbox's instruction limit) shows
    // "stops" in its column.
    bool stops[3] = {};
    for (TKind kind : {Watched, Sandboxed, Counted}) {
      auto limited = MakeState(kind, call);
      for (int p = 0; p < pairs && !stops[kind - Watched]; ++p) {
        try {
          const auto [a, b] =
              TimePair(p, [&] { return CallSeconds(*own, Own); }, [&] { return CallSeconds(*limited, kind); });
          ownTimes.push_back(a);
          ratios[kind - Watched].push_back(b / a);
        } catch (const TLuaError&) {
          stops[kind - Watched] = true;
        }
      }
    }
    std::printf(" %12.2f", 1e3 * Median(ownTimes));
    for (int column = 0; column < 3; ++column) {
      if (stops[column])
        std::printf(" %10s", "stops");
      else
        std::printf(" %10.2f", Median(ratios[column]));
    }
    std::printf("\n");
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
