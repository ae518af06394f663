// Texts that hand load a text which keeps Lua's compiler busy, run in the restricted
// space of sys.restricted (the local loop's) with a watchdog of one second: each ends
// within the watchdog and half a second of processor time, refused or stopped, and the
// space answers the next text; ordinary chunks still load there.
#include "Lua/LuaLibs/LuaLibSysRestricted.h"

#include "Lua/ResultWithin.h"
#include "SysTokenFixture.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>

using namespace std::chrono_literals;

namespace {

class LuaLoadBoundTest : public SysTokenTest {
protected:
  LuaLoadBoundTest() {
    Eval("restricted = require('sys.restricted') space = restricted.new() "
         "function ask(text, seconds) local answer, ok = space:run(text, seconds) "
         "return tostring(ok) .. ' ' .. tostring(answer) end return 0");
  }
  // The answer of the text run in the space with a watchdog of that many seconds.
  std::string Ask(const std::string& text, double seconds = 1) {
    lua_State* L = lua.State();
    lua_pushlstring(L, text.data(), text.size());
    lua_setglobal(L, "text");
    lua_pushnumber(L, seconds);
    lua_setglobal(L, "seconds");
    return Eval("return ask(text, seconds)");
  }
  // The answer of the text and the processor time of the thread that ran it, which a
  // busy machine does not stretch; a text that outlasts the bound ends the test.
  std::string TimedAsk(const std::string& text, double watchdog, double& seconds) {
    return ResultWithin(60000ms, text.substr(0, 80), [&] {
      const double start = ThreadSeconds();
      std::string result = Ask(text, watchdog);
      seconds = ThreadSeconds() - start;
      return result;
    });
  }
};

// 190 nested functions of 199 locals each around 250,000 statements: every name of the
// statements is looked up through all 37,810 locals (Lua's own load: 11 s here), as the
// command loop's fuzz seed text_load_nested_functions has it.
const char* const Nested375 = R"(local names, depth = {}, 190
for i = 1, 199 do names[i] = 'a' .. i end
local layer = 'local function f() local ' .. table.concat(names, ',') .. ' '
local text = layer:rep(depth) .. ('x=y '):rep(250000) .. ('end '):rep(depth)
local chunk, message = load(text, '=nested', 't')
return chunk and 'parsed' or message
-- 190 nested functions of 199 locals each; 250,000 statements
)";

// The same with 60,000 statements (Lua's own load: 1.3 s).
const char* const Nested325 = R"(local n = {}
for i = 1, 199 do n[i] = 'a' .. i end
local layer = 'local function f() local ' .. table.concat(n, ',') .. ' '
local text = layer:rep(190) .. ('x=1 '):rep(6e4) .. ('end '):rep(190)
local c, m = load(text, '=nested', 't')
return c and 'parsed' or m
-- 190 nested functions of 199 locals, 60,000 statements inside
)";

}  // namespace

TEST_F(LuaLoadBoundTest, ATextHandedToLoadEndsWithinTheWatchdogOrIsRefusedAtOnce) {
  // Lua's compiler raises no hook event: the text reaches it in pieces, between which
  // the watchdog is checked, and a compile ends after half a second of processor time
  // however much of the watchdog is left (on a busy machine the watchdog, which counts
  // the clock's time, may end it first); goto work that no piece boundary splits is
  // refused before the compile. Times are the processor time of the thread that runs
  // the text; a text that outlasts the bound ends the test.
  constexpr double Watchdog = 1, Slack = 0.5;
  struct TCase {
    const char* Name;
    std::string Text;
    const char* Words;
  };
  const char* const Stopped = "compiling it took longer than 0.5 seconds";
  auto replaced = [](std::string text, const std::string& part, const std::string& by) {
    return text.replace(text.find(part), part.size(), by);
  };
  const std::string reader = replaced(Nested375, "load(text,",
                                      "load(function() i = (i or 0) + 1 return text:sub(i * 999 - 998, i * 999) end,");
  const std::string again = replaced(Nested375, "local chunk, message = load(text, '=nested', 't')",
                                     "local chunk, message for k = 1, 10 do chunk, message = load(text) end");
  const TCase cases[] = {
      {"the 375-byte text", Nested375, Stopped},
      {"the 325-byte text", Nested325, Stopped},
      {"the 375-byte text with a reader function", reader, Stopped},
      {"a chain of 100,000 and", "return select(2, load('local a local x = a' .. (' and a'):rep(100000)))",
       Stopped},
      {"30,000 gotos waiting for one label", "return select(2, load(('goto x '):rep(30000) .. '::x::'))",
       "chunk refused: its goto, break and label statements could keep Lua's compiler busy for long"},
      {"20,000 breaks of one loop", "return select(2, load('while x do ' .. ('if y then break end '):rep(20000) .. 'end'))",
       "chunk refused: its goto, break and label statements could keep Lua's compiler busy for long"},
      {"compiles one after another until the watchdog ends", again, "Watchdog expired after 1 seconds"},
  };
  for (const TCase& c : cases) {
    double seconds = 0;
    const std::string answer = TimedAsk(c.Text, Watchdog, seconds);
    ASSERT_LE(seconds, Watchdog + Slack) << c.Name << ": " << answer;
    const bool stopped = std::string(c.Words) == Stopped;
    EXPECT_TRUE(answer.find(c.Words) != std::string::npos ||
                (stopped && answer.find("Watchdog expired after 1 seconds") != std::string::npos))
        << c.Name << ": " << answer;
    EXPECT_EQ(Ask("return 1"), "true true,1") << c.Name;
  }
}

