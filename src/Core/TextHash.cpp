/*
 * Folds the text byte by byte into one number; empty text gives 37.
 */
#include "Core/TextHash.h"

std::uint64_t HashText(std::string_view text) {
  std::uint64_t h = 37;
  for (const char c : text) {
    const std::int64_t b = static_cast<signed char>(c);
    h = (h * 54059u) ^ static_cast<std::uint64_t>(b * 76963);
  }
  return h;
}
