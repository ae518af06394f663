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

#include "Avatar/Avatar.h"
#include "Core/UUID.h"
#include "Lua/LuaLibrary.h"

#include <cstddef>
#include <vector>

struct lua_State;

// What avatar code read and changed through the library while a host watched it (item
// slot 7 holds the log; without one nothing is noted). A host that keeps what an avatar
// drew learns here what the drawing depends on: the answers of find, the rectangles and
// flags it read, the run state, and whether it changed a rectangle.
struct TAvatarReads {
  enum TKind : unsigned char { Find, Rect, Selected, ScheduledToCut, SimulationRunning };
  struct TRead {
    TKind Kind = Find;
    bool Flag = false;                // the flag read
    const TAvatar* Avatar = nullptr;  // the avatar read, or find's answer (null: none)
    TUUID Uuid{TUUID::Nil};           // the UUID looked for, or the avatar's
    TRect Rect;                       // the rectangle read
  };
  // Reads noted at most: a script that reads more is noted as overflowing (a host keeps
  // nothing of it), so that no loop of reads can grow the log without bound.
  static constexpr std::size_t MaxReads = 4096;
  std::vector<TRead> Reads;
  bool Wrote = false;       // setRect was called
  bool Overflowed = false;  // more than MaxReads reads

  void Clear() {
    Reads.clear();
    Wrote = false;
    Overflowed = false;
  }
  void Add(const TRead& read) {
    if (Reads.size() < MaxReads)
      Reads.push_back(read);
    else
      Overflowed = true;
  }
};

class TLuaLibAvatar : public TLuaLibrary {
public:
  static constexpr int SlotAvatar = 3;
  static constexpr int SlotAvatarPool = 4;
  // The TAvatarReads a host watches with (may be empty).
  static constexpr int SlotWatch = 7;

  // Sets the global `avatar`.
  void Open(lua_State* L) override;
};
