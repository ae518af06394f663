/*
 * Turns the pin tables of avatar scripts into plain records and serves lookups and conversions
 * from those records. ReadBlock walks a table on the Lua stack through ReadSide, ReadPin and the
 * small field readers, which return false with a message at the first bad value. A block that was
 * read reaches the lookups and conversions only after the caller passes it to Add. From then on
 * PinAt, FindPin, BuildWires and PushTable work on the stored blocks alone, in the order they were
 * added.
 */
#include "Frames/Diagram/BlockInfos.h"

#include "Wires/WirePool.h"

#include <lua.hpp>

#include <cmath>
#include <utility>
#include <cstdlib>
#include <limits>

namespace {

// The raw field of the table at index (absolute), pushed; its type.
int RawField(lua_State* L, int table, const char* key) {
  // The key goes on top of the stack and lua_rawget replaces it with the value, so one slot stays
  // for the caller to pop, even for nil. The push would shift a relative index, hence the absolute
  // one. Raw access runs no metamethod.
  lua_pushstring(L, key);
  return lua_rawget(L, table);
}

// Accepts real numbers only: a numeric string such as "12" is refused, although lua_tonumber would
// convert it. On failure value keeps what it held, so defaults survive.
bool ToInt(lua_State* L, int index, int& value) {
  if (lua_type(L, index) != LUA_TNUMBER) return false;
  const double d = std::trunc(static_cast<double>(lua_tonumber(L, index)));
  // The test is written as a negated range so that NaN, which fails both comparisons, is refused
  // too. It must come before the cast, which is undefined for values outside int. Truncation comes
  // first: -3.7 gives -3, and 2147483647.9 still fits.
  if (!(d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max())) return false;
  value = static_cast<int>(d);
  return true;
}

// A text field: absent or nil gives the empty text; a string (or a number, as Lua
// reads it) gives its text; anything else is refused.
bool TextField(lua_State* L, int table, const char* key, std::string& value) {
  // For nil, value is not touched; the empty text comes from the fresh string the caller passes
  // in.
  const int type = RawField(L, table, key);
  bool ok = true;
  if (type == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    // The explicit length keeps zero bytes inside a Lua string.
    value.assign(text, length);
  } else if (type == LUA_TNUMBER) {
    lua_pushvalue(L, -1);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    value.assign(text, length);
    lua_pop(L, 1);
  } else if (type != LUA_TNIL) {
    ok = false;
  }
  lua_pop(L, 1);
  return ok;
}

// Each field is popped before its result is tested, so the stack is level on every return. After a
// failure info may be half filled, and ReadSide then drops it.
bool ReadPin(lua_State* L, int pin, const std::string& key, bool output, TPinInfo& info, std::string& message) {
  const auto fail = [&](const std::string& text) {
    message = text + key;
    return false;
  };
  std::string uuidText;
  if (!TextField(L, pin, "uuid", uuidText)) return fail("uuid is not a text in ");
  // Without a uuid the pin keeps the Nil UUID, so several pins can share it.
  if (!uuidText.empty()) {
    try {
      ParseUUIDString(info.Uuid, uuidText);
    } catch (...) {
      return fail("Invalid pin UUID in ");
    }
  }
  if (!TextField(L, pin, "name", info.Name)) return fail("name is not a text in ");
  if (!TextField(L, pin, "signal", info.Signal)) return fail("signal is not a text in ");
  RawField(L, pin, "x");
  const bool xOk = ToInt(L, -1, info.X);
  lua_pop(L, 1);
  if (!xOk) return fail("x is not a number in ");
  RawField(L, pin, "y");
  const bool yOk = ToInt(L, -1, info.Y);
  lua_pop(L, 1);
  if (!yOk) return fail("y is not a number in ");
  if (RawField(L, pin, "dir") != LUA_TNIL) {
    int degrees = 0;
    const bool ok = ToInt(L, -1, degrees);
    lua_pop(L, 1);
    if (!ok) return fail("dir is not a number in ");
    info.Direction.SetDegrees(degrees);
  } else {
    lua_pop(L, 1);
  }
  if (RawField(L, pin, "typeRestrains") != LUA_TNIL) {
    int mask = 0;
    const bool ok = ToInt(L, -1, mask);
    lua_pop(L, 1);
    if (!ok) return fail("typeRestrains is not a number in ");
    // The mask passes through a signed int, so -1 becomes a mask with all 32 bits set.
    info.TypeRestrains = static_cast<std::uint32_t>(mask);
  } else {
    lua_pop(L, 1);
  }
  if (RawField(L, pin, "fan") != LUA_TNIL) {
    const bool ok = ToInt(L, -1, info.Fan);
    lua_pop(L, 1);
    if (!ok) return fail("fan is not a number in ");
  } else {
    lua_pop(L, 1);
  }
  if (!TextField(L, pin, "class", info.Class)) return fail("class is not a text in ");
  info.Output = output;
  return true;
}

bool ReadSide(lua_State* L, int table, const char* side, bool output, const std::string& key,
              std::vector<TPinInfo>& pins, std::string& message) {
  const int type = RawField(L, table, side);
  if (type == LUA_TNIL) {
    lua_pop(L, 1);
    return true;
  }
  if (type != LUA_TTABLE) {
    lua_pop(L, 1);
    message = std::string(side) + " is not a table in " + key;
    return false;
  }
  // The list gets an absolute index because the pins are pushed above it.
  const int list = lua_gettop(L);
  // Arrays 1 to n: the first absent index ends the list (a border of the sequence).
  for (lua_Integer i = 1;; ++i) {
    // With {a, nil, c} the loop ends at index 2 and c is not read.
    const int pinType = lua_rawgeti(L, list, i);
    if (pinType == LUA_TNIL) {
      lua_pop(L, 1);
      break;
    }
    if (pinType != LUA_TTABLE) {
      // Two values go: the bad entry and the list beneath it.
      lua_pop(L, 2);
      message = "Pin is not a table in " + key;
      return false;
    }
    TPinInfo pin;
    const bool ok = ReadPin(L, lua_gettop(L), key, output, pin, message);
    lua_pop(L, 1);
    if (!ok) {
      lua_pop(L, 1);
      return false;
    }
    pins.push_back(std::move(pin));
  }
  lua_pop(L, 1);
  return true;
}

}  // namespace

