#pragma once
// The module "tableShow": what the run module of a table-show block calls on the run
// thread: start and stop with the block's id alone, add with the id and up to 253
// values, one row per call. An id that names no live table-show block raises an error.

#include "Lua/LuaLibrary.h"

class TLuaLibTableShow : public TLuaLibrary {
public:
  // Puts "tableShow" into package.preload.
  void Open(lua_State* L) override;
};
