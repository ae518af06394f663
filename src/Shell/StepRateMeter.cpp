/*
 * Turns the step numbers given to Update and a clock reduced to seconds into a rate, which the
 * text methods format for as long as the last Update said the run was running.
 */
#include "Shell/StepRateMeter.h"

#include "Core/Utils.h"

#include <charconv>

TStepRateMeter::TStepRateMeter() : TStepRateMeter([] { return std::chrono::steady_clock::now(); }) {}

TStepRateMeter::TStepRateMeter(TClock clock)
    : FClock([clock = std::move(clock)] { return std::chrono::duration<double>(clock().time_since_epoch()).count(); }) {}

TStepRateMeter::TStepRateMeter(TSecondsClock clock) : FClock(std::move(clock)) {}

void TStepRateMeter::Update(bool running, int64_t step) {
  FRunning = running;
  if (running) {
    FStep = step;
    if (!FWasRunning) {
      FLastTime = FClock();
      FLastStep = step;
      FRate = 0;
    }
    if (step > FLastStep) {
      const auto now = FClock();
      // Going from step 100 at 2.0 s to step 150 at 2.5 s gives 50 / 0.5 = 100 steps/sec. Ticks
      // without a new step leave FLastTime alone, so a standstill counts in the next interval.
      const double seconds = now - FLastTime;
      FLastTime = now;
      // Two readings within one clock tick give no rate; the last one stays.
      if (seconds > 0) FRate = double(step - FLastStep) / seconds;
      FLastStep = step;
    }
  } else {
    FStep = 0;
    FRate = 0;
  }
  FWasRunning = FRunning;
}

QString TStepRateMeter::StepText() const {
  return FRunning ? QStringLiteral("Step %1").arg(FStep) : QString();
}

QString TStepRateMeter::RateText() const {
  return FRunning ? FormatSI(FRate) + QStringLiteral(" steps/sec") : QString();
}

int64_t TStepRateMeter::StepOfToken(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [p, error] = std::from_chars(text.data(), end, value);
  // Text left after the digits, as in "12x", gives 0, and so does a number too large for int64_t.
  return error == std::errc() && p == end ? value : 0;
}
