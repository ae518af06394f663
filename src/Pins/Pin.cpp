/*
 * Implements the pins of blocks: their name, up to three signal texts (connected, inner and
 * default), type restraints and an optional appearance. Every constructor ends in Init, and Clone
 * goes through CreateWithSignals. Later changes of name or signal go through Changed, which
 * touches the stamp and tells the owning pool. The rarely used parts, the two extra signals and
 * the appearance, are allocated only when needed and read as empty or unset otherwise. Save and
 * Load mirror each other's keys.
 */
#include "Pins/Pin.h"

#include "Core/Assert.h"
#include "Core/Coordinates.h"
#include "Core/Error.h"
#include "Core/LuaText.h"
#include "Core/Saver.h"
#include "Core/NamePool.h"
#include "Pins/PinPool.h"

#include <memory>
#include <utility>

namespace {

constexpr const char* SourceName = "Pins\\Pin";

// Guards the array access in GetSignal and SetSignal: a slot is 0, 1 or 2.
void CheckSlot(int slot) { VELA_ASSERT_AT(slot >= 0 && slot <= 2, SourceName, __LINE__); }

// GetSignal returns a reference, so the empty answer needs an object that lives on.
const std::string& NoSignal() {
  static const std::string empty;
  return empty;
}

}  // namespace

// The order is that of Lua's type numbers, from nil at 0 to thread at 8, so a type number can be
// used as the index.
const char* const TPin::TypeNames[9] = {"nil",   "boolean",  "lightuserdata", "number", "string",
                                        "table", "function", "userdata",      "thread"};

void TPin::Init(const std::string& name, const std::string& signal, const std::string& innerSignal,
                const std::string& defaultValue, std::uint8_t kind) {
  FName = name;
  FSignal = signal;
  // The two extra slots are made together, as soon as either has text. The connected signal lives
  // in FSignal, so the others are stored at slot minus one.
  if (!innerSignal.empty() || !defaultValue.empty()) {
    FMoreSignals = std::make_unique<std::string[]>(2);
    FMoreSignals[SlotInner - 1] = innerSignal;
    FMoreSignals[SlotDefault - 1] = defaultValue;
  }
  FKind = kind;
  TNamePool& names = GetNamePool();
  names.Add(signal);
  names.Add(innerSignal);
}

TPin::TPin(const std::string& name, const std::string& signal, std::uint8_t kind) { Init(name, signal, {}, {}, kind); }

TPin::TPin(const std::string& name, const std::string& signal, std::uint8_t kind, const std::string& innerSignal) {
  Init(name, signal, innerSignal, {}, kind);
}

// Mind the order: here the fourth argument is the default value and the inner signal comes last,
// while in the four-argument form the fourth is the inner signal. Both are strings, so the
// compiler does not notice a mix-up.
TPin::TPin(const std::string& name, const std::string& signal, std::uint8_t kind, const std::string& defaultValue,
           const std::string& innerSignal) {
  Init(name, signal, innerSignal, defaultValue, kind);
}

TPin::TPin(const std::string& name, const std::string& signal, const TUUID& uuid, std::uint8_t kind) : FUUID(uuid) {
  Init(name, signal, {}, {}, kind);
}

// The caller owns the new pin. A kind that is neither input nor output gives null, which callers
// have to check.
TPin* TPin::Create(const std::string& name, const std::string& signal, std::uint8_t kind) {
  switch (kind) {
    case KindInput:
      return new TInputPin(name, signal);
    case KindOutput:
      return new TOutputPin(name, signal);
    default:
      return nullptr;
  }
}

TPin* TPin::CreateWithSignals(const std::string& name, const std::string& signal, const std::string& innerSignal,
                              std::uint8_t kind, const std::string& defaultValue) {
  switch (kind) {
    case KindInput:
      return new TInputPin(name, signal, defaultValue, innerSignal);
    case KindOutput:
      return new TOutputPin(name, signal, defaultValue, innerSignal);
    default:
      return nullptr;
  }
}

// Copies name, signals, kind, restraints and appearance, but passes on neither the uuid nor the
// owner. Null when the kind cannot be created.
TPin* TPin::Clone(const TPin& pin) {
  TPin* copy = CreateWithSignals(pin.FName, pin.FSignal, pin.GetSignal(SlotInner), pin.FKind,
                                 pin.GetSignal(SlotDefault));
  if (!copy) return nullptr;
  // A copy accepts what the original accepts: a pasted or copied sub-system pin would
  // otherwise fall back to numbers only.
  copy->FTypeRestraints = pin.FTypeRestraints;
  if (pin.FAppearance) copy->FAppearance = std::make_unique<TAppearance>(*pin.FAppearance);
  return copy;
}

// Makes the record on first use, so even a mere look through this overload allocates one.
TPin::TAppearance& TPin::Appearance() {
  if (!FAppearance) FAppearance = std::make_unique<TAppearance>();
  return *FAppearance;
}

const TPin::TAppearance& TPin::DefaultAppearance() {
  static const TAppearance unset;
  return unset;
}

const char* TPin::KindName(int kind) {
  switch (kind) {
    case KindInput:
      return "input";
    case KindOutput:
      return "output";
    default:
      return "none";
  }
}

void TPin::Changed() {
  // The stamp is touched first, while the pin surely still exists.
  FStamp.TouchParents();
  // The pool may delete this pin in its upkeep; nothing of it is used afterwards.
  if (FOwner) FOwner->PinChanged(this);
}

void TPin::SetName(const std::string& name) {
  if (name == FName) return;
  FName = name;
  Changed();
}

