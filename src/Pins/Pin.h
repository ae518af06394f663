#pragma once
// TPin, TInputPin, TOutputPin: the named connection points of a block.
//
// Pins are joined only through signal names: an output pin whose connected signal is S
// drives the signal S, and every input pin whose connected signal is S reads it. A pin
// carries three texts (slot 0 the connected signal, slot 1 the inner signal of a
// sub-system pin, slot 2 the default value: Lua source used while an input is not
// connected), the Lua types it accepts (type restraints, one bit per Lua type number)
// and an appearance that avatar code and the diagram editor read.
//
// Pins are created on the heap and owned by the pool that adds them (by their creator
// until then). A change of the name or of a signal steps the change stamps up to the
// block pool and lets the owning pool keep its spare input free; the pool may delete
// the changed pin while doing so, so a caller must not use a pin after SetName or
// SetSignal unless it knows the pool keeps no spare pin.

#include <cstdint>
#include <memory>
#include <string>

#include "Core/Flags.h"
#include "Core/Loader.h"
#include "Core/UUID.h"
#include "Core/Angle.h"
#include "Core/Signature.h"

class TPinPool;
class TSaver;
class TGenericUUID;

class TPin {
 public:
  // Drawing hints. Every integer field uses Unset for "the theme's default applies";
  // unset fields are not written to block files.
  struct TAppearance {
    static constexpr std::int32_t Unset = -2147483647;  // 0x80000001
    std::int32_t Length = Unset;
    TAngle Direction;
    std::int32_t X = Unset;
    std::int32_t Y = Unset;
    std::string Tag;
    std::int32_t Fan = Unset;  // most wires that may leave the pin; unset: no limit
    std::string Class;         // compared when a wire is drawn; empty matches any class
    friend bool operator==(const TAppearance&, const TAppearance&) = default;
  };

  // Kinds.
  static constexpr std::uint8_t KindInput = 1;
  static constexpr std::uint8_t KindOutput = 2;
  // Signal slots.
  static constexpr int SlotSignal = 0;
  static constexpr int SlotInner = 1;
  static constexpr int SlotDefault = 2;
  // Bit of the type restraints a new pin accepts: number.
  static constexpr std::uint32_t NewPinTypeRestraints = 8;

  // The connected and the inner signal a constructor receives are entered into the
  // name pool; the name and the default value are not.
  TPin(const std::string& name, const std::string& signal, std::uint8_t kind);
  TPin(const std::string& name, const std::string& signal, std::uint8_t kind, const std::string& innerSignal);
  TPin(const std::string& name, const std::string& signal, std::uint8_t kind, const std::string& defaultValue,
       const std::string& innerSignal);
  // Keeps the given UUID (loading).
  TPin(const std::string& name, const std::string& signal, const TUUID& uuid, std::uint8_t kind);
  TPin(const TPin&) = delete;
  TPin& operator=(const TPin&) = delete;
  virtual ~TPin() = default;

  // A new TInputPin for kind 1, a new TOutputPin for kind 2, null for any other kind.
  static TPin* Create(const std::string& name, const std::string& signal, std::uint8_t kind);
  static TPin* CreateWithSignals(const std::string& name, const std::string& signal, const std::string& innerSignal,
                                 std::uint8_t kind, const std::string& defaultValue);
  // A copy of the same kind with the name, the three signal texts, the type restraints
  // and the appearance; a new UUID, no owner.
  static TPin* Clone(const TPin& pin);
  // "input" for 1, "output" for 2, "none" otherwise.
  static const char* KindName(int kind);

  std::uint8_t GetKind() const { return FKind; }
  const std::string& GetName() const { return FName; }
  // Stores a different name, steps the stamps and tells the owner.
  void SetName(const std::string& name);

  // Slots are 0, 1 or 2; any other is a programming error.
  const std::string& GetSignal(int slot) const;
  bool HasSignal(int slot) const;
  // Stores a different text, steps the stamps and tells the owner; in every case the
  // text is entered into the name pool.
  void SetSignal(const std::string& text, int slot);
  // The connected signal, or the default value when nothing is connected.
  const std::string& GetSignalOrDefault() const;

  TPinPool* GetOwner() const { return FOwner; }
  TSignature& Stamp() { return FStamp; }
  const TUUID& GetUUID() const { return FUUID; }
  void SetUUID(const TUUID& uuid) { FUUID = uuid; }
  TFlags& TypeRestraints() { return FTypeRestraints; }
  const TFlags& TypeRestraints() const { return FTypeRestraints; }
  // Most pins keep the theme's defaults: a pin holds an appearance of its own only once
  // something asks to change it (the non-const form makes it).
  TAppearance& Appearance();
  const TAppearance& Appearance() const { return FAppearance ? *FAppearance : DefaultAppearance(); }
  // Every field unset.
  static const TAppearance& DefaultAppearance();

  // Writes uuid, name, typeRestains, appearance and signals into the table the saver
  // has open.
  void Save(TSaver& saver, TGenericUUID* map) const;
  // Reads type restraints, appearance and signals from the pin's table (the pool reads
  // uuid and name). A connected or inner signal that is no Lua name raises TError: it
  // would become code in the run program.
  void Load(TLoader::TTable& table);

  // Names of the Lua types by type restraint bit, bits 0 to 8.
  static const char* const TypeNames[9];

 private:
  friend class TPinPool;
  void Init(const std::string& name, const std::string& signal, const std::string& innerSignal,
            const std::string& defaultValue, std::uint8_t kind);
  void Changed();

  TPinPool* FOwner = nullptr;
  std::string FName;
  std::string FSignal;  // slot SlotSignal
  // Slots SlotInner and SlotDefault: few pins have either (a sub-system's pins, a pin
  // with a default value), so both are made on the first one set.
  std::unique_ptr<std::string[]> FMoreSignals;
  // The slot's text to change; null for an inner or default slot not made yet when
  // make is false.
  std::string* SignalSlot(int slot, bool make);
  TSignature FStamp;
  TUUID FUUID;
  TFlags FTypeRestraints{NewPinTypeRestraints};
  std::uint8_t FKind = 0;
  std::unique_ptr<TAppearance> FAppearance;  // null: every field unset
};

class TInputPin : public TPin {
 public:
  explicit TInputPin(const std::string& name) : TPin(name, std::string(), KindInput) {}
  TInputPin(const std::string& name, const std::string& signal) : TPin(name, signal, KindInput) {}
  TInputPin(const std::string& name, const std::string& signal, const std::string& defaultValue,
            const std::string& innerSignal)
      : TPin(name, signal, KindInput, defaultValue, innerSignal) {}
  TInputPin(const std::string& name, const TUUID& uuid) : TPin(name, std::string(), uuid, KindInput) {}
};

class TOutputPin : public TPin {
 public:
  explicit TOutputPin(const std::string& name) : TPin(name, std::string(), KindOutput) {}
  TOutputPin(const std::string& name, const std::string& signal) : TPin(name, signal, KindOutput) {}
  TOutputPin(const std::string& name, const std::string& signal, const std::string& defaultValue,
             const std::string& innerSignal)
      : TPin(name, signal, KindOutput, defaultValue, innerSignal) {}
  TOutputPin(const std::string& name, const TUUID& uuid) : TPin(name, std::string(), uuid, KindOutput) {}
};
