// Value axes at round steps, labelled exactly.
#include "Frames/GUI/RoundTicks.h"

#include <QtCharts/QValueAxis>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Ticks is the wished number of ticks, not a limit: 0 to 10 expects step 2 for both 5 and 4, which
// puts six ticks on the axis.
struct TCase {
  double Min, Max;
  int Ticks;
  double Step;
  int Decimals;
};

TEST(RoundTicks, TheStepIsOneTwoOrFiveTimesAPowerOfTenWithTheDecimalsItNeeds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A range of zero width (3 to 3) and one with a NaN end have no usable width, so both expect
  // step 1 without decimals.
  const TCase cases[] = {
      {0, 99, 5, 20, 0},      {0, 10, 5, 2, 0},        {0, 10, 4, 2, 0},      {0, 1, 5, 0.2, 1},
      {-0.05, 1.05, 5, 0.2, 1}, {0, 1126.4, 5, 200, 0}, {0, 2.5, 5, 0.5, 1},   {0, 0.03, 5, 0.005, 3},
      {-500, 500, 5, 200, 0},  {3, 3, 5, 1, 0},         {nan, 1, 5, 1, 0},     {0, 7, 5, 1, 0},
  };
  for (const TCase& c : cases) {
    const TRoundStep step = RoundStep(c.Min, c.Max, c.Ticks);
    EXPECT_DOUBLE_EQ(step.Step, c.Step) << c.Min << ".." << c.Max;
    EXPECT_EQ(step.Decimals, c.Decimals) << c.Min << ".." << c.Max;
  }
}

TEST(RoundTicks, TheAxisTicksAtMultiplesOfTheStepAndLabelsThemExactly) {
  QValueAxis axis;
  SetRoundTicks(axis, 0, 99);
  EXPECT_EQ(axis.min(), 0);
  EXPECT_EQ(axis.max(), 99);
  // With TicksDynamic, Qt places ticks at the anchor plus multiples of the interval, so the
  // maximum can stay at 99 while the last tick is at 80.
  EXPECT_EQ(axis.tickType(), QValueAxis::TicksDynamic);
  EXPECT_EQ(axis.tickAnchor(), 0);
  EXPECT_EQ(axis.tickInterval(), 20);
  EXPECT_EQ(axis.labelFormat(), "%.0f");
  // The second call on the same axis must replace both the interval and the label format of the
  // first.
  SetRoundTicks(axis, 0, 2.5);
  EXPECT_EQ(axis.tickInterval(), 0.5);
  EXPECT_EQ(axis.labelFormat(), "%.1f");  // 2.5 reads "2.5", never "3"
}

}  // namespace
