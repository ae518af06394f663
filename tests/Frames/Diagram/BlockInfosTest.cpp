// The block infos: reading hostile pin tables, the pin under the mouse and the wires.
#include "Frames/Diagram/BlockInfos.h"

#include "Wires/WirePool.h"

#include <lua.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Checks how Lua pin tables become block infos, and what hit testing and wire building make of
// those infos. Read evaluates a Lua expression in a state of its own, passes the value to
// ReadBlock and checks that the Lua stack keeps its height; the reading tests then compare pins or
// the refusal message, which ends in Key. The other tests use no Lua: TwoBlocks builds two blocks
// by hand, and its coordinates and signals decide every expected hit and wire.
const char* const Key = "9dfab09a-0c06-489f-9497-6d1b74e6b454";

// Lets unique_ptr close the state on every way out of Read. The callers look at block and message
// after that, so neither may refer to memory of the Lua state.
struct TLuaCloser {
  void operator()(lua_State* L) const { lua_close(L); }
};

// Evaluates the expression in a bare state and reads its value as pin infos.
bool Read(const std::string& expression, TBlockInfo& block, std::string& message) {
  std::unique_ptr<lua_State, TLuaCloser> L(luaL_newstate());
  luaL_openlibs(L.get());
  // The prefix turns the bare expression into a chunk with one result, which lua_pcall leaves at
  // index -1 for ReadBlock.
  const std::string chunk = "return " + expression;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
  // compile in a function that returns bool.
  EXPECT_EQ(luaL_loadstring(L.get(), chunk.c_str()), LUA_OK);
  EXPECT_EQ(lua_pcall(L.get(), 0, 1, 0), LUA_OK);
  // Taken with the value already pushed, so the comparison after ReadBlock demands that it pops
  // just what it pushed itself, on a refusal as well as on success.
  const int top = lua_gettop(L.get());
  const bool ok = TBlockInfos::ReadBlock(L.get(), -1, Key, block, message);
  EXPECT_EQ(lua_gettop(L.get()), top) << "the stack is left as it was";
  return ok;
}

TEST(BlockInfos, ReadsPinsWithTheirOptionalFields) {
  TBlockInfo block;
  std::string message;
  // The input has nearly every optional field and the output leaves out uuid and dir, so both the
  // values and the defaults show. The unknown key other must not make the read fail.
  ASSERT_TRUE(Read("{inputs = {{uuid = '3da215aa-f156-42fd-8bdf-9d17b23e8fb8', name = 'in', signal = 'u', "
                   "x = 10.9, y = -20.7, dir = 180, typeRestrains = 8}}, "
                   "outputs = {{name = 'out', signal = '', x = 60, y = 20, fan = 2, class = 'bus'}}, other = 5}",
                   block, message))
      << message;
  // Fatal checks, since the lines below index the first element of both lists.
  ASSERT_EQ(block.Inputs.size(), 1u);
  ASSERT_EQ(block.Outputs.size(), 1u);
  const TPinInfo& in = block.Inputs[0];
  EXPECT_EQ(UUIDToString(in.Uuid), "3da215aa-f156-42fd-8bdf-9d17b23e8fb8");
  EXPECT_EQ(in.Name, "in");
  EXPECT_EQ(in.Signal, "u");
  // 10.9 becomes 10 and -20.7 becomes -20; rounding down would give -21 for the second.
  EXPECT_EQ(in.X, 10) << "truncated toward zero";
  EXPECT_EQ(in.Y, -20);
  EXPECT_EQ(in.Direction.GetDegrees(), 180);
  EXPECT_EQ(in.TypeRestrains, 8u);
  EXPECT_FALSE(in.Output);
  const TPinInfo& out = block.Outputs[0];
  EXPECT_TRUE(out.Uuid.IsNil());
  // A missing dir stays distinguishable from a direction of 0 degrees.
  EXPECT_TRUE(out.Direction.IsUnset());
  EXPECT_EQ(out.Fan, 2);
  EXPECT_EQ(out.Class, "bus");
  EXPECT_TRUE(out.Output);
}

// Each row breaks one thing, and the message must be the row's text followed directly by the key.
// A refusal leaves both lists empty even when earlier pins were good: in the first row {x = 1, y =
// 2} is valid and only the second pin lacks x.
TEST(BlockInfos, RefusesAMalformedTableWithAMessageAndNoPins) {
  struct TCase {
    const char* Expression;
    const char* Message;
  };
  const std::string key = Key;
  // 0/0 is a NaN and 1e300 lies far outside the int range. Lua counts both as numbers, so a check
  // of the Lua type alone would let them through to the conversion.
  const TCase cases[] = {
      {"{inputs = {{x = 1, y = 2}, {y = 2}}}", "x is not a number in "},
      {"{outputs = {{x = 1, y = 'a'}}}", "y is not a number in "},
      {"{outputs = {{x = 1, y = 0/0}}}", "y is not a number in "},
      {"{outputs = {{x = 1e300, y = 1}}}", "x is not a number in "},
      {"{inputs = {{x = 1, y = 2, dir = 'left'}}}", "dir is not a number in "},
      {"{inputs = {{x = 1, y = 2, uuid = 'no uuid'}}}", "Invalid pin UUID in "},
      {"{inputs = {{x = 1, y = 2, name = {}}}}", "name is not a text in "},
      {"{inputs = {{x = 1, y = 2, fan = true}}}", "fan is not a number in "},
      {"{inputs = 5}", "inputs is not a table in "},
      {"{inputs = {5}}", "Pin is not a table in "},
      {"'text'", "Pin infos are not a table in "},
  };
  for (const TCase& c : cases) {
    TBlockInfo block;
    std::string message;
    EXPECT_FALSE(Read(c.Expression, block, message)) << c.Expression;
    EXPECT_EQ(message, c.Message + key) << c.Expression;
    EXPECT_TRUE(block.Inputs.empty() && block.Outputs.empty()) << c.Expression;
  }
}

