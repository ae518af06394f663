#pragma once
// The one range of coordinates read from files and the clipboard: avatar rectangles
// (their places and sizes), pin positions and window placements. A value outside it
// (only a damaged or hostile file has one) is clamped on reading, so that the sums and
// differences the diagram and the windows compute on coordinates stay far inside 32 bits.

#include <algorithm>
#include <cstdint>

inline constexpr std::int64_t CoordinateLimit = 1'000'000;

// The value clamped to -CoordinateLimit .. CoordinateLimit.
constexpr int ClampCoordinate(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, -CoordinateLimit, CoordinateLimit));
}
