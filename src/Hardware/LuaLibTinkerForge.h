#pragma once
// The script module "tinkerForge": TinkerForge devices without device-specific bindings.
// A script names a device by its address text ("[host[:port]/]uid") and describes each
// request and response by an item format (b u d f c s with sizes); the module keeps one
// daemon connection per host and port for the whole program, makes device objects
// (io, async, pop, popAll, delete), lists a daemon's devices (enumerate) and opens the
// scanner as a picker (selectDialog). require "tinkerForge" builds the module table.

#include "Lua/LuaLibrary.h"

class TLuaLibTinkerForge : public TLuaLibrary {
public:
  void Open(lua_State* L) override;
};
