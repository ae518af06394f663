// What the hook cannot see: the standard functions whose work in C grows with their
// arguments (string.rep, gsub, format, upper, lower, reverse, table.insert, remove,
// move, concat, sort) and the message handler of xpcall, which Lua runs without hook
// events after an error of the hook. A watched state ends each of them with its
// limit's error and runs the next chunk; normal uses give what Lua's own functions give.
#include "Lua/Lua.h"

#include "Lua/Collation.h"
#include "Lua/LuaError.h"
#include "Lua/ResultWithin.h"
#include "Lua/SortKillerOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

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
-- whether t[1] to t[#t] are in order
function sorted(t)
  for i = 2, rawlen(t) do if rawget(t, i) < rawget(t, i - 1) then return false end end
  return true
end
-- a text of 120,000 bytes with letters, digits, spaces, zeros, newlines, quotes and
-- "%"; and one whose control characters before digits fall on the ends of slices
long = ('ab1 \0%'):rep(2e4)
quoted = ('a'):rep(65535) .. '\1' .. '2' .. ('\n"\\\0009\r\0a'):rep(2e4) .. ('b'):rep(65534) .. '\0' .. '7'
-- replacements of many escapes (their bound is large: the counted path)
manyCaptures = ('%1'):rep(50) .. ('%0'):rep(40) .. '%%'
manyWhole = ('%0-'):rep(100) .. 'x'
-- 1.2 MB of the same
huge = long:rep(10)
-- a list of n items whose metatable compares them with a Lua function that keeps the
-- traceback of its first call
function lessTracked(n)
  local mt = {__lt = function(a, b) seen = seen or debug.traceback('in __lt') return a.v < b.v end}
  local t = {} for i = 1, n do t[i] = setmetatable({v = (i * 7919) % n}, mt) end
  seen = nil
  return t
end
-- the number of call events while f runs (Lua's own functions call nothing)
function callsIn(f, ...)
  local calls = 0
  debug.sethook(function() calls = calls + 1 end, 'c')
  f(...)
  debug.sethook()
  return calls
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

// A chunk that sets the global "ranks" to the order against Lua's pivot choice of n items
// (the rank of the item at each place, from 1).
std::string KillerRanks(int n) {
  std::string chunk = "ranks = {";
  for (int rank : sortkiller::TOrder::Ranks(n)) chunk += std::to_string(rank + 1) + ",";
  return chunk + "}";
}

constexpr const char* LongLength = "setmetatable({}, {__len = function() return 1e15 end})";

// Runs call in lua with a watchdog of the given seconds: the watchdog ends it within its
// time and half a second, well before Lua's own (own seconds) would end. Times are the
// processor time of the thread that runs the call, which a busy machine does not stretch.
void ExpectWatchdogEndsCall(TLua& lua, const std::string& name, const std::string& call, double watchdog,
                            double own, std::chrono::milliseconds limit) {
  constexpr double Slack = 0.5;
  char watchdogText[32];
  std::snprintf(watchdogText, sizeof watchdogText, "%g", watchdog);
  lua.SetWatchdog(new TLua::TWatchdog(watchdog));
  double seconds = 0;
  const std::string error = ResultWithin(limit, name, [&] {
    const double start = ThreadSeconds();
    std::string result = RunError(lua, call);
    seconds = ThreadSeconds() - start;
    return result;
  });
  EXPECT_NE(error.find("Watchdog expired after " + std::string(watchdogText) + " seconds"), std::string::npos)
      << error;
  EXPECT_LE(seconds, watchdog + Slack) << "Lua's own: " << own << " s";
  EXPECT_LT(seconds, own / 2) << "Lua's own: " << own << " s";
}

// Sorts the list "t" that fill makes with Lua's own functions, then in a state whose
// watchdog is share of that time (at most cap): the watchdog ends the sort within its
// time and half a second, well before Lua's own would end. Times are the processor
// time of the thread that sorts, which a busy machine does not stretch.
void ExpectWatchdogEndsSort(const std::string& name, double share, double cap,
                            const std::function<void(lua_State*)>& fill) {
  double own = 0;
  {
    TStockState stock;
    fill(stock.L);
    const double start = ThreadSeconds();
    const std::string outcome = Outcome(stock.L, "table.sort(t)");
    own = ThreadSeconds() - start;
    ASSERT_EQ(outcome, "ok");
  }
  const double watchdog = std::min(cap, std::floor(own * share * 100) / 100);
  ASSERT_GE(watchdog, 0.01) << "Lua's own sorts the list in " << own << " s";
  TLua lua("Sort", "", TLua::MaskAll);
  fill(lua.State());
  ExpectWatchdogEndsCall(lua, name, "table.sort(t)", watchdog, own, 10000ms);
}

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
      // table.sort of tables without metatable beyond the small sorts
      "local t = {} for i = 1, 20000 do t[i] = (i * 7919) % 20011 end table.sort(t) return sorted(t), dump(t, 5)",
      "local t = {} for i = 1, 300 do t[i] = ('x'):rep(300) .. ((i * 37) % 301) end table.sort(t) "
      "return sorted(t), t[1]:sub(299), t[300]:sub(299)",
      "local t = {} for i = 1, 20000 do t[i] = -i end table.sort(t, function(a, b) return a > b end) "
      "return t[1], t[20000]",
      "local t = {} for i = 1, 50 do t[i] = ('y'):rep(300) end t[25] = {} table.sort(t)",
      // a traceback taken in a Lua __lt during a short and a long sort
      "local t = lessTracked(10) table.sort(t) return seen, t[1].v, t[10].v",
      "local t = lessTracked(20000) table.sort(t) return seen, t[1].v, t[20000].v",
      // string.gsub with a text as replacement: Lua's own for a small bound, the
      // counted path for a large one
      "return ('hello world'):gsub('o', '0')",
      "return ('hello world'):gsub('(%w+)', '<%1>')",
      "return ('abc'):gsub('', '-')",
      "return ('abc'):gsub('%w', '%0%0', 2)",
      "return ('abc'):gsub('%w', '%2')",
      "return ('abc'):gsub('%w', '%')",
      "return ('abc'):gsub('%w', 12), ('a.b'):gsub('%.', 3.5)",
      "return (123):gsub(2, '%%')",
      "return string.gsub('abc', 'b', '%0', 1.5)",
      "return ('abc'):gsub('b', {b = 'B'}), ('abc'):gsub('b', function(m) return m .. m end)",
      // string.gsub with a table or a function as replacement: Lua's own, and the
      // counted path
      "return ('hello'):gsub('(l)(l)', {l = 'L'}), ('hello'):gsub('l+', {ll = 7})",
      "return ('abc'):gsub('%w', {a = 1, c = false}), ('abc'):gsub('', {}, 2)",
      "return ('abc'):gsub('%w', {b = true})",
      "return ('abc'):gsub('%w', {b = {}})",
      "return ('abc'):gsub('()b()', {[2] = 'two'}), ('abc'):gsub('()b()', function(p, q) return p * 10 + q end)",
      "return ('abc'):gsub('(b', function(x) return x end)",
      "return ('abc'):gsub('(b', {})",
      "return ('abc'):gsub('', function() return '-' end), ('abc'):gsub('x*', function(m) return '<' .. m .. '>' end)",
      "return ('abc'):gsub('%w', function(c) if c ~= 'b' then return c:upper() end end, 2)",
      "return ('abc'):gsub('b', function() error('inside') end)",
      "local ok, e = pcall(string.gsub, 'abc', 'b', function() error({7}) end) return ok, type(e), e[1]",
      "return ('abc'):gsub('%w', function() return print end)",
      "return ('abc'):gsub('b', setmetatable({}, {__index = function(_, k) return k .. k end}))",
      "return ('abc'):gsub('^%w', {a = 'A'}), ('abc'):gsub('%w$', function(c) return c .. '!' end)",
      "return long:gsub('(%w)(%w)', {a = 'A'}), long:gsub('%w+', string.upper, 7)",
      "return #huge:gsub('%d', {['1'] = 'one'}), #huge:gsub('[%a%d]+', function(w) return #w end)",
      "return ('abc'):gsub('%w', {}, 0), ('abc'):gsub('%w', function() end, -1)",
      "return callsIn(string.gsub, long, '%d', function() end), callsIn(string.gsub, long, '%d', {})",
      "return string.gsub('abc', 'b')",
      "return long:gsub('(%w)', manyCaptures, 30)",
      "return long:gsub('', manyWhole, 50)",
      "return long:gsub('%f[%w]%w+', manyWhole, 25)",
      "return long:gsub('()(%d)()', ('%1%2%3'):rep(40), 10)",
      "return long:gsub('^ab', manyWhole), long:gsub('^zz', manyWhole)",
      "return ('abcbbc'):rep(2e4):gsub('b*', manyWhole, 40)",
      "return (long .. '123'):gsub('%d*$', manyWhole)",
      "return long:gsub('%w', manyWhole, 0), long:gsub('%w', manyWhole, -3)",
      "return long:gsub('(%w)', ('%0'):rep(100) .. '%2')",
      "return long:gsub('(%w)', ('%0'):rep(100) .. '%')",
      "return long:gsub('(%w)', ('%0'):rep(100) .. '%x')",
      "return long:gsub('(%w', manyWhole)",
      "return long:gsub('(%w)(', ('%0'):rep(100) .. '%1'), long:gsub('(%w)(', ('%0'):rep(100) .. '%2')",
      "return (long .. '12'):gsub('(%d*$', manyWhole), (long .. '12'):gsub('%f[%d](%d+(%d$', manyWhole)",
      "return long:gsub('[%w(]+(', manyWhole, 5), long:gsub('%b(%', manyWhole)",
      "return long:gsub('%', manyWhole)",
      "return #long:gsub('%w', ('%0'):rep(100)), select(2, long:gsub('%w', ('%0'):rep(100)))",
      // a pattern whose only special character is an unbalanced ")" (string.find would
      // search it as plain text): the matcher refuses it where it gets that far
      "return ('x) '):rep(4):gsub(')', '<b>%0</b>')",
      "return (('x) '):rep(4e5)):gsub(')', '<b>%0</b>')",
      "return ('x) '):rep(4):gsub('x) ', ('%0'):rep(3)), ('x) '):rep(4):gsub('y)', '%0')",
      "local r, n = (('x) '):rep(4e5)):gsub('y)', '<b>%0</b>') return #r, n, r:sub(1, 6)",
      // tracebacks under a gsub: of its error (down to the function that called it), and
      // the call events while it runs
      "return (select(2, xpcall(function() return long:gsub('(%w)', ('%0'):rep(100) .. '%x') end, "
      "debug.traceback))):match('^.-in function <case:1>')",
      "return (select(2, xpcall(function() return huge:gsub('(%w)', ('%0'):rep(100) .. '%x') end, "
      "debug.traceback))):match('^.-in function <case:1>')",
      "return callsIn(string.gsub, long, '(%w)', manyCaptures, 30), callsIn(string.gsub, huge, '%d', ('%0'):rep(400))",
      // string.format: a "%q" of a long text in slices, the rest as Lua's own
      "return string.format('%5.2f|%q|%s|%d|%x|%%|%c', 1.5, 'a\n\0' .. '1', 'mid', 7, 255, 65)",
      "return string.format('%q', quoted)",
      "return string.format('<%5.1f|%q|%s|%q|%d>', 2.25, quoted, 'mid', long, 7)",
      "return string.format('%q%q', quoted, quoted):len()",
      "return string.format('%q %d', quoted)",
      "return string.format('%q %d', quoted, 'x')",
      "return pcall(function() return ('%q %d'):format(quoted, 'x') end)",
      "return pcall(function() local f = string.format return f('%q %d', quoted, 'x') end)",
      "return string.format('%q %y', quoted, 1)",
      "return string.format('%10q', quoted)",
      "return string.format('%s %q', setmetatable({}, {__tostring = function() return 'T' end}), quoted):sub(1, 9)",
      "return string.format('%d', 'x')",
      // a __tostring that returns no text or fails, beside a short and a long "%q"
      "return string.format('%s %q', setmetatable({}, {__tostring = function() return {} end}), 'short')",
      "return string.format('%s %q', setmetatable({}, {__tostring = function() return {} end}), huge)",
      "return string.format('%q %s', huge, setmetatable({}, {__tostring = function() return {} end}))",
      "return string.format('%q %s', huge, setmetatable({}, {__tostring = function() error('inner') end}))",
      "return string.format('%q %s', huge, setmetatable({}, {__tostring = function() error('inner', 2) end}))",
      "return string.format()",
      // string.upper, lower and reverse
      "return ('aBc'):upper(), ('aBc'):lower(), ('aBc'):reverse(), string.upper(12)",
      "return string.upper(), string.lower({})",
      "return #long:upper(), long:reverse():sub(1, 7)",
      // xpcall with a handler
      "return xpcall(function() error('x', 0) end, function(m) return 'handled ' .. m end)",
      "return (select(2, xpcall(function() error('x', 0) end, debug.traceback))):match('^x\\nstack traceback:') ~= nil",
      "return xpcall(function(a, b) return a + b end, print, 1, 2)",
      // whole tracebacks through pcall and xpcall: one frame each, as Lua's own shows
      "return select(2, xpcall(function() error('x') end, debug.traceback))",
      "return pcall(function() return debug.traceback('here') end)",
      "return pcall(xpcall, function() return debug.traceback('deep') end, print)",
      "local t = lessTracked(20000) pcall(table.sort, t) return seen",
      "return select(2, xpcall(function() return huge:gsub('(%w)', ('%0'):rep(100) .. '%x') end, debug.traceback))",
      "return pcall(pcall), pcall(xpcall, print), pcall(xpcall, print, 1)",
      // a yield inside pcall and xpcall, and an error after it
      "local co = coroutine.wrap(function() return pcall(function() coroutine.yield(1) return 2 end) end) "
      "return co(), co()",
      "local co = coroutine.wrap(function() return xpcall(function() coroutine.yield(1) error('late') end, "
      "debug.traceback) end) return co(), co()",
  };
  // Calls that fit the limits left run as Lua's own; the counted forms, which larger
  // calls take, are compared in a state that takes them for every call.
  TStockState stock;
  TLua watched("Watched", "", TLua::MaskAll);
  watched.SetWatchdog(new TLua::TWatchdog(600));
  TLua sandboxed("Sandboxed", "", TLua::MaskAll);
  sandboxed.Sandbox(1'000'000'000, 256 << 20);
  TLua counted("Counted", "", TLua::MaskAll);
  counted.SetWatchdog(new TLua::TWatchdog(600));
  counted.CountLibraryWorkAlways(true);
  for (TLua* lua : {&watched, &sandboxed, &counted}) {
    ASSERT_TRUE(lua->Watched());
    ASSERT_EQ(Outcome(lua->State(), Helpers), "ok");
  }
  for (const std::string& chunk : cases) {
    const std::string expected = Outcome(stock.L, chunk);
    EXPECT_EQ(expected.find("expected near"), std::string::npos) << chunk << ": " << expected;  // a broken case
    for (TLua* lua : {&watched, &sandboxed, &counted}) {
      EXPECT_EQ(Outcome(lua->State(), chunk), expected) << lua->Name().toStdString() << ": " << chunk;
      lua->InstallHook();  // after a case that set a hook of its own
    }
  }
}

// A sort of numbers or texts that fits the limits left calls no function to compare (no
// call events while it runs), also past the 16,384 items where smaller sorts once ended,
// and also under a collation other than "C" (the German one) for texts of ASCII and
// two-byte characters.
TEST(LuaStandardLoops, SortsThatFitTheLimitsCallNoComparisonOfTheirOwn) {
  const std::string cases[] = {
      "local t = {} for i = 1, 16385 do t[i] = (i * 7919) % 16411 end return callsIn(table.sort, t), t[1], t[16385]",
      "local t = {} for i = 1, 1e5 do t[i] = (i * 7919) % 100003 end return callsIn(table.sort, t), t[1], t[1e5]",
      "local t = {} for i = 1, 1e5 do t[i] = string.format('%08d', (i * 7919) % 100003) end "
      "return callsIn(table.sort, t), t[1], t[1e5]",
      "local t = {} for i = 1, 2000 do t[i] = ('z'):rep(300) .. (i * 7919) % 2003 end "
      "return callsIn(table.sort, t), t[1]:sub(300), t[2000]:sub(300)",
      // texts with two-byte characters: Latin, Greek, Cyrillic
      "local t = {} for i = 1, 1e5 do t[i] = string.format('%s%06d', "
      "({'\\195\\164', '\\206\\187', '\\208\\182'})[i % 3 + 1], (i * 7919) % 100003) end "
      "return callsIn(table.sort, t), t[1], t[1e5]",
  };
  TStockState stock;
  TLua watched("Watched", "", TLua::MaskAll);
  watched.SetWatchdog(new TLua::TWatchdog(600));
  TLua sandboxed("Sandboxed", "", TLua::MaskAll);
  sandboxed.Sandbox(1'000'000'000, 256 << 20);
  for (TLua* lua : {&watched, &sandboxed}) ASSERT_EQ(Outcome(lua->State(), Helpers), "ok");
  for (const char* collation : {"C", "de_DE.UTF-8"}) {
    SCOPED_TRACE(collation);
    const TCollation set(collation);
    ASSERT_TRUE(set.Active()) << "no " << collation << " locale (scripts/install-deps.sh generates it)";
    for (const std::string& chunk : cases) {
      const std::string expected = Outcome(stock.L, chunk);
      // The call of table.sort itself and that of debug.sethook that ends the count.
      ASSERT_EQ(expected.rfind("ok 2 ", 0), 0u) << chunk << ": " << expected;
      for (TLua* lua : {&watched, &sandboxed}) {
        EXPECT_EQ(Outcome(lua->State(), chunk), expected) << lua->Name().toStdString() << ": " << chunk;
        lua->InstallHook();
      }
    }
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
      // one call whose work the arguments choose without memory
      "local a, b = ('x'):rep(2^20) .. 'a', ('x'):rep(2^20) .. 'b' local t = {} "
      "for i = 1, 1e5 do t[i] = i % 2 == 0 and a or b end table.sort(t)",
      "('x'):rep(1e3):gsub('', ('%0'):rep(1e7))",
      "('x '):rep(500):gsub('(%f[x])', ('%1'):rep(1e7))",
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
      // the counted string and table functions, each charged by the bytes it handles
      "local a, b = ('x'):rep(2^20) .. 'a', ('x'):rep(2^20) .. 'b' local t = {} "
      "for i = 1, 1e4 do t[i] = i % 2 == 0 and a or b end table.sort(t)",
      "local t = {} for i = 1, 1e5 do t[i] = -i end table.sort(t)",
      "('x'):rep(1e3):gsub('', ('%0'):rep(1e6))",
      "string.format('<%q>', ('x'):rep(2e6))",
      "local s = ('y'):rep(2e7) s:upper() s:lower() s:reverse()",
  };
  for (const std::string& chunk : chunks) {
    const std::string error = ResultWithin(10000ms, chunk, [&] { return RunError(lua, chunk); });
    EXPECT_NE(error.find("instruction limit reached"), std::string::npos) << chunk << ": " << error;
    EXPECT_TRUE(lua.InstructionLimitHit()) << chunk;
    EXPECT_EQ(RunError(lua, "x = 1 + 1"), "no error") << chunk;
  }
  // Under a collation whose compares cost more per byte than under "C", a sort of texts
  // counts its compares by the price of their characters under a collation: these take
  // Lua's own 0.5 to 6 s under the German one, where their bytes would count for a few
  // hundred thousand instructions. Texts whose first bytes differ only in the case or
  // the accent of a letter are equal at the collation's first level there, which then
  // reads them to their ends, again at the next levels.
  const TCollation german("de_DE.UTF-8");
  ASSERT_TRUE(german.Active()) << "no de_DE.UTF-8 locale (scripts/install-deps.sh generates it)";
  for (const char* chunk : {R"(local s = ('\225\132\128'):rep(700) local t = {} for i = 1, 1000 do t[i] = s end table.sort(t))",
                            "local s = ('l'):rep(2100) local t = {} for i = 1, 1000 do t[i] = s end table.sort(t)",
                            "local s = ('l'):rep(2100) local t = {} for i = 1, 1000 do "
                            "t[i] = (i % 2 == 0 and 'L' or 'l') .. s end table.sort(t)",
                            R"(local s = ('l'):rep(2100) local t = {} for i = 1, 1000 do )"
                            R"(t[i] = (i % 2 == 0 and '\195\164' or 'a') .. s end table.sort(t))"}) {
    const std::string error = ResultWithin(10000ms, chunk, [&] { return RunError(lua, chunk); });
    EXPECT_NE(error.find("instruction limit reached"), std::string::npos) << chunk << ": " << error;
    EXPECT_EQ(RunError(lua, "x = 1 + 1"), "no error") << chunk;
  }
}

// Sorts that Lua's own runs in a few milliseconds to a few hundred fit a generic block's
// instruction limit of 10 million, under "C" and under the German collation: a compare
// counts the bytes that the shorter of its texts holds, or under the collation the
// bytes it reads, so one long text among short ones does not make every compare dear.
// Texts of random letters (30,000 and 50,000 of 100, 100,000 of 40: Lua's own takes
// some 40, 70 and 180 ms under the German collation) differ within their first letters,
// where the collation's compare ends as the bytes' does.
TEST(LuaStandardLoops, EverydaySortsFitAGenericBlocksInstructionLimit) {
  const char* const chunks[] = {
      "local t = {} for i = 1, 1e5 do t[i] = (i * 7919) % 100003 end table.sort(t)",
      "local t = {} for i = 1, 1e4 do t[i] = string.format('%08d', (i * 7919) % 10007) end "
      "t[5000] = ('z'):rep(2^20) table.sort(t) assert(#t[1e4] == 2^20)",
      "local t = {} for i = 1, 1e4 do t[i] = ('x'):rep(92) .. string.format('%08d', (i * 7919) % 10007) end "
      "table.sort(t)",
      "local t = {} for i = 1, 1e5 do t[i] = string.format('\\195\\164%06d', (i * 7919) % 100003) end table.sort(t)",
  };
  const struct {
    int Count, Length;
  } randomTexts[] = {{30000, 100}, {50000, 100}, {100000, 40}};
  for (const char* collation : {"C", "de_DE.UTF-8"}) {
    SCOPED_TRACE(collation);
    const TCollation set(collation);
    ASSERT_TRUE(set.Active()) << "no " << collation << " locale (scripts/install-deps.sh generates it)";
    for (const char* chunk : chunks) {
      TLua lua("Sandboxed", "", TLua::MaskAll);
      lua.Sandbox(10'000'000, std::size_t(64) << 20);
      EXPECT_EQ(RunError(lua, chunk), "no error") << chunk;
    }
    for (const auto& row : randomTexts) {
      TLua lua("Sandboxed", "", TLua::MaskAll);
      lua.Sandbox(10'000'000, std::size_t(64) << 20);
      // The texts are made outside the limit: letters a to z and A to Z.
      lua_State* L = lua.State();
      std::mt19937 random(static_cast<unsigned>(row.Count + row.Length));
      std::string text(static_cast<size_t>(row.Length), ' ');
      lua_createtable(L, row.Count, 0);
      for (int i = 1; i <= row.Count; ++i) {
        for (char& c : text) {
          const auto letter = static_cast<char>(random() % 52);
          c = letter < 26 ? static_cast<char>('A' + letter) : static_cast<char>('a' + letter - 26);
        }
        lua_pushlstring(L, text.data(), text.size());
        lua_rawseti(L, -2, i);
      }
      lua_setglobal(L, "t");
      EXPECT_EQ(RunError(lua, "table.sort(t)"), "no error") << row.Count << " texts of " << row.Length << " random letters";
    }
  }
}

// A gsub whose work Lua's own would not end before the watchdog's end: a replacement by
// a table (a lookup per match, with or without a text for it), and a set of classes
// that the matcher tests item by item at every position (with a text or a function as
// replacement, matching nowhere). Lua's own time for the same call is measured first,
// and the watchdog is a sixth of it, at most 0.2 s; the call ends with the watchdog's
// error within the watchdog and half a second more of processor time.
TEST(LuaStandardLoops, AGsubThatWouldOutlastTheWatchdogIsEndedByIt) {
  const char* const setUp = "s = ('x'):rep(2e7) set = '[' .. ('%d'):rep(100) .. ']' s2 = ('x'):rep(2e6)";
  const struct {
    const char* Name;
    const char* Call;
  } calls[] = {
      {"gsub of 20 MB with {} as replacement", "s:gsub('.', {})"},
      {"gsub of 20 MB with a table that maps to texts", "s:gsub('.', {x = 'yy'})"},
      {"gsub of 2 MB by a set of 100 classes, a text as replacement", "s2:gsub(set, 'y')"},
      {"gsub of 2 MB by a set of 100 classes, a function as replacement", "s2:gsub(set, function() end)"},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.Name);
    double own = 0;
    {
      TStockState stock;
      ASSERT_EQ(Outcome(stock.L, setUp), "ok");
      const std::string seconds = Outcome(stock.L, std::string("local c = os.clock() ") + call.Call +
                                                       " return os.clock() - c");
      ASSERT_EQ(seconds.rfind("ok ", 0), 0u) << seconds;
      own = std::stod(seconds.substr(3));
    }
    const double watchdog = std::min(0.2, std::floor(own / 6 * 100) / 100);
    ASSERT_GE(watchdog, 0.01) << "Lua's own: " << own << " s";
    TLua lua("Gsub", "", TLua::MaskAll);
    ASSERT_EQ(RunError(lua, setUp), "no error");
    ExpectWatchdogEndsCall(lua, call.Name, call.Call, watchdog, own, 60000ms);
    lua.SetWatchdog(nullptr);
    EXPECT_EQ(RunError(lua, "x = 1 + 1"), "no error");
  }
}

// A gsub whose search to the end of the subject may outlast the watchdog tries one
// position at a time: a back reference may compare up to the whole subject at every
// position, so the worst case of these calls lies far beyond a watchdog of ten minutes,
// while each match is short. The results are Lua's own, with every kind of replacement,
// empty matches, frontiers, position captures and a limit on the matches.
// Runs setUp and then each chunk in a state of Lua's own and in a watched one: each chunk
// has the same outcome in both.
template <std::size_t N>
void ExpectLuasOwnOutcomes(const std::string& setUp, const std::string (&cases)[N]) {
  TStockState stock;
  TLua watched("Watched", "", TLua::MaskAll);
  watched.SetWatchdog(new TLua::TWatchdog(600));
  ASSERT_EQ(Outcome(stock.L, setUp), "ok");
  ASSERT_EQ(Outcome(watched.State(), setUp), "ok");
  for (const std::string& chunk : cases) {
    const std::string expected = Outcome(stock.L, chunk);
    EXPECT_EQ(Outcome(watched.State(), chunk), expected) << chunk;
  }
}

TEST(LuaStandardLoops, AGsubThatMaySearchPastTheWatchdogGivesWhatLuasOwnGives) {
  const char* const setUp = "aab = ('aab '):rep(1e5)";
  const std::string cases[] = {
      "return aab:gsub('(a)%1', 'x')",
      "return aab:gsub('(a)%1', '<%0%1>', 7)",
      "return aab:gsub('(a?)%1', '-')",
      "return aab:gsub('%f[%a](a)%1', {aa = 'A'})",
      "return aab:gsub('()(a)%2()', function(p, a, q) if p % 3 == 0 then return p .. a .. q end end)",
      "return aab:gsub('(b) (a)%2', {b = false})",
      "return aab:gsub('(a)%1', {a = {}})",
      "return aab:gsub('(b)%1', 'never')",
  };
  ExpectLuasOwnOutcomes(setUp, cases);
}

// A sort of numbers or short texts that Lua's own would not end before the watchdog's
// end counts its compares, and the watchdog ends it in time. Lua's
// own time for the same list is measured first, and the watchdog is a sixth of it, at
// most 0.2 s, so that the list is surely long enough on any machine.
TEST(LuaStandardLoops, ASortThatWouldOutlastTheWatchdogIsEndedByIt) {
  struct TList {
    const char* Name;
    int Count;
    bool Texts;
  };
  for (const TList& list : {TList{"numbers", 1 << 22, false}, TList{"texts of 8 bytes", 1 << 20, true}}) {
    SCOPED_TRACE(list.Name);
    ExpectWatchdogEndsSort(list.Name, 1.0 / 6, 0.2, [&](lua_State* L) {
      lua_createtable(L, list.Count, 0);
      for (int i = 1; i <= list.Count; ++i) {
        const lua_Integer value = (static_cast<lua_Integer>(i) * 7919) % 4194319;
        if (list.Texts) {
          char text[16];
          std::snprintf(text, sizeof text, "%08d", static_cast<int>(value));
          lua_pushstring(L, text);
        } else {
          lua_pushinteger(L, value);
        }
        lua_rawseti(L, -2, i);
      }
      lua_setglobal(L, "t");
    });
  }
}

// Under a collation whose compares cost more per byte than under "C" (the German one of
// glibc takes some 300 ns per byte of Hangul jamo, Thai or zero-width characters, 15
// times what it takes for Latin letters), a sort of texts that Lua's own would not end
// before the watchdog's end is ended by it, however few compares the sort needs. The
// watchdog is a quarter of Lua's own time, at most 2 s: long enough that a sort which
// took these texts at the speed of Latin letters would run past it. The collation's
// first level ignores spaces, and reads past them also beyond the end of the shorter
// text: a pivot of "a", 2 MB of spaces and "m", compared with each of 199 texts of "a"
// and another letter, costs the collation the long text's bytes every time.
TEST(LuaStandardLoops, ASortOfTextsUnderACostlyCollationIsEndedByTheWatchdog) {
  const TCollation german("de_DE.UTF-8");
  ASSERT_TRUE(german.Active()) << "no de_DE.UTF-8 locale (scripts/install-deps.sh generates it)";
  const std::pair<const char*, const char*> lists[] = {
      {"equal texts of 700 jamo", R"(local s = ('\225\132\128'):rep(700) t = {} for i = 1, 1000 do t[i] = s end)"},
      {"texts of 700 jamo and a number",
       R"(local s = ('\225\132\128'):rep(700) t = {} for i = 1, 1000 do t[i] = s .. (i * 7919) % 1009 end)"},
      {"20,000 texts of 70 bytes",
       R"(local s = ('\225\132\128'):rep(23) t = {} for i = 1, 2e4 do t[i] = s .. string.char(65 + (i * 7919) % 26) end)"},
      {"thai and zero-width characters",
       R"(local s = ('\224\184\129\226\128\139'):rep(350) t = {} for i = 1, 300 do t[i] = s .. i % 7 end)"},
      {"a run of spaces past the shorter text's end",
       "t = {} for i = 1, 200 do t[i] = 'a' .. string.char(98 + (i * 7) % 11) end "
       "t[1], t[100], t[200] = 'ab', 'a' .. (' '):rep(2^21) .. 'm', 'az'"},
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list.first);
    ExpectWatchdogEndsSort(list.first, 1.0 / 4, 2, [&](lua_State* L) { ASSERT_EQ(Outcome(L, list.second), "ok"); });
  }
}

