/*
 * Checks that TAutoPtr deletes its object once, at the end of a scope or when an exception leaves
 * it, and that an overwritten guard word or a false VELA_ASSERT ends the process with a message.
 */
#include "Templates/AutoPtr.h"

#include <gtest/gtest.h>

namespace {
// The counter belongs to the test, so it outlives the object. The virtual destructor allows a
// TDerived to be deleted through a TCounted pointer.
struct TCounted {
  explicit TCounted(int& deletes) : Deletes(deletes) {}
  virtual ~TCounted() { ++Deletes; }
  int& Deletes;
};
struct TDerived : TCounted {
  using TCounted::TCounted;
};
}  // namespace

TEST(AutoPtr, DeletesOwnedObjectAtScopeEnd) {
  int deletes = 0;
  { TAutoPtr<TCounted> p(new TDerived(deletes)); EXPECT_EQ(deletes, 0); }
  EXPECT_EQ(deletes, 1);
}

TEST(AutoPtr, DeletesWhenExceptionLeavesScope) {
  int deletes = 0;
  try {
    TAutoPtr<TCounted> p(new TCounted(deletes));
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(deletes, 1);
}

TEST(AutoPtr, NullDeletesNothing) {
  TAutoPtr<TCounted> p(nullptr);
  EXPECT_FALSE(p);
}

TEST(AutoPtrDeathTest, OverwrittenGuardWordStopsProgram) {
  EXPECT_DEATH(
      {
        TAutoPtr<int> p(new int(1));
        p.Sentinel2 = 0;
      },
      "Assertion failed: \\(Sentinel1 == 0xDEADBEEF\\) && \\(Sentinel2 == 0xDEADBEEF\\), file Templates\\\\AutoPtr, "
      "line [0-9]+");
}

TEST(AssertDeathTest, NamesConditionSourceAndLine) {
  EXPECT_DEATH(VELA_ASSERT(1 + 1 == 3), "Assertion failed: 1 \\+ 1 == 3, file .*AutoPtrTest, line [0-9]+");
}
