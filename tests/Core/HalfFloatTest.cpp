/*
 * Checks the widening of 16-bit half floats to 32-bit floats with tables of chosen patterns and a
 * sweep over the finite ones. HalfToFloat is compared as a bit pattern and HalfToSingle as a
 * float. The sweep computes its expected values arithmetically, so it does not depend on the
 * tables.
 */
#include "Core/HalfFloat.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

TEST(HalfFloat, ValuesAndBitPatterns) {
  const struct {
    std::uint16_t Half;
    std::uint32_t Bits;
    float Value;
  } cases[] = {
      {0x0000, 0x00000000, 0.0f},
      {0x8000, 0x80000000, -0.0f},
      {0x3C00, 0x3F800000, 1.0f},
      {0xC000, 0xC0000000, -2.0f},
      {0x3555, 0x3EAAA000, 0.333251953125f},
      {0x7BFF, 0x477FE000, 65504.0f},                     // largest half
      {0xFBFF, 0xC77FE000, -65504.0f},
      {0x0400, 0x38800000, 6.103515625e-05f},             // smallest normal, 2^-14
      {0x0001, 0x33800000, 5.9604644775390625e-08f},      // smallest subnormal, 2^-24
      {0x8001, 0xB3800000, -5.9604644775390625e-08f},
      {0x03FF, 0x387FC000, 6.097555160522461e-05f},       // largest subnormal
      {0x0200, 0x38000000, 3.0517578125e-05f},            // 2^-15
      {0x0155, 0x37AA8000, 2.0325183868408203e-05f},
      {0x7C00, 0x7F800000, std::numeric_limits<float>::infinity()},
      {0xFC00, 0xFF800000, -std::numeric_limits<float>::infinity()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HalfToFloat(c.Half), c.Bits) << std::hex << c.Half;
    EXPECT_EQ(HalfToSingle(c.Half), c.Value) << std::hex << c.Half;
    // -0.0f and 0.0f compare equal, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(HalfToSingle(c.Half)), std::signbit(c.Value)) << std::hex << c.Half;
  }
}

TEST(HalfFloat, NaNsKeepSignAndPayload) {
  const struct {
    std::uint16_t Half;
    std::uint32_t Bits;
  } cases[] = {
      {0x7E00, 0x7FC00000},  // quiet NaN
      {0xFE00, 0xFFC00000},
      {0x7C01, 0x7F802000},  // signalling NaN, smallest payload
      {0x7FFF, 0x7FFFE000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HalfToFloat(c.Half), c.Bits) << std::hex << c.Half;
    // A NaN is unequal even to itself, so sign and payload show only in the bits: payload 1 of
    // 0x7C01 moves up 13 places to 0x2000.
    EXPECT_TRUE(std::isnan(HalfToSingle(c.Half))) << std::hex << c.Half;
  }
}

// Every half converts to the exactly equal float: compare with a computation by value.
TEST(HalfFloat, EveryFiniteHalfIsExact) {
  // A 16-bit counter would wrap to 0 after 0xFFFF and the loop would not end.
  for (std::uint32_t h = 0; h <= 0xFFFF; ++h) {
    const int e = (h >> 10) & 0x1F;
    const int m = h & 0x3FF;
    // Exponent 31 marks infinities and NaNs, which the tables above cover.
    if (e == 31) continue;
    // Exponent 0 has no implicit leading bit; otherwise 1024 stands for it. For 0x3C00, e is 15
    // and m is 0, giving 1024 * 2^-10 = 1.
    const double magnitude = e == 0 ? std::ldexp(m, -24) : std::ldexp(1024 + m, e - 25);
    const double value = (h & 0x8000) ? -magnitude : magnitude;
    ASSERT_EQ(double(HalfToSingle(std::uint16_t(h))), value) << std::hex << h;
    ASSERT_EQ(std::signbit(HalfToSingle(std::uint16_t(h))), (h & 0x8000) != 0) << std::hex << h;
  }
}
