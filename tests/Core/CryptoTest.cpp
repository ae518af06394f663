// The keyed digest HMAC-SHA256 against the test vectors of RFC 4231: a short key, a
// key shorter than the digest, a key longer than the hash's block, and no data.
#include "Core/Crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Hex(const std::array<std::uint8_t, 32>& digest) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : digest) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

TEST(CryptoTest, TheKeyedDigestIsTheOneOfRfc4231ForShortAndLongKeys) {
  struct TCase {
    std::string Key, Data, Digest;
  } const cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Hex(CryptoHmacSha256(c.Key.data(), c.Key.size(), c.Data.data(), c.Data.size())), c.Digest) << c.Data;
  // No data, and a key of exactly one block, still give a digest of their own.
  const std::string block(64, 'k');
  EXPECT_NE(Hex(CryptoHmacSha256(block.data(), block.size(), nullptr, 0)),
            Hex(CryptoHmacSha256(block.data(), 63, nullptr, 0)));
}

}  // namespace
