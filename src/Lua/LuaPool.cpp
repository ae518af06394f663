// The allocator of the many small states (a generic block's each). Lua's objects are
// small and Lua always tells an allocator the size of the block it frees, so objects
// of up to MaxSmall bytes need no header: they come from slabs of one size class each,
// carved from large regions that the kernel may back with huge pages. A project of
// thousands of blocks then costs neither the C library's per-object header and
// rounding nor a page fault for every 4 KiB its states touch. Larger blocks go to the
// C library. The slabs are shared by all such states (of any thread) under one lock;
// a thread that makes states for another (LuaPoolUseHelperSlabs) takes new objects
// from a second set under a lock of its own, and an object goes back to the set of
// its slab. While a helper uses the second set, other threads never take its lock:
// what they free there waits in a list the helper empties, so that a thread preempted
// while holding the lock never holds up the helper. Memory of closed states stays in
// the pool for the next ones.

#include "Lua/LuaPool.h"
#include "Lua/LuaPrivate.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/mman.h>

namespace {

// Size classes: steps of 8 bytes up to 256 (Lua needs no more alignment than 8, and
// most of its objects are small), then of 16 bytes up to 2 KiB (every state's own
// record of 1,552 bytes would lose 112 to a coarser step), then eight steps to each
// doubling up to 8 KiB (a larger string table, larger tables' parts, a script's
// compiled code), so that none of a state's memory lands in the C library's small
// pages, each of which costs a page fault when first touched.
constexpr std::size_t Granule = 8;
constexpr std::size_t Fine = 256;
constexpr std::size_t Coarse = 16;
constexpr std::size_t Medium = 2048;
constexpr std::size_t MaxSmall = 8192;
constexpr int FineClasses = Fine / Granule;
constexpr int CoarseClasses = FineClasses + (Medium - Fine) / Coarse;
constexpr int ClassCount = CoarseClasses + 2 * 8;  // 2 to 4 and 4 to 8 KiB
static_assert(alignof(lua_Number) <= Granule && alignof(void*) <= Granule && alignof(lua_Integer) <= Granule);
// Every size class in use keeps a slab partly filled in each set (and the regions' huge
// pages make that slack resident): slabs of 32 KiB hold it to half of what 64 KiB
// slabs left, and still take three objects of the largest class.
constexpr std::size_t SlabSize = 32 * 1024;
constexpr std::size_t HugePage = 2 * 1024 * 1024;
constexpr std::size_t RegionSize = 64 * 1024 * 1024;
constexpr int MaxRegions = 256;
constexpr std::size_t SmallPagesFirst = 2 * 1024 * 1024;

struct TPool;

// Set once the program ends (LuaPoolKeepFreedMemory).
std::atomic<bool> KeepFreed{false};

struct TSlab {
  TSlab* Next;  // in its class's list of slabs with room, or in the list of empty slabs
  TSlab* Prev;
  void* Free;   // freed objects, each holding the next
  char* Bump;   // room never used, up to the slab's end
  TPool* Owner;
  std::uint32_t Live;
  std::uint16_t Class;
  bool Listed;  // in its class's list
};
constexpr std::size_t HeaderSize = (sizeof(TSlab) + 15) / 16 * 16;
static_assert(HeaderSize + 3 * MaxSmall <= SlabSize && HugePage % SlabSize == 0);

inline std::size_t ClassSize(int cls) {
  if (cls < FineClasses) return std::size_t(cls + 1) * Granule;
  if (cls < CoarseClasses) return Fine + std::size_t(cls - FineClasses + 1) * Coarse;
  const int step = cls - CoarseClasses;
  const int shift = 11 + step / 8;
  return (std::size_t(1) << shift) + std::size_t(step % 8 + 1) * (std::size_t(1) << (shift - 3));
}
inline int ClassOf(std::size_t size) {
  if (size <= Fine) return int((size + Granule - 1) / Granule) - 1;
  if (size <= Medium) return FineClasses + int((size - Fine + Coarse - 1) / Coarse) - 1;
  const int shift = int(std::bit_width(size - 1)) - 1;  // 11 or 12
  return CoarseClasses + (shift - 11) * 8 + int((size - 1 - (std::size_t(1) << shift)) >> (shift - 3));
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
  bool try_lock() {
    return !FHeld.load(std::memory_order_relaxed) && !FHeld.exchange(true, std::memory_order_acquire);
  }
  void unlock() { FHeld.store(false, std::memory_order_release); }

private:
  std::atomic<bool> FHeld{false};
};

// The regions of both sets of slabs.
struct TRegions {
  std::mutex Mutex;  // held to add one
  struct TRegion {
    char* Begin;
    char* End;
  } Regions[MaxRegions] = {};
  // Regions are only added (under the lock, the entry before the count), so a look
  // without the lock sees every region an object it holds can come from.
  std::atomic<int> Count{0};

  bool Owns(const void* p) const {
    const char* c = static_cast<const char*>(p);
    const int count = Count.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
      if (c >= Regions[i].Begin && c < Regions[i].End) return true;
    return false;
  }

