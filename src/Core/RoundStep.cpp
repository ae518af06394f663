/*
 * Scales the raw step to a fraction of about 1 to 10, snaps that to a round factor and scales it
 * back.
 */
#include "Core/RoundStep.h"

#include <algorithm>
#include <cmath>

TRoundStep RoundStep(double min, double max, int maxTicks) {
  TRoundStep result;
  const double range = std::abs(max - min);
  if (!std::isfinite(range) || range <= 0) return result;
  const double raw = range / std::max(1, maxTicks);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double fraction = raw / power;
  // The round step nearest the raw one (splitting at the geometric means).
  const double nice = fraction < std::sqrt(2.0) ? 1 : fraction < std::sqrt(10.0) ? 2 : fraction < std::sqrt(50.0) ? 5 : 10;
  result.Step = nice * power;
  // The 1e-9 keeps a logarithm rounded just below -1 from giving step 0.1 two decimals.
  result.Decimals = std::max(0, int(-std::floor(std::log10(result.Step) + 1e-9)));
  return result;
}
