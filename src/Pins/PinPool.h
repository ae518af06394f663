#pragma once
// TPinPool, TInputPinPool, TOutputPinPool: the ordered pins of one side of a block.
//
// A pool owns its pins; the position in the pool is the pin number (0-based here,
// 1-based in scripts and the run program). It may own a spare pin, a template that
// makes an input pool keep exactly one free input at its end; it adds pins for blocks
// that grow with their connections, finds pins by name, UUID and signal, renames
// signals across its pins, and reads and writes its table of the block file.
//
// The pool's stamp hangs under the block's stamp, and every pin's stamp under the
// pool's, so any change of a pin or of the pool reaches the block and the block pool.

#include <memory>
#include <string>
#include <vector>

#include "Core/Flags.h"
#include "Core/Loader.h"
#include "Core/Signature.h"

class TPin;
class TSaver;

// A list view that shows the pins of a pool (the block and pin dialogs); the shell
// implements it over its widget.
class TPinListView {
 public:
  virtual ~TPinListView() = default;
  virtual void BeginUpdate() = 0;
  virtual void Clear() = 0;
  virtual void AddItem(const std::string& caption, const std::string& firstSubItem, bool checked) = 0;
  virtual void EndUpdate() = 0;
};
class TGenericUUID;
class TUUID;

class TPinPool {
 public:
  // The index that addresses the spare pin.
  static constexpr int SpareIndex = -1001;

  TPinPool();
  TPinPool(const TPinPool&) = delete;
  TPinPool& operator=(const TPinPool&) = delete;
  virtual ~TPinPool();

  // Spare-pin upkeep after a pin changed (the pin may be null; no implementation uses
  // it). The base pool does nothing.
  virtual void UpdateSpare(TPin* pin);
  // One indexed table per pin, indices 1, 2, ...
  virtual void Save(TSaver& saver, TGenericUUID* map) const;
  // Reads the pool's table from the block's table; the base pool only steps its stamp.
  virtual void Load(TLoader::TTable& blockTable);

  // SpareIndex: the spare pin (or null); 0..Count()-1: the pin; else null.
  TPin* GetPin(int index) const;
  // Takes ownership and appends; returns the index. Stamps are not stepped.
  int Add(TPin* pin);
  // The pin becomes the spare pin (index must be SpareIndex); the previous one is freed.
  void SetSparePin(TPin* pin, int index);
  int Count() const { return static_cast<int>(FPins.size()); }

  TPin* FindByName(const std::string& name) const;
  TPin* FindByUUID(const TUUID& uuid) const;
  // Null for an empty signal; else the first pin whose text in the slot equals it.
  TPin* FindBySignal(const std::string& signal, int slot) const;
  int CountWithoutSignal(int slot) const;
  // The index of the pin in the list, -1 when it is not there.
  int IndexOf(const TPin* pin) const;

  // Frees every pin and the spare pin and steps the stamp; the flags stay.
  void Clear();
  // Clear, then a copy (TPin::Clone) of each pin of the other pool; no spare pin.
  void Assign(const TPinPool& other);
  // Moves one pin from one valid index to another and steps the stamp.
  void Move(int currentIndex, int newIndex);
  // Frees the pin at a valid index and steps the stamp.
  void Delete(int index);

  // Empties the slot of every pin whose slot holds the text; the number of such pins.
  // The spare upkeep runs once, after all of them changed.
  int ClearSignal(const std::string& text, int slot);
  // The first pin connected to the old signal gets the new one; then the upkeep.
  void ReplaceSignal(const std::string& oldSignal, const std::string& newSignal);
  // Each pin's connected signal looked up in the map (lines "name=value", names
  // compared without regard to ASCII case, the first match counts) becomes the new
  // value when that is not empty; otherwise, with emptyMissing, the signal is emptied.
  // A free pin stays free.
  // All pins change first; the upkeep runs once after them.
  void MapSignals(const std::vector<std::string>& map, bool emptyMissing);

  // Rebuilds the view inside one update: one checked item per pin, the pin name as
  // caption and the connected signal as first sub-item.
  void FillListView(TPinListView& view) const;

  // Forwards under the other names callers use.
  TPin* Pin(int index) const { return GetPin(index); }
  int AddPin(TPin* pin) { return Add(pin); }
  TPin* PinByName(const std::string& name) const { return FindByName(name); }
  TPin* PinBySignal(const std::string& signal, int slot) const { return FindBySignal(signal, slot); }

  TSignature& Stamp() { return FStamp; }
  // Bit 0: the block window's panel of these pins is collapsed.
  TFlags& Flags() { return FFlags; }
  const TFlags& Flags() const { return FFlags; }

 protected:
  // Writes the table under its key: flags, then the pins.
  void SaveTable(TSaver& saver, TGenericUUID* map, const char* key) const;
  // Clear, then reads the table under its key; makePin constructs a pin of the kind.
  void LoadTable(TLoader::TTable& blockTable, const char* key, std::uint8_t kind);
  // The auto-add rule for a pool of the kind; the new index or -1.
  int AutoAdd(std::uint8_t kind);

 private:
  friend class TPin;
  // A pin of this pool changed: the upkeep, unless it is held back.
  void PinChanged(TPin* pin);

  std::vector<std::unique_ptr<TPin>> FPins;
  std::unique_ptr<TPin> FSpare;
  TSignature FStamp;
  TFlags FFlags;
  int FUpkeepHeld = 0;

  class THoldUpkeep;
};

class TInputPinPool : public TPinPool {
 public:
  void UpdateSpare(TPin* pin) override;
  // Table "inputPins".
  void Save(TSaver& saver, TGenericUUID* map) const override;
  void Load(TLoader::TTable& blockTable) override;
  // When every pin is connected: appends a free input pin and returns its index; else -1.
  int AutoAddPin();
};

class TOutputPinPool : public TPinPool {
 public:
  // Table "outputPins".
  void Save(TSaver& saver, TGenericUUID* map) const override;
  void Load(TLoader::TTable& blockTable) override;
  // When every pin is connected: appends a free output pin and returns its index; else -1.
  int AutoAddPin();
};