  // A new region: address space aligned to huge pages, advised for them. Untouched
  // pages cost nothing. Null when none is left.
  const TRegion* Add(bool first) {
    const std::lock_guard lock(Mutex);
    const int count = Count.load(std::memory_order_relaxed);
    if (count == MaxRegions) return nullptr;
    void* mapped = ::mmap(nullptr, RegionSize + HugePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    char* begin = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(mapped) + HugePage - 1) & ~(HugePage - 1));
    // The first huge page's room of a set of slabs stays in small pages: a project of
    // a few blocks does not pay a whole huge page for them. No more than that: each
    // small page costs a page fault, on a virtual machine several times a huge page's
    // zeroing per byte.
    const std::size_t small = first ? SmallPagesFirst : 0;
#ifdef MADV_HUGEPAGE
    ::madvise(begin + small, RegionSize - small, MADV_HUGEPAGE);
#endif
    Regions[count] = {begin, begin + RegionSize};
    Count.store(count + 1, std::memory_order_release);
    return &Regions[count];
  }
};

TRegions& Regions() {
  static TRegions* regions = new TRegions;  // never freed: states may close while the program ends
  return *regions;
}

TPool& Pool();

struct TPool {
  TSpinLock Mutex;
  TSlab* Partial[ClassCount] = {};
  TSlab* Empty = nullptr;
  char* Next = nullptr;  // the unused rest of this set's newest region
  char* End = nullptr;

  static bool Owns(const void* p) { return Regions().Owns(p); }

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

  bool Grow() {
    const TRegions::TRegion* region = Regions().Add(End == nullptr);
    if (!region) return false;
    Next = region->Begin;
    End = region->End;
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
    slab->Owner = this;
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
    if (Remote.load(std::memory_order_relaxed)) TakeRemote();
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

  // Back to the set of its slab. While another thread holds that set's lock, or a
  // helper uses the set and this thread is not it, the object waits in the set's list
  // of remote frees instead.
  static void Release(void* object) {
    if (KeepFreed.load(std::memory_order_relaxed)) return;
    TPool* owner = SlabOf(object)->Owner;
    const bool mine = owner == &Pool();
    if ((mine || owner->Helpers.load(std::memory_order_acquire) == 0) && owner->Mutex.try_lock()) {
      owner->ReleaseLocked(object);
      if (owner->Remote.load(std::memory_order_relaxed)) owner->TakeRemote();
      owner->Mutex.unlock();
      return;
    }
    void* head = owner->Remote.load(std::memory_order_relaxed);
    do {
      *static_cast<void**>(object) = head;
    } while (!owner->Remote.compare_exchange_weak(head, object, std::memory_order_release, std::memory_order_relaxed));
  }

  // The size class of an object of the pool.
  static int ClassOfObject(const void* object) { return SlabOf(object)->Class; }

private:
  static TSlab* SlabOf(const void* object) {
    return reinterpret_cast<TSlab*>(reinterpret_cast<std::uintptr_t>(object) & ~(SlabSize - 1));
  }

  // Under the lock.
  void ReleaseLocked(void* object) {
    TSlab* slab = SlabOf(object);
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

public:
  // Under the lock: releases the objects other threads freed meanwhile.
  void TakeRemote() {
    void* object = Remote.exchange(nullptr, std::memory_order_acquire);
    while (object) {
      void* next = *static_cast<void**>(object);
      ReleaseLocked(object);
      object = next;
    }
  }

  std::atomic<void*> Remote{nullptr};  // freed objects, each holding the next
  std::atomic<int> Helpers{0};         // threads using this set as helpers
};

thread_local bool HelperSlabs = false;

TPool* Pools() {
  // Never freed: states may close while the program ends.
  static TPool* const pools = new TPool[2];
  return pools;
}

TPool& Pool() { return Pools()[HelperSlabs ? 1 : 0]; }

void Free(void* block) {
  if (TPool::Owns(block)) TPool::Release(block);
  else std::free(block);
}

}  // namespace

void* LuaPoolAllocate(void*, void* block, std::size_t oldSize, std::size_t newSize) {
  TPool& pool = Pool();
  if (newSize == 0) {
    if (block) Free(block);
    return nullptr;
  }
  if (!block) {
    if (newSize <= MaxSmall)
      if (void* object = pool.Acquire(newSize)) return object;
    return std::malloc(newSize);
  }
  if (TPool::Owns(block)) {
    const int cls = TPool::ClassOfObject(block);
    const std::size_t room = ClassSize(cls);
    if (newSize <= room && ClassOf(newSize) == cls) return block;  // still its class
    void* fresh = newSize <= MaxSmall ? pool.Acquire(newSize) : nullptr;
    if (!fresh) fresh = std::malloc(newSize);
    // Lua counts on a shrink that never fails: without another block the object stays
    // (the class lives in the slab, not in the size Lua passes).
    if (!fresh) return newSize <= room ? block : nullptr;
    std::memcpy(fresh, block, std::min(oldSize, newSize));
    TPool::Release(block);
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


namespace {

// A helper leaves its set when its thread ends: what others freed there meanwhile
// goes back then, and what they free from then on goes back where it is freed.
struct THelperMark {
  ~THelperMark() {
    TPool& helpers = Pools()[1];
    helpers.Helpers.fetch_sub(1, std::memory_order_acq_rel);
    const std::lock_guard<TSpinLock> lock(helpers.Mutex);
    helpers.TakeRemote();
  }
};

}  // namespace

void LuaPoolUseHelperSlabs() {
  if (HelperSlabs) return;
  Pools()[1].Helpers.fetch_add(1, std::memory_order_acq_rel);
  HelperSlabs = true;
  thread_local THelperMark mark;
}

void LuaPoolKeepFreedMemory() { KeepFreed.store(true, std::memory_order_relaxed); }
