#pragma once
// IEEE 754 half-precision values widened to single precision. Status values of remote
// targets carry two halves in one 32-bit word.

#include <cstdint>

// The single-precision bit pattern of the same value (exact for every half, including
// signed zeros, subnormals, infinities and NaNs with their payload).
std::uint32_t HalfToFloat(std::uint16_t half);
// The same value as a float.
float HalfToSingle(std::uint16_t half);
