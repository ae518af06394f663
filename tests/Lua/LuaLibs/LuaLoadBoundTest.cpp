// Texts that hand load a text which keeps Lua's compiler busy, run in the restricted
// space of sys.restricted (the local loop's) with a watchdog of one second: each ends
// within the watchdog and half a second of processor time, refused or stopped, and the
// space answers the next text; ordinary chunks still load there.
#include "Lua/LuaLibs/LuaLibSysRestricted.h"

#include "Lua/ResultWithin.h"
#include "SysTokenFixture.h"

#include <chrono>
#include <string>

using namespace std::chrono_literals;

namespace {

class LuaLoadBoundTest : public SysTokenTest {
protected:
  LuaLoadBoundTest() {
    Eval("restricted = require('sys.restricted') space = restricted.new() "
         "function ask(text) local answer, ok = space:run(text, 1) "
         "return tostring(ok) .. ' ' .. tostring(answer) end return 0");
  }
  std::string Ask(const std::string& text) {
    lua_State* L = lua.State();
    lua_pushlstring(L, text.data(), text.size());
    lua_setglobal(L, "text");
    return Eval("return ask(text)");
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
    const std::string answer = ResultWithin(60000ms, c.Name, [&] {
      const double start = ThreadSeconds();
      std::string result = Ask(c.Text);
      seconds = ThreadSeconds() - start;
      return result;
    });
    ASSERT_LE(seconds, Watchdog + Slack) << c.Name << ": " << answer;
    const bool stopped = std::string(c.Words) == Stopped;
    EXPECT_TRUE(answer.find(c.Words) != std::string::npos ||
                (stopped && answer.find("Watchdog expired after 1 seconds") != std::string::npos))
        << c.Name << ": " << answer;
    EXPECT_EQ(Ask("return 1"), "true true,1") << c.Name;
  }
}

TEST_F(LuaLoadBoundTest, OrdinaryChunksStillLoadInTheRestrictedSpace) {
  // Generated code of ordinary size (a thousand functions, a table of 20,000 rows),
  // handed as a string and by a reader function, with an environment of its own.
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
  const std::string answer = Ask(program);
  EXPECT_EQ(answer.rfind("true true,4000,20000,4000,", 0), 0u) << answer;
}
