/*
 * Converts Lua strings to and from Base64 for scripts. Both functions let the codec write directly
 * into a Lua buffer, so no C++ string is alive if Lua raises an error.
 */
#include "Lua/LuaLibs/LuaLibBASE64.h"

#include "Core/Base64.h"

namespace {

int Encode(lua_State* L) {
  // The strict type check refuses numbers, which lua_tolstring would otherwise convert in place.
  LuaLibCheckArgs(L, 1, "S.S");
  luaL_checktype(L, 1, LUA_TSTRING);
  std::size_t size = 0;
  const char* data = lua_tolstring(L, 1, &size);
  luaL_Buffer b;
  char* out = luaL_buffinitsize(L, &b, Base64EncodedLength(size));
  luaL_pushresultsize(&b, Base64EncodeTo(data, size, out));
  return 1;
}

int Decode(lua_State* L) {
  LuaLibCheckArgs(L, 1, "S|E.S");
  luaL_checktype(L, 1, LUA_TSTRING);
  std::size_t size = 0;
  const char* text = lua_tolstring(L, 1, &size);
  luaL_Buffer b;
  // The exact length is known only after decoding, so the buffer gets the upper bound and just the
  // length bytes actually written are pushed.
  char* out = luaL_buffinitsize(L, &b, Base64DecodedLengthMax(size));
  std::size_t length = 0;
  unsigned char illegal = 0;
  const TBase64Status status = Base64DecodeTo(text, size, out, length, illegal);
  if (status == TBase64Status::Ok) {
    luaL_pushresultsize(&b, length);
    return 1;
  }
  if (status == TBase64Status::WrongLength) return LuaLibReturnError(L, "Wrong length, must be multiple of four");
  // lua_pushfstring's %c takes the byte as it is, a zero byte included.
  return LuaLibReturnError(L, "Illegal char '%c' (%d)", static_cast<int>(illegal), static_cast<int>(illegal));
}

TLuaLibraryEntry Entries[] = {
    LuaLibHeader("base64"),
    LuaLibFunction<Encode>("encode", "S.S"),
    LuaLibFunction<Decode>("decode", "S|E.S"),
    LuaLibEnd(),
};

}  // namespace

void TLuaLibBASE64::Open(lua_State* L) { LuaLibPreloadModule<Entries>(L); }
