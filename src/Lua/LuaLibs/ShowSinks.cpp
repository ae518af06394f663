/*
 * Hands out ids for receivers it holds only weakly. One mutex guards both the map and the id
 * counter, so any thread may call in. An entry whose receiver has died stays until its id is
 * unregistered.
 */
#include "Lua/LuaLibs/ShowSinks.h"

#include <mutex>
#include <random>
#include <unordered_map>

namespace ShowSinks {

namespace {

// Registration fills one pointer and leaves the other empty, so looking an id up as the wrong kind
// gives null.
struct TEntry {
  std::weak_ptr<TChartShowSink> Chart;
  std::weak_ptr<TTableShowSink> Table;
};

struct TRegistry {
  std::mutex Lock;
  std::unordered_map<std::int64_t, TEntry> Entries;
  std::int64_t Next;

  TRegistry() {
    // A start that differs between program runs, so that an id copied from an old run
    // module is not taken for a block of this one.
    std::random_device random;
    // A draw of 5 starts at 5121; the mask keeps starts between 1 and about 2^40, so ids are
    // positive with ample room to count up.
    Next = 1 + (static_cast<std::int64_t>(random()) & 0x3FFFFFFF) * 1024;
  }
};

TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

std::int64_t Add(TEntry entry) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  const std::int64_t id = r.Next++;
  r.Entries.emplace(id, std::move(entry));
  return id;
}

}  // namespace

std::int64_t Register(const std::shared_ptr<TChartShowSink>& sink) { return Add(TEntry{sink, {}}); }

std::int64_t Register(const std::shared_ptr<TTableShowSink>& sink) { return Add(TEntry{{}, sink}); }

void Unregister(std::int64_t id) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  r.Entries.erase(id);
}

std::shared_ptr<TChartShowSink> FindChart(std::int64_t id) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  const auto it = r.Entries.find(id);
  // An expired receiver also gives null here.
  return it == r.Entries.end() ? nullptr : it->second.Chart.lock();
}

std::shared_ptr<TTableShowSink> FindTable(std::int64_t id) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  const auto it = r.Entries.find(id);
  return it == r.Entries.end() ? nullptr : it->second.Table.lock();
}

}  // namespace ShowSinks
