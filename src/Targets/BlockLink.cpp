/*
 * Decodes only the first MessagePack value of a datagram, in a Lua state made and closed for that
 * one call, and returns its text.
 */
#include "Targets/BlockLink.h"

#include "Lua/Lua.h"
#include "Lua/MessagePack.h"

#include <lua.hpp>

std::string BlockLinkUUIDText(const QByteArray& datagram) {
  lua_State* L = LuaNewBareState();
  if (!L) return {};
  std::string text;
  std::string error;
  const int count = MessagePackTryDecode(L, datagram.constData(), size_t(datagram.size()), 1, error);
  if (count == 1 && (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER)) {
    size_t length = 0;
    const char* chars = lua_tolstring(L, -1, &length);
    // The copy must come before lua_close, which frees the characters.
    if (chars) text.assign(chars, length);
  }
  lua_close(L);
  return text;
}
