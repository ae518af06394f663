#pragma once
// TStepRateMeter: the steps per second of the running model, shown by the main loop
// beside the step number. Each tick it gets whether the run is running and the step
// number of the token "sim.step". It starts measuring on the first running tick; the
// rate changes only when the step grows (a step that stands still keeps the last
// rate); when the run is not running step and rate are 0.
//
// The clock is steady and may be replaced (tests).

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class TStepRateMeter {
public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  using TSecondsClock = std::function<double()>;  // any origin, in seconds

  TStepRateMeter();
  explicit TStepRateMeter(TClock clock);
  explicit TStepRateMeter(TSecondsClock clock);

  void Update(bool running, int64_t step);

  bool Running() const { return FRunning; }
  int64_t Step() const { return FStep; }
  double Rate() const { return FRate; }

  // The two labels of the run panel: "Step " + number and the rate in SI notation with
  // " steps/sec"; both empty while not running.
  QString StepText() const;
  QString RateText() const;

  // The step number of the token's text: a decimal integer, else 0.
  static int64_t StepOfToken(const std::string& text);

private:
  TSecondsClock FClock;
  double FLastTime = 0;
  bool FWasRunning = false;
  int64_t FLastStep = 0;
  bool FRunning = false;
  int64_t FStep = 0;
  double FRate = 0;
};
