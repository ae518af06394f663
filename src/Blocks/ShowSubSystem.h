#pragma once
// TBlockShowSubSystem: the block that holds a whole model level: a nested block pool
// whose blocks live in the block's hidden data folder ".ShowSubSystem--<name>", the
// avatars of those blocks and of its own pins, and the looks of the level's wires.
// Each pin carries two signals: slot 0 outside, slot 1 inside its level.
//
// A sub-system can be written as a library block (its own table written with fresh-UUID
// calls and a table "content" with the block files of every inner block) and built
// again from such a text.
//
// The nested pool belongs to the model: it is made in the constructor when the model is
// known, else when the block is given an owner of a model. Before that the level is
// empty. GUI thread only.

#include <memory>
#include <string>

#include "Blocks/AvatarPoolHolder.h"
#include "Blocks/Block.h"

class TAvatarPool;
class TBlockPool;
class TWireAttributePool;

class TBlockShowSubSystem : public TBlock, public TAvatarPoolHolder {
 public:
  static constexpr const char* ClassName = "ShowSubSystem";

  explicit TBlockShowSubSystem(const std::string& name, TModel* model = nullptr, TProject* project = nullptr);
  // A sub-system built from a library block text: fresh UUIDs for every block, pin and
  // avatar (each library text read gets its own set). A content entry whose nesting
  // names no sub-system is reported through the error display and left out.
  TBlockShowSubSystem(const std::string& name, const std::string& libraryText, TModel* model,
                      TProject* project = nullptr);
  ~TBlockShowSubSystem() override;

  void SetOwner(TBlockOwner* owner, int index) override;
  TBlock* NewInstance(const std::string& name) override;
  TBlock* NewInstanceWithUUID(const std::string& name, const TUUID& uuid) override;
  std::string GetClassName() const override { return ClassName; }
  TBlockPool* GetNestedBlockPool() override { return FPool.get(); }
  // The window registered for the class (BlockServices::CreateForm): the sub-system
  // window, or, with a mask block and without the left Shift key, the mask block's own
  // window instead (then null).
  TFormBase* CreateForm(bool asParent) override;
  void FillStructureTree(TStructureTree& tree, TStructureTree::TNode node, bool namesOnly) override;
  // Moves file and hidden folder together; on any failure both keep the old name.
  void Rename(const std::string& newName) override;
  void MoveToDeleted() override;
  void Load(TLoader& loader, bool keepUUID) override;
  void Save(TSaver& saver, TGenericUUID* map) override;
  void Reload() override;
  // Its own file only: the level's blocks stay as they are (each one's store checks its
  // own file), so a kept file of the sub-system drops none of their edits.
  void ReloadKeptFile() override;
  void Store() override;
  int CountBlocks() override;
  bool IsRealtime() override;
  void GenerateCode(TProgressService* progress, std::string& sharedText, const QString& subFolder,
                    const QString& runFolder, const std::string& target) override;
  void RenewPinUUIDs() override;
  // With a generic mask block: the mask block's default-avatar configuration and theme,
  // drawn with the sub-system's own name, pins and UUID. Otherwise the default picture
  // with a light fill and a small square with a plus sign in its corner.
  std::string GetAvatarSource() override;
  // For each inner block a node '<font color="clBlue"><u>Class--name</u></font>' (the
  // names escaped) with the block's own hits below it; a node left without hits goes again.
  void FindText(TStructureTree& tree, TStructureTree::TNode node, const std::string& text) override;

  // TAvatarPoolHolder
  TAvatarPool* GetAvatarPool() override { return FAvatars.get(); }
  TWireAttributePool* GetWireAttributePool() { return FWireAttributes.get(); }

  virtual void SaveContent(TSaver& saver, TGenericUUID* map, int level, int& counter, const std::string& nesting);
  virtual void SaveAsLibraryBlock(const QString& fileName);

  // The first inner block that is not disabled and has flag SubSystemMask; null.
  TBlock* GetMaskBlock() const;
  // True when no inner block that generates code has pins, inner sub-systems included.
  bool IsInitial() const;

  std::int32_t GetGrid() const { return FGrid; }
  void SetGrid(std::int32_t grid) { FGrid = grid; }
  bool IsLocked() const { return FLock; }
  void SetLocked(bool lock) { FLock = lock; }

  // The library text (comment lines, the block's table, content) as SaveAsLibraryBlock
  // writes it, without storing anything.
  std::string LibraryText();

 private:
  void MakePool(TModel* model, TProject* project);
  // Gives every inner block without an avatar the default rectangle, then moves the
  // inner blocks' avatars so that none lies left of or above the origin.
  void PlaceInnerAvatars();
  void ReadLibraryText(const std::string& text);

  std::unique_ptr<TBlockPool> FPool;
  std::int32_t FGrid = 0;
  bool FLock = false;
  std::unique_ptr<TAvatarPool> FAvatars;
  std::unique_ptr<TWireAttributePool> FWireAttributes;
};
