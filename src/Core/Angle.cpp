#include "Core/Angle.h"

#include <cmath>

void TAngle::SetDegrees(double degrees) {
  // The remainder is taken on the truncated double, so that values beyond the range
  // of an integer still give an angle; std::fmod keeps the sign of the dividend and is
  // exact.
  const double whole = std::fmod(std::trunc(degrees), 360.0);
  if (std::isnan(whole)) {
    FDegrees = -1;
    return;
  }
  FDegrees = static_cast<std::int32_t>(whole);
}

double TAngle::ToRadians(double defaultValue) const {
  if (IsUnset()) return defaultValue;
  constexpr long double Pi = 3.141592653589793238462643383279502884L;
  return static_cast<double>(static_cast<long double>(FDegrees) * (1.0L / 180.0L) * Pi);
}
