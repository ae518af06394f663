#include "Core/Memory.h"

#include "Core/Assert.h"

#include <QString>
#include <QStringList>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

static_assert(std::endian::native == std::endian::little, "the digest feeds assume a little-endian machine");

namespace {

constexpr std::uint32_t CountMask = (1u << 29) - 1;  // the low count holds bytes modulo 2^29

inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); }
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & z) | (y & ~z); }
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

template <std::uint32_t (*Fn)(std::uint32_t, std::uint32_t, std::uint32_t)>
inline void Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x, int s,
                 std::uint32_t t) {
  a = b + std::rotl(a + Fn(b, c, d) + x + t, s);
}

// One RFC 1321 compression of the 16 words in X into the chaining state.
void Compress(TMD5Context& ctx, const std::uint32_t* X) {
  std::uint32_t a = ctx.FA, b = ctx.FB, c = ctx.FC, d = ctx.FD;

  Step<F>(a, b, c, d, X[0], 7, 0xd76aa478);
  Step<F>(d, a, b, c, X[1], 12, 0xe8c7b756);
  Step<F>(c, d, a, b, X[2], 17, 0x242070db);
  Step<F>(b, c, d, a, X[3], 22, 0xc1bdceee);
  Step<F>(a, b, c, d, X[4], 7, 0xf57c0faf);
  Step<F>(d, a, b, c, X[5], 12, 0x4787c62a);
  Step<F>(c, d, a, b, X[6], 17, 0xa8304613);
  Step<F>(b, c, d, a, X[7], 22, 0xfd469501);
  Step<F>(a, b, c, d, X[8], 7, 0x698098d8);
  Step<F>(d, a, b, c, X[9], 12, 0x8b44f7af);
  Step<F>(c, d, a, b, X[10], 17, 0xffff5bb1);
  Step<F>(b, c, d, a, X[11], 22, 0x895cd7be);
  Step<F>(a, b, c, d, X[12], 7, 0x6b901122);
  Step<F>(d, a, b, c, X[13], 12, 0xfd987193);
  Step<F>(c, d, a, b, X[14], 17, 0xa679438e);
  Step<F>(b, c, d, a, X[15], 22, 0x49b40821);

  Step<G>(a, b, c, d, X[1], 5, 0xf61e2562);
  Step<G>(d, a, b, c, X[6], 9, 0xc040b340);
  Step<G>(c, d, a, b, X[11], 14, 0x265e5a51);
  Step<G>(b, c, d, a, X[0], 20, 0xe9b6c7aa);
  Step<G>(a, b, c, d, X[5], 5, 0xd62f105d);
  Step<G>(d, a, b, c, X[10], 9, 0x02441453);
  Step<G>(c, d, a, b, X[15], 14, 0xd8a1e681);
  Step<G>(b, c, d, a, X[4], 20, 0xe7d3fbc8);
  Step<G>(a, b, c, d, X[9], 5, 0x21e1cde6);
  Step<G>(d, a, b, c, X[14], 9, 0xc33707d6);
  Step<G>(c, d, a, b, X[3], 14, 0xf4d50d87);
  Step<G>(b, c, d, a, X[8], 20, 0x455a14ed);
  Step<G>(a, b, c, d, X[13], 5, 0xa9e3e905);
  Step<G>(d, a, b, c, X[2], 9, 0xfcefa3f8);
  Step<G>(c, d, a, b, X[7], 14, 0x676f02d9);
  Step<G>(b, c, d, a, X[12], 20, 0x8d2a4c8a);

  Step<H>(a, b, c, d, X[5], 4, 0xfffa3942);
  Step<H>(d, a, b, c, X[8], 11, 0x8771f681);
  Step<H>(c, d, a, b, X[11], 16, 0x6d9d6122);
  Step<H>(b, c, d, a, X[14], 23, 0xfde5380c);
  Step<H>(a, b, c, d, X[1], 4, 0xa4beea44);
  Step<H>(d, a, b, c, X[4], 11, 0x4bdecfa9);
  Step<H>(c, d, a, b, X[7], 16, 0xf6bb4b60);
  Step<H>(b, c, d, a, X[10], 23, 0xbebfbc70);
  Step<H>(a, b, c, d, X[13], 4, 0x289b7ec6);
  Step<H>(d, a, b, c, X[0], 11, 0xeaa127fa);
  Step<H>(c, d, a, b, X[3], 16, 0xd4ef3085);
  Step<H>(b, c, d, a, X[6], 23, 0x04881d05);
  Step<H>(a, b, c, d, X[9], 4, 0xd9d4d039);
  Step<H>(d, a, b, c, X[12], 11, 0xe6db99e5);
  Step<H>(c, d, a, b, X[15], 16, 0x1fa27cf8);
  Step<H>(b, c, d, a, X[2], 23, 0xc4ac5665);

  Step<I>(a, b, c, d, X[0], 6, 0xf4292244);
  Step<I>(d, a, b, c, X[7], 10, 0x432aff97);
  Step<I>(c, d, a, b, X[14], 15, 0xab9423a7);
  Step<I>(b, c, d, a, X[5], 21, 0xfc93a039);
  Step<I>(a, b, c, d, X[12], 6, 0x655b59c3);
  Step<I>(d, a, b, c, X[3], 10, 0x8f0ccc92);
  Step<I>(c, d, a, b, X[10], 15, 0xffeff47d);
  Step<I>(b, c, d, a, X[1], 21, 0x85845dd1);
  Step<I>(a, b, c, d, X[8], 6, 0x6fa87e4f);
  Step<I>(d, a, b, c, X[15], 10, 0xfe2ce6e0);
  Step<I>(c, d, a, b, X[6], 15, 0xa3014314);
  Step<I>(b, c, d, a, X[13], 21, 0x4e0811a1);
  Step<I>(a, b, c, d, X[4], 6, 0xf7537e82);
  Step<I>(d, a, b, c, X[11], 10, 0xbd3af235);
  Step<I>(c, d, a, b, X[2], 15, 0x2ad7d2bb);
  Step<I>(b, c, d, a, X[9], 21, 0xeb86d391);

  ctx.FA += a;
  ctx.FB += b;
  ctx.FC += c;
  ctx.FD += d;
}

}  // namespace

