#pragma once
// TBlockList: a plain ordered list of blocks that does not own them; the same block may
// stand in it more than once. The sequencer and the run-program generator hold groups
// of blocks in it.

#include <vector>

class TBlock;
class TBlockPool;

class TBlockList {
public:
  TBlockList() = default;
  // Every block of the pool, in pool order.
  static TBlockList FromPool(const TBlockPool& pool);

  int Count() const { return static_cast<int>(FBlocks.size()); }
  // The entry at the index, or null out of range.
  TBlock* Get(int index) const;
  void Add(TBlock* block) { FBlocks.push_back(block); }
  void AddAll(const TBlockList& other);
  // Removes the first occurrence, if any.
  void Remove(TBlock* block);
  // How many entries before n hold the same block as entry n; 0 out of range.
  int DuplicatesBefore(int n) const;
  // By name, byte for byte ascending; blocks of equal names keep their order.
  void SortByName();
  // Highest priority first; blocks of equal priority keep their order.
  void SortByPriority();

private:
  std::vector<TBlock*> FBlocks;
};
