#pragma once
// What an avatar script read through the avatar library while the diagram watched it,
// kept beside what was made from it (a drawing, a block's pins), with the avatar pool as
// it was then. What was made holds while every answer would still be the same.
//
// GUI thread only.

#include "Avatar/LuaLibAvatar.h"

#include <cstdint>
#include <vector>

struct lua_State;

struct TKeptReads {
  // The pool as the script saw it: while it is the same, its answers are.
  const TAvatarPool* Pool = nullptr;
  std::uint64_t PoolVersion = 0;
  std::uint64_t UuidGeneration = 0;
  std::vector<TAvatarReads::TRead> Reads;

  // Notes the pool of the state (item slot 4) as it is now; the reads are the caller's.
  void Start(lua_State* L);
  // True when every answer the script had from the avatar library would be the same now.
  bool Hold(lua_State* L) const;
};
