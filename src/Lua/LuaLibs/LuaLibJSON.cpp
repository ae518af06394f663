#include "Lua/LuaLibs/LuaLibJSON.h"

// The openers of Debian's lua-cjson (liblua5.3-cjson).
extern "C" {
int luaopen_cjson(lua_State* L);
int luaopen_cjson_safe(lua_State* L);
}

void TLuaLibJSON::Open(lua_State* L) {
  LuaLibPreload(L, "json", &luaopen_cjson);
  LuaLibPreload(L, "json.safe", &luaopen_cjson_safe);
}
