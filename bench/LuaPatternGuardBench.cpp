// The pattern guard of restricted states against Lua's own matcher, for the calls that
// scripts make every day (the guard test's list) on texts of 256 KB, 1 MB and 4 MB, and
// for calls with a set of 2,000 classes.
//
// For each call: Lua's own time (a state without limits), the time of the same call in
// a restricted state (with the guard's price and, where it counted, the count of the
// matcher's work) or "refused", and the guard's price in milliseconds at the step time
// the guard assumes (LuaPatternStepTime): the worst case, and the count where the worst
// case was above the budget. Times are the processor time of the thread, the best of
// three runs (Lua's own runs a call with a long set once, on 256 KB only). A call that
// Lua runs in milliseconds should never be refused; the counted price should lie above
// the matcher's part of Lua's own time (it bounds it) and not far above.
//
// With --random: 30,000 calls of patterns made at random from everyday and costly
// pieces on short subjects; for those the guard counted and let through, Lua's own time
// against the counted price (the better of two runs, the collector stopped; the
// price should bound it: the highest ratio is printed with its call), and how many the
// guard refused. It takes several minutes: a refusal counts up to the budget, about a
// fifth of a second.
//
// bench_lua_pattern_guard [--sets | --random] (--sets: only the calls with a long set)
#include "BenchMain.h"
#include "EverydayPatternCalls.h"
#include "Lua/Lua.h"
#include "Lua/LuaPrivate.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The best of some runs of the chunk, in seconds; the error's words in error.
double BestOf(int runs, lua_State* L, const std::string& chunk, std::string& error) {
  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    const double start = ThreadSeconds();
    const bool ok = luaL_dostring(L, chunk.c_str()) == LUA_OK;
    const double seconds = ThreadSeconds() - start;
    if (!ok) {
      error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(no message)";
      lua_settop(L, 0);
      return seconds;
    }
    lua_settop(L, 0);
    best = std::min(best, seconds);
  }
  return best;
}

struct TCount {
  int Calls = 0, Refused = 0, Counted = 0;
};

// ownRuns: how often Lua's own runs the call (0: not at all, for calls that would keep
// it busy for minutes).
void Row(lua_State* own, int ownRuns, TLua& restricted, int size, const char* call, TCount& count) {
  std::string ownError, error;
  const double ownSeconds = ownRuns > 0 ? BestOf(ownRuns, own, call, ownError) : -1;
  const double seconds = BestOf(3, restricted.State(), call, error);
  const TLuaPatternPrice price = LuaLastPatternPrice();
  const double stepMs = LuaPatternStepTime * 1e-6;
  ++count.Calls;
  const bool refused = !error.empty();
  if (refused) ++count.Refused;
  if (price.Counted >= 0) ++count.Counted;
  char counted[32] = "-";
  if (price.Counted >= 0) std::snprintf(counted, sizeof counted, "%.1f", price.Counted * stepMs);
  char ownText[32] = "-";
  if (ownRuns > 0) std::snprintf(ownText, sizeof ownText, "%.2f", ownSeconds * 1e3);
  std::printf("%8d %9s %9s %11.1f %9s  %s%s\n", size, ownText,
              refused ? "refused" : std::to_string(seconds * 1e3).substr(0, 7).c_str(), price.WorstCase * stepMs,
              counted, call, ownError.empty() ? "" : "  (Lua's own failed)");
}

