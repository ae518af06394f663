#include "Core/HalfFloat.h"

#include <bit>

std::uint32_t HalfToFloat(std::uint16_t half) {
  const std::uint32_t sign = std::uint32_t(half & 0x8000) << 16;
  std::uint32_t exponent = (half >> 10) & 0x1F;
  std::uint32_t mantissa = half & 0x3FF;

  if (exponent == 0) {
    if (mantissa == 0) return sign;  // signed zero
    // Subnormal: normalise the mantissa, counting the exponent down.
    mantissa <<= 13;
    exponent = 1;
    while ((mantissa & 0x00800000) == 0) {
      mantissa <<= 1;
      --exponent;
    }
    mantissa &= ~std::uint32_t(0x00800000);
    return sign | ((exponent + 112) << 23) | mantissa;
  }
  if (exponent == 31) return sign | 0x7F800000 | (mantissa << 13);  // infinity, or NaN keeping its payload
  return sign | ((exponent + 112) << 23) | (mantissa << 13);
}

float HalfToSingle(std::uint16_t half) { return std::bit_cast<float>(HalfToFloat(half)); }
