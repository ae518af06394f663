#include "Lua/LuaLib.h"

#include <lua.hpp>

#include <cstdarg>

bool LuaLibStopOnError(lua_State* L) {
  const int type = lua_getfield(L, LUA_REGISTRYINDEX, LuaLibStopOnErrorKey);
  const bool stop = type == LUA_TNIL || lua_toboolean(L, -1);
  lua_pop(L, 1);
  return stop;
}

// Plain C frame: nothing here has a destructor, so the longjmp of lua_error is safe.
int LuaLibReturnError(lua_State* L, const char* format, ...) {
  const bool stop = LuaLibStopOnError(L);
  lua_pushnil(L);
  va_list args;
  va_start(args, format);
  lua_pushvfstring(L, format, args);
  va_end(args);
  if (stop) {
    // lua_error rather than luaL_error: the script sees exactly this text, without
    // a position in front.
    lua_pushfstring(L, "[sys.stopOnError == true]\n%s", lua_tostring(L, -1));
    lua_error(L);
  }
  return 2;
}