// A run's scripts have os.setlocale: an item whose __lt switches the collation from
// C.UTF-8, under which these texts compare as bytes, to the German one makes every later
// compare of the same sort costly. The switch inside the sort does not let it run past
// the watchdog: whether it comes at the first compare or after many, by an item among
// texts or by items that are all tables. The watchdog is a quarter of Lua's own time for
// the same list and switch, at most 2 s.
TEST(LuaStandardLoops, ASortWhoseItemSwitchesTheCollationIsEndedByTheWatchdog) {
  const TCollation german("de_DE.UTF-8");
  ASSERT_TRUE(german.Active()) << "no de_DE.UTF-8 locale (scripts/install-deps.sh generates it)";
  // switch(a, b): the __lt of the item "first", below every text; the collation goes to
  // the German one at the compare numbered "at".
  const char* const switcher = R"(
    os.setlocale('C.UTF-8', 'collate')
    compares = 0
    local function text(x) return type(x) == 'table' and x.v or x end
    switcher = {__lt = function(a, b)
      compares = compares + 1
      if compares == at then os.setlocale('de_DE.UTF-8', 'collate') end
      if a == first then return b ~= first end
      if b == first then return false end
      return text(a) < text(b)
    end}
    first = setmetatable({}, switcher)
    jamo = ('\225\132\128'):rep(700)
  )";
  const std::pair<const char*, const char*> lists[] = {
      {"an item among 1,000 texts of 700 jamo, at its first compare",
       "at = 1 t = {first} for i = 2, 1000 do t[i] = jamo .. (i * 7919) % 1009 end"},
      {"an item among 1,000 texts of 700 jamo, at its tenth compare",
       "at = 10 t = {} for i = 1, 1000 do t[i] = jamo .. (i * 7919) % 1009 end t[500] = first"},
      {"1,000 items that compare their texts",
       "at = 1 t = {} for i = 1, 1000 do t[i] = setmetatable({v = jamo .. (i * 7919) % 1009}, switcher) end"},
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list.first);
    ExpectWatchdogEndsSort(list.first, 1.0 / 4, 2, [&](lua_State* L) {
      ASSERT_EQ(Outcome(L, switcher), "ok");
      ASSERT_EQ(Outcome(L, list.second), "ok");
    });
    EXPECT_STREQ(std::setlocale(LC_COLLATE, nullptr), "de_DE.UTF-8");  // the item switched it
  }
}

