/*
 * Keeps the ordered pins of one side of a block and changes their signals in bulk. Pins report a
 * change through PinChanged, which runs the virtual UpdateSpare unless THoldUpkeep holds it back.
 * In an input pool that owns a spare pin, UpdateSpare may add or delete pins, so code that walks
 * or keeps pin pointers takes a hold first and runs the upkeep once afterwards. Loading goes
 * through LoadTable, which builds each pin completely before Add makes the pool its owner.
 */
#include "Pins/PinPool.h"

#include <algorithm>

#include "Core/Assert.h"
#include "Core/Saver.h"
#include "Core/UUID.h"
#include "Core/Utils.h"
#include "Pins/Pin.h"

// While an object of this class lives, pin changes do not start the spare upkeep; the
// caller runs it once when all changes are done. So no pin of a walk over the pool is
// deleted or moved under the walk.
class TPinPool::THoldUpkeep {
 public:
  // A counter rather than a flag, so holds may nest: upkeep resumes when the last one ends.
  explicit THoldUpkeep(TPinPool& pool) : FPool(pool) { ++FPool.FUpkeepHeld; }
  ~THoldUpkeep() { --FPool.FUpkeepHeld; }
  THoldUpkeep(const THoldUpkeep&) = delete;
  THoldUpkeep& operator=(const THoldUpkeep&) = delete;

 private:
  TPinPool& FPool;
};

TPinPool::TPinPool() = default;

TPinPool::~TPinPool() { Clear(); }

void TPinPool::UpdateSpare(TPin*) {}

void TPinPool::Save(TSaver& saver, TGenericUUID* map) const {
  for (int i = 0; i < Count(); ++i) {
    saver.OpenIndex(i + 1);
    FPins[i]->Save(saver, map);
    saver.Close();
  }
}

void TPinPool::Load(TLoader::TTable&) { FStamp.TouchParents(); }

void TPinPool::PinChanged(TPin* pin) {
  if (FUpkeepHeld == 0) UpdateSpare(pin);
}

TPin* TPinPool::GetPin(int index) const {
  // Tested before the range check, which would reject the negative SpareIndex.
  if (index == SpareIndex) return FSpare.get();
  if (index < 0 || index >= Count()) return nullptr;
  return FPins[index].get();
}

int TPinPool::Add(TPin* pin) {
  VELA_ASSERT(pin);
  pin->FStamp.SetParent(&FStamp);
  pin->FOwner = this;
  FPins.emplace_back(pin);
  return Count() - 1;
}

void TPinPool::SetSparePin(TPin* pin, int index) {
  VELA_ASSERT(index == SpareIndex);
  // Resetting a unique_ptr to the pointer it already holds would free the pin and leave it
  // dangling.
  if (pin == FSpare.get()) return;
  if (pin) {
    pin->FOwner = this;
    pin->FStamp.SetParent(&FStamp);
  }
  FSpare.reset(pin);
}

TPin* TPinPool::FindByName(const std::string& name) const {
  for (const auto& pin : FPins)
    if (pin->GetName() == name) return pin.get();
  return nullptr;
}

TPin* TPinPool::FindByUUID(const TUUID& uuid) const {
  for (const auto& pin : FPins)
    if (EqualUUID(pin->GetUUID(), uuid)) return pin.get();
  return nullptr;
}

TPin* TPinPool::FindBySignal(const std::string& signal, int slot) const {
  // Every unconnected pin holds an empty text, so without this test an empty signal would find the
  // first free pin.
  if (signal.empty()) return nullptr;
  for (const auto& pin : FPins)
    if (pin->GetSignal(slot) == signal) return pin.get();
  return nullptr;
}

int TPinPool::CountWithoutSignal(int slot) const {
  int n = 0;
  for (const auto& pin : FPins)
    if (!pin->HasSignal(slot)) ++n;
  return n;
}

int TPinPool::IndexOf(const TPin* pin) const {
  for (int i = 0; i < Count(); ++i)
    if (FPins[i].get() == pin) return i;
  return -1;
}

void TPinPool::Clear() {
  FPins.clear();
  FSpare.reset();
  FStamp.TouchParents();
}

