/*
 * Preloads the two LuaSocket cores, with a guard in front of the network one.
 */
#include "Lua/LuaLibs/LuaLibSocket.h"

// The openers of Debian's LuaSocket (liblua5.3-socket, liblua5.3-mime).
extern "C" {
int luaopen_socket_core(lua_State* L);
int luaopen_mime_core(lua_State* L);
}

namespace {

// The sandbox is tested when require runs the opener, not when it is registered. The MIME core
// needs no such guard.
int OpenSocketCore(lua_State* L) {
  if (TLua::Sandboxed(L)) {
    lua_pushliteral(L, "socket is not available outside a run");
    return lua_error(L);
  }
  return luaopen_socket_core(L);
}

}  // namespace

void TLuaLibSocket::Open(lua_State* L) {
  LuaLibPreload(L, "socket.core", &OpenSocketCore);
  LuaLibPreload(L, "mime.core", &luaopen_mime_core);
}
