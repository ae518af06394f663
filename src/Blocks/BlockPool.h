#pragma once
// TBlockPool: the blocks of one model level (the top level of a project, or the inside
// of a sub-system block), owned in order; a block's position is its index. The pool
// knows its model, the folder that holds the block files of the level and a change
// stamp under which every block of the level hangs.
//
// Loading a level reads the folder: every file named "<Class>--<name>" (no extension,
// not hidden) becomes one block, made by the block factory, in the order of the sorted
// listing. Names must be Lua names and unique in the level; a block whose UUID another
// block of the level carries already gets a fresh one. The checks use hash tables, so
// a level loads in time proportional to its size.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "Core/Signature.h"
#include "Core/UUID.h"
#include "Blocks/BlockOwner.h"
#include "Blocks/StructureTree.h"

class TBlock;
class TSearchTree;

class TBlockPool : public TBlockOwner {
public:
  // A pool of the model (required; assertion "Model") and its project, which may be
  // none while there is no project object.
  explicit TBlockPool(TModel* model, TProject* project = nullptr);
  // Frees every block.
  ~TBlockPool() override;
  TBlockPool(const TBlockPool&) = delete;
  TBlockPool& operator=(const TBlockPool&) = delete;

  // TBlockOwner
  TModel* GetModel() const override { return FModel; }
  TProject* GetProject() const override { return FProject; }
  QString GetFolder() const override { return FFolder; }
  void RemoveBlock(TBlock* block) override { Remove(block); }
  TSignature& GetStamp() override { return FStamp; }
  TBlockPool* AsBlockPool() override { return this; }

  // The sub-system block whose level this pool is (null for the top level); its input
  // pins feed their inner signals into the level.
  void SetParentBlock(TBlock* block) { FParentBlock = block; }
  TBlock* ParentBlock() const { return FParentBlock; }

  // Sets the folder; no file operation.
  void SetFolder(const QString& folder) { FFolder = folder; }
  int Count() const { return static_cast<int>(FBlocks.size()); }
  // The block at the index, or null out of range.
  TBlock* Get(int index) const;
  // Appends the block and takes it over: sets its owner and index, hangs its stamp
  // under the pool's and enters its name into the name pool. The pool's stamp is not
  // stepped. The index.
  int Add(std::unique_ptr<TBlock> block);
  // Takes the block out (null is ignored), frees it, renumbers the blocks after it and
  // steps the pool's stamp. The block's files stay on disk.
  void Remove(TBlock* block);
  // Frees every block, in list order; no stamp is stepped.
  void Clear();

  // The first block of that name (exact, byte for byte), or null.
  TBlock* FindByName(std::string_view name) const;
  TBlock* FindByUUID(const TUUID& uuid) const;
  TBlock* FindByClassAndName(std::string_view className, std::string_view name) const;

  // Sets the folder and appends one block per block file in it, in name order (see the
  // header). Raises TError
  //   "Block '<name>' is not a valid lua identifier or a keyword",
  //   "Block '<name>' already exists",
  // or the error of a block file that cannot be read. The first error ends the load:
  // the blocks loaded before stay, the block whose file failed is taken out again (so
  // that a later save cannot overwrite the file with an empty block).
  void Load(const QString& folder);
  // Every block writes its file, in list order, as one group (one pass makes all files
  // durable); the count. The first failure raises; the files stored before it are
  // saved.
  int StoreAll();

  // Per block, in list order: a child of the parent with image 3, filled by the block.
  void FillStructureTree(TStructureTree& tree, TStructureTree::TNode parent, bool namesOnly);
  // Per block: a root node "<Class>--<name>" (mini-HTML, the names escaped) with the
  // block's hits below it; removed again when the block has none.
  void FindText(TSearchTree& tree, const std::string& text);

private:
  TModel* FModel;
  TProject* FProject;
  std::vector<std::unique_ptr<TBlock>> FBlocks;
  QString FFolder;
  TSignature FStamp;
  TBlock* FParentBlock = nullptr;
};
