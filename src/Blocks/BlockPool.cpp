#include "Blocks/BlockPool.h"

#include <optional>
#include <unordered_set>

#include "Core/Assert.h"
#include "Core/Error.h"
#include "Core/HeapHeadroom.h"
#include "Core/Loader.h"
#include "Core/LuaText.h"
#include "Core/NamePool.h"
#include "Core/Utils.h"
#include "Blocks/Block.h"
#include "Blocks/BlockTextsAhead.h"
#include "Blocks/BlockFactory.h"
#include "Blocks/BlockKeptFiles.h"
#include "Blocks/BlockStoreGroup.h"
#include "Blocks/Generic.h"
#include "Blocks/SearchTree.h"
#include "Lua/LuaStock.h"

namespace {

constexpr const char* SourceName = "Blocks\\BlockPool";
constexpr int BlockImage = 3;
// The fewest block files of a level worth a helper that reads them ahead.
constexpr std::size_t ReadAheadFrom = 64;
// About what a loaded generic block holds on the C library's heap (the block, its pins,
// its state's wrapper and caches), for the heap's room made ahead of a level's load.
constexpr std::size_t HeapPerBlock = 6 * 1024;

std::string ToUtf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// A listed name that stands for a block file: not hidden (data folders, ".deleted",
// ".backup"), with "--", without extension (notes, temporaries of the replacing writer).
bool IsBlockFileName(const QString& name) {
  return !name.startsWith(QLatin1Char('.')) && name.contains(QLatin1String("--")) &&
         !name.contains(QLatin1Char('.'));
}

}  // namespace

TBlockPool::TBlockPool(TModel* model, TProject* project) : FModel(model), FProject(project) {
  if (!model) vela_detail::AssertionFailed("Model", SourceName, false, __LINE__);
}

TBlockPool::~TBlockPool() { Clear(); }

TBlock* TBlockPool::Get(int index) const {
  return index >= 0 && index < Count() ? FBlocks[std::size_t(index)].get() : nullptr;
}

int TBlockPool::Add(std::unique_ptr<TBlock> block) {
  VELA_ASSERT(block);
  const int index = Count();
  TBlock* b = block.get();
  FBlocks.push_back(std::move(block));
  b->SetOwner(this, index);
  b->Stamp().SetParent(&FStamp);
  GetNamePool().Add(b->GetName());
  return index;
}

void TBlockPool::Remove(TBlock* block) {
  if (!block) return;
  for (std::size_t i = 0; i < FBlocks.size(); ++i) {
    if (FBlocks[i].get() != block) continue;
    block->ClearOwner();
    std::unique_ptr<TBlock> owned = std::move(FBlocks[i]);
    FBlocks.erase(FBlocks.begin() + std::ptrdiff_t(i));
    owned.reset();
    for (std::size_t j = i; j < FBlocks.size(); ++j) FBlocks[j]->SetOwner(this, int(j));
    FStamp.TouchParents();
    return;
  }
}

void TBlockPool::Clear() {
  // In list order, each block freed while the later ones still stand.
  for (auto& block : FBlocks) block.reset();
  FBlocks.clear();
}

TBlock* TBlockPool::FindByName(std::string_view name) const {
  for (const auto& block : FBlocks)
    if (block->GetName() == name) return block.get();
  return nullptr;
}

TBlock* TBlockPool::FindByUUID(const TUUID& uuid) const {
  for (const auto& block : FBlocks)
    if (EqualUUID(block->GetUUID(), uuid)) return block.get();
  return nullptr;
}

TBlock* TBlockPool::FindByClassAndName(std::string_view className, std::string_view name) const {
  for (const auto& block : FBlocks)
    if (block->GetName() == name && block->GetClassName() == className) return block.get();
  return nullptr;
}

