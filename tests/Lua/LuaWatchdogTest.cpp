// What the hook cannot see: the standard functions that loop in C over a count or a
// range (string.rep, table.insert, remove, move, concat, sort) and the message handler
// of xpcall, which Lua runs without hook events after an error of the hook. A watched
// state ends each of them with its limit's error and runs the next chunk; normal uses
// give what Lua's own functions give.
#include "Lua/Lua.h"

#include "Lua/LuaError.h"
#include "Lua/ResultWithin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

using namespace std::chrono_literals;

namespace {

// dump(t [, n]): t[1] to t[n] (the raw length by default) as text, without the
// functions under test.
const char Helpers[] = R"(
function dump(t, n)
  local s = ''
  for i = 1, n or rawlen(t) do s = s .. (i > 1 and ',' or '') .. tostring(rawget(t, i)) end
  return s
end
)";

// "ok" or "error" and the results (or the message), each as tostring gives it.
std::string Outcome(lua_State* L, const std::string& chunk) {
  const int top = lua_gettop(L);
  int status = luaL_loadbufferx(L, chunk.data(), chunk.size(), "=case", "t");
  if (status == LUA_OK) status = lua_pcall(L, 0, LUA_MULTRET, 0);
  std::string text = status == LUA_OK ? "ok" : "error";
  for (int i = top + 1; i <= lua_gettop(L); ++i) {
    size_t length = 0;
    const char* value = luaL_tolstring(L, i, &length);
    text += ' ' + std::string(value, length);
    lua_pop(L, 1);
  }
  lua_settop(L, top);
  return text;
}

struct TStockState {
  lua_State* L = luaL_newstate();
  TStockState() {
    luaL_openlibs(L);
    Outcome(L, Helpers);
  }
  ~TStockState() { lua_close(L); }
};

// The chunk's error message, or "no error".
std::string RunError(TLua& lua, const std::string& chunk) {
  try {
    lua.RunScript(chunk, 0);
    return "no error";
  } catch (const TLuaError& e) {
    return e.RawMessage();
  }
}

constexpr const char* LongLength = "setmetatable({}, {__len = function() return 1e15 end})";

}  // namespace

