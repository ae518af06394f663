#pragma once
// The module "messagePack": pack(...) turns Lua values into one MessagePack byte
// string, unpack(s) gives back every value encoded in it (codec: Lua/MessagePack.h).

#include "Lua/LuaLibrary.h"

class TLuaLibMessagePack : public TLuaLibrary {
public:
  // Puts "messagePack" into package.preload.
  void Open(lua_State* L) override;
};