void TPinPool::Assign(const TPinPool& other) {
  // Clear would otherwise empty the source before it is copied.
  if (&other == this) return;
  Clear();
  for (const auto& pin : other.FPins) Add(TPin::Clone(*pin));
}

void TPinPool::Move(int currentIndex, int newIndex) {
  VELA_ASSERT(currentIndex >= 0 && currentIndex < Count() && newIndex >= 0 && newIndex < Count());
  auto pin = std::move(FPins[currentIndex]);
  FPins.erase(FPins.begin() + currentIndex);
  // The index counts positions after the removal, so the pin ends exactly at newIndex: with A B C
  // D, Move(0, 2) leaves B C D and then gives B C A D.
  FPins.insert(FPins.begin() + newIndex, std::move(pin));
  FStamp.TouchParents();
}

void TPinPool::Delete(int index) {
  VELA_ASSERT(index >= 0 && index < Count());
  FPins.erase(FPins.begin() + index);
  FStamp.TouchParents();
}

int TPinPool::ClearSignal(const std::string& text, int slot) {
  std::vector<TPin*> matching;
  for (const auto& pin : FPins)
    if (pin->GetSignal(slot) == text) matching.push_back(pin.get());
  if (matching.empty()) return 0;
  {
    THoldUpkeep hold(*this);
    for (TPin* pin : matching) pin->SetSignal(std::string(), slot);
  }
  // The upkeep may delete some of the pins just emptied; the returned number still counts them.
  UpdateSpare(nullptr);
  FStamp.TouchParents();
  return static_cast<int>(matching.size());
}

void TPinPool::ReplaceSignal(const std::string& oldSignal, const std::string& newSignal) {
  TPin* pin = FindBySignal(oldSignal, TPin::SlotSignal);
  if (!pin) return;
  {
    // Without the hold, an empty newSignal could let the upkeep delete the pin while SetSignal is
    // still running on it.
    THoldUpkeep hold(*this);
    pin->SetSignal(newSignal, TPin::SlotSignal);
  }
  UpdateSpare(pin);
}

namespace {

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // The form with both end iterators also compares lengths, so a mere prefix doesn't match.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The value of the first "name=value" line whose name matches, else empty.
std::string MapValue(const std::vector<std::string>& map, const std::string& name) {
  for (const std::string& line : map) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first '=', so the value may contain more of them: "a=b=c" maps a to "b=c". A
    // matching line with an empty value ends the search and looks to the caller like no match.
    if (EqualIgnoringAsciiCase(std::string_view(line).substr(0, eq), name)) return line.substr(eq + 1);
  }
  return {};
}

}  // namespace

void TPinPool::MapSignals(const std::vector<std::string>& map, bool emptyMissing) {
  // Every pin gets the value of the signal it had before the mapping, whatever the
  // other pins receive.
  std::vector<std::pair<TPin*, std::string>> changes;
  // Collecting before changing lets names be swapped: with "a=b" and "b=a", a pin on a ends on b
  // and is not mapped back.
  for (const auto& pin : FPins) {
    const std::string& signal = pin->GetSignal(TPin::SlotSignal);
    if (signal.empty()) continue;  // a free pin stays free
    std::string value = MapValue(map, signal);
    if (!value.empty())
      changes.emplace_back(pin.get(), std::move(value));
    else if (emptyMissing)
      changes.emplace_back(pin.get(), std::string());
  }
  {
    THoldUpkeep hold(*this);
    for (auto& [pin, value] : changes) pin->SetSignal(value, TPin::SlotSignal);
  }
  UpdateSpare(nullptr);
}

void TPinPool::FillListView(TPinListView& view) const {
  view.BeginUpdate();
  view.Clear();
  for (const auto& pin : FPins) view.AddItem(pin->GetName(), pin->GetSignal(TPin::SlotSignal), true);
  view.EndUpdate();
}

void TPinPool::SaveTable(TSaver& saver, TGenericUUID* map, const char* key) const {
  saver.Open(key);
  saver.WriteInteger("flags", FFlags.GetWord());
  // The qualified name bypasses virtual dispatch; a plain Save would reach the derived override,
  // which calls SaveTable again without end.
  TPinPool::Save(saver, map);
  saver.Close();
}

