// The allocator of the many small states (a generic block's each). Lua's objects are
// small and Lua always tells an allocator the size of the block it frees, so objects
// of up to MaxSmall bytes need no header: they come from slabs of one size class each,
// carved from large regions that the kernel may back with huge pages. A project of
// thousands of blocks then costs neither the C library's per-object header and
// rounding nor a page fault for every 4 KiB its states touch. Larger blocks go to the
// C library. The pool is shared by all such states (of any thread) under one lock;
// memory of closed states stays in it for the next ones.

#include "Lua/LuaPrivate.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/mman.h>

namespace {

// Size classes: steps of 8 bytes up to 256 (Lua needs no more alignment than 8, and
// most of its objects are small), then of 16 bytes up to 1 KiB.
constexpr std::size_t Granule = 8;
constexpr std::size_t Fine = 256;
constexpr std::size_t Coarse = 16;
constexpr std::size_t MaxSmall = 1024;
constexpr int FineClasses = Fine / Granule;
constexpr int ClassCount = FineClasses + (MaxSmall - Fine) / Coarse;
static_assert(alignof(lua_Number) <= Granule && alignof(void*) <= Granule && alignof(lua_Integer) <= Granule);
constexpr std::size_t SlabSize = 64 * 1024;
constexpr std::size_t HugePage = 2 * 1024 * 1024;
constexpr std::size_t RegionSize = 64 * 1024 * 1024;
constexpr int MaxRegions = 256;
constexpr std::size_t SmallPagesFirst = 8 * 1024 * 1024;

struct TSlab {
  TSlab* Next;  // in its class's list of slabs with room, or in the list of empty slabs
  TSlab* Prev;
  void* Free;   // freed objects, each holding the next
  char* Bump;   // room never used, up to the slab's end
  std::uint32_t Live;
  std::uint16_t Class;
  bool Listed;  // in its class's list
};
constexpr std::size_t HeaderSize = (sizeof(TSlab) + 15) / 16 * 16;

inline std::size_t ClassSize(int cls) {
  return cls < FineClasses ? std::size_t(cls + 1) * Granule : Fine + std::size_t(cls - FineClasses + 1) * Coarse;
}
inline int ClassOf(std::size_t size) {
  return size <= Fine ? int((size + Granule - 1) / Granule) - 1 : FineClasses + int((size - Fine + Coarse - 1) / Coarse) - 1;
}

// The pool's lock: held for a few dozen instructions, almost never contended (one
// thread at a time mostly builds or runs states), where a mutex would cost more than
// the work it guards.
class TSpinLock {
public:
  void lock() {
    for (int spins = 0; FHeld.exchange(true, std::memory_order_acquire); ++spins) {
      while (FHeld.load(std::memory_order_relaxed)) {
        if (++spins > 64) std::this_thread::yield();  // the holder may have been preempted
      }
    }
  }
  void unlock() { FHeld.store(false, std::memory_order_release); }

private:
  std::atomic<bool> FHeld{false};
};

struct TPool {
  TSpinLock Mutex;
  TSlab* Partial[ClassCount] = {};
  TSlab* Empty = nullptr;
  char* Next = nullptr;  // the unused rest of the newest region
  char* End = nullptr;
  struct TRegion {
    char* Begin;
    char* End;
  } Regions[MaxRegions] = {};
  // Regions are only added (under the lock, the entry before the count), so a look
  // without the lock sees every region an object it holds can come from.
  std::atomic<int> RegionCount{0};

  bool Owns(const void* p) const {
    const char* c = static_cast<const char*>(p);
    const int count = RegionCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
      if (c >= Regions[i].Begin && c < Regions[i].End) return true;
    return false;
  }

  void Unlink(TSlab* slab) {
    if (slab->Prev) slab->Prev->Next = slab->Next;
    else Partial[slab->Class] = slab->Next;
    if (slab->Next) slab->Next->Prev = slab->Prev;
    slab->Next = slab->Prev = nullptr;
    slab->Listed = false;
  }

  void Link(TSlab* slab) {
    slab->Prev = nullptr;
    slab->Next = Partial[slab->Class];
    if (slab->Next) slab->Next->Prev = slab;
    Partial[slab->Class] = slab;
    slab->Listed = true;
  }

