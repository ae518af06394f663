// Lua image tables read into images and written from them: formats, palettes, clamping,
// failures, hostile tables (metamethods that fail, sizes that would exhaust memory).
#include "Lua/LuaLibs/LuaImageTable.h"

#include "Lua/Lua.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The fixture runs Lua chunks in one restricted state and checks the conversion between tables and
// QImage both ways. Read takes a chunk's table into the member image, and Write hands an image to
// a chunk as the global t and returns the chunk's result as text. The image lives on between Reads
// of one test, and its format can decide how the next table is read, so tests that depend on a
// fresh one assign QImage() first.
class LuaImageTableTest : public ::testing::Test {
protected:
  LuaImageTableTest() : lua("Image table test", "", TLua::MaskRestricted) {}

  // Runs the chunk, which returns one table, and reads it into image.
  bool Read(const std::string& chunk) {
    lua_State* L = lua.State();
    lua.RunScript(chunk, 1);
    // The height is taken with the chunk's result already on the stack, so the check below wants
    // that value still there and nothing added, on failure too.
    const int top = lua_gettop(L);
    const bool ok = LuaTableToBitmap(L, image);
    EXPECT_EQ(lua_gettop(L), top) << chunk;  // the stack is left as it was
    lua_settop(L, 0);
    return ok;
  }

  // Writes the image as a table into the global t and runs the chunk on it.
  std::string Write(const QImage& source, const std::string& chunk) {
    lua_State* L = lua.State();
    EXPECT_TRUE(BitmapToLuaTable(L, source));
    lua_setglobal(L, "t");
    lua.RunScript(chunk, 1);
    // lua_tostring gives null for a nil or table result, from which no std::string may be built.
    // The text is copied before the stack is cleared, since the pointer belongs to Lua.
    const std::string result = lua_tostring(L, -1) ? lua_tostring(L, -1) : "nil";
    lua_settop(L, 0);
    return result;
  }

  // Members are built in this order and destroyed in reverse, so the services exist for the whole
  // life of the Lua state.
  TScopedServices services;
  TLua lua;
  QImage image;
};

TEST_F(LuaImageTableTest, TwentyFourBitRowsGiveTheirColours) {
  ASSERT_TRUE(Read("return {width = 2, height = 1, bits = 24, {{1, 0, 0}, {0, 0, 1}}}"));
  EXPECT_EQ(image.format(), QImage::Format_RGB888);
  EXPECT_EQ(image.size(), QSize(2, 1));
  EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(1, 0), qRgb(0, 0, 255));
}

TEST_F(LuaImageTableTest, ComponentsAreClampedAndTruncated) {
  // Components run from 0 to 1: 1.5 is clamped to 255, -0.2 to 0, and 0.5 * 255 = 127.5 is cut to
  // 127. The fourth one is alpha.
  ASSERT_TRUE(Read("return {width = 1, height = 1, bits = 32, {{1.5, -0.2, 0.5, 0.5}}}"));
  EXPECT_EQ(image.format(), QImage::Format_ARGB32);
  EXPECT_EQ(image.pixel(0, 0), qRgba(255, 0, 127, 127));
}

TEST_F(LuaImageTableTest, TablesThatCannotBeReadGiveFalse) {
  const struct {
    const char* Chunk;
    bool Sized;  // the image got the table's size before the failure
  } cases[] = {
      {"return {width = 2, height = 1, {{1, 0, 0}, {0, 0, 1}}}", false},  // no bits
      {"return {width = 2, bits = 24, {{1, 0, 0}, {0, 0, 1}}}", false},  // no height
      {"return {width = 2, height = 2, bits = 24, [2] = {{1, 0, 0}, {0, 0, 1}}}", true},  // first row missing
      {"return {width = 2, height = 1, bits = 24, {{1, 0, 0}, 5}}", true},  // a pixel that is no table
      {"return {width = 2, height = 1, bits = 24, 'row'}", true},
      {"return {width = 2, height = 1, bits = 16, {1, 2}}", true},  // no rows for 16 bits
      {"return {width = 2, height = 1, bits = 4, {1, 2}}", true},
      {"return {width = 1e9, height = 1e9, bits = 24}", false},  // far too large
      {"return {width = 70000, height = 70000, bits = 8}", false},
      {"return setmetatable({}, {__index = function() error('boom') end})", false},
      {"return 5", false},
  };
  for (const auto& c : cases) {
    // An image left by the case before would make the Sized check pass or fail for the wrong
    // reason.
    image = QImage();
    EXPECT_FALSE(Read(c.Chunk)) << c.Chunk;
    EXPECT_EQ(!image.isNull(), c.Sized) << c.Chunk;
  }
}

