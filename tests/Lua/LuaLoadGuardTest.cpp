// load in a restricted state: the text reaches Lua's compiler in pieces between which
// the state's limits are checked, a compile ends after its bound of processor time, a
// text whose goto statements could keep the compiler busy between two pieces is refused
// at once, and everything else loads as Lua's own load loads it.

#include "Core/Error.h"
#include "Core/LuaSandbox.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLoadGuard.h"
#include "Lua/ResultWithin.h"
#include "common/EverydayLuaChunk.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <chrono>
#include <string>

using namespace std::chrono_literals;

namespace {

// The result of the chunk as text, or the message of its failure.
std::string Outcome(TLua& lua, const std::string& chunk) {
  lua_State* L = lua.State();
  try {
    lua.RunScript(chunk, 1);
  } catch (const TLuaError& e) {
    return "error: " + e.RawMessage();
  } catch (const TError& e) {
    return "error: " + e.Message();
  }
  std::size_t length = 0;
  const char* text = luaL_tolstring(L, -1, &length);
  std::string result(text, length);
  lua_settop(L, 0);
  return result;
}

// The result of the chunk in a plain state of Lua's own, named as a TLua names its
// scripts (by their first 80 bytes), as Outcome gives it.
std::string OwnOutcome(lua_State* L, const std::string& chunk) {
  const std::string name = chunk.size() > 80 ? chunk.substr(0, 80) : chunk;
  std::string result;
  if (luaL_loadbuffer(L, chunk.data(), chunk.size(), name.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK)
    result = "error: ";
  std::size_t length = 0;
  const char* text = luaL_tolstring(L, -1, &length);
  result.append(text, length);
  lua_settop(L, 0);
  return result;
}

// A state restricted without the sandbox's limits, as the diagram's is.
struct TRestricted {
  TRestricted() : Lua("Restricted", "", TLua::MaskRestricted) { Lua.Restrict(); }
  TLua Lua;
};

// What a call of load gives, as text: the results of the function it made (called with
// 1, 2), or nil and the message.
const char* const Show = R"(
  local function show(f, e)
    if not f then return 'nil: ' .. tostring(e) end
    local ok, a, b = pcall(f, 1, 2)
    return tostring(ok) .. ' ' .. tostring(a) .. ' ' .. tostring(b)
  end
  local function pieces(list)
    local i = 0
    return function() i = i + 1 return list[i] end
  end
)";

// An everyday chunk of some size: functions with locals, loops, tables, string
// calls, a goto continue, method calls.
std::string EverydayChunk(int functions) {
  return EverydayLuaFunctions(functions) + "return M.f" + std::to_string(functions - 1) +
         "({1, 2, 30, 4}, 10).total\n";
}

}  // namespace

