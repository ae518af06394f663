#pragma once
// The module "token": set, append and get of the program's token store (Core/Tokens.h),
// the locked list of named byte strings that scripts, the run program, the servers and
// the windows share. Any Lua value can be stored: it becomes its value text (strings
// as all their bytes, numbers as Lua writes them, nil and booleans as their words,
// other values as their type name).

#include "Lua/LuaLibrary.h"

class TLuaLibToken : public TLuaLibrary {
public:
  // Puts "token" into package.preload.
  void Open(lua_State* L) override;
};
