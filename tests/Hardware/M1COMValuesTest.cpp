// The M1 controller binding's buffer conversions and failure texts.
#include "Hardware/M1COMValues.h"

#include "Lua/Lua.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Each test gets a Lua interpreter of its own. L is borrowed from it and ends with it.
class M1COMValues : public ::testing::Test {
protected:
  void SetUp() override {
    Lua = std::make_unique<TLua>(QStringLiteral("m1 values"), std::string(), TLua::MaskAll);
    L = Lua->State();
  }
  // The value read from the buffer, as tostring shows it.
  std::string Shown(uint16_t format, uint16_t length, const uint8_t* buffer, std::size_t size) {
    M1COM::PushValue(L, format, length, buffer, size);
    // luaL_tolstring pushes the text beside the value, so two entries are popped, and only after
    // the text has been copied.
    std::string text = luaL_tolstring(L, -1, nullptr);
    lua_pop(L, 2);
    return text;
  }
  // Stores the value of the Lua expression into a zeroed 8-byte buffer.
  std::array<uint8_t, 8> Stored(const std::string& expression, uint16_t format, uint16_t length,
                                std::size_t size = 8, int position = -1) {
    // Starts as zeros so that a test can tell bytes that were not written.
    std::array<uint8_t, 8> buffer{};
    LuaDoString(L, "return " + expression, 1);
    const int top = lua_gettop(L);
    M1COM::StoreValue(L, -1, format, length, buffer.data(), size, position);
    // StoreValue must leave the stack as it found it, also when the value is a function that it
    // calls.
    EXPECT_EQ(lua_gettop(L), top);
    lua_pop(L, 1);
    return buffer;
  }
  std::unique_ptr<TLua> Lua;
  lua_State* L = nullptr;
};

TEST_F(M1COMValues, BuffersBecomeLuaValuesByTheirTypeCode) {
  // The same bytes under each code: one byte is 254 or -2, two are 65534 or -2, four are
  // 4294967294 or -2. Access bits added to the code change nothing, and unknown codes give nil.
  const uint8_t bytes[8] = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const struct {
    uint16_t Format;
    const char* Shown;
  } cases[] = {
      {1, "true"},         {2, "254"},         {3, "-2"},          {4, "65534"},       {15, "65534"},
      {5, "-2"},           {6, "4294967294"},  {7, "-2"},          {12, "-2"},         {13, "-2"},
      {0x40 | 7, "-2"},    {0x80 | 2, "254"},  {18, "nil"},        {0, "nil"},
  };
  for (const auto& c : cases) EXPECT_EQ(Shown(c.Format, 8, bytes, 8), c.Shown) << c.Format;
  const uint8_t zero[1] = {0};
  EXPECT_EQ(Shown(9, 1, zero, 1), "false");
}

TEST_F(M1COMValues, FloatsAndTextsAreReadAtTheirSizes) {
  uint8_t buffer[8];
  const float f = 1.5f;
  std::memcpy(buffer, &f, 4);
  EXPECT_EQ(Shown(8, 4, buffer, 8), "1.5");
  const double d = -0.25;
  std::memcpy(buffer, &d, 8);
  EXPECT_EQ(Shown(14, 8, buffer, 8), "-0.25");
  const uint8_t text[5] = {'a', 'b', 'c', 'd', 'e'};
  // Code 10 takes one character whatever the length says, while 11 and 16 take as many as the
  // length.
  EXPECT_EQ(Shown(10, 5, text, 5), "a");
  EXPECT_EQ(Shown(11, 3, text, 5), "abc");
  EXPECT_EQ(Shown(16, 5, text, 5), "abcde");
}

// A buffer shorter than its type is never read past its end.
TEST_F(M1COMValues, AShortBufferGivesNilOrACutText) {
  const uint8_t bytes[2] = {1, 2};
  EXPECT_EQ(Shown(6, 4, bytes, 2), "nil");
  EXPECT_EQ(Shown(14, 8, bytes, 2), "nil");
  // The length claims 40 bytes but only 2 are there: a text is cut to them, where the numbers
  // above become nil.
  EXPECT_EQ(Shown(17, 40, bytes, 2), std::string("\x01\x02"));
}

