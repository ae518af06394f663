#pragma once
// The script library "avatar": the global table `avatar` through which avatar code (the
// Lua that draws a block on a diagram) picks an avatar by its UUID and reads or changes
// its rectangle and flags.
//
// The library reaches its objects through the item slots of the state: slot 4 holds the
// avatar pool of the shown level, slot 3 the current avatar (find changes it). The host
// puts them there before it runs avatar code. Functions that need a current avatar raise
// "No current avatar" in a state without one.
//
// The library lives beside the avatars it works on (not with the other script libraries
// below this layer), as the block library lives with the model.

#include "Lua/LuaLibrary.h"

struct lua_State;

class TLuaLibAvatar : public TLuaLibrary {
public:
  static constexpr int SlotAvatar = 3;
  static constexpr int SlotAvatarPool = 4;

  // Sets the global `avatar`.
  void Open(lua_State* L) override;
};