// The __index function raises an error for any missing key. A lookup that honours metamethods
// would run it while reading inputs or outputs; a raw lookup finds nothing, and the table reads as
// a block without pins.
TEST(BlockInfos, ReadsNoMetamethods) {
  TBlockInfo block;
  std::string message;
  EXPECT_TRUE(Read("setmetatable({}, {__index = function() error('ran') end})", block, message)) << message;
  EXPECT_TRUE(block.Inputs.empty());
}

TPinInfo Pin(const char* uuid, const char* signal, int x, int y, bool output) {
  TPinInfo pin;
  pin.Uuid = TUUID(uuid);
  pin.Signal = signal;
  pin.X = x;
  pin.Y = y;
  pin.Output = output;
  return pin;
}

// Block a comes first, with outputs at (100, 50) on signal s and at (100, 60) without a signal.
// Block b has an input 3 pixels right of a's first output on the same signal, and one on a signal
// that no output carries.
TBlockInfos TwoBlocks() {
  TBlockInfos infos;
  TBlockInfo a;
  a.Name = "a";
  a.Outputs.push_back(Pin("00000000-0000-0000-0000-00000000000a", "s", 100, 50, true));
  a.Outputs.push_back(Pin("00000000-0000-0000-0000-00000000000b", "", 100, 60, true));
  TBlockInfo b;
  b.Name = "b";
  b.Inputs.push_back(Pin("00000000-0000-0000-0000-00000000000c", "s", 103, 50, false));
  b.Inputs.push_back(Pin("00000000-0000-0000-0000-00000000000d", "nobody", 200, 80, false));
  infos.Add(a);
  infos.Add(b);
  return infos;
}

// The distance is cut to whole pixels before it is compared with 5. From (102, 51) it is 2.24 to
// a's pin and 1.41 to b's, yet a wins because its block was added first.
TEST(BlockInfos, APinWithinFivePixelsIsHitAndTheFirstInWalkingOrderWins) {
  const TBlockInfos infos = TwoBlocks();
  struct TCase {
    int x, y;
    const char* block;  // null: no pin
    const char* uuid;
  };
  const TCase cases[] = {
      {101, 50, "a", "00000000-0000-0000-0000-00000000000a"},
      // Within reach of a's output and b's input: the first block's pin, not the nearer.
      {102, 51, "a", "00000000-0000-0000-0000-00000000000a"},
      {105, 50, "a", "00000000-0000-0000-0000-00000000000a"},  // 5 pixels away
      {106, 50, "b", "00000000-0000-0000-0000-00000000000c"},  // 6 from a, 3 from b
      {100, 55, "a", "00000000-0000-0000-0000-00000000000a"},  // 5 from both of a's: the first
      {204, 84, "b", "00000000-0000-0000-0000-00000000000d"},  // 5.66, truncated to 5
      {205, 80, "b", "00000000-0000-0000-0000-00000000000d"},
      {205, 84, nullptr, nullptr},  // 6.4
      {200, 86, nullptr, nullptr},
      {0, 0, nullptr, nullptr},
  };
  for (const TCase& c : cases) {
    // Reset for each case, so that a miss can be checked to leave no owner behind.
    const TBlockInfo* owner = nullptr;
    const TPinInfo* pin = infos.PinAt(c.x, c.y, &owner);
    if (!c.block) {
      EXPECT_EQ(pin, nullptr) << c.x << "," << c.y;
      EXPECT_EQ(owner, nullptr) << c.x << "," << c.y;
      continue;
    }
    ASSERT_NE(pin, nullptr) << c.x << "," << c.y;
    EXPECT_EQ(pin->Uuid, TUUID(c.uuid)) << c.x << "," << c.y;
    EXPECT_EQ(owner->Name, c.block) << c.x << "," << c.y;
  }
}

TEST(BlockInfos, BuildsOneWirePerConnectedInput) {
  TWirePool wires;
  // A root from an earlier build, which must be gone afterwards: the count of 1 below holds only
  // if BuildWires empties the pool first.
  wires.AddRoot("stale", TAngle(), 0, 0, TUUID());
  TwoBlocks().BuildWires(wires);
  ASSERT_EQ(wires.Count(), 1) << "the pool is cleared; an empty signal adds no root";
  // The root stands at the output that feeds the signal, and its single branch ends at the input
  // of the same signal.
  const TWirePool::TRoot* root = wires.FindRoot("s");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Point, QPoint(100, 50));
  ASSERT_EQ(root->Count(), 1) << "the input of a signal without source draws no wire";
  EXPECT_EQ(root->Get(0)->Point, QPoint(103, 50));
}

}  // namespace