// The random calls, run in the Lua state (its string functions guarded or Lua's own);
// price() gives the guard's last price.
constexpr const char* RandomCalls = R"(
  local pieces = {'a', 'b', '.', '%a', '%d', '[ab]', '[^a]', '[%a%d_]', '(', ')', '()', '%1', '%b()', '%f[%a]',
                  'a*', 'a+', 'a-', 'a?', '.*', '.-', '[ab]*', '%a+', '$', '^', '[a-c]+', '%s*',
                  '[' .. ('%d'):rep(50) .. ']', '[' .. ('xyz'):rep(100) .. ']*'}
  local subjects = {('a'):rep(3000), ('ab'):rep(1500), ('aab '):rep(800), ('(a)'):rep(1000),
                    ('a'):rep(2000) .. 'b', ('x1 '):rep(1000), ('a'):rep(30000)}
  math.randomseed(107)
  calls = {}
  for i = 1, 30000 do
    local t = {}
    for j = 1, math.random(1, 6) do t[j] = pieces[math.random(#pieces)] end
    local use = ({'find', 'match', 'gmatch', 'gsub'})[math.random(4)]
    calls[i] = {table.concat(t), subjects[math.random(#subjects)], use}
  end
  function run(i)
    local p, s, use = calls[i][1], calls[i][2], calls[i][3]
    return pcall(function()
      if use == 'gmatch' then for _ in s:gmatch(p) do end
      elseif use == 'gsub' then s:gsub(p, 'x')
      else s[use](s, p) end
    end)
  end
  return 0)";

// Runs the random calls: each in the restricted state, and where the guard counted it
// and let it through, in Lua's own state, timed.
void RandomRows(lua_State* own, TLua& restricted) {
  for (lua_State* L : {own, restricted.State()}) luaL_dostring(L, RandomCalls);
  int refused = 0, counted = 0, timed = 0;
  double highest = 0;
  std::string highestCall;
  for (int i = 1; i <= 30000; ++i) {
    lua_State* R = restricted.State();
    lua_getglobal(R, "run");
    lua_pushinteger(R, i);
    lua_call(R, 1, 2);
    const bool refusal =
        !lua_toboolean(R, -2) && lua_isstring(R, -1) && std::strstr(lua_tostring(R, -1), "outside a run");
    lua_settop(R, 0);
    const TLuaPatternPrice price = LuaLastPatternPrice();
    if (refusal) {
      ++refused;
      continue;
    }
    if (price.Counted < 0) continue;
    ++counted;
    // The better of two runs, with the collector stopped (a collection step inside a
    // call would be timed with it).
    double seconds = 1e9;
    lua_gc(own, LUA_GCSTOP, 0);
    for (int run = 0; run < 2; ++run) {
      lua_getglobal(own, "run");
      lua_pushinteger(own, i);
      const double start = ThreadSeconds();
      lua_call(own, 1, 2);
      seconds = std::min(seconds, ThreadSeconds() - start);
      lua_settop(own, 0);
    }
    lua_gc(own, LUA_GCRESTART, 0);
    if (seconds < 0.005) continue;  // too short for the clock
    ++timed;
    const double ratio = seconds / (price.Counted * LuaPatternStepTime * 1e-9);
    if (ratio > highest) {
      highest = ratio;
      lua_getglobal(own, "calls");
      lua_rawgeti(own, -1, i);
      for (int k = 1; k <= 3; ++k) lua_rawgeti(own, -k, k);
      highestCall = std::string(lua_tostring(own, -1)) + " of '" + lua_tostring(own, -3) + "' on " +
                    std::to_string(lua_rawlen(own, -2)) + " bytes: Lua's own " + std::to_string(seconds * 1e3) +
                    " ms, counted " + std::to_string(price.Counted * LuaPatternStepTime * 1e-6) + " ms";
      lua_settop(own, 0);
    }
  }
  std::printf("random calls: 30000, refused %d, counted and let through %d, timed %d\n", refused, counted, timed);
  std::printf("highest Lua's own time / counted price: %.2f (%s)\n", highest, highestCall.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const bool setsOnly = argc > 1 && std::strcmp(argv[1], "--sets") == 0;
  const bool random = argc > 1 && std::strcmp(argv[1], "--random") == 0;
  std::printf("load average before: %s\n", LoadAverage().c_str());
  lua_State* own = luaL_newstate();
  luaL_openlibs(own);
  TLua restricted("bench", std::string(), TLua::MaskRestricted);
  restricted.Restrict();
  for (lua_State* L : {own, restricted.State()})
    if (luaL_dostring(L, EverydayPatternSetup) != LUA_OK) {
      std::fprintf(stderr, "setup: %s\n", lua_tostring(L, -1));
      return 1;
    }
  if (random) {
    RandomRows(own, restricted);
    lua_close(own);
    std::printf("load average after: %s\n", LoadAverage().c_str());
    return 0;
  }
  std::printf("%8s %9s %9s %11s %9s  %s\n", "bytes", "own ms", "guard ms", "worst ms", "count ms", "call");
  TCount everyday, lastWord, sets;
  for (const int size : EverydayPatternSizes) {
    const std::string subjects = "P = text('prose', " + std::to_string(size) + ") K = text('lines', " +
                                 std::to_string(size) + ") X = ('x'):rep(" + std::to_string(size) +
                                 ") set = '[' .. ('%d'):rep(2000) .. ']'";
    for (lua_State* L : {own, restricted.State()}) luaL_dostring(L, subjects.c_str());
    if (!setsOnly) {
      for (const char* call : EverydayPatternCalls) Row(own, 3, restricted, size, call, everyday);
      for (const char* call : EverydayLastWordCalls) Row(own, 3, restricted, size, call, lastWord);
    }
    for (const char* call : {"return X:find(set)", "return (X:gsub(set, 'y'))", "return X:match(set .. '+x')",
                             "return X:find('%f' .. set)"})
      Row(own, size == EverydayPatternSizes[0] ? 1 : 0, restricted, size, call, sets);
  }
  lua_close(own);
  if (!setsOnly) {
    std::printf("everyday calls: %d, refused %d, counted %d\n", everyday.Calls, everyday.Refused, everyday.Counted);
    std::printf("the last word of a text: %d, refused %d, counted %d\n", lastWord.Calls, lastWord.Refused,
                lastWord.Counted);
  }
  std::printf("calls with a long set: %d, refused %d\n", sets.Calls, sets.Refused);
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return 0;
}
