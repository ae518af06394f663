/*
 * Checks how an angle is stored as whole degrees, told apart from an unset one and turned into
 * radians; -1 is what an unset angle reads as, and a stored negative counts as unset too.
 */
#include "Core/Angle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(Angle, NewAngleIsUnset) {
  TAngle angle;
  EXPECT_TRUE(angle.IsUnset());
  EXPECT_EQ(angle.GetDegrees(), -1);
  angle.SetDegrees(90);
  EXPECT_FALSE(angle.IsUnset());
  angle.Clear();
  EXPECT_EQ(angle.GetDegrees(), -1);
}

// 2147483658 exceeds a 32-bit int, so its remainder 138 comes out only if the reduction by 360
// precedes the conversion.
TEST(Angle, SetDegreesTruncatesAndKeepsTheSign) {
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    double Input;
    int Degrees;
  } const cases[] = {
      {0, 0},       {0.9, 0},      {359.9, 359}, {360, 0},       {360.5, 0},   {725, 5},
      {-0.5, 0},    {-1, -1},      {-90, -90},   {-359.9, -359}, {-360, 0},    {-725, -5},
      {1e300, 0},   {2147483648.0 + 10, 138},
      {std::nan(""), -1},          {inf, -1},    {-inf, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TAngle(c.Input).GetDegrees(), c.Degrees) << c.Input;
    EXPECT_EQ(TAngle(c.Input).IsUnset(), c.Degrees < 0) << c.Input;
  }
}

TEST(Angle, ToRadians) {
  EXPECT_DOUBLE_EQ(TAngle(180).ToRadians(0), M_PI);
  EXPECT_DOUBLE_EQ(TAngle(90).ToRadians(0), M_PI / 2);
  // The fallback 7 would show if zero degrees counted as unset.
  EXPECT_EQ(TAngle(0).ToRadians(7), 0.0);
  EXPECT_DOUBLE_EQ(TAngle(359).ToRadians(0), 359 * M_PI / 180);
  EXPECT_EQ(TAngle().ToRadians(1.5), 1.5);
  EXPECT_EQ(TAngle(-90).ToRadians(1.5), 1.5);
}
