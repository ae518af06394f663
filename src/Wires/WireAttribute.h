#pragma once
// TWireAttribute: how the wires of one signal look (route type, pen colour, pen
// width). Wires themselves are never stored; a diagram draws them from the pins'
// signal names and asks its TWireAttributePool for the look of each signal. A signal
// without an attribute is drawn with the defaults: Bezier, colour 0, width 1.
//
// In a block file the attributes form the table "wireAttributes" inside the block's
// table: one entry per signal, keyed by the signal name, holding the integers "type",
// "color" and "width".

#include <cstdint>
#include <string>

#include "Core/Loader.h"

class TSaver;

class TWireAttribute {
public:
  // Route types. Any other value has no name and draws nothing.
  enum : std::uint8_t {
    Bezier = 0,
    Rubberband = 1,
    Zee = 2,
    Taged = 3,
    Below = 4,
    Above = 5,
    Invisible = 255,
  };

  // Empty signal, defaults.
  TWireAttribute() = default;
  TWireAttribute(const TWireAttribute&) = default;
  TWireAttribute& operator=(const TWireAttribute&) = default;
  // That signal with the defaults; the name must not be empty (assertion).
  explicit TWireAttribute(std::string signal);
  // Reads the current entry of a "wireAttributes" table (see Load).
  explicit TWireAttribute(TLoader::TTable& entry);

  // "Bezier", "Rubberband", "Zee", "Taged", "Below", "Above", "Invisible", or the empty
  // text for any other value.
  static std::string TypeName(int type);

  const std::string& GetSignal() const { return FSignal; }
  // The diagram editor renames the attribute with its signal.
  void SetSignal(std::string signal) { FSignal = std::move(signal); }

  std::uint8_t GetType() const { return FType; }
  void SetType(std::uint8_t type) { FType = type; }
  // A colour as 0x00BBGGRR.
  std::int32_t GetColor() const { return FColor; }
  void SetColor(std::int32_t color) { FColor = color; }
  std::int32_t GetWidth() const { return FWidth; }
  void SetWidth(std::int32_t width) { FWidth = width; }

  // Type Bezier, colour 0, width 1; the signal stays.
  void Reset();

  // Writes nothing for an empty signal; otherwise a sub-table keyed by the signal name
  // holding "type", "color" and "width", in this order.
  void Save(TSaver& saver) const;
  // From the current entry of a "wireAttributes" table: the signal is the entry's key;
  // "type" (missing: 0), "color" (missing: 0) and "width" (missing: 1) from its table.
  // An entry whose value is no table gives the defaults.
  void Load(TLoader::TTable& entry);

  friend bool operator==(const TWireAttribute&, const TWireAttribute&) = default;

private:
  std::string FSignal;
  std::uint8_t FType = Bezier;
  std::int32_t FColor = 0;
  std::int32_t FWidth = 1;
};
