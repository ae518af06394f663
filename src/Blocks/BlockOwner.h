#pragma once
// TBlockOwner: what a block needs of the pool that holds it. The block pool of a model
// level implements it; tests use a small fake. Kept apart from the pool so that a block
// builds and runs without the model above it.
//
// An owner that adds a block calls TBlock::SetOwner(owner, index) and links the block's
// stamp under its own (TSignature::SetParent); when it takes a block out it calls
// TBlock::ClearOwner. TBlock::Remove hands the block to RemoveBlock.

#include <QString>

class TBlock;
class TBlockPool;
class TModel;
class TProject;
class TSignature;

class TBlockOwner {
 public:
  virtual ~TBlockOwner() = default;
  // The folder that holds the block files of this level.
  virtual QString GetFolder() const = 0;
  // Takes the block out of the owner and frees it.
  virtual void RemoveBlock(TBlock* block) = 0;
  // The change stamp every block of the level hangs under.
  virtual TSignature& GetStamp() = 0;
  // The pool itself when the owner is a block pool, else null.
  virtual TBlockPool* AsBlockPool() = 0;
  virtual TModel* GetModel() const = 0;
  virtual TProject* GetProject() const = 0;
};
