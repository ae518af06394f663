/*
 * Pins down the exact results of the number helpers: doubles to text and back, rounding, SI
 * prefixes, pin names, colours and min/max. Nearly every test walks a table of inputs with the
 * expected result, compares exactly, and prints the input so that a failing row can be found. The
 * writers and readers are also tested against each other, since a stored number must come back as
 * the same double. One test changes the numeric locale of the whole process, so it depends on a
 * guard object that puts the old locale back.
 */
#include "Core/Utils.h"

#include <QPoint>
#include <QString>

#include <gtest/gtest.h>

#include <bit>
#include <random>

#include <bit>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();

// Switches the numeric locale of the process to German (decimal comma) for one test.
class TGermanNumbers {
public:
  // The old name is copied before the second call, because setlocale returns a pointer into
  // storage that a later setlocale may overwrite. If the German locale is not installed, the
  // second call returns null and changes nothing, which leaves FActive false.
  TGermanNumbers() {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    FOld = old ? old : "C";
    FActive = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  }
  // Also runs when an ASSERT leaves the test early. Without it, later tests in the same process
  // would run with a decimal comma.
  ~TGermanNumbers() { std::setlocale(LC_NUMERIC, FOld.c_str()); }
  bool Active() const { return FActive; }

private:
  std::string FOld;
  bool FActive = false;
};

}  // namespace

