#pragma once
// What a script shows of the state it runs in: the text its describe() returns, the
// failure of its fail() with message and line, and the trace after it. Tests that make
// one script's state in different ways compare these.
#include "Lua/Lua.h"
#include "Lua/LuaError.h"

#include <string>
#include <vector>

struct TScriptSeen {
  std::string Result;
  std::string Message;
  int Line = 0;
  std::vector<TLua::TTraceRecorder::TLine> Trace;
};

// Runs the state's script, calls describe() and fail(), and notes what came back.
inline TScriptSeen RunDescribeAndFail(TLua& lua) {
  TScriptSeen seen;
  lua.Run(0);
  lua_State* L = lua.State();
  lua_getglobal(L, "describe");
  if (lua_pcall(L, 0, 1, 0) == LUA_OK) seen.Result = lua_tostring(L, -1);  // only a result to read
  lua_settop(L, 0);
  try {
    lua.Call("fail");
  } catch (const TLuaError& e) {
    seen.Message = e.RawMessage();
    seen.Line = e.Line();
  }
  seen.Trace = lua.Trace().NewestFirst();
  return seen;
}