// The sort of a watched state compares as Lua's own does, in the same order, also for
// an order built against its pivot choice, which makes it compare some ten times
// n log2 n items; and the results of items that compare equal or not at all are Lua's.
TEST(LuaStandardLoops, ASortComparesWhatLuasOwnComparesInTheSameOrder) {
  // logged(n): a list of items of the values ranks[1] to ranks[n] whose __lt writes each
  // compare into "log"
  const std::string setUp = KillerRanks(450) + R"(
    function logged(values)
      log = {}
      local mt = {__lt = function(a, b) log[#log + 1] = a.v .. '<' .. b.v return a.v < b.v end}
      local t = {} for i, v in ipairs(values) do t[i] = setmetatable({v = v}, mt) end
      return t
    end
    function order(t) local o = {} for i = 1, #t do o[i] = tostring(t[i].v) end return table.concat(o, ' ') end
    function spread(n, m) local t = {} for i = 1, n do t[i] = (i * 7919) % m end return t end
  )";
  const std::string cases[] = {
      "local t = logged(ranks) table.sort(t) return #log, table.concat(log, ' '), order(t)",
      "local t = logged(spread(300, 301)) table.sort(t) return #log, table.concat(log, ' '), order(t)",
      "local t = logged(spread(2000, 7)) table.sort(t) return #log, table.concat(log, ' '), order(t)",
      "local t = logged(spread(5, 3)) table.sort(t) return #log, table.concat(log, ' '), order(t)",
      // integers and floats of equal value, and NaN, which compares with nothing
      "local t = {} for i = 1, 300 do t[i] = i % 3 == 0 and (i % 7) + 0.0 or i % 7 end table.sort(t) return dump(t)",
      "local t = {3, 0/0, 1, 2, 0/0, 5, 4} return pcall(table.sort, t), dump(t)",
      "local t = {} for i = 1, 200 do t[i] = i % 5 == 0 and 0/0 or i end return pcall(table.sort, t)",
      "local mt = {__lt = function() return true end} local t = {} "
      "for i = 1, 10 do t[i] = setmetatable({}, mt) end return pcall(table.sort, t)",
      // a list whose __index and __newindex are functions
      "local raw = spread(200, 211) local t = setmetatable({}, {__len = function() return #raw end, "
      "__index = function(_, i) return raw[i] end, __newindex = function(_, i, v) raw[i] = v end}) "
      "table.sort(t) return dump(raw, 10)",
  };
  TStockState stock;
  TLua watched("Watched", "", TLua::MaskAll);
  watched.SetWatchdog(new TLua::TWatchdog(600));
  ASSERT_EQ(Outcome(stock.L, setUp), "ok");
  ASSERT_EQ(Outcome(watched.State(), Helpers), "ok");
  ASSERT_EQ(Outcome(watched.State(), setUp), "ok");
  for (const std::string& chunk : cases) {
    const std::string expected = Outcome(stock.L, chunk);
    EXPECT_EQ(Outcome(watched.State(), chunk), expected) << chunk;
  }
  // The order against the pivot choice: Lua's own compares 37,712 times, 9.3 times its
  // length times the rounded-up log2 of it (4,050).
  const std::string compares = Outcome(stock.L, "local t = logged(ranks) table.sort(t) return #log");
  std::cout << "[ NOTE ] 450 items in the order against Lua's pivots: Lua's own sort compares "
            << compares.substr(3) << " times\n";
  EXPECT_GE(std::stoi(compares.substr(3)), 9 * 450 * 9);
}

// A sort of texts in a watched state gives Lua's own order and errors under the order of
// the bytes and under the German collation: texts with zeros inside (compared part by
// part between them), letters that differ in case or accent only, spaces and
// punctuation, texts that begin with others, equal texts; lists drawn at random (also
// of texts with a long common beginning); texts in a table with a metatable; texts among
// numbers.
TEST(LuaStandardLoops, ASortOfTextsGivesLuasOwnOrderUnderEveryCollation) {
  const char setUp[] = R"(
    function quoted(t) local o = {} for i = 1, rawlen(t) do o[i] = string.format('%q', rawget(t, i)) end return table.concat(o, ',') end
    local seed = 1
    function draw(n) seed = (seed * 1103515245 + 12345) % 2147483648 return seed % n + 1 end
    function texts(n, longest, letters, beginning)
      local t = {}
      for i = 1, n do
        local s = {}
        for k = 1, draw(longest + 1) - 1 do s[k] = letters[draw(#letters)] end
        t[i] = (beginning and draw(2) == 1 and beginning or '') .. table.concat(s)
      end
      return t
    end
    mixed = {'a', 'A', 'b', 'B', '\0', ' ', '-', '1', '\195\164', '\195\132', '\195\169', 'ss', '\195\159'}
    letters = {} for c = 65, 90 do letters[#letters + 1] = string.char(c, c + 32) end
  )";
  const std::string cases[] = {
      "local t = {'b\\0a', 'b\\0', 'b', 'B\\0b', 'a\\0\\0', 'a\\0', '\\0', '\\0a', '', 'a b', 'a-b', 'ab', 'AB', 'Ab', "
      "'\\195\\164b', '\\195\\132b', 'ae', 'z', 'Z\\0a', 'Z\\0', 'ab', 'a\\0b\\0c', 'a\\0b\\0', 'a\\0b'} "
      "table.sort(t) return quoted(t)",
      "local t = texts(3000, 12, mixed) table.sort(t) return quoted(t)",
      "local t = texts(2000, 60, letters) table.sort(t) return quoted(t)",
      "local t = texts(2000, 30, letters, ('Ab'):rep(20)) table.sort(t) return quoted(t)",
      "local t = setmetatable(texts(500, 20, mixed), {}) table.sort(t) return quoted(t)",
      "return pcall(table.sort, {'a', 'b', 'c', 1, 'd'})",
      "return pcall(table.sort, {3, 1, 'x', 2})",
  };
  for (const char* collation : {"C.UTF-8", "de_DE.UTF-8"}) {
    SCOPED_TRACE(collation);
    const TCollation active(collation);
    ASSERT_TRUE(active.Active()) << "no " << collation << " locale (scripts/install-deps.sh generates it)";
    ExpectLuasOwnOutcomes(setUp, cases);
  }
}

// The sandbox's instruction limit charges a sort the same every time, whatever the
// machine measures: the least limit under which a sort of texts runs under the German
// collation is found, and the same sort under other names of that collation (which the
// program may have measured at another time) and again under the first one runs with
// that limit and stops with one less. Texts of ASCII, of two-byte characters and of
// Hangul jamo. Then the issue's sort of 400,000 texts with a generic block's limit has
// one outcome under every name of the collation.
TEST(LuaStandardLoops, TheInstructionLimitChargesTheSameSortTheSameEveryTime) {
  const char* const names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE.UTF8", "de_DE.UTF-8"};
  const struct {
    const char* Name;
    const char* Format;
    int Count;
  } lists[] = {
      {"2,000 texts of 8 digits", "%08d", 2000},
      {"2,000 texts of a two-byte character and 6 digits", "\xC3\xA4%06d", 2000},
      {"1,000 texts of 4 jamo and 4 digits", "\xE1\x84\x80\xE1\x84\x81\xE1\x84\x82\xE1\x84\x83%04d", 1000},
  };
  const auto fill = [](lua_State* L, const char* format, int count) {
    lua_createtable(L, count, 0);
    for (int i = 1; i <= count; ++i) {
      char text[64];
      std::snprintf(text, sizeof text, format, static_cast<int>(static_cast<long long>(i) * 7919 % (count + 3)));
      lua_pushstring(L, text);
      lua_rawseti(L, -2, i);
    }
    lua_setglobal(L, "t");
  };
  // Whether the sort runs in a sandbox of the limit (else the limit's error).
  const auto runs = [&](const char* collation, const char* format, int count, uint64_t limit) {
    const TCollation set(collation);
    EXPECT_TRUE(set.Active()) << collation;
    TLua lua("Sort", "", TLua::MaskAll);
    lua.Sandbox(limit, std::size_t(256) << 20);
    fill(lua.State(), format, count);
    const std::string error = RunError(lua, "table.sort(t)");
    EXPECT_TRUE(error == "no error" || error.find("instruction limit reached") != std::string::npos) << error;
    return error == "no error";
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list.Name);
    uint64_t fails = 1, passes = uint64_t(1) << 40;
    ASSERT_TRUE(runs(names[0], list.Format, list.Count, passes));
    while (passes - fails > 1) {
      const uint64_t middle = fails + (passes - fails) / 2;
      (runs(names[0], list.Format, list.Count, middle) ? passes : fails) = middle;
    }
    std::cout << "[ NOTE ] " << list.Name << ": the least limit " << passes << "\n";
    for (const char* name : names) {
      EXPECT_TRUE(runs(name, list.Format, list.Count, passes)) << name;
      EXPECT_FALSE(runs(name, list.Format, list.Count, passes - 1)) << name;
    }
  }
  // 400,000 texts of 8 digits, a generic block's limit of 10 million instructions.
  std::string outcome;
  for (const char* name : names) {
    const std::string now = runs(name, "%08d", 400000, 10'000'000) ? "runs" : "stops";
    if (outcome.empty()) outcome = now;
    EXPECT_EQ(now, outcome) << name;
  }
}