const TBlockInfo* TBlockInfos::Find(const TUUID& block) const {
  for (const TBlockInfo& info : FBlocks)
    if (info.Uuid == block) return &info;
  return nullptr;
}

bool TBlockInfos::ReadBlock(lua_State* L, int index, const std::string& key, TBlockInfo& block,
                            std::string& message) {
  // Clearing first keeps pins of an earlier read out of a reused block.
  block.Inputs.clear();
  block.Outputs.clear();
  // The deepest point needs four slots: side list, pin, field and the copy TextField makes of a
  // number.
  if (!lua_checkstack(L, 8)) {
    message = "Stack overflow in " + key;
    return false;
  }
  const int table = lua_absindex(L, index);
  const int top = lua_gettop(L);
  bool ok = lua_type(L, table) == LUA_TTABLE;
  if (!ok) message = "Pin infos are not a table in " + key;
  if (ok) ok = ReadSide(L, table, "inputs", false, key, block.Inputs, message);
  if (ok) ok = ReadSide(L, table, "outputs", true, key, block.Outputs, message);
  lua_settop(L, top);
  // Inputs may have been read in full before an output failed, so both sides are emptied.
  if (!ok) {
    block.Inputs.clear();
    block.Outputs.clear();
  }
  return ok;
}

const TPinInfo* TBlockInfos::PinAt(int x, int y, const TBlockInfo** owner) const {
  // A pin is within reach when its wire end is PinHitRadius pixels away or less, the
  // distance truncated toward zero; the first in walking order wins (blocks in order,
  // inputs before outputs), so a click between two pins picks the same one every time.
  constexpr long long Reach = (PinHitRadius + 1LL) * (PinHitRadius + 1LL);
  for (const TBlockInfo& block : FBlocks)
    for (const auto* side : {&block.Inputs, &block.Outputs})
      for (const TPinInfo& pin : *side) {
        const long long dx = static_cast<long long>(pin.X) - x;
        const long long dy = static_cast<long long>(pin.Y) - y;
        // Comparing squares avoids the root. Reach is 36: an offset of (4, 4) gives 32 and hits,
        // its distance of about 5.66 truncating to 5, while (6, 0) gives 36 and misses.
        if (dx * dx + dy * dy < Reach) {
          if (owner) *owner = &block;
          return &pin;
        }
      }
  if (owner) *owner = nullptr;
  return nullptr;
}

