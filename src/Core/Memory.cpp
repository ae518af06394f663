#include "Core/Memory.h"

#include "Core/Assert.h"
#include "Core/Crypto.h"

#include <QString>
#include <QStringList>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

static_assert(std::endian::native == std::endian::little, "the digest feeds assume a little-endian machine");

namespace {

constexpr std::uint32_t CountMask = (1u << 29) - 1;  // the low count holds bytes modulo 2^29

// One RFC 1321 compression of a 64-byte block into the chaining state, computed by
// OpenSSL's MD5 block function (libcrypto, loaded on the first digest); the framing
// (counts, buffer, padding, word order of the hex text) is ours, since the project file
// stores digests in that form.
void Compress(TMD5Context& ctx, const std::uint8_t* block) {
  std::uint32_t state[4] = {ctx.FA, ctx.FB, ctx.FC, ctx.FD};
  CryptoMD5Block(state, block);
  ctx.FA = state[0];
  ctx.FB = state[1];
  ctx.FC = state[2];
  ctx.FD = state[3];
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
    Compress(context, data);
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
  VELA_ASSERT_AT(Size >= 0, "Memory", __LINE__);
  // malloc(0) may give null; one byte keeps the empty block valid and distinct.
  void* block = std::malloc(Size > 0 ? std::size_t(Size) : 1);
  if (!block) throw std::bad_alloc();
  return block;
}

void* CheckedAllocZero(std::ptrdiff_t Size, bool zero) {
  VELA_ASSERT_AT(Size >= 0, "Memory", __LINE__);
  void* block = zero ? std::calloc(Size > 0 ? std::size_t(Size) : 1, 1) : std::malloc(Size > 0 ? std::size_t(Size) : 1);
  if (!block) throw std::bad_alloc();
  return block;
}

void CheckedFree(void* block) { std::free(block); }

void MemoryShutdown() {}
