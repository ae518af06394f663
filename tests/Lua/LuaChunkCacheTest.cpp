// Scripts that many states load are compiled once: what a state sees of a script is the
// same whether it was compiled from its text or read from the compiled form.
#include "Lua/Lua.h"

#include "Lua/LuaError.h"
#include "ScriptSeen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the script in a state of its own and notes what it shows.
TScriptSeen RunOnce(const std::string& script, unsigned mask = TLua::MaskAll) {
  TLua lua("Cache", script, mask, TLua::TOpening::OnFirstUse);
  return RunDescribeAndFail(lua);
}

TEST(LuaChunkCache, EveryLoadOfAScriptSeesTheSameFunctionsLinesAndMessages) {
  // Upvalues, constants of every kind, nested functions and debug information.
  const std::string script =
      "local k = 2.5\r\n"
      "local n = 1 << 40\r\n"
      "generic = { name = 'gain', values = { 1, 2.0, 'three' } }\r\n"
      "function describe()\r\n"
      "  local info = debug.getinfo(1, 'S')\r\n"
      "  return string.format('%s %g %d %s %s %d', generic.name, k, n, generic.values[3], info.short_src,\r\n"
      "                       info.linedefined)\r\n"
      "end\r\n"
      "function fail()\r\n"
      "  local t = nil\r\n"
      "  return t.field\r\n"
      "end\r\n";
  const TScriptSeen first = RunOnce(script);
  ASSERT_FALSE(first.Result.empty());
  EXPECT_NE(first.Message.find("attempt to index a nil value (local 't')"), std::string::npos) << first.Message;
  EXPECT_EQ(first.Line, 11);
  for (int load = 2; load <= 4; ++load) {  // the second load writes the compiled form, later ones read it
    SCOPED_TRACE(load);
    const TScriptSeen again = RunOnce(script);
    EXPECT_EQ(again.Result, first.Result);
    EXPECT_EQ(again.Message, first.Message);
    EXPECT_EQ(again.Line, first.Line);
    ASSERT_EQ(again.Trace.size(), first.Trace.size());
    for (size_t i = 0; i < first.Trace.size(); ++i) {
      EXPECT_EQ(again.Trace[i].Line, first.Trace[i].Line);
      EXPECT_EQ(again.Trace[i].Source, first.Trace[i].Source);
    }
  }
}

TEST(LuaChunkCache, TextsThatDoNotCompileFailTheSameWayEachTime) {
  const std::string script = "x = = 1";
  std::string first;
  for (int load = 1; load <= 3; ++load) {
    TLua lua("Bad", script, TLua::MaskAll);
    try {
      lua.Run(0);
      FAIL() << "a syntax error ran";
    } catch (const TLuaError& e) {
      EXPECT_EQ(e.Status(), LUA_ERRSYNTAX);
      if (first.empty()) first = e.RawMessage();
      EXPECT_EQ(e.RawMessage(), first);
    }
  }
  EXPECT_NE(first.find("unexpected symbol"), std::string::npos) << first;
}

TEST(LuaChunkCache, StatesWithAMemoryLimitStillStopAtItOnACachedScript) {
  const std::string script = "local t = {}\nfor i = 1, 1e7 do t[i] = tostring(i) end";
  for (int load = 1; load <= 3; ++load) {
    SCOPED_TRACE(load);
    TLua lua("Limited", script, TLua::MaskRestricted, TLua::TOpening::OnFirstUse);
    lua.Sandbox(100000000, 1 << 20);
    EXPECT_THROW(lua.Run(0), TLuaError);
  }
}

TEST(LuaChunkCache, ChunksOfStringsRunAgainAlsoShareTheCompiledForm) {
  TLua lua("Chunks", "", TLua::MaskAll);
  for (int i = 1; i <= 4; ++i) {
    lua.DoString("count = (count or 0) + 1");
    EXPECT_EQ(LuaDoString(lua.State(), "return count", 1), 1);
    EXPECT_EQ(lua_tointeger(lua.State(), -1), i);
    lua_settop(lua.State(), 0);
  }
}

}  // namespace
