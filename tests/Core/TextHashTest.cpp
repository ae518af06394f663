/*
 * Pins HashText to known 64-bit results and to three rules: bytes count as signed, zero bytes
 * count, and order matters. The empty text gives the starting value 37, which the one-byte case
 * multiplies and XORs.
 */
#include "Core/TextHash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct THashCase {
  std::string Text;
  std::uint64_t Hash;
};

TEST(TextHash, GivesTheDocumentedValues) {
  const THashCase cases[] = {
      {"", 37},
      {"abc", 21340727361368791ull},
      {"abc", 0x004BD147499F72D7ull},
  };
  for (const THashCase& c : cases) EXPECT_EQ(HashText(c.Text), c.Hash) << c.Text;
}

TEST(TextHash, TakesBytesFrom0x80UpwardAsNegativeValues) {
  // One byte 0x80 enters as -128: 37 * 54059 XOR (-128 * 76963) sign-extended.
  const std::uint64_t expected = (37ull * 54059u) ^ static_cast<std::uint64_t>(std::int64_t(-128) * 76963);
  EXPECT_EQ(HashText(std::string("\x80", 1)), expected);
  EXPECT_EQ(expected >> 32, 0xFFFFFFFFull);  // the sign reaches every upper bit
}

TEST(TextHash, HashesEveryByteIncludingZeroBytes) {
  // The explicit length 3 carries the zero byte in; a plain literal would end at "a".
  EXPECT_NE(HashText(std::string("a\0b", 3)), HashText("ab"));
  EXPECT_NE(HashText("ab"), HashText("ba"));
}

}  // namespace