TEST(LuaLoadGuard, ARestrictedStateLoadsAsLuasOwnLoadDoes) {
  // Each row runs in a restricted state (the text compiled in pieces, a reader function
  // called as the compiler asks) and in a plain state of Lua's own (luaL_newstate and
  // its libraries): the same results and the same messages, for strings and reader
  // functions, names, environments and wrong arguments, and the same number of calls
  // of a reader function that does not end. A restricted state loads text only: a row
  // that asks for a binary chunk runs in Lua's own state with mode "t".
  struct TRow {
    std::string Row;
    std::string AsText;  // the row for Lua's own state, where it differs
  };
  const std::string everyday = EverydayChunk(400);
  // A reader that would give its piece 20,000 times: Lua's own load calls it only as
  // long as its compile goes on.
  auto endless = [](const std::string& piece) {
    return "local n = 0 return show(load(function() n = n + 1 if n > 20000 then return nil end return '" + piece +
           "' end)) .. ' after ' .. n .. ' calls'";
  };
  const TRow rows[] = {
      {"return show(load('return 1 + 1'))", ""},
      {"return show(load('return ...'))", ""},
      {"return show(load('return x', 'named', 't', {x = 5}))", ""},
      {"return show(load('return x', 'named', 't', nil))", ""},
      {"return show(load('return 1', nil, 'b'))", "return show(load('return 1', nil, 't'))"},
      {"return show(load('\\27Lua'))", "return show(load('\\27Lua', nil, 't'))"},
      {"return show(load('x = = 1'))", ""},
      {"return show(load('x = = 1', '=given'))", ""},
      {"return show(load('return'))", ""},
      {"return show(load(''))", ""},
      {"return show(load(42))", ""},
      {"return show(load(pieces({'return ', '1 ', '+ 2'})))", ""},
      {"return show(load(pieces({'return ', 42})))", ""},
      {"return show(load(pieces({'return 1', '', 'x = = 1'})))", ""},
      {"return show(load(pieces({'return 1', {}})))", ""},
      {"return select(2, pcall(load, pieces({{}})))", ""},
      {"return show(load(function() error('reader failed') end))", ""},
      {"return show(load(pieces({'x = = 1'})))", ""},
      {"return show(load(pieces({'return y'}), 'from pieces', 't', {y = 7}))", ""},
      {"return select(2, pcall(load))", ""},
      {"return select(2, pcall(load, 'x', {}))", ""},
      {"return select(2, pcall(load, 'return 1', nil, {}))", ""},
      {"return select(2, pcall(load, nil))", ""},
      {"return show(load('goto x ::y::'))", ""},
      {"return show(load('while true do break end return 3'))", ""},
      {"local t = {} for i = 1, 3000 do t[i] = 'goto l' .. i .. ' ::l' .. i .. '::' end "
       "return show(load(table.concat(t, ' ') .. ' return 4'))",
       ""},
      {"local t = {} for i = 1, 5000 do t[i] = 'x' .. i .. ' = ' .. i end "
       "return show(load(table.concat(t, '\\n') .. ' return x4999'))",
       ""},
      // A syntax error before many labels, and gotos that wait for labels never written.
      {"local t = {} for i = 1, 20000 do t[i] = '::l' .. i .. '::' end return show(load(')' .. table.concat(t)))",
       ""},
      {"local t = {} for i = 1, 5000 do t[i] = 'goto l' .. i end return show(load(table.concat(t, ' ')))", ""},
      {"local s = [==[" + everyday + "]==] return show(load(s)), #s", ""},
      {"local s = [==[" + everyday + "]==] local i = 0 "
       "return show(load(function() i = i + 1 return s:sub(i * 100 - 99, i * 100) end)), #s",
       ""},
      // Readers that do not end: a syntax error after a few calls, too many levels
      // after some hundred, and gotos that wait for their labels (the goto work
      // followed as the reader's pieces come) until the reader gives up.
      {endless(" x"), ""},
      {endless("("), ""},
      {"local n = 0 return show(load(function() n = n + 1 if n > 20000 then return nil end "
       "return 'goto l' .. n .. ' ' end)) .. ' after ' .. n .. ' calls'",
       ""},
  };
  TRestricted restricted;
  lua_State* own = luaL_newstate();
  luaL_openlibs(own);
  for (const TRow& row : rows) {
    const std::string& asText = row.AsText.empty() ? row.Row : row.AsText;
    EXPECT_EQ(Outcome(restricted.Lua, Show + row.Row), OwnOutcome(own, Show + asText)) << row.Row.substr(0, 120);
  }
  EXPECT_EQ(OwnOutcome(own, Show + endless(" x")), "nil: (load):1: syntax error near 'x' after 3 calls");
  EXPECT_EQ(OwnOutcome(own, Show + rows[std::size(rows) - 4].Row), "true 2793 nil");
  lua_close(own);
}

