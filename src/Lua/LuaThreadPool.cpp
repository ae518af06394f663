/*
 * Keeps one mutex-guarded list of thread pointers and answers questions about it by linear search.
 * Instance creates the pool and publishes its pointer, while Existing merely reads that pointer,
 * so a math error can look for a pool without making one. The searches touch listed threads under
 * the same lock that Remove needs, so no thread can leave the list in the middle of one.
 */
#include "Lua/LuaThreadPool.h"

#include "Core/Assert.h"
#include "Lua/LuaThread.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<TLuaThreadPool*> Pool{nullptr};

}  // namespace

TLuaThreadPool& TLuaThreadPool::Instance() {
  // Never destroyed: threads that end after the program's static objects are gone
  // still leave the pool.
  static TLuaThreadPool* instance = [] {
    auto* pool = new TLuaThreadPool;
    // The release store pairs with the acquire load in Existing: whoever sees the pointer also
    // sees the constructed pool.
    Pool.store(pool, std::memory_order_release);
    return pool;
  }();
  return *instance;
}

TLuaThreadPool* TLuaThreadPool::Existing() { return Pool.load(std::memory_order_acquire); }

void TLuaThreadPool::Add(TLuaThread* thread) {
  std::lock_guard lock(FMutex);
  if (std::find(FList.begin(), FList.end(), thread) != FList.end())
    vela_detail::AssertionFailed("List->IndexOf(LuaThread) < 0", "Lua\\LuaThreadPool", false, __LINE__);
  FList.push_back(thread);
}

void TLuaThreadPool::Remove(TLuaThread* thread) {
  std::lock_guard lock(FMutex);
  FList.erase(std::remove(FList.begin(), FList.end(), thread), FList.end());
}

TLuaThread* TLuaThreadPool::FindByName(const QString& name) {
  std::lock_guard lock(FMutex);
  for (TLuaThread* thread : FList)
    if (thread->Name() == name) return thread;
  return nullptr;
}

std::vector<TLuaThreadListView::TRow> TLuaThreadPool::Rows() {
  std::lock_guard lock(FMutex);
  std::vector<TLuaThreadListView::TRow> rows;
  rows.reserve(FList.size());
  for (TLuaThread* thread : FList) rows.push_back({thread->Name(), thread->State().Text()});
  return rows;
}

void TLuaThreadPool::ToListView(TLuaThreadListView& view) {
  // The rows are taken under the lock; the view is filled after it is released.
  std::vector<TLuaThreadListView::TRow> rows;
  try {
    rows = Rows();
  } catch (...) {
    // SetRows is still called after a failure here, with an empty list.
    rows.clear();
  }
  try {
    view.SetRows(rows);
  } catch (...) {
  }
}

bool TLuaThreadPool::MathError(const TLuaMathErrorRecord& record) {
  std::lock_guard lock(FMutex);
  for (TLuaThread* thread : FList) {
    if (thread->IsCurrentThread()) {
      // Runs with the pool lock held, so SetMathError must not call back into the pool: std::mutex
      // is not recursive.
      thread->SetMathError(record);
      return true;
    }
  }
  return false;
}

size_t TLuaThreadPool::Count() {
  std::lock_guard lock(FMutex);
  return FList.size();
}
