// The colour table: names both ways, the stored text form and its reader.
#include "Core/Color.h"
#include "Core/Error.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// Each pair is checked in both directions, so a text written to storage reads back as the same
// value. A colour without a classic name becomes "$" and eight padded hex digits: 0x563412 gives
// "$00563412", and system colour 25, which is 0x19 under a high byte of FF, gives "$FF000019".
TEST(Color, StoredTextIsTheClassicNameOrEightHexDigits) {
  const struct {
    TColor Color;
    const char* Text;
  } cases[] = {
      {clRed, "clRed"},          {clWindow, "clWindow"},         {clNone, "clNone"},
      {clDefault, "clDefault"},  {TColor(0x563412), "$00563412"}, {SystemColor(25), "$FF000019"},
      {clBtnFace, "clBtnFace"},  {TColor(-1), "$FFFFFFFF"},      {clMoneyGreen, "clMoneyGreen"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ColorToString(c.Color), c.Text);
    EXPECT_EQ(StringToColor(c.Text), c.Color) << c.Text;
  }
}

// Decimal, "$" and "0x" texts all end in a signed 32-bit value, so "clwindow" and "$FF000005" both
// give the same negative number.
TEST(Color, ReaderTakesNamesWithoutCaseAndIntegerTexts) {
  const struct {
    const char* Text;
    std::int32_t Value;
  } cases[] = {
      {"CLRED", 0x0000FF},       {"clwindow", std::int32_t(0xFF000005)}, {"255", 255},
      {"-1", -1},                {"$FF", 255},                           {"0x10", 16},
      {" 12", 12},               {"$FF000005", std::int32_t(0xFF000005)}, {"2147483647", 2147483647},
      {"-2147483648", std::int32_t(0x80000000)},
  };
  for (const auto& c : cases) {
    TColor color{};
    EXPECT_TRUE(TryStringToColor(c.Text, color)) << c.Text;
    EXPECT_EQ(int(color), c.Value) << c.Text;
  }
  // The range ends at 32 bits: 2147483648 is one above the largest decimal accepted, and
  // "$123456789" has nine hex digits. A blank is accepted before the digits but not after them,
  // and web names belong to the other lookup.
  for (const char* bad : {"", "xyz", "Red", "clWebSnow", "255.0", "12 ", "$", "$123456789", "2147483648", "0x"}) {
    // Starting from a real colour shows that a failed read leaves the caller's value untouched.
    TColor color = clLime;
    EXPECT_FALSE(TryStringToColor(bad, color)) << bad;
    EXPECT_EQ(color, clLime) << bad;
  }
  try {
    StringToColor("xyz");
    FAIL() << "no error";
  } catch (const TError& e) {
    EXPECT_EQ(e.Message(), "'xyz' is not a valid integer value");
  }
}

TEST(Color, WebColoursAreLookedUpWithoutCaseByTheirFullName) {
  TColor color{};
  ASSERT_TRUE(WebColorNameToColor("clWebSnow", color));
  EXPECT_EQ(color, RGBToColor(0xFF, 0xFA, 0xFA));
  ASSERT_TRUE(WebColorNameToColor("CLWEBDARKORANGE", color));
  EXPECT_EQ(color, RGBToColor(0xFF, 0x8C, 0x00));
  ASSERT_TRUE(WebColorNameToColor("clWebLightgrey", color));
  EXPECT_EQ(color, RGBToColor(0xD3, 0xD3, 0xD3));
  // Neither a name without its "clWeb" prefix nor a classic name is found in the web table.
  EXPECT_FALSE(WebColorNameToColor("Snow", color));
  EXPECT_FALSE(WebColorNameToColor("clRed", color));

  // The table starts as stored files and dialogs know it, and every name is unique.
  EXPECT_STREQ(WebColorName(0), "clWebSnow");
  EXPECT_STREQ(WebColorName(1), "clWebFloralWhite");
  EXPECT_STREQ(WebColorName(2), "clWebLavenderBlush");
  EXPECT_STREQ(WebColorName(3), "clWebOldLace");
  std::set<std::string> names;
  for (int i = 0; i < WebColorCount(); ++i) {
    std::string name = WebColorName(i);
    // The lookup ignores case, so two names differing only in case would collide; folding them
    // first lets the set catch that.
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_EQ(std::string(WebColorName(i)).rfind("clWeb", 0), 0u);
  }
  // The index just past the last entry yields an empty text, which marks the end of the table.
  EXPECT_STREQ(WebColorName(WebColorCount()), "");
}

TEST(Color, ComponentsSwapsAndSystemColoursResolve) {
  // Red sits in the lowest byte, so red 0x12, green 0x34 and blue 0x56 make 0x563412.
  EXPECT_EQ(RGBToColor(0x12, 0x34, 0x56), TColor(0x563412));
  EXPECT_EQ(SwapRedBlue(0x123456), TColor(0x563412));
  EXPECT_EQ(ColorRed(clRed), 255);
  EXPECT_EQ(ColorBlue(clBlue), 255);
  EXPECT_EQ(ColorToRGB(clWindow), clWhite);
  EXPECT_EQ(ColorToRGB(clWindowText), clBlack);
  EXPECT_EQ(ColorToRGB(clRed), clRed);
  // clNone has no RGB value to resolve to and comes back as it is, while a system index as high as
  // 200 falls back to black.
  EXPECT_EQ(ColorToRGB(clNone), clNone);
  EXPECT_EQ(ColorToRGB(SystemColor(200)), clBlack);
}
