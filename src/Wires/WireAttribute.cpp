/*
 * Holds the look of one signal's wires and stores it as three integers under the signal's name.
 * Load mirrors Save: it takes the signal from the entry's key, sets the defaults and then replaces
 * those that the entry's table holds.
 */
#include "Wires/WireAttribute.h"

#include "Core/Assert.h"
#include "Core/Saver.h"

TWireAttribute::TWireAttribute(std::string signal) : FSignal(std::move(signal)) { VELA_ASSERT(!FSignal.empty()); }

TWireAttribute::TWireAttribute(TLoader::TTable& entry) { Load(entry); }

std::string TWireAttribute::TypeName(int type) {
  switch (type) {
    case Bezier: return "Bezier";
    case Rubberband: return "Rubberband";
    case Zee: return "Zee";
    case Taged: return "Taged";
    case Below: return "Below";
    case Above: return "Above";
    case Invisible: return "Invisible";
    default: return {};
  }
}

void TWireAttribute::Reset() {
  FType = Bezier;
  FColor = 0;
  FWidth = 1;
}

void TWireAttribute::Save(TSaver& saver) const {
  if (FSignal.empty()) return;
  saver.Open(FSignal);
  saver.WriteInteger("type", FType);
  saver.WriteInteger("color", FColor);
  saver.WriteInteger("width", FWidth);
  saver.Close();
}

void TWireAttribute::Load(TLoader::TTable& entry) {
  FSignal = entry.Key();
  // Comes before the early return and the lookups, so that a missing table or value leaves a
  // default and not what the object held before.
  Reset();
  auto values = entry.SubTable();
  if (!values) return;
  // The stored integers are taken modulo their field sizes, as the fields hold them.
  if (values->Find("type")) FType = static_cast<std::uint8_t>(values->AsInteger());
  if (values->Find("color")) FColor = static_cast<std::int32_t>(values->AsInteger());
  if (values->Find("width")) FWidth = static_cast<std::int32_t>(values->AsInteger());
}
