#pragma once
// The script module "serial": channel objects on the COM ports of the pool (open, close,
// send, recv with stop patterns and time-outs, byte stuffing, modem lines, tracing) and
// the Lorenz packet functions. require "serial" builds the module table.

#include "Lua/LuaLibrary.h"

class TLuaLibSerial : public TLuaLibrary {
public:
  void Open(lua_State* L) override;
};
