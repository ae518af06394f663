// Status values and codes: groups, raw forms, text forms and the Lua forms.
#include "Targets/StatusValue.h"

#include "Lua/Lua.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cmath>

namespace {

// Checks how TStatusCode sorts numbers into groups and how TStatusValue carries nil, a boolean, an
// integer, a float or a pair through text, raw 32-bit words and Lua. Case tables drive the group
// and parse tests. Elsewhere one value is set again and again, so a check depends on the last call
// before it. In the Lua tests Eval leaves its result on top of the stack, where FromLua reads it.
struct TGroupCase {
  int32_t Number;
  int Group;
  int Index;
};

TEST(StatusCode, NumbersFallIntoTheGroupsOfTheGroupRule) {
  // Blocks are 600 numbers long and the index is the remainder. Group 1 spans a hundred blocks,
  // 600 to 60599. From 61200 each block is a group of its own: 65999 is 109 * 600 + 599, which
  // gives group 109 - 100 = 9.
  const TGroupCase cases[] = {{599, 0, 599},   {600, 1, 0},    {60599, 1, 599}, {60600, -1, 0},
                              {61200, 2, 0},   {65999, 9, 599}, {66000, -1, 0}, {0, 0, 0},
                              {-1, -1, -1},    {INT32_MIN, -1, 0}};
  for (const TGroupCase& c : cases) {
    const TStatusCode code(c.Number, TStatusValue());
    EXPECT_EQ(code.GetGroup(), c.Group) << c.Number;
    // The index of a negative number is left open, so those rows' Index is not compared.
    if (c.Number >= 0) EXPECT_EQ(code.GetIndex(), c.Index) << c.Number;
  }
  EXPECT_TRUE(TStatusCode(5, {}).IsPlain());
  EXPECT_TRUE(TStatusCode(605, {}).IsHistory());
  EXPECT_TRUE(TStatusCode(61200 + 6 * 600, {}).IsSetting());   // group 9 is no setting
  EXPECT_FALSE(TStatusCode(65999, {}).IsSetting());
}

struct TParseCase {
  const char* Text;
  uint8_t Kind;
  double First;
  double Second;
};

TEST(StatusValue, ParseReadsTheKindsOfTheTextForms) {
  // Only text with a point becomes a float or, with a colon too, a pair. Anything else that is not
  // exactly nil, true or false is read as an integer up to the first unfit character: "1e5" and
  // "1:2" give 1, "true " gives 0, and too large a number stops at INT32_MAX.
  const TParseCase cases[] = {
      {"nil", 0, 0, 0},        {"false", 1, 0, 0},       {"true", 1, 1, 0},      {"true ", 2, 0, 0},
      {"-0.25", 3, -0.25, 0},  {"7", 2, 7, 0},           {"abc", 2, 0, 0},       {"", 2, 0, 0},
      {"1e5", 2, 1, 0},        {"1.5:2.5", 4, 1.5, 2.5}, {"1:2", 2, 1, 0},       {".5", 3, 0.5, 0},
      {"2.0:", 4, 2.0, 0},     {"99999999999", 2, 2147483647, 0}, {" 12", 2, 12, 0}, {"TRUE", 2, 0, 0},
  };
  for (const TParseCase& c : cases) {
    TStatusValue v;
    v.Parse(c.Text);
    EXPECT_EQ(v.Kind(), c.Kind) << c.Text;
    EXPECT_DOUBLE_EQ(v.AsFloatAt(0), c.First) << c.Text;
    // A value that is no pair repeats its single number at position 1.
    EXPECT_DOUBLE_EQ(v.AsFloatAt(1), c.Kind == 4 ? c.Second : c.First) << c.Text;
  }
}

TEST(StatusValue, TextFormsUseThreeDecimalsAndNilPrintsNIL) {
  TStatusValue v;
  EXPECT_EQ(v.ToText(), "NIL");
  v.SetFloat(0.1);
  // The value is held in single precision, where 0.1 rounds up to about 0.1000000015.
  EXPECT_GT(v.AsFloat(), 0.1);
  EXPECT_EQ(v.ToText(), "0.100");
  v.SetPair(1.5, -2);
  // The parts are joined by a blank, but Parse splits a pair at a colon, hence the one-way trip
  // below.
  EXPECT_EQ(v.ToText(), "1.500 -2.000");
  v.SetBool(true);
  EXPECT_EQ(v.ToText(), "true");
  v.SetInt(-42);
  EXPECT_EQ(v.ToText(), "-42");
  v.SetFloat(3.0e38);
  EXPECT_LE(v.ToText().size(), 79u);
  // A pair written as text and parsed again is the float of its first component.
  v.SetPair(1.5, 2.5);
  TStatusValue again;
  again.Parse(v.ToText());
  EXPECT_EQ(again.Kind(), TStatusValue::KindNumber);
  EXPECT_EQ(again.AsFloat(), 1.5);
}

TEST(StatusValue, TextFormKeepsTheDecimalPointUnderAGermanLocale) {
  // The text goes back to targets inside comma-separated datagrams.
  const char* previous = setlocale(LC_NUMERIC, "de_DE.UTF-8");
  TStatusValue v;
  v.SetFloat(2.5);
  EXPECT_EQ(v.ToText(), "2.500");
  v.Parse("0.75");
  EXPECT_EQ(v.AsFloat(), 0.75);
  if (previous) setlocale(LC_NUMERIC, "C");
}

TEST(StatusValue, ReadingsConvertBetweenTheKinds) {
  TStatusValue v;
  v.SetFloat(-2.7);
  EXPECT_EQ(v.AsInt(), -2);
  EXPECT_TRUE(v.AsBool());
  // NaN counts as true because it is not zero, yet has no integer value and reads as 0.
  v.SetFloat(NAN);
  EXPECT_TRUE(v.AsBool());
  EXPECT_EQ(v.AsInt(), 0);
  v.SetFloat(1e30);
  EXPECT_EQ(v.AsInt(), INT32_MAX);
  v.SetPair(0, 3);
  EXPECT_TRUE(v.AsBool());
  EXPECT_EQ(v.AsFloatAt(1), 3.0);
  EXPECT_EQ(v.AsFloatAt(2), 0.0);
  v.SetKind(TStatusValue::KindNumber2);
  EXPECT_EQ(v.AsFloatAt(0), 0.0);
  EXPECT_EQ(v.AsFloatAt(1), 3.0);
  EXPECT_STREQ(TStatusValue::KindName(4), "Number2");
  EXPECT_EQ(TStatusValue::KindName(5), nullptr);
}

TEST(StatusValue, RawFormsOfCanFrames) {
  TStatusValue v;
  // The low 16 bits hold the first part and the high 16 bits the second, as half-precision floats:
  // 0x3C00 is 1.0.
  v.SetRaw(TStatusValue::KindNumber2, 0x3C000000u);
  EXPECT_EQ(v.Kind(), TStatusValue::KindNumber2);
  EXPECT_EQ(v.AsFloatAt(0), 0.0);
  EXPECT_EQ(v.AsFloatAt(1), 1.0);
  v.SetRaw(TStatusValue::KindInteger, 0xFFFFFFFFu);
  EXPECT_EQ(v.AsInt(), -1);
  v.SetRaw(TStatusValue::KindBoolean, 0x101u);
  EXPECT_TRUE(v.AsBool());
  EXPECT_EQ(v.AsInt(), 1);
}

class StatusValueLua : public ::testing::Test {
protected:
  void SetUp() override { L = LuaNewBareState(); luaL_openlibs(L); }
  void TearDown() override { lua_close(L); }
  void Eval(const char* expression) {
    // ASSERT leaves only Eval, not the calling test. On an error the message lies on top of the
    // stack.
    ASSERT_EQ(luaL_dostring(L, (std::string("return ") + expression).c_str()), 0) << lua_tostring(L, -1);
  }
  lua_State* L = nullptr;
};

TEST_F(StatusValueLua, FromLuaTakesBooleansNumbersAndPairs) {
  TStatusValue v;
  Eval("{1.5, 'x'}");
  EXPECT_EQ(v.FromLua(L), LUA_TTABLE);
  EXPECT_EQ(v.AsFloatAt(0), 1.5);
  EXPECT_EQ(v.AsFloatAt(1), 0.0);
  v.SetInt(9);
  // Three elements are no pair: FromLua refuses the table and the 9 set before stays.
  Eval("{1, 2, 3}");
  EXPECT_EQ(v.FromLua(L), -1);
  EXPECT_EQ(v.AsInt(), 9);
  Eval("'text'");
  EXPECT_EQ(v.FromLua(L), -1);
  Eval("(1 << 33) + 5");
  EXPECT_EQ(v.FromLua(L), LUA_TNUMBER);
  EXPECT_EQ(v.Kind(), TStatusValue::KindInteger);
  EXPECT_EQ(v.AsInt(), 5);  // cut to 32 bits
  Eval("0.5");
  v.FromLua(L);
  EXPECT_EQ(v.Kind(), TStatusValue::KindNumber);
  EXPECT_EQ(lua_gettop(L), 5);  // every value stays on the stack
}

TEST_F(StatusValueLua, CodesPushTheirNumberAndValueOnlyForCurrentValues) {
  TStatusValue pair;
  pair.SetPair(1, 2);
  EXPECT_EQ(TStatusCode(7, pair).PushLua(L), 2);
  // The code number is pushed as a Lua float, although it is whole.
  EXPECT_TRUE(lua_isnumber(L, -2) && !lua_isinteger(L, -2));
  EXPECT_EQ(lua_rawlen(L, -1), 2u);
  lua_settop(L, 0);
  EXPECT_EQ(TStatusCode(605, TStatusValue(3)).PushLua(L), 0);
  EXPECT_EQ(lua_gettop(L), 0);
}

}  // namespace
