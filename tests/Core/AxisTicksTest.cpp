// Round axis divisions: whole steps of 1, 2 or 5 times a power of ten that cover the range.
#include "Core/AxisTicks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(AxisTicks, RangesWidenToWholeStepsOfOneTwoOrFive) {
  const struct {
    double Low, High;
    int MaxTicks;
    double WantLow, WantHigh, WantStep;
  } cases[] = {
      {0, 1.16873, 6, 0, 1.5, 0.5},        // the report window's axis
      {1.0, 3.5, 6, 1.0, 3.5, 0.5},        // the GUI frame's chart
      {16.0, 33.6, 6, 15, 35, 5},          // a status-code chart
      {-3.2, 7.9, 6, -5, 10, 5},
      {0, 100, 6, 0, 100, 20},
      {0.001, 0.0042, 5, 0.001, 0.005, 0.001},
      {5, 5, 6, 4.4, 5.6, 0.2},            // one value: widened around it
      {0, 0, 6, -1, 1, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Low) + ".." + std::to_string(c.High));
    const TAxisTicks ticks = RoundAxis(c.Low, c.High, c.MaxTicks);
    EXPECT_NEAR(ticks.Step, c.WantStep, 1e-12);
    EXPECT_NEAR(ticks.Low, c.WantLow, 1e-12);
    EXPECT_NEAR(ticks.High, c.WantHigh, 1e-12);
    // These two compare without tolerance: an end that rounding puts even slightly inside the
    // range would leave data off the axis.
    EXPECT_LE(ticks.Low, c.Low);
    EXPECT_GE(ticks.High, c.High);
    // One mark above MaxTicks is allowed: the single value 5 gives 4.4 to 5.6 by 0.2, six steps
    // and so seven marks for a limit of 6.
    EXPECT_LE(ticks.Count(), c.MaxTicks + 1);
    EXPECT_GE(ticks.Count(), 2);
  }
}

TEST(AxisTicks, RangesThatAreNoRangeGiveZeroToOneOrTheirEnds) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  // NaN, an infinite end and a low above the high each give the axis 0 to 1.
  for (const auto& [low, high] : {std::pair{nan, 1.0}, std::pair{0.0, inf}, std::pair{2.0, 1.0}}) {
    const TAxisTicks ticks = RoundAxis(low, high);
    EXPECT_EQ(ticks.Low, 0);
    EXPECT_EQ(ticks.High, 1);
  }
  const double big = std::numeric_limits<double>::max();
  // The width, twice the largest double, overflows to infinity, so the ends stay as given while
  // the step must still be finite.
  const TAxisTicks wide = RoundAxis(-big, big);
  EXPECT_EQ(wide.Low, -big);
  EXPECT_EQ(wide.High, big);
  EXPECT_TRUE(std::isfinite(wide.Step));
  EXPECT_GE(wide.Count(), 2);
}