void MD5Init(TMD5Context& context) {
  context.FCountLow = 0;
  context.FCountHigh = 0;
  context.FA = 0x67452301;
  context.FB = 0xEFCDAB89;
  context.FC = 0x98BADCFE;
  context.FD = 0x10325476;
  std::memset(context.FBuffer, 0, sizeof context.FBuffer);
  std::memset(context.FBlock, 0, sizeof context.FBlock);
  context.FDigest.fill(0);
}

const std::uint8_t* MD5Transform(TMD5Context& context, const std::uint8_t* data, std::size_t length) {
  for (std::size_t n = length / 64; n > 0; --n, data += 64) {
    // The machine is little-endian (asserted above), so the words are the bytes as they lie.
    std::memcpy(context.FBlock, data, 64);
    Compress(context, context.FBlock);
  }
  return data;
}

void MD5Update(TMD5Context& context, const void* bytes, std::size_t length) {
  if (length == 0) return;
  auto p = static_cast<const std::uint8_t*>(bytes);

  const std::uint32_t used = context.FCountLow & 63;
  const std::uint32_t low = (context.FCountLow + static_cast<std::uint32_t>(length & CountMask)) & CountMask;
  if (low < context.FCountLow) ++context.FCountHigh;
  context.FCountLow = low;
  context.FCountHigh += static_cast<std::uint32_t>(length >> 29);

  if (used > 0) {
    const std::size_t room = 64 - used;
    if (length < room) {
      std::memcpy(context.FBuffer + used, p, length);
      return;
    }
    std::memcpy(context.FBuffer + used, p, room);
    MD5Transform(context, context.FBuffer, 64);
    p += room;
    length -= room;
  }
  const std::uint8_t* rest = MD5Transform(context, p, length & ~std::size_t(63));
  length &= 63;
  if (length > 0) std::memcpy(context.FBuffer, rest, length);
}

void MD5Final(TMD5Context& context) {
  const std::uint32_t bitsLow = context.FCountLow << 3;
  const std::uint32_t bitsHigh = context.FCountHigh;
  std::uint8_t length[8];
  for (int i = 0; i < 4; ++i) {
    length[i] = static_cast<std::uint8_t>(bitsLow >> (8 * i));
    length[4 + i] = static_cast<std::uint8_t>(bitsHigh >> (8 * i));
  }

  static const std::uint8_t Padding[64] = {0x80};
  const std::uint32_t used = context.FCountLow & 63;
  const std::uint32_t padLength = used < 56 ? 56 - used : 120 - used;
  MD5Update(context, Padding, padLength);
  MD5Update(context, length, 8);

  const std::uint32_t words[4] = {context.FA, context.FB, context.FC, context.FD};
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 4; ++i) context.FDigest[4 * w + i] = static_cast<std::uint8_t>(words[w] >> (8 * i));
}

void MD5UpdateDouble(TMD5Context& context, double value) { MD5Update(context, &value, sizeof value); }

void MD5UpdateString(TMD5Context& context, const QString& text) {
  // QString holds UTF-16 code units in machine order, which is little-endian here.
  if (!text.isEmpty()) MD5Update(context, text.utf16(), std::size_t(text.size()) * 2);
}

void MD5UpdateStrings(TMD5Context& context, const QStringList& lines) {
  for (const QString& line : lines) MD5UpdateString(context, line);
}

std::string MD5ToHex(const TMD5Digest& digest) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(32);
  for (int w = 0; w < 4; ++w)
    for (int i = 3; i >= 0; --i) {
      const std::uint8_t byte = digest[4 * w + i];
      text += Digits[byte >> 4];
      text += Digits[byte & 15];
    }
  return text;
}

void* CheckedAlloc(std::ptrdiff_t Size) {
  VELA_ASSERT_AT(Size >= 0, "Memory", 136);
  // malloc(0) may give null; one byte keeps the empty block valid and distinct.
  void* block = std::malloc(Size > 0 ? std::size_t(Size) : 1);
  if (!block) throw std::bad_alloc();
  return block;
}

void* CheckedAllocZero(std::ptrdiff_t Size, bool zero) {
  VELA_ASSERT_AT(Size >= 0, "Memory", 167);
  void* block = zero ? std::calloc(Size > 0 ? std::size_t(Size) : 1, 1) : std::malloc(Size > 0 ? std::size_t(Size) : 1);
  if (!block) throw std::bad_alloc();
  return block;
}

void CheckedFree(void* block) { std::free(block); }

void MemoryShutdown() {}
