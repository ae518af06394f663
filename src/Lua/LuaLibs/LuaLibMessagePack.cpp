#include "Lua/LuaLibs/LuaLibMessagePack.h"

#include "Lua/MessagePack.h"

#include <string>

namespace {

// The bytes of the last pack on this thread. Kept outside the C function's frame, so
// that a Lua error while the result is pushed (no memory) skips no destructor; the
// encoder calls no Lua code, so no second pack can run while one is filling it.
std::string& Scratch() {
  thread_local std::string bytes;
  return bytes;
}

int Pack(lua_State* L) {
  const int count = LuaLibCheckArgRange(L, 1, 65535, "S.?");
  std::string& bytes = Scratch();
  bytes.clear();
  MessagePackEncode(L, count, 1, bytes);  // may throw TError: the trampoline passes it on
  lua_pushlstring(L, bytes.data(), bytes.size());
  // A large message does not keep its memory for the life of the thread.
  if (bytes.capacity() > (1u << 20)) std::string().swap(bytes);
  return 1;
}

int Unpack(lua_State* L) {
  LuaLibCheckArgs(L, 1, "?.S");
  if (lua_type(L, 1) != LUA_TSTRING) {
    // Returned whatever stopOnError says.
    lua_pushnil(L);
    lua_pushstring(L, "Argument must be a string");
    return 2;
  }
  std::size_t size = 0;
  const char* data = lua_tolstring(L, 1, &size);
  if (size == 0) return 0;
  // The decoded values, or nil and the message when stopOnError is off.
  return MessagePackDecode(L, data, size, MessagePackAllValues);
}

TLuaLibraryEntry Entries[] = {
    LuaLibHeader("messagePack"),
    LuaLibFunction<Pack>("pack", "S.?"),
    LuaLibFunction<Unpack>("unpack", "?.S"),
    LuaLibEnd(),
};

}  // namespace

void TLuaLibMessagePack::Open(lua_State* L) { LuaLibPreloadModule<Entries>(L); }
