#include "Core/HeapHeadroom.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

constexpr std::size_t HugePage = std::size_t(2) << 20;
// The C library's own step: what the heap keeps beyond a request when it grows, and at
// its top when it gives memory back.
constexpr int DefaultTopPad = 128 * 1024;
// The largest block the C library's adaptive choice keeps on the heap (64-bit).
constexpr std::size_t MapApartFrom = std::size_t(32) << 20;
// A top of the heap smaller than this is grown at once, in pieces that stay below the
// smallest size the C library maps apart (128 KiB), so that the whole step is advised
// before use.
constexpr std::size_t GrowNowBelow = std::size_t(1) << 20;
constexpr std::size_t Piece = 64 * 1024;

// Objects alive (nested loads): the outermost sets the step and restores it.
std::atomic<int> Live{0};

#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
char* HeapEnd() { return static_cast<char*>(::sbrk(0)); }

// The size of the room at the heap's top.
std::size_t TopRoom() {
#if __GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33)
  return ::mallinfo2().keepcost;
#else
  return std::size_t(unsigned(::mallinfo().keepcost));
#endif
}

// Keeps the compiler from dropping an allocation that is only freed again.
void Keep(void* p) { asm volatile("" : : "r"(p) : "memory"); }
#endif

}  // namespace

THeapHeadroom::THeapHeadroom(std::size_t expectedBytes) {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  if (expectedBytes < MinExpected) return;
  FSeenEnd = HeapEnd();
  if (FSeenEnd == reinterpret_cast<char*>(-1)) return;
  FActive = true;
  if (Live.fetch_add(1) != 0) return;  // an outer object has set the step
  const std::size_t step = std::min((expectedBytes + HugePage - 1) / HugePage * HugePage, MaxStep);
  ::mallopt(M_TOP_PAD, int(step));
  // A top of the heap of less than a few pieces grows now: pieces taken from it until
  // the heap takes its step, then given back. The whole step is then advised before
  // any of it is used. A larger top serves first; Follow() advises the step after it.
  if (TopRoom() < GrowNowBelow) {
    void* pieces[GrowNowBelow / Piece + 2];
    std::size_t taken = 0;
    while (taken < std::size(pieces) && HeapEnd() == FSeenEnd) {
      pieces[taken] = std::malloc(Piece);
      if (!pieces[taken]) break;
      Keep(pieces[taken++]);
    }
    while (taken > 0) std::free(pieces[--taken]);
  }
  Follow();
#else
  (void)expectedBytes;
#endif
}

THeapHeadroom::~THeapHeadroom() {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  if (!FActive) return;
  Follow();
  if (Live.fetch_sub(1) != 1) return;
  ::mallopt(M_TOP_PAD, DefaultTopPad);
  // Setting the step ended the C library's adaptive choice of which blocks it maps
  // apart: it would stay at 128 KiB, and every larger buffer (a window's picture, a
  // level's text) would be mapped and faulted in afresh each time. The limits are
  // set where that choice ends up for such buffers, so that they are used again.
  ::mallopt(M_MMAP_THRESHOLD, int(MapApartFrom));
  ::mallopt(M_TRIM_THRESHOLD, int(2 * MapApartFrom));
#endif
}

void THeapHeadroom::Follow() {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  if (!FActive) return;
  char* end = HeapEnd();
  if (end <= FSeenEnd) {
    FSeenEnd = end;  // the heap gave memory back: a later step starts lower
    return;
  }
  // The heap's end lies on a page boundary; the first page of the step is already in
  // use, which leaves only its own 2 MiB in small pages.
  const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
  char* from = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(FSeenEnd) / page * page);
  if (::madvise(from, std::size_t(end - from), MADV_HUGEPAGE) == 0) FAdvised += std::size_t(end - from);
  FSeenEnd = end;
#endif
}
