#pragma once
// The module "chartShow": what the run module of a chart block calls on the run thread.
// Each function takes the block's id first (an integer from ShowSinks, written into the
// module when the run program was made) and hands the rest to that block: start and
// stop take only the id; set, add, clear and reset the id and up to 253 values (clear
// and reset ignore them). No function returns anything. An id that names no live chart
// block raises an error.

#include "Lua/LuaLibrary.h"

class TLuaLibChartShow : public TLuaLibrary {
public:
  // Puts "chartShow" into package.preload.
  void Open(lua_State* L) override;
};
