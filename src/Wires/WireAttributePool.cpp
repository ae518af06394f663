/*
 * Keeps an ordered list of attributes that it owns and finds them by a linear search on the signal
 * name, where the first match wins. Get and Find lend pointers that end with Clear or the pool
 * itself. Load keeps one attribute per signal, while Add relies on its caller for that.
 */
#include "Wires/WireAttributePool.h"

#include "Core/Assert.h"
#include "Core/Saver.h"

TWireAttributePool::TWireAttributePool() = default;
TWireAttributePool::~TWireAttributePool() = default;

void TWireAttributePool::Clear() { FItems.clear(); }

int TWireAttributePool::Count() const { return static_cast<int>(FItems.size()); }

// Does not look for an attribute of the same signal; a second one would be saved but never
// returned by Find.
int TWireAttributePool::Add(std::unique_ptr<TWireAttribute> attribute) {
  VELA_ASSERT(attribute);
  FItems.push_back(std::move(attribute));
  return Count() - 1;
}

TWireAttribute* TWireAttributePool::Get(int index) const {
  return index >= 0 && index < Count() ? FItems[std::size_t(index)].get() : nullptr;
}

TWireAttribute* TWireAttributePool::Find(std::string_view signal) const {
  for (const auto& item : FItems)
    if (item->GetSignal() == signal) return item.get();
  return nullptr;
}

TWireAttribute* TWireAttributePool::FindOrCreate(std::string_view signal,
                                                 std::unique_ptr<TWireAttribute>& owned) const {
  VELA_ASSERT(!signal.empty());
  // Cleared first, so that a set owned afterwards means a new attribute. Moving owned into Add
  // keeps the returned pointer valid, since the object itself stays where it is.
  owned.reset();
  if (TWireAttribute* found = Find(signal)) return found;
  owned = std::make_unique<TWireAttribute>(std::string(signal));
  return owned.get();
}

void TWireAttributePool::Save(TSaver& saver) const {
  saver.Open("wireAttributes");
  for (const auto& item : FItems) item->Save(saver);
  saver.Close();
}

void TWireAttributePool::Load(TLoader::TTable& blockTable) {
  if (!blockTable.Find("wireAttributes")) return;
  auto entries = blockTable.SubTable();
  if (!entries) return;
  while (entries->Next()) {
    // A signal already in the pool is overwritten in place, so pointers to its attribute stay
    // valid; of two entries with one signal, the later wins.
    auto attribute = std::make_unique<TWireAttribute>(*entries);
    // The pool is not cleared first; a signal it holds already takes the entry's
    // values, so that the pool keeps one attribute per signal.
    if (TWireAttribute* existing = Find(attribute->GetSignal()))
      *existing = *attribute;
    else
      FItems.push_back(std::move(attribute));
  }
}
