/*
 * Checks TFlags, a bit set kept in 32-bit words that grows whenever a bit past its end is
 * addressed, even by a read. Size is therefore no part of its value: equality and the MD5 digest
 * must ignore added zero words. The first word doubles as the stored form, read and replaced
 * without touching higher bits.
 */
#include "Core/Flags.h"

#include "Core/Memory.h"

#include <gtest/gtest.h>

TEST(Flags, GrowsToHoldEveryAddressedBit) {
  // Words is Index / 32 + 1: bit 31 still fits the first word, 32 needs a second, and 200 needs
  // 200 / 32 + 1 = 7.
  const struct {
    const char* Operation;
    int Index;
    int Words;
  } cases[] = {
      {"set", 31, 1}, {"set", 32, 2}, {"set", 64, 3}, {"test", 100, 4}, {"clear", 127, 4}, {"clear", 128, 5},
      {"toggle", 200, 7}, {"put", 0, 1},
  };
  for (const auto& c : cases) {
    TFlags flags;
    ASSERT_EQ(flags.Count(), 1);
    const std::string op = c.Operation;
    if (op == "set") flags.Set(c.Index);
    if (op == "clear") flags.Clear(c.Index);
    if (op == "toggle") flags.Toggle(c.Index);
    if (op == "put") flags.Put(c.Index, true);
    if (op == "test") {
      EXPECT_FALSE(flags.Test(c.Index));
    }
    EXPECT_EQ(flags.Count(), c.Words) << op << ' ' << c.Index;
  }
}

TEST(Flags, NeverShrinks) {
  TFlags flags;
  flags.Set(100);
  flags.Clear(100);
  EXPECT_EQ(flags.Count(), 4);
  flags.Test(3);
  EXPECT_EQ(flags.Count(), 4);
}

TEST(Flags, SetClearPutToggleTest) {
  TFlags flags;
  // These indices sit on word edges: 31 and 32 are neighbours in different words, and 63 and 95
  // end the second and third.
  for (int i : {0, 5, 31, 32, 63, 95}) {
    EXPECT_FALSE(flags.Test(i)) << i;
    flags.Set(i);
    EXPECT_TRUE(flags.Test(i)) << i;
  }
  EXPECT_FALSE(flags.Test(1));
  EXPECT_FALSE(flags.Test(33));
  flags.Clear(5);
  EXPECT_FALSE(flags.Test(5));
  EXPECT_TRUE(flags.Test(0));
  flags.Put(7, true);
  EXPECT_TRUE(flags.Test(7));
  flags.Put(7, false);
  EXPECT_FALSE(flags.Test(7));

  // Toggling a clear bit twice: true, then false, and the bit is restored.
  EXPECT_TRUE(flags.Toggle(40));
  EXPECT_TRUE(flags.Test(40));
  EXPECT_FALSE(flags.Toggle(40));
  EXPECT_FALSE(flags.Test(40));
  EXPECT_TRUE(flags.Test(32));  // neighbours untouched
}

TEST(Flags, FirstWordIsTheStoredForm) {
  // 0x80000005 has bits 0, 2 and 31 set.
  TFlags flags(0x80000005u);
  EXPECT_TRUE(flags.Test(0));
  EXPECT_FALSE(flags.Test(1));
  EXPECT_TRUE(flags.Test(2));
  EXPECT_TRUE(flags.Test(31));
  EXPECT_EQ(flags.GetWord(), 0x80000005u);

  flags.Set(40);  // bits above 31 are not part of the word
  EXPECT_EQ(flags.GetWord(), 0x80000005u);
  // 0x12 is bits 1 and 4. Bit 40 lies in the second word and survives the replacement.
  flags.SetWord(0x12);
  EXPECT_EQ(flags.GetWord(), 0x12u);
  EXPECT_TRUE(flags.Test(1));
  EXPECT_TRUE(flags.Test(40));

  EXPECT_EQ(TFlags().GetWord(), 0u);
}

TEST(Flags, DigestDependsOnlyOnTheBits) {
  auto digest = [](const TFlags& flags) {
    TMD5Context context;
    MD5Init(context);
    flags.AddToMD5(context);
    MD5Final(context);
    return MD5ToHex(context.FDigest);
  };
  auto wordDigest = [](std::uint32_t word) {
    TMD5Context context;
    MD5Init(context);
    MD5Update(context, &word, 4);
    MD5Final(context);
    return MD5ToHex(context.FDigest);
  };

  TFlags small(0x2A);
  EXPECT_EQ(digest(small), wordDigest(0x2A));  // a set within 32 bits feeds its word
  TFlags grown(0x2A);
  // Reading bit 300 grows the set to ten words, nine of them added zeros that must not reach the
  // digest.
  grown.Test(300);  // grown with zero words only
  EXPECT_EQ(digest(grown), digest(small));
  EXPECT_EQ(digest(TFlags()), wordDigest(0));

  TFlags high(0x2A);
  high.Set(33);
  EXPECT_NE(digest(high), digest(small));
  // Bits 33 and 65 are both bit 1 of their word, so the two sets differ only in which word holds
  // it; the digest must reflect the position, not just the nonzero words.
  TFlags higher(0x2A);
  higher.Set(65);
  EXPECT_NE(digest(higher), digest(high));
}

TEST(Flags, EqualityIgnoresSize) {
  TFlags a(3), b(3);
  // b now has 16 words against a's one. Bit 499 then falls in b's last word, past a's end, and has
  // to count as a difference until a sets it too.
  b.Test(500);
  EXPECT_TRUE(a == b);
  b.Set(499);
  EXPECT_FALSE(a == b);
  a.Set(499);
  EXPECT_TRUE(a == b);
}

TEST(FlagsDeathTest, NegativeIndexStops) {
  EXPECT_DEATH({ TFlags f; f.Set(-1); }, "Assertion failed: I >= 0, file Flags, line [0-9]+");
  EXPECT_DEATH({ TFlags f; f.Test(-32); }, "Assertion failed: I >= 0, file Flags, line [0-9]+");
  // In C++ -7 / 32 is 0, a valid word number, so the sign of the index itself has to be tested.
  EXPECT_DEATH({ TFlags f; f.Toggle(-7); }, "Assertion failed: I >= 0, file Flags, line [0-9]+");
}
