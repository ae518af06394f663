#pragma once
// The module "dllBlock": block shared objects for the generic block that wraps them.
// dllBlock.new(path, forsim, date) loads the shared object (TDLLBlockDLL) and returns an
// object with close, init, dialog, avatar, start, step, stepFirst, stepLast and stop,
// each forwarding the call's Lua stack to the entry of the same role; the object's field
// blockPath is the data folder of the generic block that made it (absent in a state of
// no block). A closed object's methods other than close fail with an error instead of
// calling anything; collecting the object unloads the shared object.
//
// Loading native code is a run's business: in a sandboxed state (a project being opened,
// viewed or edited, a library preview) dllBlock.new fails without loading anything.

#include "Lua/LuaLibrary.h"

class TLuaLibDLLBlock : public TLuaLibrary {
public:
  // Puts "dllBlock" into package.preload.
  void Open(lua_State* L) override;
};
