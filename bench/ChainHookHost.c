/* The reference host of bench/run_chain.py: runs a Lua file in a plain state of the
 * system's liblua5.3 with every standard library and a C hook on call, return and
 * line events that does nothing. What the run loop costs beyond this is the program's
 * own. Built by the script: cc ChainHookHost.c $(pkg-config --cflags --libs lua5.3)
 * Usage: ChainHookHost script.lua */
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <stdio.h>

static void EmptyHook(lua_State* L, lua_Debug* ar) {
  (void)L;
  (void)ar;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s script.lua\n", argv[0]);
    return 2;
  }
  lua_State* L = luaL_newstate();
  if (!L) return 1;
  luaL_openlibs(L);
  lua_sethook(L, EmptyHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE, 0);
  int status = luaL_dofile(L, argv[1]);
  if (status != LUA_OK) fprintf(stderr, "%s\n", lua_tostring(L, -1));
  lua_close(L);
  return status == LUA_OK ? 0 : 1;
}
