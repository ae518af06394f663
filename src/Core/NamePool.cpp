#include "Core/NamePool.h"

#include "Core/LuaText.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QString>

#include <algorithm>
#include <atomic>
#include <set>

const char* const TNamePool::RunProgramNames[17] = {
    "avatar", "block", "gui",  "ilteration", "lua",      "profiler", "pythton", "sim",  "socket",
    "start",  "step",  "stepFirst", "stepLast", "stop", "sys",      "token",   "mangle"};

const char* const TNamePool::RunProgramFields[15] = {
    "b",        "w",       "ellapsedS", "lastS", "uuid",       "parent", "name", "start",
    "step",     "stepFirst", "stepLast", "stepIn", "stepOut", "stop",   "ilteration"};

bool TNamePool::IsRunProgramField(std::string_view name) {
  for (const char* field : RunProgramFields)
    if (name == field) return true;
  return false;
}

// An entry keeps the name as given and the collation key of its case-folded form (which
// decides order). The folded form itself, which decides identity, is made again only
// when two keys collate alike: a project holds thousands of names, and each kept
// folded copy cost a string of its own.
struct TNamePool::TEntry {
  std::string Name;
  QCollatorSortKey Key;
};

namespace {

QString Folded(std::string_view name) {
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toCaseFolded();
}

}  // namespace

// Ordered by the collation of the folded names; folded names that collate alike are
// ordered by their code units, so that two entries are the same exactly when their
// folded forms are equal. A tree, not a sorted array: a project adds thousands of
// names in no particular collation order (signals s1, s2, ..., s10, ...), and each
// insertion into an array moves half of it.
struct TNamePool::TData {
  struct TLess {
    bool operator()(const TEntry& a, const TEntry& b) const {
      const int c = a.Key.compare(b.Key);
      if (c != 0) return c < 0;
      return a.Name != b.Name && Folded(a.Name) < Folded(b.Name);
    }
  };
  QCollator Collator;  // the user's locale
  std::set<TEntry, TLess> Entries;
};

TNamePool::TNamePool() : FData(std::make_unique<TData>()) { Reset(); }

TNamePool::~TNamePool() = default;

TNamePool::TEntry TNamePool::MakeEntry(std::string_view name) const {
  QCollatorSortKey key = FData->Collator.sortKey(Folded(name));
  return TEntry{std::string(name), std::move(key)};
}

bool TNamePool::Find(const TEntry& key) const { return FData->Entries.count(key) != 0; }

void TNamePool::Reset() {
  FData->Entries.clear();
  for (const char* name : RunProgramNames) Add(name);
  for (const char* word : LuaKeywords) Add(word);
}

void TNamePool::Add(std::string_view name) {
  if (name.empty()) return;
  FData->Entries.insert(MakeEntry(name));  // a name already present stays as it was
}

bool TNamePool::Contains(std::string_view name) const {
  if (name.empty()) return false;
  return Find(MakeEntry(name));
}

std::string TNamePool::MakeUnique(std::string_view wish) const {
  std::string base = wish.empty() ? std::string("Name") : std::string(wish);
  if (!Contains(base)) return base;
  while (!base.empty() && base.back() >= '0' && base.back() <= '9') base.pop_back();
  if (base.empty()) base = "Name";
  for (unsigned long long n = 1;; ++n) {
    std::string candidate = base + std::to_string(n);
    if (!Contains(candidate)) return candidate;
  }
}

std::string TNamePool::AddUnique(std::string_view wish) {
  std::string name = MakeUnique(wish);
  Add(name);
  return name;
}

int TNamePool::Count() const { return static_cast<int>(FData->Entries.size()); }

std::vector<std::string> TNamePool::Names() const {
  std::vector<std::string> names;
  names.reserve(FData->Entries.size());
  for (const auto& e : FData->Entries) names.push_back(e.Name);
  return names;
}

namespace {

std::atomic<TNamePool*> RegisteredPool{nullptr};

}  // namespace

TNamePool& GetNamePool() {
  if (TNamePool* pool = RegisteredPool.load(std::memory_order_acquire)) return *pool;
  static TNamePool own;
  return own;
}

void SetNamePool(TNamePool* pool) { RegisteredPool.store(pool, std::memory_order_release); }
