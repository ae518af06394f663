// The diagram block: its block file (uuid, disabled, rateDivider, avatars,
// wireAttributes; no pins) and copies.
#include "Blocks/ShowDiagram.h"

#include "Avatar/Avatar.h"
#include "Blocks/BlockServices.h"
#include "Wires/WireAttributePool.h"

TBlockShowDiagram::TBlockShowDiagram(const std::string& name)
    : TBlock(name, QString()),
      FAvatars(std::make_unique<TAvatarPool>("TBlockShowDiagram")),
      FWireAttributes(std::make_unique<TWireAttributePool>()) {
  Flags().Clear(CanPlaceToDiagram);
  Flags().Clear(CanGenerateCode);
}

// Defined here because the header only forward-declares the two pool types, and unique_ptr needs
// them complete to delete them.
TBlockShowDiagram::~TBlockShowDiagram() = default;

TBlock* TBlockShowDiagram::NewInstance(const std::string& name) { return new TBlockShowDiagram(name); }

TBlock* TBlockShowDiagram::NewInstanceWithUUID(const std::string& name, const TUUID& uuid) {
  // The copy starts with new avatar and wire pools; no placement of this view is carried over.
  auto* copy = new TBlockShowDiagram(name);
  copy->SetUUID(uuid);
  return copy;
}

TFormBase* TBlockShowDiagram::CreateForm(bool forParent) { return BlockServices::CreateForm(*this, forParent); }

void TBlockShowDiagram::Load(TLoader& loader, bool keepUUID) {
  auto table = loader.GetTable(TableName());
  // A text without the block's table changes nothing, neither the common keys nor the two pools.
  if (!table) return;
  LoadCommonKeys(*table, keepUUID);
  FAvatars->Load(*table);
  FWireAttributes->Load(*table);
}

void TBlockShowDiagram::Save(TSaver& saver, TGenericUUID* map) {
  saver.Open(TableName());
  saver.WriteUUID("uuid", GetUUID(), map);
  saver.WriteBoolean("disabled", IsDisabled());
  saver.WriteInteger("rateDivider", StepRate().GetRequested());
  // The avatars get the same map as the block's own UUID above, so both are translated alike.
  FAvatars->Save(saver, map);
  FWireAttributes->Save(saver);
  saver.Close();
}

void TBlockShowDiagram::Reload() {
  // Both pools are emptied before the read, so no placement from before the reload stays beside
  // those of the file.
  FAvatars->Clear();
  FWireAttributes->Clear();
  ReloadFile();
}

void TBlockShowDiagram::Store() { StoreFile(); }
