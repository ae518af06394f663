/*
 * Checks the MD5 functions and the checked allocator. Digests are made by MD5Init, any number of
 * updates and MD5Final, in that order, after which the context holds the result; they are compared
 * with fixed values, with Qt's hash, or with the same bytes fed in another way. The allocation
 * tests cover zeroed, plain and empty blocks, then sizes that are negative or too large. The last
 * test waits for a library that is loaded in the background and then takes one more digest.
 */
#include "Core/Memory.h"

#include "Core/Crypto.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QThread>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace {

std::string DigestOf(const void* bytes, std::size_t length) {
  TMD5Context context;
  MD5Init(context);
  MD5Update(context, bytes, length);
  MD5Final(context);
  return MD5ToHex(context.FDigest);
}

// Uses the size of the string, so zero bytes inside it are counted. Literals with zeros go to the
// other overload with an explicit length.
std::string DigestOf(const std::string& text) { return DigestOf(text.data(), text.size()); }

// The same digest in the program's word order, computed by Qt's hash.
std::string ReferenceDigest(const QByteArray& bytes) {
  const QByteArray d = QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
  std::string text;
  // Each group of four bytes is written from its last byte to its first, in the order 3 2 1 0, 7 6
  // 5 4 and so on.
  for (int w = 0; w < 4; ++w)
    for (int i = 3; i >= 0; --i) text += QByteArray(1, d[4 * w + i]).toHex().toUpper().toStdString();
  return text;
}

}  // namespace

TEST(MD5, Rfc1321VectorsInWordOrder) {
  // The usual notation for the digest of the empty text starts with D41D8CD9; with the bytes of
  // each word turned round it is D98C1DD4, as in the first row.
  const struct {
    const char* Input;
    const char* Hex;
  } cases[] = {
      {"", "D98C1DD404B2008F980980E97E42F8EC"},
      {"a", "B975C10CA8B6F1C0E299C33161267769"},
      {"abc", "98500190B04FD23C7D3F96D6727FE128"},
      {"message digest", "7D696BF98D93B77C312F5A52D061F1AA"},
      {"abcdefghijklmnopqrstuvwxyz", "D7D3FCC300E492616C49FB7D3BE167CA"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "98AB74D1F5D977D22C1C61A59F9D419F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "A2F4ED5755C9E32B2EDA49AC7AB60721"},
  };
  for (const auto& c : cases) EXPECT_EQ(DigestOf(c.Input), c.Hex) << '"' << c.Input << '"';
}

TEST(MD5, HexIsWordOrderNotByteOrder) {
  TMD5Digest digest{};
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(MD5ToHex(digest), "03020100070605040B0A09080F0E0D0C");
}

TEST(MD5, InitClearsDigest) {
  TMD5Context context;
  // Filling the context with a nonzero pattern first proves that MD5Init itself clears the fields,
  // not that the memory happened to be zero.
  std::memset(&context, 0x5A, sizeof context);
  MD5Init(context);
  EXPECT_EQ(MD5ToHex(context.FDigest), std::string(32, '0'));
  EXPECT_EQ(context.FCountLow, 0u);
  EXPECT_EQ(context.FCountHigh, 0u);
}

// Feeding in pieces must give the digest of feeding at once, across the block edges.
TEST(MD5, PiecewiseFeedingMatchesWholeFeeding) {
  std::vector<std::uint8_t> data(1000);
  // The step of 7 makes neighbouring 64-byte blocks differ: the same position one block later is
  // 448 higher, which is 192 modulo 256. A block that is skipped or fed twice thus changes the
  // input.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);

  // The last block keeps 8 of its 64 bytes for the length, and padding takes at least one byte. So
  // 55 bytes still fit into one block while 56 need a second; 119 and 120 are the same edge one
  // block later.
  const std::vector<std::vector<std::size_t>> splits = {
      std::vector<std::size_t>(64, 1),  // 64 single bytes
      {64},
      {63, 65},
      {1, 63, 64, 1},
      {55, 1, 8},  // ends exactly where the length field starts
      {56},
      {119},
      {120},
      {1000},
      {3, 997},
  };
  for (const auto& split : splits) {
    std::size_t total = 0;
    TMD5Context context;
    MD5Init(context);
    // The running total is both the offset of the next piece and, after the loop, the length of
    // the prefix to compare with.
    for (std::size_t piece : split) {
      MD5Update(context, data.data() + total, piece);
      total += piece;
    }
    MD5Final(context);
    EXPECT_EQ(MD5ToHex(context.FDigest), DigestOf(data.data(), total)) << "split of " << total << " bytes";
    EXPECT_EQ(MD5ToHex(context.FDigest),
              ReferenceDigest(QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(total))));
  }
}

TEST(MD5, AgreesWithQtForEveryLengthAroundBlockEdges) {
  std::mt19937 random(1321);
  // Up to 300 bytes cross four block edges, at 64, 128, 192 and 256.
  for (int length = 0; length <= 300; ++length) {
    QByteArray bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    ASSERT_EQ(DigestOf(bytes.constData(), std::size_t(length)), ReferenceDigest(bytes)) << length;
  }
  // 3 MiB is a multiple of 64, so the 17 extra bytes leave a partly filled last block.
  QByteArray large(3 * 1024 * 1024 + 17, '\0');
  for (char& c : large) c = static_cast<char>(random());
  EXPECT_EQ(DigestOf(large.constData(), std::size_t(large.size())), ReferenceDigest(large));
}