void TBlockPool::Load(const QString& folder) {
  FFolder = folder;
  // A save of the level that was killed may have left an earlier version as a pending
  // copy only: it joins the numbered backups on the backup thread, which the next save
  // of the level waits for.
  RecoverPendingBackupsLater(folder);
  const std::vector<TFolderEntry> entries = FindFiles(folder + QStringLiteral("/*--*.*"), faAnyFile);

  // Names and UUIDs of the level, for checks that take constant time per block.
  std::unordered_set<std::string> names;
  std::unordered_set<TUUID> uuids;
  names.reserve(FBlocks.size() + entries.size());
  uuids.reserve(FBlocks.size() + entries.size());
  for (const auto& block : FBlocks) {
    names.insert(block->GetName());
    uuids.insert(block->GetUUID());
  }

  // Most blocks of a large level are generic blocks, each with a state of its own: a
  // helper makes the states ahead while the files are read and the scripts run, and
  // another reads the block files ahead, in the order they are loaded. This thread never
  // waits for either (what a helper has not delivered is done here), so they pay on a
  // busy machine too: there each of them gets its share of the processors, as this
  // thread does. With a single processor they would only take turns with this thread.
  const bool helpers = UsableProcessors() >= 2;
  const std::unique_ptr<TLuaStock> stock = helpers ? OpenGenericStateStock(entries.size()) : nullptr;
  std::optional<TLoader::TReadAhead> readAhead;
  if (entries.size() >= ReadAheadFrom && helpers) {
    std::vector<std::string> files;
    files.reserve(entries.size());
    for (const TFolderEntry& entry : entries)
      if (!entry.IsDirectory() && IsBlockFileName(entry.Name)) files.push_back(ToUtf8(JoinPath(folder, entry.Name)));
    readAhead.emplace(std::move(files));
  }

  // The heap grows in large steps of huge pages while the level's blocks are made.
  THeapHeadroom headroom(entries.size() * HeapPerBlock);

  for (const TFolderEntry& entry : entries) {
    headroom.Follow();
    // A folder is never a block file, whatever its name.
    if (entry.IsDirectory() || !IsBlockFileName(entry.Name)) continue;
    const std::string fileName = ToUtf8(entry.Name);
    const std::string className = TextBeforeDashes(fileName);
    const std::string name = TextAfterDashes(fileName);
    if (!IsLuaName(name))
      throw TError(SourceName, __LINE__, "Block '" + name + "' is not a valid lua identifier or a keyword");
    if (!names.insert(name).second) throw TError(SourceName, __LINE__, "Block '" + name + "' already exists");

    TBlock* block = FBlocks[std::size_t(Add(BlockFactory::CreateForFile(className, name)))].get();
    try {
      block->Reload();
    } catch (...) {
      Remove(block);
      throw;
    }
    // A copied block file must not share the UUID of a block loaded before it.
    if (!uuids.insert(block->GetUUID()).second) {
      TUUID fresh;
      while (!uuids.insert(fresh).second) CreateUUID(fresh);
      block->SetUUID(fresh);
    }
  }
}

int TBlockPool::StoreAll() {
  // Block files changed outside this vela are kept and their blocks' edits dropped: the
  // user is told once, after the level is stored (or after the save this store is part
  // of), also where a block window stores its level itself. Named within the project
  // folder, the folder of the top level.
  const TBlockPool* top = this;
  while (top->FParentBlock && top->FParentBlock->GetOwner()) top = top->FParentBlock->GetOwner();
  TBlockKeptFiles kept(top->FFolder);
  try {
    TBlockStoreGroup group;
    try {
      std::vector<TBlock*> blocks;
      blocks.reserve(FBlocks.size());
      for (const auto& block : FBlocks) blocks.push_back(block.get());
      const TBlockTextsAhead ahead(blocks);
      for (const auto& block : FBlocks) block->Store();
    } catch (const TError& error) {
      // Nothing of the level is put in place, so that it stays one version; the group
      // that commits says which files were not saved (a joined one leaves that to its
      // outermost).
      if (!group.Joined()) group.Abandon(error);
      throw;
    }
    group.Commit();
  } catch (...) {
    // The blocks were reloaded from the kept files all the same.
    kept.Report();
    throw;
  }
  kept.Report();
  return Count();
}

void TBlockPool::FillStructureTree(TStructureTree& tree, TStructureTree::TNode parent, bool namesOnly) {
  for (const auto& block : FBlocks) {
    TStructureTree::TNode node = tree.AddChild(parent, std::string(), BlockImage, BlockImage, false);
    block->FillStructureTree(tree, node, namesOnly);
  }
}

void TBlockPool::FindText(TSearchTree& tree, const std::string& text) {
  tree.BeginUpdate();
  try {
    for (const auto& block : FBlocks) {
      // The node texts are mini-HTML: the names show as written.
      TStructureTree::TNode node =
          tree.AddChild(nullptr, EscapeHtml(block->GetClassName() + "--" + block->GetName()),
                        TStructureTree::NoImage, TStructureTree::NoImage, false);
      block->FindText(tree, node, text);
      if (tree.ChildCount(node) == 0) tree.DeleteNode(node);
    }
  } catch (...) {
    tree.EndUpdate();
    throw;
  }
  tree.EndUpdate();
}
