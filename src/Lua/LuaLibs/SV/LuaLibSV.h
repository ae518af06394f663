#pragma once
// The module "sv": pools of shared variables (TSharedVariables) for scripts. sv.new
// makes a pool object (open, close, isOpen, getUnigueName, getNames, clear, flush, set,
// get, getType, isModify, getHandle); getHandle makes a handle object for one variable
// (isValid, getType, isModify, set, get, openModifyEvent, closeModifyEvent,
// hasModifyEvent, waitModifyEvent). Pool errors follow the stopOnError rule.
//
// An object's table holds its native object in a box (a full userdata) that only this
// library makes and that its finaliser empties: a table forged by a script, or a pool
// whose finaliser a script called by hand, gives the "self" error instead of touching
// freed or foreign memory.

#include "Lua/LuaLibrary.h"

class TLuaLibSV : public TLuaLibrary {
public:
  // Puts "sv" into package.preload.
  void Open(lua_State* L) override;
};