TEST_F(LuaImageTableTest, FieldsMayComeThroughMetamethodsButRowsDoNot) {
  EXPECT_TRUE(Read(R"(
    local fields = {width = 1, height = 1, bits = 8}
    return setmetatable({{7}}, {__index = fields}))"));
  EXPECT_EQ(image.pixelIndex(0, 0), 7);
  // Here row 1 can be reached only through __index, and the read fails although width, height and
  // bits are in the table itself.
  EXPECT_FALSE(Read(R"(
    local rows = {{7}}
    return setmetatable({width = 1, height = 1, bits = 8}, {__index = rows}))"));
}

TEST_F(LuaImageTableTest, EightBitTablesUseAGreyRampOrTheirPalette) {
  // Values are palette indices, not components: 300 is clamped to 255 and a string that is no
  // number counts as 0.
  ASSERT_TRUE(Read("return {width = 3, height = 1, bits = 8, {200, 300, 'x'}}"));
  EXPECT_EQ(image.format(), QImage::Format_Indexed8);
  EXPECT_EQ(image.pixel(0, 0), qRgb(200, 200, 200));
  EXPECT_EQ(image.pixelIndex(1, 0), 255);
  EXPECT_EQ(image.pixelIndex(2, 0), 0);
  // Palette keys start at 1, so [201] colours index 200. Entry [2], index 1, is no table and keeps
  // its grey of the ramp, (1, 1, 1).
  ASSERT_TRUE(Read("return {width = 1, height = 1, bits = 8, palette = {[201] = {1, 0, 0}, [2] = 'no'}, {200}}"));
  EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(image.color(1), qRgb(1, 1, 1));
}

TEST_F(LuaImageTableTest, AnUnlistedBitCountKeepsTheImageFormat) {
  image = QImage(1, 1, QImage::Format_RGB888);
  EXPECT_TRUE(Read("return {width = 1, height = 1, bits = 5, {{0, 1, 0}}}"));
  EXPECT_EQ(image.pixel(0, 0), qRgb(0, 255, 0));
  image = QImage();
  EXPECT_FALSE(Read("return {width = 1, height = 1, bits = 5, {{0, 1, 0}}}"));  // a new image is RGB32
}

TEST_F(LuaImageTableTest, WritingAndReadingBackGiveTheSameImage) {
  QImage green(1, 1, QImage::Format_RGB888);
  green.setPixel(0, 0, qRgb(0, 255, 0));
  EXPECT_EQ(Write(green, "return string.format('%d %d %d %s %s %s #%d', t.width, t.height, t.bits, "
                         "t[1][1][1], t[1][1][2], t[1][1][3], #t[1][1])"),
            "1 1 24 0.0 1.0 0.0 #3");
  // The table is read back straight from the stack, without passing through a script.
  lua_State* L = lua.State();
  ASSERT_TRUE(BitmapToLuaTable(L, green));
  EXPECT_TRUE(LuaTableToBitmap(L, image));
  lua_settop(L, 0);
  EXPECT_EQ(image, green);

  QImage indexed(2, 1, QImage::Format_Indexed8);
  // The colour table must be sized first, because setPixel rejects an index beyond it, such as
  // 250.
  indexed.setColorCount(256);
  indexed.setPixel(0, 0, 3);
  indexed.setPixel(1, 0, 250);
  EXPECT_EQ(Write(indexed, "return t.bits .. ' ' .. t[1][1] .. ' ' .. t[1][2] .. ' ' .. tostring(t.palette)"),
            "8 3 250 nil");

  QImage alpha(1, 2, QImage::Format_ARGB32);
  // Only the second row is set and looked at: t[2][1] is the pixel at x 0, y 1, and its alpha is
  // 51 / 255 = 0.2.
  alpha.setPixel(0, 1, qRgba(255, 0, 0, 51));
  EXPECT_EQ(Write(alpha, "return t.bits .. ' ' .. #t .. ' ' .. t[2][1][1] .. ' ' .. t[2][1][4]"), "32 2 1.0 0.2");
}

TEST_F(LuaImageTableTest, TheScreenFormatIsWrittenAsBitsZeroWithTwentyFourBitRows) {
  QImage screen(2, 1, QImage::Format_RGB32);
  screen.fill(qRgb(0, 0, 255));
  EXPECT_EQ(Write(screen, "return t.bits .. ' ' .. #t[1] .. ' ' .. #t[1][2] .. ' ' .. t[1][2][3]"), "0 2 3 1.0");
  QImage mono(8, 1, QImage::Format_Mono);
  // A mono image gives its bit count but no rows, so #t is 0.
  EXPECT_EQ(Write(mono, "return t.bits .. ' ' .. #t"), "1 0");
  QImage premultiplied(1, 1, QImage::Format_ARGB32_Premultiplied);
  premultiplied.fill(qRgba(0, 0, 0, 0));
  EXPECT_EQ(Write(premultiplied, "return t.bits .. ' ' .. #t[1][1]"), "32 4");
}

TEST_F(LuaImageTableTest, FormatsAndBitCountsMatch) {
  for (int bits : {0, 1, 8, 15, 16, 24, 32}) EXPECT_EQ(LuaImageBits(LuaImageFormat(bits)), bits);
  EXPECT_EQ(LuaImageFormat(4), QImage::Format_Invalid);
  EXPECT_EQ(LuaImageFormat(7), QImage::Format_Invalid);
  // The failure value is -1 because 0 is a real bit count, that of the screen format.
  EXPECT_EQ(LuaImageBits(QImage::Format_Invalid), -1);
}

}  // namespace
