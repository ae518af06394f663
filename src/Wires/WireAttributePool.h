#pragma once
// TWireAttributePool: the wire attributes of one diagram, at most one per signal name,
// in the order they were added. The blocks that show a diagram own one pool each and
// keep it in their block file as the table "wireAttributes".

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Loader.h"
#include "Wires/WireAttribute.h"

class TSaver;

class TWireAttributePool {
public:
  TWireAttributePool();
  ~TWireAttributePool();
  TWireAttributePool(const TWireAttributePool&) = delete;
  TWireAttributePool& operator=(const TWireAttributePool&) = delete;

  void Clear();
  int Count() const;
  // Appends the attribute and takes it over; its index.
  int Add(std::unique_ptr<TWireAttribute> attribute);
  // The attribute at the index, or null out of range.
  TWireAttribute* Get(int index) const;
  // The first attribute of that signal (case-sensitive), or null.
  TWireAttribute* Find(std::string_view signal) const;
  // The pool's attribute of the signal; when there is none, a new attribute of the
  // signal with the defaults that is not in the pool yet: the caller sets it and adds
  // it once. The signal must not be empty (assertion).
  //   owned is set for a new attribute and empty for one of the pool.
  TWireAttribute* FindOrCreate(std::string_view signal, std::unique_ptr<TWireAttribute>& owned) const;

  // The table "wireAttributes" with every attribute in list order (empty signals are
  // skipped).
  void Save(TSaver& saver) const;
  // Appends one attribute per entry of the table "wireAttributes" of the block's table,
  // when there is one; the pool is not cleared first. A signal that the pool holds
  // already takes the entry's values.
  void Load(TLoader::TTable& blockTable);

private:
  std::vector<std::unique_ptr<TWireAttribute>> FItems;
};