TEST_F(LuaLoadBoundTest, ATextIsFollowedOnlyAsFarAsTheCompilerReadsIt) {
  // A million labels after a first byte that is a syntax error (11 MB, built by
  // earlier texts), loaded after some 0.9 s of other work under the watchdog of one
  // second: Lua's own load gives the syntax error at once, and so does this one, which
  // looks at the goto words of each piece only as the compiler reads it. It ends within
  // the watchdog and half a second more of processor time, with the syntax error (or
  // the watchdog's words, where a busy machine stretches the other work past it).
  constexpr double Watchdog = 1, Slack = 0.5, Room = 30;
  ASSERT_EQ(Ask("parts = {} return 0", Room), "true true,0");
  for (int part = 0; part < 10; ++part) {
    const std::string first = std::to_string(part * 100000 + 1), last = std::to_string(part * 100000 + 100000);
    ASSERT_EQ(Ask("local t = {} for i = " + first + ", " + last + " do t[#t + 1] = '::l' .. i .. '::' end "
                  "parts[#parts + 1] = table.concat(t, ' ') return #parts",
                  Room),
              "true true," + std::to_string(part + 1));
  }
  ASSERT_EQ(Ask("collectgarbage() labels = ')' .. table.concat(parts, ' ') parts = nil return #labels", Room),
            "true true,11888896");
  // The other work: a loop that takes some 0.9 s of processor time here, as measured
  // beforehand with room on the clock.
  auto loop = [](int steps) { return "local n = 0 for i = 1, " + std::to_string(steps) + " do n = n + i end "; };
  double seconds = 0;
  constexpr int Measured = 5000000;
  ASSERT_EQ(TimedAsk(loop(Measured) + "return 0", Room, seconds), "true true,0");
  const std::string text =
      loop(static_cast<int>(Measured * 0.9 / std::max(seconds, 1e-3))) + "return select(2, load(labels))";
  const std::string answer = TimedAsk(text, Watchdog, seconds);
  std::cout << "[ NOTE ] the other work and the load: " << seconds << " s of processor time\n";
  ASSERT_LE(seconds, Watchdog + Slack) << answer;
  EXPECT_TRUE(answer.find(":1: unexpected symbol near ')'") != std::string::npos ||
              answer.find("Watchdog expired after 1 seconds") != std::string::npos)
      << answer;
  EXPECT_EQ(Ask("return 1"), "true true,1");
}

TEST_F(LuaLoadBoundTest, AReaderFunctionIsCalledAsTheCompilerNeedsItsPieces) {
  // A reader function that never ends: Lua's own load calls it three times before the
  // syntax error, and so does this one, however much memory and time is left.
  EXPECT_EQ(Ask("local n = 0 local f, e = load(function() n = n + 1 return ' x' end) return e, n"),
            "true true,\"(load):1: syntax error near 'x'\",3");
}

TEST_F(LuaLoadBoundTest, OrdinaryChunksStillLoadInTheRestrictedSpace) {
  // Generated code of ordinary size (a thousand functions, a table of 20,000 rows),
  // handed as a string and by a reader function, with an environment of its own, fits
  // the watchdog of one second: it takes well under a second of processor time (some
  // 0.1 to 0.2 s here). The watchdog itself is given room, since a busy machine
  // stretches the clock's time of the same work.
  const char* const program = R"(
    local parts = {}
    for i = 1, 1000 do
      parts[#parts + 1] = ('function f%d(t) local s = 0 for k, v in ipairs(t) do if v < 0 then goto continue end ' ..
        's = s + v * %d ::continue:: end return s end'):format(i, i)
    end
    parts[#parts + 1] = 'return f1000({1, -2, 3})'
    local text = table.concat(parts, '\n')
    local rows = {}
    for i = 1, 20000 do rows[i] = ('{ id = %d, name = "row %d", value = %d.5 },'):format(i, i, i) end
    local data = 'return {' .. table.concat(rows) .. '}'
    local i = 0
    local function reader() i = i + 1 return text:sub(i * 100 - 99, i * 100) end
    return load(text, 'program', 't', {ipairs = ipairs})(), #load(data)(), load(reader, 'pieces', 't', {ipairs = ipairs})(), #text
  )";
  double seconds = 0;
  const std::string answer = TimedAsk(program, 30, seconds);
  EXPECT_EQ(answer.rfind("true true,4000,20000,4000,", 0), 0u) << answer;
  EXPECT_LT(seconds, 1) << answer;
}
