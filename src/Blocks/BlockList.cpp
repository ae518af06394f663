#include "Blocks/BlockList.h"

#include <algorithm>

#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"

TBlockList TBlockList::FromPool(const TBlockPool& pool) {
  TBlockList list;
  list.FBlocks.reserve(std::size_t(pool.Count()));
  for (int i = 0; i < pool.Count(); ++i) list.FBlocks.push_back(pool.Get(i));
  return list;
}

TBlock* TBlockList::Get(int index) const {
  return index >= 0 && index < Count() ? FBlocks[std::size_t(index)] : nullptr;
}

void TBlockList::AddAll(const TBlockList& other) {
  // A copy first: the other list may be this one.
  const std::vector<TBlock*> items = other.FBlocks;
  FBlocks.insert(FBlocks.end(), items.begin(), items.end());
}

void TBlockList::Remove(TBlock* block) {
  const auto it = std::find(FBlocks.begin(), FBlocks.end(), block);
  if (it != FBlocks.end()) FBlocks.erase(it);
}

int TBlockList::DuplicatesBefore(int n) const {
  if (n < 0 || n >= Count()) return 0;
  return int(std::count(FBlocks.begin(), FBlocks.begin() + n, FBlocks[std::size_t(n)]));
}

// Stable sorts: the order of equal entries does not depend on the sort's internals, so
// the run program of a model is the same on every preparation.
void TBlockList::SortByName() {
  std::stable_sort(FBlocks.begin(), FBlocks.end(),
                   [](const TBlock* a, const TBlock* b) { return a->GetName() < b->GetName(); });
}

void TBlockList::SortByPriority() {
  std::stable_sort(FBlocks.begin(), FBlocks.end(),
                   [](const TBlock* a, const TBlock* b) { return a->GetPriority() > b->GetPriority(); });
}
