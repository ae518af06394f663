#pragma once
// The module "base64": encode(s) gives the Base64 text of any bytes, decode(s) the bytes
// of a Base64 text in either alphabet (codec: Core/Base64.h). Errors of decode follow
// the stopOnError rule.

#include "Lua/LuaLibrary.h"

class TLuaLibBASE64 : public TLuaLibrary {
public:
  // Puts "base64" into package.preload.
  void Open(lua_State* L) override;
};
