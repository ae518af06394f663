// The step-rate meter of the run panel.
#include "Shell/StepRateMeter.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

struct TFakeClock {
  std::chrono::steady_clock::time_point Now{};
  TStepRateMeter::TClock Clock() {
    return [this] { return Now; };
  }
};

TEST(StepRateMeter, RateFollowsGrowingStepsAndResetsWhenStopped) {
  TFakeClock clock;
  TStepRateMeter meter(clock.Clock());
  meter.Update(true, 100);  // first running tick: starts measuring
  EXPECT_EQ(meter.Rate(), 0);
  EXPECT_EQ(meter.StepText(), QStringLiteral("Step 100"));

  clock.Now += 500ms;
  meter.Update(true, 600);
  EXPECT_DOUBLE_EQ(meter.Rate(), 1000);
  EXPECT_EQ(meter.RateText(), QStringLiteral("1k steps/sec"));

  clock.Now += 2s;
  meter.Update(true, 600);  // no progress: the rate stays
  EXPECT_DOUBLE_EQ(meter.Rate(), 1000);
  clock.Now += 1s;
  meter.Update(true, 650);  // measured from the last advance
  EXPECT_DOUBLE_EQ(meter.Rate(), 50.0 / 3.0);

  meter.Update(false, 650);
  EXPECT_EQ(meter.Step(), 0);
  EXPECT_EQ(meter.Rate(), 0);
  EXPECT_EQ(meter.StepText(), QString());
  EXPECT_EQ(meter.RateText(), QString());

  meter.Update(true, 5);  // a new run starts measuring again
  EXPECT_EQ(meter.Rate(), 0);
  meter.Update(true, 9);  // within the same clock reading: no division by zero
  EXPECT_EQ(meter.Rate(), 0);
}

TEST(StepRateMeter, StepTokenTexts) {
  const std::pair<const char*, int64_t> cases[] = {
      {"42", 42}, {"", 0}, {"abc", 0}, {"12x", 0}, {"-3", -3}, {"9223372036854775807", INT64_MAX},
      {"99999999999999999999", 0},
  };
  for (const auto& [text, step] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(TStepRateMeter::StepOfToken(text), step);
  }
}

}  // namespace