TEST(FloatToText, NumberTextOfLuaTables) {
  // The text carries at most 15 significant digits without trailing zeros, so 0.1 + 0.2, stored as
  // 0.30000000000000004, shows as "0.3". The form is chosen after rounding: 999999999999999.875
  // becomes 1.00000000000000E15 at 15 digits and is therefore written "1E15", while the same
  // number ending in .375 rounds down and stays plain. Negative zero loses its sign.
  struct {
    double Value;
    const char* Text;
  } const cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {0.5, "0.5"},
      {-0.5, "-0.5"},
      {1, "1"},
      {100, "100"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {-1234.5678, "-1234.5678"},
      // the small end of the plain form: e = -3 is plain, e = -4 scientific
      {0.001, "0.001"},
      {0.0001, "0.0001"},
      {0.000123, "0.000123"},
      {-0.0001, "-0.0001"},
      {0.00012345678901234567, "0.000123456789012346"},
      {9.999999999999999e-5, "0.0001"},  // rounds up across the switch
      {9.99e-5, "9.99E-5"},
      {0.00001, "1E-5"},
      {-0.00001, "-1E-5"},
      {1.5e-7, "1.5E-7"},
      {1e-300, "1E-300"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
      // the large end: e = 15 is plain, e = 16 scientific
      {1e14, "100000000000000"},
      {12345678901234.5, "12345678901234.5"},
      {123456789012345, "123456789012345"},
      {999999999999999, "999999999999999"},
      {999999999999999.375, "999999999999999"},
      {999999999999999.875, "1E15"},  // rounds up across the switch
      {1e15, "1E15"},
      {-1e15, "-1E15"},
      {1234567890123456, "1.23456789012346E15"},
      {1.5e16, "1.5E16"},
      {123456789012345678.0, "1.23456789012346E17"},
      {1e20, "1E20"},
      {std::numeric_limits<double>::max(), "1.79769313486232E308"},
      // not finite
      {Inf, "math.huge"},
      {-Inf, "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NAN"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToText(c.Value), c.Text) << c.Text;
}

// Stored numbers read back as the value written: the 15-digit text where it does, else
// the fewest digits that do; a finite value never becomes infinity.
TEST(FloatToStoredText, ReadsBackAsTheSameDouble) {
  // Shows how many digits each value needs: 0.1 reads back from the short text, 1.0 / 3 needs 16
  // digits and 0.1 + 0.2 needs 17. The largest double must not be cut to 15 digits, as
  // 1.79769313486232E308 lies above it and would read back as infinity.
  struct {
    double Value;
    const char* Text;
  } const cases[] = {
      {0.1, "0.1"},
      {0.5, "0.5"},
      {1e15, "1E15"},
      {999999999999999, "999999999999999"},
      {-1234.5678, "-1234.5678"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},
      {2.0 / 3, "0.6666666666666666"},
      {1234567890123456, "1.234567890123456E15"},
      {123456789012345678.0, "1.2345678901234568E17"},
      {0.00012345678901234567, "0.00012345678901234567"},
      {std::numeric_limits<double>::max(), "1.7976931348623157E308"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157E308"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},  // 15 digits do read back
      {0, "0"},
      {Inf, "math.huge"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStoredText(c.Value), c.Text) << c.Text;

  // Random bit patterns over the whole range, with a fixed seed.
  std::mt19937_64 random(20261214);
  for (int i = 0; i < 100000; ++i) {
    // Taking the 64 random bits as a double spreads the values over all exponents, subnormal
    // numbers included; a uniform range of reals would hardly ever reach the tiny ones.
    const double x = std::bit_cast<double>(random());
    // NaN never equals itself and infinity is written as a word, so neither can pass the read-back
    // check below.
    if (!std::isfinite(x)) continue;
    const std::string text = FloatToStoredText(x);
    ASSERT_EQ(TextToFloat(text), x) << text;
    const std::string display = FloatToText(x);
    // When the 15-digit text already reads back exactly, the stored text has to be that same text.
    // Otherwise digits were added, so it may not be shorter than the displayed one.
    if (TextToFloat(display) == x) {
      ASSERT_EQ(text, display);
    } else {
      ASSERT_GE(text.size(), display.size()) << text;
    }
  }
}

TEST(FloatToText, PointWhateverTheLocale) {
  TGermanNumbers german;
  // Fatal on purpose: under a locale with a decimal point, the checks below would pass without
  // proving anything.
  ASSERT_TRUE(german.Active()) << "no German locale (scripts/install-deps.sh test makes de_DE.UTF-8)";
  EXPECT_EQ(FloatToText(0.5), "0.5");
  EXPECT_EQ(FloatToText(-1.5e-7), "-1.5E-7");
  EXPECT_EQ(FormatSI(1500), "1.5k");
  // With a decimal comma in force, plain strtod would stop at the point and return 1. The next
  // line shows that a comma is read as well.
  EXPECT_EQ(TextToFloat("1.5"), 1.5);
  EXPECT_EQ(TextToFloat("1,5"), 1.5);
  EXPECT_TRUE(IsNumberText("2.25"));
}

TEST(FloatToText, ReadsBackAsTheSameNumberWithin15Digits) {
  const double values[] = {0.1, 1.0 / 7, 123.456, 6.02214076e23, 1.602176634e-19, -42.125, 1e-4, 65535};
  for (double v : values) {
    const double back = TextToFloat(FloatToText(v));
    // Rounding to 15 digits moves a value by at most 5 parts in 1e15, so a tolerance of 1e-14 of
    // its size suffices. It must be relative, as the values run from about 1e-19 to 1e23.
    EXPECT_NEAR(back, v, std::fabs(v) * 1e-14) << FloatToText(v);
  }
}

TEST(RoundTo3Decimals, TruncatesAfterAddingOneHalf) {
  // The half is added for negative values too, so they do not mirror the positive ones: 1234.6 +
  // 0.5 truncates to 1235, but -1234.6 + 0.5 = -1234.1 truncates to -1234. Expected values are
  // written as a product with 0.001 because the comparison is exact and a literal such as 1.235
  // may differ in the last bit.
  struct {
    double Value;
    double Expected;
  } const cases[] = {
      {1.2346, 1235 * 0.001},
      {-1.2346, -1234 * 0.001},
      {0, 0},
      {0.0005, 1 * 0.001},
      {-0.0005, 0},
      {-0.0016, -1 * 0.001},
      {2147483.6, 2147483600 * 0.001},  // near the end of the 32-bit range
      {1e12, 1e15 * 0.001},              // outside the range: no overflow
  };
  for (const auto& c : cases) EXPECT_EQ(RoundTo3Decimals(c.Value), c.Expected) << c.Value;
  // Truncated to an integer: small negative values give a plain 0, never -0.
  for (double x : {-0.0009, -0.0005, -0.0001, -0.0}) EXPECT_FALSE(std::signbit(RoundTo3Decimals(x))) << x;
  EXPECT_EQ(RoundTo3Decimals(Inf), Inf);
  EXPECT_TRUE(std::isnan(RoundTo3Decimals(NaN())));
}

TEST(FormatSI, ScaledRoundedWithPrefix) {
  // The prefix is picked before rounding, and the result is not scaled again: 0.9999999 becomes
  // 999.9999m and then "1000m", and 999.9996 gives "1000", not "1k". Negative values and those
  // below 1e-9 get neither prefix nor rounding to three decimals, hence "-1500" and "9.99E-10".
  struct {
    double Value;
    const char16_t* Text;
  } const cases[] = {
      {1500, u"1.5k"},
      {0.0025, u"2.5m"},
      {0, u"0"},
      {1e9, u"1G"},
      {2.5e6, u"2.5M"},
      {999, u"999"},
      {1, u"1"},
      {1.23456, u"1.235"},
      {1234.5678, u"1.235k"},
      {4.7e-6, u"4.7\u00B5"},
      {3.3e-9, u"3.3n"},
      {1e-12, u"1E-12"},
      {-1500, u"-1500"},
      {0.9999999, u"1000m"},
      // every switch point itself takes the prefix
      {1e12, u"1000G"},
      {1234567890, u"1.235G"},
      {1e6, u"1M"},
      {999999.4, u"999.999k"},
      {1000, u"1k"},
      {999.9996, u"1000"},
      {2.0004, u"2"},
      {2.0006, u"2.001"},
      {0.001, u"1m"},
      {1e-6, u"1\u00B5"},
      {1e-9, u"1n"},
      {9.99e-10, u"9.99E-10"},
      {-0.0025, u"-0.0025"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSI(c.Value), QString::fromUtf16(c.Text)) << c.Value;
}

TEST(NumberText, CommaToPointReplacesTheFirstCommaOnly) {
  EXPECT_EQ(CommaToPoint("1,5"), "1.5");
  EXPECT_EQ(CommaToPoint("1,5,7"), "1.5,7");
  EXPECT_EQ(CommaToPoint("abc"), "abc");
  EXPECT_EQ(CommaToPoint(""), "");
}

TEST(NumberText, TextToFloatReadsTheLongestNumberPrefix) {
  // Only the first comma counts as a decimal point, so "1,5,7" stops at the second. An exponent
  // without digits is dropped ("1e" is 1). Hexadecimal, "inf" and "nan" give 0, where strtod would
  // accept them.
  struct {
    const char* Text;
    double Value;
  } const cases[] = {
      {"3.7abc", 3.7}, {"abc", 0},     {"", 0},       {"1,5", 1.5},    {"1,5,7", 1.5}, {"  2.5", 2.5},
      {"-4e2x", -400}, {"+3", 3},      {".5", 0.5},   {"5.", 5},       {"1e", 1},      {"1.5e+", 1.5},
      {"0x1F", 0},     {"inf", 0},     {"nan", 0},    {"-", 0},        {"007", 7},     {"1 2", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToFloat(c.Text), c.Value) << c.Text;
  // The literal is in two pieces because "\034" would be read as one octal escape. The length 5
  // keeps the zero byte in the string, and reading stops there.
  EXPECT_EQ(TextToFloat(std::string("12\0" "34", 5)), 12);
  EXPECT_EQ(TextToFloatW(QStringLiteral("2,75 V")), 2.75);
  EXPECT_EQ(TextToFloatW(QString()), 0);
}

TEST(NumberText, IsNumberTextNeedsOneFiniteNumberAsAWhole) {
  // Stricter than TextToFloat, which reads 12 from "12abc". Blanks may lead but not follow, at
  // least one digit is needed, and "1e999" fails because it overflows to infinity.
  struct {
    const char* Text;
    bool Expected;
  } const cases[] = {
      {"1,5", true},   {"1.5", true},    {" 2", true},     {"1e3", true},   {"007", true},   {"-.5", true},
      {"1.", true},    {"1.5 ", false},  {"", false},      {"12abc", false}, {"1,5,", false}, {"-", false},
      {".", false},    {" ", false},     {"inf", false},   {"nan", false},  {"0x10", false}, {"1e999", false},
      {"abc", false},  {"1 2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNumberText(c.Text), c.Expected) << '"' << c.Text << '"';
  EXPECT_FALSE(IsNumberText(std::string("1\0", 2)));
}

TEST(NumberText, CutLeadingInteger) {
  // Signs and blanks are not digits, so "-5" gives 0 and stays whole. Too large a number stops at
  // INT_MAX, yet all its digits are still cut off.
  struct {
    const char* Text;
    int Value;
    const char* Rest;
  } const cases[] = {
      {"12abc", 12, "abc"}, {"abc", 0, "abc"}, {"", 0, ""}, {"007x", 7, "x"},
      {"-5", 0, "-5"},      {"42", 42, ""},    {" 1", 0, " 1"}, {"99999999999z", INT_MAX, "z"},
  };
  for (const auto& c : cases) {
    std::string text = c.Text;
    EXPECT_EQ(CutLeadingInteger(text), c.Value) << c.Text;
    EXPECT_EQ(text, c.Rest) << c.Text;
  }
}

TEST(PinNames, LetterThenTens) {
  // The letter comes from index % 10, counted from 'a' for inputs and 'q' for outputs; index / 10
  // follows unless it is 0. So 25 gives 'a' + 5 and 2, "f2", and 'q' + 5 and 2, "v2". A negative
  // index gives an empty name.
  struct {
    int Index;
    const char* Input;
    const char* Output;
  } const cases[] = {
      {0, "a", "q"},   {9, "j", "z"},   {10, "a1", "q1"}, {12, "c1", "s1"},
      {19, "j1", "z1"}, {25, "f2", "v2"}, {100, "a10", "q10"}, {-1, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DefaultInputPinName(c.Index), c.Input) << c.Index;
    EXPECT_EQ(DefaultOutputPinName(c.Index), c.Output) << c.Index;
  }
}

TEST(ColorOfIndex, FourteenColoursByRemainder) {
  // Red sits in the lowest byte, which is why 0x00FFFF is yellow.
  const std::uint32_t colours[14] = {0x00FFFF, 0xFFFF00, 0xFF00FF, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF,
                                     0x008080, 0x808000, 0x800080, 0x000080, 0x008000, 0x800000, 0x808080};
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(ColorOfIndex(i), colours[i]) << i;
    EXPECT_EQ(ColorOfIndex(i + 14), colours[i]) << i + 14;
  }
  EXPECT_EQ(ColorOfIndex(14), 0x00FFFFu);  // yellow
  EXPECT_EQ(ColorOfIndex(-1), 0xFF00FFu);  // fuchsia
  EXPECT_EQ(ColorOfIndex(-13), 0xFF00FFu);
  EXPECT_EQ(ColorOfIndex(-14), 0x00FFFFu);  // remainder 0
  // The remainder keeps the sign of the index: INT_MIN % 14 is -2, which must not be used to index
  // a table.
  EXPECT_EQ(ColorOfIndex(INT_MIN), 0xFF00FFu);
}

TEST(Numbers, MinMaxClampAndSpecialValues) {
  EXPECT_EQ(Min(3, -2), -2);
  EXPECT_EQ(Max(3, -2), 3);
  EXPECT_EQ(Clamp(5, 0, 10), 5);
  EXPECT_EQ(Clamp(-1, 0, 10), 0);
  EXPECT_EQ(Clamp(11, 0, 10), 10);
  EXPECT_EQ(Clamp(5, 10, 0), 10);  // low is tested first
  EXPECT_EQ(Clamp(2.5, 0.0, 1.0), 1.0);
  EXPECT_EQ(Clamp(-0.5, 0.0, 1.0), 0.0);

  // The first wins on a tie and whenever a NaN is involved.
  EXPECT_EQ(MinFloat(1, 2), 1);
  EXPECT_EQ(MinFloat(2, 1), 1);
  EXPECT_EQ(MaxFloat(1, 2), 2);
  // 0.0 == -0.0 holds, so only the sign bit shows which argument was returned.
  EXPECT_FALSE(std::signbit(MinFloat(0.0, -0.0)));
  EXPECT_TRUE(std::signbit(MaxFloat(-0.0, 0.0)));
  EXPECT_TRUE(std::isnan(MinFloat(NaN(), 1)));
  EXPECT_EQ(MinFloat(1, NaN()), 1);
  EXPECT_TRUE(std::isnan(MaxFloat(NaN(), 1)));
  EXPECT_EQ(MaxFloat(1, NaN()), 1);

  // Compared as bits, since a NaN is unequal even to itself.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(NaN()), 0x7FF8000000000000u);
  EXPECT_EQ(NoPoint(), QPoint(2147483647, 2147483647));
}
