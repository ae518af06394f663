// The counted matcher of restricted states against Lua's own matcher, for the calls that
// scripts make every day (the guard test's list, the last word of a text, and calls
// with captures) on texts of 256 KB, 1 MB and 4 MB.
//
// For each call: Lua's own time (a state without limits, its string functions Lua's
// own) and the ratio of the restricted state's time to it (the state restricted and
// under a watchdog of an hour, so that every charge looks at the clock as it does in the
// command loop's space): the median of a number of pairs taken in turns (A B, B A),
// each time the processor time of the thread. Then the highest median ratio and their
// geometric mean. An everyday call should cost at most 1.3 times Lua's own.
//
// bench_lua_pattern_guard [pairs [text]] (7 pairs unless given, at least 5; only the calls
// that hold the text, where given)
#include "BenchMain.h"
#include "EverydayPatternCalls.h"
#include "Lua/Lua.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The processor time of the chunk, in seconds; the error's words in error.
double Seconds(lua_State* L, const char* chunk, std::string& error) {
  const double start = ThreadSeconds();
  const bool ok = luaL_dostring(L, chunk) == LUA_OK;
  const double seconds = ThreadSeconds() - start;
  if (!ok && error.empty()) error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(no message)";
  lua_settop(L, 0);
  return seconds;
}

struct TSummary {
  double Highest = 0, LogSum = 0;
  int Count = 0;
  std::string HighestCall;
};

const char* Only = nullptr;

void Row(lua_State* own, lua_State* restricted, int pairs, int size, const char* call, TSummary& summary) {
  if (Only && !std::strstr(call, Only)) return;
  std::vector<double> ownTimes, ratios;
  std::string ownError, error;
  for (int pair = 0; pair < pairs; ++pair) {
    const auto [a, b] = TimePair(pair, [&] { return Seconds(own, call, ownError); },
                                 [&] { return Seconds(restricted, call, error); });
    ownTimes.push_back(a);
    ratios.push_back(b / std::max(a, 1e-9));
  }
  const double ratio = Median(ratios);
  std::printf("%8d %9.2f %7.2f  %s%s\n", size, Median(ownTimes) * 1e3, ratio, call,
              ownError.empty() && error.empty() ? "" : "  (failed)");
  if (!error.empty()) std::printf("           restricted: %s\n", error.c_str());
  if (ratio > summary.Highest) {
    summary.Highest = ratio;
    summary.HighestCall = std::to_string(size) + " bytes: " + call;
  }
  summary.LogSum += std::log(ratio);
  ++summary.Count;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = std::max(5, argc > 1 ? std::atoi(argv[1]) : 7);
  if (argc > 2) Only = argv[2];
  std::printf("load average before: %s\n", LoadAverage().c_str());
  lua_State* own = luaL_newstate();
  luaL_openlibs(own);
  TLua restricted("bench", std::string(), TLua::MaskRestricted);
  restricted.Restrict();
  restricted.SetWatchdog(new TLua::TWatchdog(3600));
  for (lua_State* L : {own, restricted.State()})
    if (luaL_dostring(L, EverydayPatternSetup) != LUA_OK) {
      std::fprintf(stderr, "setup: %s\n", lua_tostring(L, -1));
      return 1;
    }
  std::printf("median of %d pairs\n%8s %9s %7s  %s\n", pairs, "bytes", "own ms", "ratio", "call");
  TSummary summary;
  for (const int size : EverydayPatternSizes) {
    const std::string subjects =
        "P = text('prose', " + std::to_string(size) + ") K = text('lines', " + std::to_string(size) + ")";
    for (lua_State* L : {own, restricted.State()}) luaL_dostring(L, subjects.c_str());
    for (const char* call : EverydayPatternCalls) Row(own, restricted.State(), pairs, size, call, summary);
    for (const char* call : EverydayLastWordCalls) Row(own, restricted.State(), pairs, size, call, summary);
    for (const char* call : EverydayCaptureCalls) Row(own, restricted.State(), pairs, size, call, summary);
  }
  lua_close(own);
  std::printf("calls: %d, highest median ratio %.2f (%s), geometric mean %.3f\n", summary.Count, summary.Highest,
              summary.HighestCall.c_str(), std::exp(summary.LogSum / summary.Count));
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return 0;
}