// The first match wins. On a miss owner is left as it was, unlike in PinAt, so test the returned
// pointer before using it. The pointers lead into the stored vectors and hold only until the next
// Add or Clear.
const TPinInfo* TBlockInfos::FindPin(const TUUID& uuid, const TBlockInfo** owner) const {
  for (const TBlockInfo& block : FBlocks) {
    for (const auto* side : {&block.Inputs, &block.Outputs})
      for (const TPinInfo& pin : *side)
        if (pin.Uuid == uuid) {
          if (owner) *owner = &block;
          return &pin;
        }
  }
  return nullptr;
}

void TBlockInfos::BuildWires(TWirePool& wires) const {
  wires.Clear();
  for (const TBlockInfo& block : FBlocks)
    for (const TPinInfo& pin : block.Outputs)
      if (!pin.Signal.empty()) wires.AddRoot(pin.Signal, pin.Direction, pin.X, pin.Y, pin.Uuid);
  // This needs its own pass: an input of the first block may carry a signal that a later block
  // puts out.
  for (const TBlockInfo& block : FBlocks)
    for (const TPinInfo& pin : block.Inputs)
      if (!pin.Signal.empty()) wires.AddLeave(pin.Signal, pin.Direction, pin.X, pin.Y, pin.Uuid);
}

// Leaves exactly one new value on the stack, the outer table. If two blocks share a UUID, the
// later one replaces the earlier.
void TBlockInfos::PushTable(lua_State* L) const {
  lua_createtable(L, 0, static_cast<int>(FBlocks.size()));
  for (const TBlockInfo& block : FBlocks) {
    lua_createtable(L, 0, 3);
    lua_pushlstring(L, block.Name.data(), block.Name.size());
    lua_setfield(L, -2, "name");
    for (const auto& [side, pins] : {std::pair{"inputs", &block.Inputs}, std::pair{"outputs", &block.Outputs}}) {
      lua_createtable(L, static_cast<int>(pins->size()), 0);
      lua_Integer index = 0;
      for (const TPinInfo& pin : *pins) {
        lua_createtable(L, 0, 8);
        const std::string uuid = UUIDToString(pin.Uuid);
        lua_pushlstring(L, uuid.data(), uuid.size());
        lua_setfield(L, -2, "uuid");
        lua_pushlstring(L, pin.Name.data(), pin.Name.size());
        lua_setfield(L, -2, "name");
        lua_pushlstring(L, pin.Signal.data(), pin.Signal.size());
        lua_setfield(L, -2, "signal");
        lua_pushinteger(L, pin.X);
        lua_setfield(L, -2, "x");
        lua_pushinteger(L, pin.Y);
        lua_setfield(L, -2, "y");
        lua_pushinteger(L, pin.TypeRestrains);
        lua_setfield(L, -2, "typeRestrains");
        // A negative fan means no limit, so the key is left out and reads back as the default -1.
        if (pin.Fan >= 0) {
          lua_pushinteger(L, pin.Fan);
          lua_setfield(L, -2, "fan");
        }
        if (!pin.Class.empty()) {
          lua_pushlstring(L, pin.Class.data(), pin.Class.size());
          lua_setfield(L, -2, "class");
        }
        lua_rawseti(L, -2, ++index);
      }
      lua_setfield(L, -2, side);
    }
    const std::string key = UUIDToString(block.Uuid);
    lua_pushlstring(L, key.data(), key.size());
    // lua_rawset expects the key below the value, so the UUID text is moved under the finished
    // block table.
    lua_insert(L, -2);
    lua_rawset(L, -3);
  }
}