TEST_F(M1COMValues, LuaValuesAreWrittenByTheirTypeCode) {
  EXPECT_EQ(Stored("true", 1, 1)[0], 1);
  EXPECT_EQ(Stored("nil", 9, 1)[0], 0);
  // The fraction is dropped and the low byte kept: 300 - 256 = 44.
  EXPECT_EQ(Stored("300.9", 2, 1)[0], 44);
  EXPECT_EQ(Stored("'xyz'", 10, 1)[0], 'x');
  EXPECT_EQ(Stored("65", 10, 1)[0], 65);
  const auto s16 = Stored("-2", 5, 2);
  EXPECT_EQ(s16[0], 0xFE);
  EXPECT_EQ(s16[1], 0xFF);
  // The byte after a 2-byte value stays zero: no more than the type's size is written.
  EXPECT_EQ(s16[2], 0);
  const auto u32 = Stored("0x12345678", 6, 4);
  // The lowest byte comes first.
  EXPECT_EQ(u32[0], 0x78);
  EXPECT_EQ(u32[3], 0x12);
  EXPECT_EQ(u32[4], 0);
  // Cut towards zero to -1, which is FF in every byte; rounding down would give -2 and a first
  // byte of FE.
  const auto s64 = Stored("-1.9", 13, 8);
  for (uint8_t b : s64) EXPECT_EQ(b, 0xFF);
  const auto f64 = Stored("2.5", 14, 8);
  double d;
  std::memcpy(&d, f64.data(), 8);
  EXPECT_EQ(d, 2.5);
  const auto f32 = Stored("2.5", 8, 4);
  float f;
  std::memcpy(&f, f32.data(), 4);
  EXPECT_EQ(f, 2.5f);
}

TEST_F(M1COMValues, TextsAreWrittenUpToTheVariablesLengthAndOtherTypesNotAtAll) {
  const auto text = Stored("'abcdef'", 32, 4);
  // Four of the six characters are written and the fifth byte is still zero. The explicit size 5
  // keeps that zero in the expected text.
  EXPECT_EQ(std::string(text.begin(), text.begin() + 5), std::string("abcd\0", 5));
  // Codes 11 and 16 can be read as texts, yet a text stored under them leaves the buffer alone.
  for (uint16_t format : {11, 16, 17, 18}) {
    const auto none = Stored("'abc'", format, 8);
    for (uint8_t b : none) EXPECT_EQ(b, 0) << format;
  }
}

// A value larger than the buffer is not written past its end.
TEST_F(M1COMValues, AShortBufferIsNotWrittenPastItsEnd) {
  // An 8-byte number does not fit in 4 bytes and is left out whole, not written in part.
  const auto part = Stored("-1", 13, 8, 4);
  for (uint8_t b : part) EXPECT_EQ(b, 0);
  // Here the buffer size of 3 is the limit, not the variable's length of 8.
  const auto text = Stored("'abcdef'", 32, 8, 3);
  EXPECT_EQ(std::string(text.begin(), text.begin() + 4), std::string("abc\0", 4));
}

TEST_F(M1COMValues, AFunctionIsCalledWithThePositionAndItsResultWritten) {
  // Position 3 is passed to the function: 3 + 10 = 13.
  EXPECT_EQ(Stored("function(i) return i + 10 end", 2, 1, 8, 3)[0], 13);
  // With position -1 the function gets no argument at all, so the count is 0 and the result 20.
  EXPECT_EQ(Stored("function(...) return select('#', ...) + 20 end", 2, 1, 8, -1)[0], 20);
}

TEST_F(M1COMValues, HugeAndNaNNumbersAreHeldInsteadOfOverflowing) {
  const auto huge = Stored("1e300", 13, 8);
  // 0x7F is the top byte of the largest 64-bit integer; a value that wrapped to negative would
  // have its top bit set.
  EXPECT_EQ(huge[7], 0x7F);
  // 0/0 is NaN in Lua and is stored as 0.
  const auto nan = Stored("0/0", 6, 4);
  for (uint8_t b : nan) EXPECT_EQ(b, 0);
}

TEST(M1COMErrorText, CodesGetTheirHexDigitsSourceAndDescription) {
  EXPECT_EQ(M1COM::ErrorText("TARGET_Connect fails", 0x81100014, "src"),
            "TARGET_Connect fails: 0x81100014 src: Module with that number not found on controller  ");
  // A code without a description ends after the source, with no colon. The next case keeps the
  // colon although its description is empty.
  EXPECT_EQ(M1COM::ErrorText("RFS_Remove fails", 0x80000001, "x"), "RFS_Remove fails: 0x80000001 x");
  EXPECT_EQ(M1COM::ErrorText("m", 0x81100012, ""), "m: 0x81100012 : ");
  EXPECT_EQ(M1COM::ErrorText("m", 0x1A, ""), "m: 0x0000001A ");
}

TEST(M1COMInfo, TheFormatAndLengthAreReadFromTheirBytes) {
  uint8_t info[M1COM::InfoSize] = {};
  // 0xC7 is type 7 with both access bits, 0x40 and 0x80. The length is low byte first: 0x10 + 0x01
  // * 256 = 0x110.
  info[78] = 0xC7;
  info[80] = 0x10;
  info[81] = 0x01;
  EXPECT_EQ(M1COM::InfoFormat(info), 0xC7);
  EXPECT_EQ(M1COM::InfoLength(info), 0x110);
  EXPECT_TRUE(M1COM::InfoFormat(info) & M1COM::FormatReadable);
  EXPECT_TRUE(M1COM::InfoFormat(info) & M1COM::FormatWritable);
}

}  // namespace
