#pragma once
// The drawing order of a kept paint (TDiagramScript::DrawKept): the table the order
// helper made, kept in the registry with what it was made from, so that a paint of an
// unchanged diagram need not sort the avatars again.
//
// The helper walks the avatars table with pairs, reads each avatar's rectangle through
// avatar.find and avatar.getRect and sorts by area with table.sort. Its table is used
// again only while all of that would be the same: the same avatars table without a
// metatable, walked in the same order to the same keys and objects; the same functions
// under the names the helper calls; the avatar pool unchanged (so that every key finds
// the same avatar) and every rectangle of the same area. Every key must have found its
// avatar, so that no area came from another avatar. The current avatar the helper left
// is put back with it.

#include "Frames/Diagram/DiagramScript.h"

#include <lua.hpp>

#include <cstdint>
#include <string>
#include <vector>

class TAvatar;

// The avatars table, pairs, table, table.insert, table.sort, avatar, avatar.find and
// avatar.getRect: what the helper reaches by name (the avatars table apart).
inline constexpr int DiagramOrderNames = 7;

struct TDiagramScript::TOrder {
  static constexpr int Names = DiagramOrderNames;
  int Ref = LUA_NOREF;  // the helper's table in the registry
  const void* Table = nullptr;
  const void* Functions[Names] = {};
  std::vector<std::string> Keys;
  std::vector<const void*> Objects;
  std::vector<const TAvatar*> Avatars;
  std::vector<lua_Integer> Areas;
  const TAvatarPool* Pool = nullptr;
  std::uint64_t PoolVersion = 0;
  std::uint64_t UuidGeneration = 0;
  void* Current = nullptr;
};