TEST(LuaLoadGuard, GotoStatementsThatCouldKeepTheCompilerBusyAreRefusedAtOnce) {
  // One label may close thousands of gotos that wait for it, moving the rest of the
  // list each time, and one end may look up each waiting goto among the labels around
  // it: work that no piece boundary splits. Where it could pass the limit between two
  // pieces the text is refused before it is compiled; the forms of everyday code (a
  // continue label, breaks in many loops, a chain of states) are not, at any size.
  struct TCase {
    const char* Name;
    std::string Text;
    bool Refused;
  };
  auto repeat = [](const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  auto numbered = [](const std::string& before, const std::string& between, const std::string& after, int n) {
    std::string out;
    for (int i = 1; i <= n; ++i) out += before + std::to_string(i) + between + std::to_string(i) + after;
    return out;
  };
  auto chain = [](int n) {
    std::string out;
    for (int i = 1; i <= n; ++i) out += "::s" + std::to_string(i) + ":: goto s" + std::to_string(i + 1) + " ";
    return out;
  };
  const TCase cases[] = {
      {"30,000 gotos waiting for one label", repeat("goto x ", 30000) + "::x::", true},
      {"30,000 gotos leaving a block beside 150 labels",
       "do " + numbered("::a", ":: x", " = 1 ", 150) + "do " + repeat("goto x ", 30000) + "end ::x:: end", true},
      {"20,000 breaks of one loop", "while x do " + repeat("if y then break end ", 20000) + "end", true},
      {"3,000 gotos waiting for one label", repeat("goto x ", 3000) + "::x::", false},
      {"5,000 breaks of one loop", "while x do " + repeat("if y then break end ", 5000) + "end", false},
      {"20,000 loops with a break", repeat("while x do if y then break end end ", 20000), false},
      {"5,000 loops with a continue label",
       repeat("for i = 1, 2 do if i then goto continue end x = i ::continue:: end ", 5000), false},
      // Lua's own compile looks up each label of a chain among all before it: 10,000
      // take it well under a tenth of the half second of the bound.
      {"a chain of 10,000 states", "do " + chain(10000) + "::s10001:: end", false},
      {"2,000 blocks each left by a goto", numbered("do goto l", " end ::l", ":: ", 2000), false},
      {"gotos inside strings and comments", repeat("s = 'goto x ::x::' -- goto x\n", 20000), false},
  };
  TRestricted restricted;
  lua_State* L = restricted.Lua.State();
  for (const TCase& c : cases) {
    const std::string refusal = LuaGotoRefusal(c.Text.data(), c.Text.size());
    EXPECT_EQ(!refusal.empty(), c.Refused) << c.Name << ": " << refusal;
    if (c.Refused) {
      EXPECT_EQ(refusal.rfind("chunk refused: its goto, break and label statements", 0), 0u) << c.Name;
    } else {
      // Compiled by the restricted state's load.
      lua_pushlstring(L, c.Text.data(), c.Text.size());
      lua_setglobal(L, "text");
      EXPECT_EQ(Outcome(restricted.Lua, "local f, e = load(text) return type(f)"), "function") << c.Name;
    }
  }
  // In a restricted state, at once: load gives nil and the words.
  double seconds = 0;
  const std::string answer = ResultWithin(60000ms, "a refused load", [&] {
    const double start = ThreadSeconds();
    std::string result = Outcome(restricted.Lua, "local f, e = load(('goto x '):rep(30000) .. '::x::') return e");
    seconds = ThreadSeconds() - start;
    return result;
  });
  EXPECT_EQ(answer.rfind("chunk refused: its goto, break and label statements", 0), 0u) << answer;
  EXPECT_LT(seconds, 0.3) << answer;
}

TEST(LuaLoadGuard, TheGotoModelTakesItsMemoryFromTheState) {
  // The model of the goto work keeps the gotos that wait for their labels, as the
  // compiler does, and takes that memory from the state, so that a state's cap counts
  // it. 30,000 gotos (Lua takes at most 32,767 at once) that wait for labels never
  // written: Lua's own compile fits in a state that holds at most what that compile
  // needs and a quarter more (and gives its message); the load in pieces, whose model
  // needs about half as much again, ends there with the memory error, and loads as
  // Lua's own where there is room, giving back all it took.
  std::string text;
  for (int i = 1; i <= 30000; ++i) text += "goto l" + std::to_string(i) + " ";
  TLuaSandbox state;
  lua_State* L = state.L();
  ASSERT_TRUE(L);
  lua_pushlstring(L, text.data(), text.size());
  const char* kept = lua_tostring(L, 1);
  auto outcome = [&](int status) {
    std::string message = status == LUA_OK ? "function" : lua_tostring(L, -1);
    lua_settop(L, 1);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return message;
  };
  auto own = [&] { return outcome(luaL_loadbufferx(L, kept, text.size(), "=text", "t")); };
  auto bounded = [&] { return outcome(LuaLoadBounded(L, nullptr, kept, text.size(), "=text")); };
  const std::string message = "text:1: no visible label 'l1' for <goto> at line 1";
  ASSERT_EQ(own(), message);
  EXPECT_EQ(bounded(), message);
  // The least room in which Lua's own compile gives its message, found by halving.
  const std::size_t held = state.MemoryUsed();
  std::size_t fits = std::size_t(64) << 20, fails = 0;
  while (fits - fails > 4096) {
    const std::size_t room = fails + (fits - fails) / 2;
    state.SetMemoryLimit(held + room);
    (own() == message ? fits : fails) = room;
  }
  state.SetMemoryLimit(held + fits + fits / 4);
  EXPECT_EQ(own(), message);
  EXPECT_EQ(bounded(), "not enough memory");
  // What the model held is given back.
  state.LiftMemoryLimit();
  EXPECT_EQ(bounded(), message);
  EXPECT_EQ(state.MemoryUsed(), held);
}

TEST(LuaLoadGuard, ACompileThatRunsLongEndsAfterItsBoundOfProcessorTime) {
  // Texts that keep Lua's compiler busy for seconds with no goto in them: a chain of
  // `and` walks its jump list at every step, and each name is looked up through every
  // enclosing function's locals. Without a watchdog the compile ends once it has taken
  // its bound of the thread's processor time, with the bound's words; the state goes
  // on. On Lua's own load these take 14 and 10 seconds here.
  const char* const texts[] = {
      "return 'local a local x = a' .. (' and a'):rep(100000)",
      "local n = {} for i = 1, 199 do n[i] = 'a' .. i end "
      "local layer = 'local function f() local ' .. table.concat(n, ',') .. ' ' "
      "return layer:rep(190) .. ('x=y '):rep(250000) .. ('end '):rep(190)",
  };
  TRestricted restricted;
  for (const char* text : texts) {
    for (const bool reader : {false, true}) {
      const std::string chunk = std::string("local s = (function() ") + text + " end)() " +
                                (reader ? "local i = 0 local f, e = load(function() i = i + 1 "
                                          "return s:sub(i * 4096 - 4095, i * 4096) end) return e"
                                        : "local f, e = load(s) return e");
      double seconds = 0;
      const std::string answer = ResultWithin(60000ms, text, [&] {
        const double start = ThreadSeconds();
        std::string result = Outcome(restricted.Lua, chunk);
        seconds = ThreadSeconds() - start;
        return result;
      });
      ASSERT_LE(seconds, LuaLoadSeconds + 0.5) << text << ": " << answer;
      EXPECT_EQ(answer, "chunk refused: compiling it took longer than 0.5 seconds of processor time") << text;
      EXPECT_EQ(Outcome(restricted.Lua, "return load('return 1 + 1')()"), "2");
    }
  }
}

TEST(LuaLoadGuard, TheTextCountsAgainstTheSandboxsInstructionLimit) {
  // Each piece counts as the string functions count bytes: 768 KB are some 15,000
  // instructions, which do not fit beside the 12,000 of the string.rep that made them
  // under a limit of 20,000, and a short text fits.
  TLua lua("Sandboxed", "", TLua::MaskRestricted);
  lua.Sandbox(20000, std::size_t(64) << 20);
  EXPECT_EQ(Outcome(lua, "return load('return 1 + 1')()"), "2");
  const std::string answer = Outcome(lua, "local f, e = load(('x = 1 '):rep(1 << 17)) return e");
  EXPECT_NE(answer.find("instruction limit reached"), std::string::npos) << answer;
  EXPECT_TRUE(lua.InstructionLimitHit());
  EXPECT_EQ(Outcome(lua, "return load('return 1 + 1')()"), "2");
}
