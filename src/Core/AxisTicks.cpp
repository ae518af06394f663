#include "Core/AxisTicks.h"

#include <algorithm>
#include <cmath>

int TAxisTicks::Count() const {
  if (!(Step > 0)) return 1;
  const double intervals = High / Step - Low / Step;
  return std::isfinite(intervals) ? int(std::clamp(std::round(intervals), 0.0, 1000.0)) + 1 : 1;
}

TAxisTicks RoundAxis(double low, double high, int maxTicks) {
  TAxisTicks ticks;
  if (!std::isfinite(low) || !std::isfinite(high) || low > high) return ticks;
  if (low == high) {
    const double around = low == 0 ? 1 : std::fabs(low) * 0.1;
    low -= around;
    high += around;
  }
  const int intervals = std::max(1, maxTicks - 1);
  const double raw = (high - low) / intervals;
  if (!std::isfinite(raw) || raw <= 0) {
    // A range near the ends of the doubles: its ends and its middle.
    ticks.Low = low;
    ticks.High = high;
    ticks.Step = high / 2 - low / 2;
    return ticks;
  }
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power * 10;
  for (const double factor : {1.0, 2.0, 5.0, 10.0})
    if (power * factor >= raw * (1 - 1e-9)) {
      step = power * factor;
      break;
    }
  ticks.Step = step;
  ticks.Low = std::floor(low / step + 1e-9) * step;
  ticks.High = std::ceil(high / step - 1e-9) * step;
  // A whole step may need one interval more than asked for; never more than that.
  if (ticks.Count() > maxTicks + 1) {
    ticks.Step = step * 2;
    ticks.Low = std::floor(low / ticks.Step + 1e-9) * ticks.Step;
    ticks.High = std::ceil(high / ticks.Step - 1e-9) * ticks.Step;
  }
  // -0 reads as 0.
  if (ticks.Low == 0) ticks.Low = 0;
  if (ticks.High == 0) ticks.High = 0;
  return ticks;
}