void TPinPool::LoadTable(TLoader::TTable& blockTable, const char* key, std::uint8_t kind) {
  Clear();
  // A block without this table leaves the pool empty, with its flags as they were.
  if (!blockTable.Find(key)) return;
  auto table = blockTable.SubTable();
  if (!table) return;
  FFlags.SetWord(table->Find("flags") ? static_cast<std::uint32_t>(table->AsInteger()) : 0);
  // Reading stops at the first missing index, so entries after a gap are not loaded.
  for (int n = 1; table->Find(n); ++n) {
    auto entry = table->SubTable();
    if (!entry) break;
    const std::string uuidText = entry->Find("uuid") ? entry->AsString() : std::string();
    const std::string name = entry->Find("name") ? entry->AsString() : std::string();
    TUUID uuid(TUUID::Nil);
    ParseUUIDString(uuid, uuidText);  // raises "Invalid UUID: ..."
    std::unique_ptr<TPin> pin(kind == TPin::KindInput ? static_cast<TPin*>(new TInputPin(name, uuid))
                                                      : static_cast<TPin*>(new TOutputPin(name, uuid)));
    // The pin has no owner yet, so setting its signals starts no upkeep; if Load raises, the
    // unique_ptr frees it, while pins added earlier stay in the pool.
    pin->Load(*entry);
    Add(pin.release());
  }
}

int TPinPool::AutoAdd(std::uint8_t kind) {
  // An empty pool has no free pin either, so it gets its first pin here, at index 0.
  if (CountWithoutSignal(TPin::SlotSignal) > 0) return -1;
  const int n = Count();
  const std::string name = kind == TPin::KindInput ? DefaultInputPinName(n) : DefaultOutputPinName(n);
  TPin* pin = TPin::CreateWithSignals(name, std::string(), std::string(), kind, "nil");
  // New pins accept the same types as the first one; an empty pool has none to copy from.
  if (n > 0) pin->TypeRestraints() = FPins[0]->TypeRestraints();
  return Add(pin);
}

// Works only while a spare pin is set. With no free pin it appends one modelled on the spare; with
// one it changes nothing; with more it keeps the last. For example, connected, free, connected,
// free loses index 1 and keeps the free pin at the end.
void TInputPinPool::UpdateSpare(TPin*) {
  TPin* spare = GetPin(SpareIndex);
  if (!spare) return;
  const int unconnected = CountWithoutSignal(TPin::SlotSignal);
  if (unconnected == 0) {
    TPin* pin = new TInputPin(DefaultInputPinName(Count()), std::string(), "nil", std::string());
    pin->TypeRestraints() = spare->TypeRestraints();
    // The const reference selects the Appearance overload that creates nothing; the address
    // comparison then shows whether the spare has an appearance of its own to copy.
    if (const TPin& from = *spare; &from.Appearance() != &TPin::DefaultAppearance())
      pin->Appearance() = from.Appearance();
    Add(pin);
  } else if (unconnected >= 2) {
    bool kept = false;
    // Walks backwards so that a deletion doesn't shift the indices still to be visited.
    for (int i = Count() - 1; i >= 0; --i) {
      if (GetPin(i)->HasSignal(TPin::SlotSignal)) continue;
      if (!kept)
        kept = true;
      else
        Delete(i);
    }
  }
}

void TInputPinPool::Save(TSaver& saver, TGenericUUID* map) const { SaveTable(saver, map, "inputPins"); }

void TInputPinPool::Load(TLoader::TTable& blockTable) { LoadTable(blockTable, "inputPins", TPin::KindInput); }

int TInputPinPool::AutoAddPin() { return AutoAdd(TPin::KindInput); }

void TOutputPinPool::Save(TSaver& saver, TGenericUUID* map) const { SaveTable(saver, map, "outputPins"); }

void TOutputPinPool::Load(TLoader::TTable& blockTable) { LoadTable(blockTable, "outputPins", TPin::KindOutput); }

// An output pool inherits the empty UpdateSpare, so connecting its last free pin adds no new one
// until this is called.
int TOutputPinPool::AutoAddPin() { return AutoAdd(TPin::KindOutput); }
