#include "Core/Signature.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// The chain of a pin: block pool <- block <- pin pool <- pin.
struct StampChain : ::testing::Test {
  StampChain() {
    Block.SetParent(&Pool);
    PinPool.SetParent(&Block);
    Pin.SetParent(&PinPool);
  }
  std::array<std::int64_t, 4> Values() const { return {Pool.Value(), Block.Value(), PinPool.Value(), Pin.Value()}; }

  TSignature Pool, Block, PinPool, Pin;
};

}  // namespace

TEST(Signature, StartsInRangeWithoutParent) {
  for (int i = 0; i < 1000; ++i) {
    const TSignature s;
    EXPECT_GE(s.Value(), 0);
    EXPECT_LE(s.Value(), 2147483646);
    EXPECT_EQ(s.Parent(), nullptr);
  }
}

TEST(Signature, TouchWithoutParentStepsOnlyItself) {
  TSignature a, b;
  const auto before = a.Value(), other = b.Value();
  EXPECT_EQ(&a.TouchParents(), &a);
  const auto step = a.Value() - before;
  EXPECT_GE(step, 1);
  EXPECT_LE(step, 2147483647);
  EXPECT_EQ(b.Value(), other);
}

TEST_F(StampChain, TouchStepsEveryStampAboveExactlyOnce) {
  // Each step adds 1 to 2^31 - 1; two steps could add up to 2^32 - 2, so a growth
  // within (0, 2^31) over many touches shows that each stamp was stepped exactly once.
  for (int round = 0; round < 200; ++round) {
    const auto before = Values();
    Pin.TouchParents();
    const auto after = Values();
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_GE(after[i] - before[i], 1) << i;
      EXPECT_LE(after[i] - before[i], 2147483647) << i;
    }
  }
  // Touching the block leaves the pins below it alone.
  const auto before = Values();
  Block.TouchParents();
  const auto after = Values();
  EXPECT_NE(after[0], before[0]);
  EXPECT_NE(after[1], before[1]);
  EXPECT_EQ(after[2], before[2]);
  EXPECT_EQ(after[3], before[3]);
}

TEST_F(StampChain, WindowSeesAChangeOnce) {
  TSignature avatar;  // a window's copy of the block's stamp
  TSignature::Update(Block, avatar, "TFormDiagram Gain1");
  EXPECT_FALSE(TSignature::Update(Block, avatar, "TFormDiagram Gain1"));
  Pin.TouchParents();
  EXPECT_TRUE(TSignature::Update(Block, avatar, "TFormDiagram Gain1"));
  EXPECT_EQ(avatar.Value(), Block.Value());
  EXPECT_FALSE(TSignature::Update(Block, avatar, "TFormDiagram Gain1"));
  EXPECT_EQ(avatar.Parent(), nullptr);
}