const std::string& TPin::GetSignal(int slot) const {
  CheckSlot(slot);
  if (slot == SlotSignal) return FSignal;
  return FMoreSignals ? FMoreSignals[slot - 1] : NoSignal();
}

bool TPin::HasSignal(int slot) const { return !GetSignal(slot).empty(); }

// Gives the place where a slot's text is stored, or null when the extra slots do not exist and
// make is false.
std::string* TPin::SignalSlot(int slot, bool make) {
  if (slot == SlotSignal) return &FSignal;
  if (!FMoreSignals && make) FMoreSignals = std::make_unique<std::string[]>(2);
  return FMoreSignals ? &FMoreSignals[slot - 1] : nullptr;
}

void TPin::SetSignal(const std::string& text, int slot) {
  CheckSlot(slot);
  const std::string copy = text;  // the text may live in this pin, which may go
  // An empty text leaves a slot that was never made as it is: it reads empty already.
  std::string* target = SignalSlot(slot, !copy.empty());
  if (target && *target != copy) {
    *target = copy;
    Changed();
  }
  // Works on the local copy and touches no member, because Changed may have deleted this pin.
  GetNamePool().Add(copy);
}

// A connected signal wins; the default counts only while nothing is connected.
const std::string& TPin::GetSignalOrDefault() const {
  return FSignal.empty() ? GetSignal(SlotDefault) : FSignal;
}

// Writes only what is set, though the appearance and signals tables are opened in any case. Signal
// slots 0 to 2 become the indices 1 to 3, which Load turns back. The keys must stay as spelled,
// since Load looks for the same ones.
void TPin::Save(TSaver& saver, TGenericUUID* map) const {
  saver.WriteUUID("uuid", FUUID, map);
  saver.WriteString("name", FName);
  saver.WriteInteger("typeRestains", FTypeRestraints.GetWord());
  saver.Open("appearance");
  const TAppearance& a = Appearance();
  if (a.Length != TAppearance::Unset) saver.WriteInteger("length", a.Length);
  if (!a.Direction.IsUnset()) saver.WriteInteger("direction", a.Direction.GetDegrees());
  // A position is written only when both coordinates are set; half a position is dropped.
  if (a.X != TAppearance::Unset && a.Y != TAppearance::Unset) {
    saver.Open("position");
    saver.WriteInteger("x", a.X);
    saver.WriteInteger("y", a.Y);
    saver.Close();
  }
  if (!a.Tag.empty()) saver.WriteString("tag", a.Tag);
  if (a.Fan != TAppearance::Unset) saver.WriteInteger("fan", a.Fan);
  if (!a.Class.empty()) saver.WriteString("class", a.Class);
  saver.Close();
  saver.Open("signals");
  for (int i = 0; i < 3; ++i)
    if (const std::string& signal = GetSignal(i); !signal.empty()) saver.WriteIndexed(i + 1, signal);
  saver.Close();
}

namespace {

// A position field of a table within the coordinate range; Unset stays the mark of "not
// set", and a missing field is Unset too.
std::int32_t ReadPosition(TLoader::TTable& table, const char* key) {
  if (!table.Find(key)) return TPin::TAppearance::Unset;
  const std::int64_t value = table.AsInteger();
  // The mark is tested before the clamp, so that clamping cannot change it into an ordinary
  // coordinate.
  return value == TPin::TAppearance::Unset ? TPin::TAppearance::Unset : ClampCoordinate(value);
}

// An integer field of a table, or the default when it is missing.
std::int32_t ReadInt32(TLoader::TTable& table, const char* key, std::int32_t defaultValue) {
  if (!table.Find(key)) return defaultValue;
  return static_cast<std::int32_t>(table.AsInteger());
}

}  // namespace

// Reads neither the uuid nor the name, although Save writes both. Missing restraints fall back to
// those of a new pin.
void TPin::Load(TLoader::TTable& table) {
  FTypeRestraints.SetWord(table.Find("typeRestains") ? static_cast<std::uint32_t>(table.AsInteger())
                                                     : NewPinTypeRestraints);
  // Filled from scratch, so the loaded appearance replaces the old one as a whole; fields absent
  // from the table become unset instead of keeping their former values.
  TAppearance appearance;
  if (table.Find("appearance")) {
    if (auto a = table.SubTable()) {
      appearance.Length = ReadInt32(*a, "length", TAppearance::Unset);
      if (a->Find("direction")) appearance.Direction.SetDegrees(a->AsNumber());
      if (a->Find("position")) {
        if (auto p = a->SubTable()) {
          appearance.X = ReadPosition(*p, "x");
          appearance.Y = ReadPosition(*p, "y");
        }
      }
      if (a->Find("tag")) appearance.Tag = a->AsString();
      appearance.Fan = ReadInt32(*a, "fan", TAppearance::Unset);
      if (a->Find("class")) appearance.Class = a->AsString();
    }
  }
  // A block file writes an appearance table for every pin, mostly empty.
  if (appearance == DefaultAppearance())
    FAppearance.reset();
  else
    FAppearance = std::make_unique<TAppearance>(std::move(appearance));
  if (table.Find("signals")) {
    if (auto s = table.SubTable()) {
      for (int i = 0; i < 3; ++i) {
        // A slot missing from the table keeps the text the pin already has.
        if (!s->Find(i + 1)) continue;
        const std::string text = s->AsString();
        // Connected and inner signals become names in the run program ("block." +
        // signal); a file must not smuggle code in through them.
        if (i != SlotDefault && !text.empty() && !IsLuaName(text))
          throw TError(SourceName, __LINE__,
                       "Pin '" + FName + "': signal '" + text + "' is not a valid lua identifier or a keyword");
        SetSignal(text, i);
      }
    }
  }
}
