// The counted matcher of the restricted states, through the restricted space of
// sys.restricted: the calls that scripts make every day run on texts of several
// megabytes and give what Lua's own functions give, and calls that would keep Lua's
// matcher busy past the watchdog end within it.
#include "EverydayPatternCalls.h"
#include "LuaScriptText.h"
#include "Lua/ResultWithin.h"
#include "SysTokenFixture.h"

#include <lua.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

class LuaPatternGuardSpaceTest : public SysTokenTest {
protected:
  LuaPatternGuardSpaceTest() : Own(luaL_newstate()) {
    luaL_openlibs(Own);
    Eval(std::string("restricted = require('sys.restricted') space = restricted.new() "
                     "function ask(text, seconds) local answer, ok = space:run(text, seconds) "
                     "return tostring(ok) .. ' ' .. tostring(answer) end return 0"));
    EXPECT_EQ(Ask(EverydayPatternSetup, 10), "true true,0");
    EXPECT_EQ(OwnAnswer(EverydayPatternSetup), "0");
  }
  ~LuaPatternGuardSpaceTest() override { lua_close(Own); }

  // The text run in the space with the watchdog given, as "ok answer".
  std::string Ask(const std::string& text, double seconds) {
    char watchdog[32];
    std::snprintf(watchdog, sizeof watchdog, "%g", seconds);
    return Eval("return ask(" + LuaQuoted(text) + ", " + watchdog + ")");
  }

  // The text's one result in Lua's own state, as text; its error's words where it fails.
  std::string OwnAnswer(const std::string& text, double* seconds = nullptr) {
    const double start = ThreadSeconds();
    const bool ok = luaL_dostring(Own, text.c_str()) == LUA_OK;
    if (seconds) *seconds = ThreadSeconds() - start;
    std::string answer = lua_isstring(Own, -1) ? lua_tostring(Own, -1) : luaL_typename(Own, -1);
    lua_settop(Own, 0);
    return ok ? answer : "error: " + answer;
  }

  lua_State* Own;
};

}  // namespace

TEST_F(LuaPatternGuardSpaceTest, EverydayCallsOnTextsOfSeveralMegabytesGiveWhatLuasOwnGive) {
  // The watchdog is far off: these calls are what the guard must let through, whatever
  // the watchdog would do with them.
  constexpr double Watchdog = 60;
  for (const int size : EverydayPatternSizes) {
    const std::string subjects = "P = text('prose', " + std::to_string(size) + ") K = text('lines', " +
                                 std::to_string(size) + ") return #P + #K";
    ASSERT_EQ(Ask(subjects, Watchdog), "true true," + std::to_string(2 * size));
    ASSERT_EQ(OwnAnswer(subjects), std::to_string(2 * size));
    std::vector<const char*> calls(std::begin(EverydayPatternCalls), std::end(EverydayPatternCalls));
    calls.insert(calls.end(), std::begin(EverydayLastWordCalls), std::end(EverydayLastWordCalls));
    calls.insert(calls.end(), std::begin(EverydayCaptureCalls), std::end(EverydayCaptureCalls));
    for (const char* call : calls) {
      SCOPED_TRACE(std::to_string(size) + " bytes: " + call);
      double own = 0;
      const std::string expected = OwnAnswer(call, &own);
      ASSERT_EQ(expected.rfind("error", 0), std::string::npos) << expected;
      const double start = ThreadSeconds();
      const std::string answer = ResultWithin(120000ms, call, [&] { return Ask(call, Watchdog); });
      std::cout << "[ NOTE ] " << size << " bytes, Lua's own " << own * 1e3 << " ms, the space "
                << (ThreadSeconds() - start) * 1e3 << " ms: " << call << "\n";
      EXPECT_EQ(answer, "true true,'" + expected + "'");
    }
  }
}

TEST_F(LuaPatternGuardSpaceTest, CallsWithALongSetOnTheSameTextsEndWithinTheWatchdog) {
  // Lua's matcher goes through every item of a set at each position it tries it: a set
  // of 2,000 classes keeps one call busy for seconds on these texts without a hook
  // event. Each call ends with the watchdog of one second within half a second more,
  // and the state answers the next text. Times are the processor time
  // of the thread that runs the text, which a busy machine does not stretch.
  constexpr double Watchdog = 1, Slack = 0.5;
  ASSERT_EQ(Ask("set = '[' .. ('%d'):rep(2000) .. ']' return #set", Watchdog), "true true,4002");
  const char* const calls[] = {
      "return s:find(set)",
      "return (s:gsub(set, 'y'))",
      "for m in s:gmatch(set) do end",
      "return s:find('%f' .. set)",
      "return s:match(set .. '+x')",
      "return (s:gsub('[^' .. set:sub(2), {}))",
  };
  for (const int size : EverydayPatternSizes) {
    for (const char* subject : {"text('prose', %d):gsub('%%d', '')", "('x'):rep(%d)"}) {
      char make[128];
      std::snprintf(make, sizeof make, subject, size);
      const std::string setUp = std::string("s = ") + make + " return 0";
      ASSERT_EQ(Ask(setUp, 10), "true true,0") << setUp;
      for (const char* call : calls) {
        SCOPED_TRACE(std::to_string(size) + " bytes of " + make + ": " + call);
        double seconds = 0;
        const std::string answer = ResultWithin(60000ms, call, [&] {
          const double start = ThreadSeconds();
          std::string result = Ask(call, Watchdog);
          seconds = ThreadSeconds() - start;
          return result;
        });
        ASSERT_LE(seconds, Watchdog + Slack) << answer;
        EXPECT_EQ(answer.rfind("false false,", 0), 0u) << answer;
        EXPECT_NE(answer.find("Watchdog expired after 1 seconds"), std::string::npos) << answer;
        EXPECT_EQ(Ask("return 1 + 1", Watchdog), "true true,2");
      }
    }
  }
}
