#pragma once
// TBlockShowDiagram: a stored view of the blocks of the pool it lives in. It keeps its
// own placements (one avatar per shown block) and wire looks and contributes no code to
// a run; it is never shown in a diagram itself. Its window edits the view and, through
// its script state, the pins of the shown blocks.

#include <memory>
#include <string>

#include "Blocks/AvatarPoolHolder.h"
#include "Blocks/Block.h"

class TAvatarPool;
class TWireAttributePool;

class TBlockShowDiagram : public TBlock, public TAvatarPoolHolder {
 public:
  static constexpr const char* ClassName = "ShowDiagram";

  explicit TBlockShowDiagram(const std::string& name);
  ~TBlockShowDiagram() override;

  TBlock* NewInstance(const std::string& name) override;
  TBlock* NewInstanceWithUUID(const std::string& name, const TUUID& uuid) override;
  std::string GetClassName() const override { return ClassName; }
  // The window registered for the class (BlockServices::CreateForm).
  TFormBase* CreateForm(bool forParent) override;
  void Load(TLoader& loader, bool keepUUID) override;
  void Save(TSaver& saver, TGenericUUID* map) override;
  void Reload() override;
  void Store() override;
  // A view has no code.
  void GenerateCode(TProgressService*, std::string&, const QString&, const QString&, const std::string&) override {}
  int SupportsTarget(const std::string&) override { return 0; }

  TAvatarPool* GetAvatarPool() override { return FAvatars.get(); }
  TWireAttributePool* GetWireAttributePool() { return FWireAttributes.get(); }

 private:
  std::unique_ptr<TAvatarPool> FAvatars;
  std::unique_ptr<TWireAttributePool> FWireAttributes;
};
