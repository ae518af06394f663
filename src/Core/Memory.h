#pragma once
// Two small services of the core: an MD5 digest (RFC 1321) with feeding routines for
// the values the program digests, and raw allocation of byte buffers with a checked
// size.
//
// The digest text (MD5ToHex) is the program's own form: the 16 digest bytes read as
// four little-endian 32-bit words, each printed as 8 upper-case hex digits. It is not
// the usual byte-by-byte form; project files store digests in this form. The blocks are
// compressed by libcrypto, loaded with the first full block: feeding raises TError
// "Can't load libcrypto.so.3" when it is missing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <QtCore/qcontainerfwd.h>  // QString, QStringList

using TMD5Digest = std::array<std::uint8_t, 16>;

// One digest in progress. A plain value: MD5Init, feed, MD5Final once; after MD5Final
// only FDigest is meaningful.
struct TMD5Context {
  std::uint32_t FCountLow;    // bytes fed so far, modulo 2^29
  std::uint32_t FCountHigh;   // carries of FCountLow plus the bits of lengths above 2^29
  std::uint32_t FA, FB, FC, FD;  // chaining state
  std::uint8_t FBuffer[64];   // bytes of the current, incomplete block
  std::uint32_t FBlock[16];   // the block being transformed, as little-endian words
  TMD5Digest FDigest;         // the result, written by MD5Final
};

void MD5Init(TMD5Context& context);
// Feeds length bytes; whole 64-byte blocks are transformed, the rest waits in the buffer.
void MD5Update(TMD5Context& context, const void* bytes, std::size_t length);
// Runs the compression over length bytes (a multiple of 64); returns the position
// after them.
const std::uint8_t* MD5Transform(TMD5Context& context, const std::uint8_t* data, std::size_t length);
// Pads, appends the bit length and writes the digest into context.FDigest.
void MD5Final(TMD5Context& context);

// The 8 bytes of the IEEE double, little-endian.
void MD5UpdateDouble(TMD5Context& context, double value);
// The UTF-16 code units of the text, 2 bytes each, little-endian, no terminator.
void MD5UpdateString(TMD5Context& context, const QString& text);
// MD5UpdateString for every line in order, nothing between lines.
void MD5UpdateStrings(TMD5Context& context, const QStringList& lines);

// 32 upper-case hex digits: four little-endian words, most significant digit first.
// The digest of "abc" gives "98500190B04FD23C7D3F96D6727FE128".
std::string MD5ToHex(const TMD5Digest& digest);

// Raw byte buffers. A negative size is a programming error (assertion). Exhausted
// memory throws std::bad_alloc, so callers always get a usable block; size 0 gives a
// valid, empty block that must be freed like any other. (The parameter is named Size
// so that the assertion message reads "Size >= 0".)
void* CheckedAlloc(std::ptrdiff_t Size);
// As CheckedAlloc; fills the block with zeros when zero is true.
void* CheckedAllocZero(std::ptrdiff_t Size, bool zero);
// Returns a block to the allocator; null is allowed.
void CheckedFree(void* block);
// Called once when the main window goes; nothing to release.
void MemoryShutdown();