TEST(MD5, LowCountCarriesIntoHighCount) {
  TMD5Context context;
  MD5Init(context);
  context.FCountLow = (1u << 29) - 8;  // 8 bytes before the low count wraps; 56 bytes into a block
  const std::uint8_t bytes[16] = {};
  MD5Update(context, bytes, sizeof bytes);
  // The low count holds bytes and wraps at 2^29, which is 2^32 bits: 2^29 - 8 + 16 leaves 8 and
  // carries 1 into the high count.
  EXPECT_EQ(context.FCountLow, 8u);
  EXPECT_EQ(context.FCountHigh, 1u);
}

TEST(MD5, TransformReturnsPositionAfterBlocks) {
  TMD5Context context;
  MD5Init(context);
  const std::uint8_t data[128] = {};
  // The returned pointer is the first byte not yet consumed; with length 0 no block is taken and
  // the pointer comes back unchanged.
  EXPECT_EQ(MD5Transform(context, data, 128), data + 128);
  EXPECT_EQ(MD5Transform(context, data, 0), data);
}

TEST(MD5, ValueFeeds) {
  // Runs one feed between MD5Init and MD5Final, so that each case starts from a fresh context.
  auto digest = [](auto feed) {
    TMD5Context context;
    MD5Init(context);
    feed(context);
    MD5Final(context);
    return MD5ToHex(context.FDigest);
  };

  // "A" feeds 0x41 0x00; an empty text feeds nothing; lines follow each other with nothing between.
  EXPECT_EQ(digest([](TMD5Context& c) { MD5UpdateString(c, QStringLiteral("A")); }), DigestOf("A\0", 2));
  EXPECT_EQ(digest([](TMD5Context& c) { MD5UpdateString(c, QString()); }), DigestOf(""));
  EXPECT_EQ(digest([](TMD5Context& c) { MD5UpdateString(c, QString::fromUtf8("\xC3\xA4\xF0\x9F\x98\x80")); }),
            DigestOf("\xE4\x00\x3D\xD8\x00\xDE", 6));  // U+00E4, then a surrogate pair
  // Since nothing separates the lines, this list has the same digest as the single text "abc".
  EXPECT_EQ(digest([](TMD5Context& c) { MD5UpdateStrings(c, {QStringLiteral("ab"), QString(), QStringLiteral("c")}); }),
            DigestOf("a\0b\0c\0", 6));
  EXPECT_EQ(digest([](TMD5Context& c) { MD5UpdateStrings(c, {}); }), DigestOf(""));
  // 1.0 is 0x3FF0000000000000, fed low byte first.
  EXPECT_EQ(digest([](TMD5Context& c) { MD5UpdateDouble(c, 1.0); }), DigestOf("\0\0\0\0\0\0\xF0\x3F", 8));
}

TEST(CheckedAlloc, BlocksAreUsable) {
  auto* zeros = static_cast<unsigned char*>(CheckedAllocZero(4096, true));
  ASSERT_NE(zeros, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(zeros[i], 0) << i;
  CheckedFree(zeros);

  // Without the zero flag the content is not checked, only that all 16 bytes can be written.
  void* plain = CheckedAllocZero(16, false);
  ASSERT_NE(plain, nullptr);
  std::memset(plain, 0xFF, 16);
  CheckedFree(plain);

  void* block = CheckedAlloc(100);
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, 100);
  CheckedFree(block);

  // Size 0 still gives a valid block.
  void* empty1 = CheckedAlloc(0);
  void* empty2 = CheckedAllocZero(0, true);
  EXPECT_NE(empty1, nullptr);
  EXPECT_NE(empty2, nullptr);
  CheckedFree(empty1);
  CheckedFree(empty2);

  // A null pointer is accepted and nothing is freed.
  CheckedFree(nullptr);
  MemoryShutdown();
}

TEST(CheckedAllocDeathTest, NegativeSizeStops) {
  // EXPECT_DEATH runs the call in a child process and matches its error output. The line number is
  // left open so that edits to the allocator do not break the test.
  EXPECT_DEATH(CheckedAlloc(-1), "Assertion failed: Size >= 0, file Memory, line [0-9]+");
  EXPECT_DEATH(CheckedAllocZero(-5, true), "Assertion failed: Size >= 0, file Memory, line [0-9]+");
}

TEST(CheckedAlloc, ExhaustedMemoryThrows) {
  // PTRDIFF_MAX passes the check for negative sizes but cannot be provided, so it reaches the
  // failure path, which throws instead of returning null.
  EXPECT_THROW(CheckedAlloc(PTRDIFF_MAX), std::bad_alloc);
  EXPECT_THROW(CheckedAllocZero(PTRDIFF_MAX, true), std::bad_alloc);
}

// Prepared ahead (as opening a project does), the digest library is loaded on a helper
// thread without a digest asking for it, once however often it is asked; digests are
// the same.
TEST(MD5, TheDigestLibraryIsLoadedAheadOnRequest) {
  PrepareCrypto();
  PrepareCrypto();
  QElapsedTimer waited;
  waited.start();
  // RTLD_NOLOAD only finds a library that is already in the process, so the polling itself never
  // loads it. It tries again every 5 ms and gives up after 10 seconds.
  void* loaded = nullptr;
  while (!(loaded = dlopen("libcrypto.so.3", RTLD_LAZY | RTLD_NOLOAD)) && waited.elapsed() < 10000) QThread::msleep(5);
  ASSERT_NE(loaded, nullptr);
  // Gives back the reference that the successful dlopen took.
  dlclose(loaded);
  TMD5Context context;
  MD5Init(context);
  MD5Update(context, "abc", 3);
  MD5Final(context);
  EXPECT_EQ(MD5ToHex(context.FDigest), "98500190B04FD23C7D3F96D6727FE128");
}