TEST(LuaStandardLoops, NormalUsesGiveWhatLuasOwnFunctionsGiveInWatchedStates) {
  const std::string cases[] = {
      // string.rep
      "return string.rep('ab', 3)",
      "return string.rep('ab', 3, ', ')",
      "return string.rep('x', 1, '-')",
      "return string.rep('', 5), string.rep('', 5, ''), string.rep('', 3, '-')",
      "return string.rep('x', 0), string.rep('x', -1, 'y')",
      "return string.rep(12, 2, 3), ('ab'):rep(4)",
      "return #string.rep('abc', 100000, 'de'), string.rep('abc', 100000, 'de'):sub(-7)",
      "return string.rep('x', 2^31)",
      "return string.rep('x', 2^31 - 1, 'y')",
      "return string.rep('x', math.maxinteger, '')",
      "return string.rep()",
      "return string.rep('x')",
      "return string.rep('x', 1.5)",
      "return string.rep('x', 2, {})",
      // table.insert
      "local t = {1, 2, 3} table.insert(t, 'x') return dump(t)",
      "local t = {1, 2, 3} table.insert(t, 1, 'x') return dump(t)",
      "local t = {1, 2, 3} table.insert(t, 4, 'x') return dump(t)",
      "local t = {1, 2, 3} table.insert(t, 5, 'x') return dump(t)",
      "local t = {1, 2, 3} table.insert(t, 0, 'x') return dump(t)",
      "local t = {1, 2, 3} table.insert(t, 'a', 'x') return dump(t)",
      "table.insert({})",
      "table.insert({}, 1, 2, 3)",
      "table.insert(nil, 1)",
      "table.insert('abc', 1)",
      "local log = '' local p = setmetatable({}, {__len = function() return 3 end, "
      "__index = function(_, k) return k * 10 end, "
      "__newindex = function(_, k, v) log = log .. k .. '=' .. v .. ';' end}) "
      "table.insert(p, 2, 'x') return log",
      "table.insert(setmetatable({}, {__len = function() return math.maxinteger end}), 1, 'v')",
      "table.insert(setmetatable({}, {__len = function() return 2.5 end}), 1, 'v')",
      "pcall(table.insert, setmetatable({}, {__len = function() return math.maxinteger end}), math.mininteger, 'v')",
      // table.remove
      "local t = {1, 2, 3} return table.remove(t), dump(t)",
      "local t = {1, 2, 3} return table.remove(t, 1), dump(t, 3)",
      "local t = {1, 2, 3} return table.remove(t, 4), dump(t)",
      "local t = {1, 2, 3} return table.remove(t, 5)",
      "local t = {1, 2, 3} return table.remove(t, 0)",
      "return table.remove({}), table.remove({}, 0)",
      "return table.remove({}, 2)",
      "return table.remove(setmetatable({}, {__len = function() return math.maxinteger end}), math.mininteger)",
      "return table.remove(setmetatable({}, {__len = function() return math.mininteger end}), math.maxinteger)",
      "return table.remove(5)",
      // table.move
      "return dump(table.move({1, 2, 3}, 1, 3, 2))",
      "return dump(table.move({1, 2, 3}, 2, 3, 1))",
      "return dump(table.move({1, 2, 3}, 1, 3, 1, {}))",
      "local a = {1, 2, 3} return dump(table.move(a, 1, 3, 3, a))",
      "return dump(table.move({1, 2, 3}, 1, 0, 5))",
      "return table.move({}, math.mininteger, 1, 1)",
      "return table.move({}, 1, 10, math.maxinteger)",
      "return table.move({}, 1, 2)",
      "return table.move(1, 1, 2, 3)",
      "return table.move({}, 1, 2, 3, 'x')",
      // table.concat
      "return table.concat({1, 2, 'a'}, ', ')",
      "return table.concat({1, 2, 3}, '-', 2, 3), table.concat({1, 2, 3}, 5)",
      "return table.concat({}, 'x'), table.concat({1, 2}, '', 3, 2)",
      "return table.concat({1, {}, 3})",
      "return table.concat({}, '', 2^32 + 3, 2^32 + 3)",
      "return table.concat(setmetatable({}, {__index = function(_, i) return i end}), '+', 1, 5)",
      "return table.concat()",
      // table.sort
      "local t = {5, 3, 1, 4, 2} table.sort(t) return dump(t)",
      "local t = {'b', 'c', 'a'} table.sort(t, function(a, b) return a > b end) return dump(t)",
      "local t = {3, 1, 2} table.sort(t, nil) return dump(t)",
      "local t = {} for i = 1, 300 do t[i] = (i * 7919) % 301 end table.sort(t) return dump(t, 10)",
      "local t = {3, 1, 2} return pcall(table.sort, t, rawequal)",
      "local mt = {__lt = function(a, b) return a.v < b.v end} local t = {} "
      "for i = 1, 5 do t[i] = setmetatable({v = 6 - i}, mt) end table.sort(t) return t[1].v, t[5].v",
      // through metamethods of the list
      "local t = setmetatable({}, {__len = function() return 4 end, __index = {4, 2, 3, 1}}) "
      "table.sort(t) return dump(t)",
      "local t = setmetatable({}, {__len = function() return 3 end, __index = {4, 2, 3}}) "
      "return pcall(table.sort, t, math.max)",
      "table.sort(setmetatable({}, {__len = function() return 2 end, __index = {4, 'x'}}))",
      "local t = setmetatable({}, {__len = function() return 3 end, __index = function(_, i) return -i end}) "
      "table.sort(t) return dump(t)",
      "table.sort({1, 'x'})",
      "table.sort({3, 2, 1}, 5)",
      "table.sort({1}, 5)",
      "table.sort()",
      // xpcall with a handler
      "return xpcall(function() error('x', 0) end, function(m) return 'handled ' .. m end)",
      "return (select(2, xpcall(function() error('x', 0) end, debug.traceback))):match('^x\\nstack traceback:') ~= nil",
      "return xpcall(function(a, b) return a + b end, print, 1, 2)",
  };
  TStockState stock;
  TLua watched("Watched", "", TLua::MaskAll);
  watched.SetWatchdog(new TLua::TWatchdog(600));
  TLua sandboxed("Sandboxed", "", TLua::MaskAll);
  sandboxed.Sandbox(1'000'000'000, 256 << 20);
  for (TLua* lua : {&watched, &sandboxed}) {
    ASSERT_TRUE(lua->Watched());
    ASSERT_EQ(Outcome(lua->State(), Helpers), "ok");
  }
  for (const std::string& chunk : cases) {
    const std::string expected = Outcome(stock.L, chunk);
    EXPECT_EQ(expected.find("expected near"), std::string::npos) << chunk << ": " << expected;  // a broken case
    EXPECT_EQ(Outcome(watched.State(), chunk), expected) << chunk;
    EXPECT_EQ(Outcome(sandboxed.State(), chunk), expected) << chunk;
  }
}

TEST(LuaStandardLoops, TheWatchdogEndsLoopsInsideLuasFunctionsAndHandlersAndTheStateRunsOn) {
  const std::string runaways[] = {
      "xpcall(function() while true do end end, function() while true do end end)",
      "xpcall(function() error('x') end, function() while true do end end)",
      "local function deeper(n) if n == 0 then while true do end end return 1 + deeper(n - 1) end "
      "xpcall(deeper, function() while true do end end, 20000)",
      "pcall(xpcall, function() while true do end end, function() while true do end end)",
      "table.move({}, 1, 1e15, 2)",
      std::string("table.insert(") + LongLength + ", 1, 'x')",
      std::string("table.remove(") + LongLength + ", 1)",
      "table.concat(setmetatable({}, {__index = rawlen}), '', 1, 1e15)",
      "table.sort(setmetatable({}, {__len = function() return 2^31 - 2 end, "
      "__index = rawlen, __newindex = rawequal}))",
  };
  TLua lua("Runaway", "", TLua::MaskAll);
  for (const std::string& chunk : runaways) {
    lua.SetWatchdog(new TLua::TWatchdog(0.2));
    const std::string error = ResultWithin(2000ms, chunk, [&] { return RunError(lua, chunk); });
    EXPECT_NE(error.find("Watchdog expired after 0.2 seconds"), std::string::npos) << chunk << ": " << error;
    lua.SetWatchdog(nullptr);
    EXPECT_EQ(RunError(lua, "x = 1 + 1"), "no error") << chunk;
  }
  // An empty text repeated is empty at once, however often.
  lua.SetWatchdog(new TLua::TWatchdog(600));
  EXPECT_EQ(RunError(lua, "assert(#string.rep('', 1e15) == 0 and string.rep('', 1e15, '') == '')"), "no error");
}

TEST(LuaStandardLoops, TheInstructionLimitOfASandboxCountsTheirWork) {
  TLua lua("Sandboxed", "", TLua::MaskAll);
  lua.Sandbox(1'000'000, 64 << 20);
  const std::string chunks[] = {
      "table.move({}, 1, 1e15, 2)",
      std::string("table.remove(") + LongLength + ", 1)",
      "xpcall(function() while true do end end, function() while true do end end)",
  };
  for (const std::string& chunk : chunks) {
    const std::string error = ResultWithin(10000ms, chunk, [&] { return RunError(lua, chunk); });
    EXPECT_NE(error.find("instruction limit reached"), std::string::npos) << chunk << ": " << error;
    EXPECT_TRUE(lua.InstructionLimitHit()) << chunk;
    EXPECT_EQ(RunError(lua, "x = 1 + 1"), "no error") << chunk;
  }
}
