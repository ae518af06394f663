#pragma once
// TBlockInfos: the pins of every block on a diagram as the avatar scripts report them
// (the block infos), read once per refresh. The wire pool is built from them, and the
// pin under the mouse is found in them; neither calls a script again.
//
// A block's entry comes from the table its avatar's onGetPinInfos gives: `inputs` and
// `outputs`, arrays of pin tables with uuid (UUID text), name, signal (empty or absent:
// unconnected), x and y (numbers, required: the wire end in diagram coordinates), dir
// (optional number, degrees), typeRestrains (optional number), fan (optional integer)
// and class (optional text). Numbers are truncated toward zero. Other keys are ignored.
//
// The table is hostile data (avatar sources come with block files and libraries that
// other people send): ReadBlock checks every pin and refuses the block's whole pin list
// with a message when one pin is wrong, so one bad avatar costs only its own pins.

#include "Core/Angle.h"
#include "Core/UUID.h"

#include <cstdint>
#include <string>
#include <vector>

struct lua_State;
class TWirePool;

struct TPinInfo {
  TUUID Uuid{TUUID::Nil};
  std::string Name;
  std::string Signal;
  int X = 0;
  int Y = 0;
  TAngle Direction;  // unset unless the pin gave dir
  std::uint32_t TypeRestrains = 0;
  int Fan = -1;  // -1: no limit
  std::string Class;
  bool Output = false;
};

struct TBlockInfo {
  TUUID Uuid{TUUID::Nil};
  std::string Name;
  std::vector<TPinInfo> Inputs;
  std::vector<TPinInfo> Outputs;
};

class TBlockInfos {
public:
  // Pins whose wire end is this many pixels from the point or less (the distance
  // truncated) are hit.
  static constexpr int PinHitRadius = 5;

  void Clear() { FBlocks.clear(); }
  int Count() const { return static_cast<int>(FBlocks.size()); }
  const TBlockInfo& Get(int index) const { return FBlocks[index]; }
  const TBlockInfo* Find(const TUUID& block) const;
  // Appends a block (its pins already checked).
  void Add(TBlockInfo block) { FBlocks.push_back(std::move(block)); }

  // Reads the pin-infos table at index into block (name and UUID stay as the caller set
  // them). False with a message ("x is not a number in <key>" and the like) when the
  // table or one of its pins is malformed; block's pins are then left empty. Runs no
  // Lua code (raw reads only) and raises no Lua error.
  static bool ReadBlock(lua_State* L, int index, const std::string& key, TBlockInfo& block, std::string& message);

  // The first pin (blocks in order, inputs before outputs) whose wire end lies within
  // PinHitRadius of the point. Null when none.
  const TPinInfo* PinAt(int x, int y, const TBlockInfo** owner = nullptr) const;
  // The pin with that UUID, or null.
  const TPinInfo* FindPin(const TUUID& pin, const TBlockInfo** owner = nullptr) const;

  // Pushes the infos as a new table, as the avatars reported them: block UUID text ->
  // {name, inputs, outputs}, each pin {uuid, name, signal, x, y, typeRestrains, and
  // fan and class when set}. The caller makes room for 6 slots.
  void PushTable(lua_State* L) const;

  // Clears the pool, then adds a root for every output pin with a signal and a leaf for
  // every input pin with a signal (sources first, so every leaf finds its root).
  void BuildWires(TWirePool& wires) const;

private:
  std::vector<TBlockInfo> FBlocks;
};
