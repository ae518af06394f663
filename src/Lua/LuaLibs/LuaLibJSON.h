#pragma once
// The JSON module of scripts: Debian's lua-cjson, linked into the program, preloaded as
// "json" and as "json.safe" (its variant that returns errors instead of raising them),
// so that require finds both without any file on the module path.

#include "Lua/LuaLibrary.h"

class TLuaLibJSON : public TLuaLibrary {
public:
  void Open(lua_State* L) override;
};
