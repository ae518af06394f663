#pragma once
// TNamePool: every name in use in the open project, together with the names that the
// run program and the Lua language reserve, so that dialogs can refuse a taken name
// and propose a free one.
//
// Names are compared without regard to letter case ("Block" and "block" are one name)
// and kept sorted in the user's locale collation. A name already present in another
// letter case is not added again; the first form stays. Names are never removed one by
// one: only Reset empties the pool, when the project is closed.
//
// There is one pool: the main window owns it and registers it with SetNamePool; lower
// code reaches it through GetNamePool.

#include <memory>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

class TNamePool {
public:
  // The 17 names of the run program, in the order Reset enters them.
  static const char* const RunProgramNames[17];
  // The fields that the run program keeps in its own `block` tables (the program's and
  // each sub-system's) beside the blocks and signals of the level: a block or signal
  // of one of these names would overwrite them. Lua compares field names exactly.
  static const char* const RunProgramFields[15];
  static bool IsRunProgramField(std::string_view name);

  TNamePool();
  ~TNamePool();
  TNamePool(const TNamePool&) = delete;
  TNamePool& operator=(const TNamePool&) = delete;

  // Empties the pool and enters the 17 run-program names and the 22 Lua reserved words.
  void Reset();
  // Adds a name; an empty name, or one already present in any letter case, is ignored.
  void Add(std::string_view name);
  // True when the name is present, in any letter case.
  bool Contains(std::string_view name) const;
  // A name that is not in the pool, derived from the wish; adds nothing.
  //   - an empty wish stands for "Name";
  //   - a free wish is returned unchanged;
  //   - else the trailing digits are cut ("Name" when nothing is left) and the first
  //     free of base + "1", base + "2", ... is returned (a taken "x12" gives "x1" when
  //     that is free).
  std::string MakeUnique(std::string_view wish) const;
  // MakeUnique, then Add of the result; returns the result.
  std::string AddUnique(std::string_view wish);

  int Count() const;
  // All names in pool order, for the main window's name-pool panel.
  std::vector<std::string> Names() const;

private:
  struct TEntry;
  // Whether an entry matches the key.
  bool Find(const TEntry& key) const;
  TEntry MakeEntry(std::string_view name) const;

  struct TData;
  std::unique_ptr<TData> FData;
};

// The application's name pool: the registered one, or a pool of this library's own
// while none is registered (tests and headless tools).
TNamePool& GetNamePool();
// Registers the main window's pool; null restores the library's own. The caller keeps
// ownership and unregisters before destroying it. Registration happens on the GUI
// thread before any block is created.
void SetNamePool(TNamePool* pool);