  // A new region: address space aligned to huge pages, advised for them. Untouched
  // pages cost nothing.
  bool Grow() {
    const int count = RegionCount.load(std::memory_order_relaxed);
    if (count == MaxRegions) return false;
    void* mapped = ::mmap(nullptr, RegionSize + HugePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) return false;
    char* begin = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(mapped) + HugePage - 1) & ~(HugePage - 1));
#ifdef MADV_HUGEPAGE
    // The first megabytes stay in small pages: a project of a few blocks does not pay
    // a whole huge page for them.
    const std::size_t small = count == 0 ? SmallPagesFirst : 0;
    ::madvise(begin + small, RegionSize - small, MADV_HUGEPAGE);
#endif
    Regions[count] = {begin, begin + RegionSize};
    RegionCount.store(count + 1, std::memory_order_release);
    Next = begin;
    End = begin + RegionSize;
    return true;
  }

  TSlab* NewSlab(int cls) {
    TSlab* slab = Empty;
    if (slab) {
      Empty = slab->Next;
    } else {
      if (Next == End && !Grow()) return nullptr;
      slab = reinterpret_cast<TSlab*>(Next);
      Next += SlabSize;
    }
    slab->Free = nullptr;
    slab->Bump = reinterpret_cast<char*>(slab) + HeaderSize;
    slab->Live = 0;
    slab->Class = static_cast<std::uint16_t>(cls);
    Link(slab);
    return slab;
  }

  void* Acquire(std::size_t size) {
    const int cls = ClassOf(size);
    const std::size_t objectSize = ClassSize(cls);
    const std::lock_guard<TSpinLock> lock(Mutex);
    TSlab* slab = Partial[cls];
    if (!slab && !(slab = NewSlab(cls))) return nullptr;
    void* object;
    if (slab->Free) {
      object = slab->Free;
      slab->Free = *static_cast<void**>(object);
    } else {
      object = slab->Bump;
      slab->Bump += objectSize;
    }
    ++slab->Live;
    if (!slab->Free && slab->Bump + objectSize > reinterpret_cast<char*>(slab) + SlabSize) Unlink(slab);
    return object;
  }

  void Release(void* object) {
    auto* slab = reinterpret_cast<TSlab*>(reinterpret_cast<std::uintptr_t>(object) & ~(SlabSize - 1));
    const std::lock_guard<TSpinLock> lock(Mutex);
    *static_cast<void**>(object) = slab->Free;
    slab->Free = object;
    --slab->Live;
    if (!slab->Listed) Link(slab);
    // An empty slab serves any class again, unless it is its class's only one.
    if (slab->Live == 0 && (slab->Next || slab->Prev)) {
      Unlink(slab);
      slab->Next = Empty;
      Empty = slab;
    }
  }

  // The size class of an object of the pool.
  static int ClassOfObject(const void* object) {
    return reinterpret_cast<const TSlab*>(reinterpret_cast<std::uintptr_t>(object) & ~(SlabSize - 1))->Class;
  }
};

TPool& Pool() {
  static TPool* pool = new TPool;  // never freed: states may close while the program ends
  return *pool;
}

void Free(TPool& pool, void* block) {
  if (pool.Owns(block)) pool.Release(block);
  else std::free(block);
}

}  // namespace

void* LuaPoolAllocate(void*, void* block, std::size_t oldSize, std::size_t newSize) {
  TPool& pool = Pool();
  if (newSize == 0) {
    if (block) Free(pool, block);
    return nullptr;
  }
  if (!block) {
    if (newSize <= MaxSmall)
      if (void* object = pool.Acquire(newSize)) return object;
    return std::malloc(newSize);
  }
  if (pool.Owns(block)) {
    const int cls = TPool::ClassOfObject(block);
    const std::size_t room = ClassSize(cls);
    if (newSize <= room && ClassOf(newSize) == cls) return block;  // still its class
    void* fresh = newSize <= MaxSmall ? pool.Acquire(newSize) : nullptr;
    if (!fresh) fresh = std::malloc(newSize);
    // Lua counts on a shrink that never fails: without another block the object stays
    // (the class lives in the slab, not in the size Lua passes).
    if (!fresh) return newSize <= room ? block : nullptr;
    std::memcpy(fresh, block, std::min(oldSize, newSize));
    pool.Release(block);
    return fresh;
  }
  if (newSize <= MaxSmall && newSize < oldSize) {
    if (void* fresh = pool.Acquire(newSize)) {
      std::memcpy(fresh, block, newSize);
      std::free(block);
      return fresh;
    }
  }
  return std::realloc(block, newSize);
}

