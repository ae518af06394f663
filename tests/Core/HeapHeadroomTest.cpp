#include "Core/HeapHeadroom.h"
#include "common/Sanitized.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>
#endif

namespace {

#if defined(__GLIBC__) && !VELA_SANITIZED
char* HeapEnd() { return static_cast<char*>(::sbrk(0)); }

// Whether the kernel knows huge pages for ordinary memory at all.
bool KernelHasHugePages() { return std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good(); }

// The heap as a program finds it most of the time: little room left at its top.
void GiveBackTheTop() { ::malloc_trim(0); }

// The kernel's flags ("VmFlags:") of the mapping that holds the address, empty when none does.
std::string MappingFlags(const void* address) {
  std::ifstream maps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::string line;
  bool inside = false;
  while (std::getline(maps, line)) {
    unsigned long long begin = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = at >= begin && at < end;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line;
  }
  return {};
}

// Small objects, as a level's blocks leave them on the heap.
std::vector<std::unique_ptr<char[]>> Fill(std::size_t bytes) {
  std::vector<std::unique_ptr<char[]>> objects;
  for (std::size_t made = 0; made < bytes; made += 200) {
    objects.emplace_back(new char[200]);
    objects.back()[0] = 1;
  }
  return objects;
}
#endif

TEST(HeapHeadroom, SmallExpectationsLeaveTheHeapAsItIs) {
  for (const std::size_t expected : {std::size_t(0), std::size_t(4096), THeapHeadroom::MinExpected - 1}) {
    THeapHeadroom headroom(expected);
    headroom.Follow();
    EXPECT_FALSE(headroom.Active()) << expected;
    EXPECT_EQ(headroom.Advised(), 0u) << expected;
  }
}

// The heap's cases run in the build without sanitizers: a sanitizer's allocator stands
// in for the C library's heap.
#if defined(__GLIBC__) && !VELA_SANITIZED
TEST(HeapHeadroom, TheHeapGrowsByTheExpectedRoomAdvisedForHugePages) {
  if (!KernelHasHugePages()) GTEST_SKIP() << "not on this machine: no huge pages in this kernel";
  constexpr std::size_t expected = std::size_t(32) << 20;
  GiveBackTheTop();
  char* before = HeapEnd();
  THeapHeadroom headroom(expected);
  ASSERT_TRUE(headroom.Active());
  // One step of the whole room, advised before the objects arrive.
  EXPECT_GE(std::size_t(HeapEnd() - before), expected - (std::size_t(2) << 20));
  EXPECT_GE(headroom.Advised(), expected - (std::size_t(2) << 20));
  const auto objects = Fill(std::size_t(8) << 20);
  headroom.Follow();
  EXPECT_NE(MappingFlags(objects.back().get()).find(" hg"), std::string::npos) << MappingFlags(objects.back().get());
}

TEST(HeapHeadroom, FollowAdvisesWhatTheHeapGrewBeyondTheExpectation) {
  if (!KernelHasHugePages()) GTEST_SKIP() << "not on this machine: no huge pages in this kernel";
  GiveBackTheTop();
  THeapHeadroom headroom(THeapHeadroom::MinExpected);
  ASSERT_TRUE(headroom.Active());
  const std::size_t first = headroom.Advised();
  // Three times the expectation: the heap takes further steps of the same size.
  std::vector<std::vector<std::unique_ptr<char[]>>> parts;
  for (int i = 0; i < 12; ++i) {
    parts.push_back(Fill(THeapHeadroom::MinExpected / 4));
    headroom.Follow();
  }
  EXPECT_GT(headroom.Advised(), first);
  EXPECT_NE(MappingFlags(parts.back().back().get()).find(" hg"), std::string::npos);
}

TEST(HeapHeadroom, TheHeapTakesSmallStepsAgainWhenTheLastOneEnds) {
  GiveBackTheTop();
  char* before = HeapEnd();
  {
    THeapHeadroom outer(std::size_t(64) << 20);
    {
      // A nested load keeps the outer step.
      THeapHeadroom inner(std::size_t(8) << 20);
      EXPECT_TRUE(inner.Active());
    }
    const auto objects = Fill(std::size_t(1) << 20);
    EXPECT_GE(std::size_t(HeapEnd() - before), std::size_t(60) << 20);
  }
  GiveBackTheTop();
  before = HeapEnd();
  const auto objects = Fill(std::size_t(1) << 20);
  EXPECT_LT(HeapEnd() - before, std::ptrdiff_t(8) << 20);
}

TEST(HeapHeadroom, LargeBuffersStayOnTheHeapAfterwards) {
  { THeapHeadroom headroom(std::size_t(8) << 20); }
  // A buffer of a few MiB, freed and taken again, comes from the heap both times
  // instead of fresh pages mapped apart each time.
  for (int i = 0; i < 2; ++i) {
    const std::unique_ptr<char[]> buffer(new char[std::size_t(3) << 20]);
    buffer[0] = 1;
    EXPECT_LT(buffer.get(), HeapEnd()) << i;
  }
}
#endif

}  // namespace
