#include "Blocks/BlockPlaceholder.h"

#include "Core/Error.h"
#include "Core/Saver.h"
#include "Core/Utils.h"
#include "Pins/PinPool.h"

TBlockPlaceholder::TBlockPlaceholder(std::string className, const std::string& name)
    : TBlock(name, QString()), FClassName(std::move(className)) {}

TBlock* TBlockPlaceholder::NewInstance(const std::string& name) { return new TBlockPlaceholder(FClassName, name); }

TBlock* TBlockPlaceholder::NewInstanceWithUUID(const std::string& name, const TUUID& uuid) {
  auto* block = new TBlockPlaceholder(FClassName, name);
  block->SetUUID(uuid);
  return block;
}

void TBlockPlaceholder::Load(TLoader& loader, bool keepUUID) {
  auto table = loader.GetTable(TableName());
  if (table) LoadCommonKeys(*table, keepUUID);
}

void TBlockPlaceholder::Save(TSaver& saver, TGenericUUID* map) {
  saver.Open(TableName());
  SaveCommonKeys(saver, map);
  saver.Close();
}

void TBlockPlaceholder::Reload() {
  Inputs().Clear();
  Outputs().Clear();
  // The text is kept raw (CR LF kept), so that storing gives back the very bytes: the
  // bytes of the one read that the block was loaded from.
  ReadOwnFile([this](TLoader& loader, const std::string& bytes) {
    AutoAddPins();
    Load(loader, false);
    FText = bytes;
    FHasText = true;
  });
  FLoadedUUID = GetUUID();
}

std::string TBlockPlaceholder::FileBytes() {
  if (!FHasText) return TBlock::FileBytes();
  std::string text = FText;
  if (!(GetUUID() == FLoadedUUID)) {
    // The pool gave the block a fresh UUID (a copied file); the file must carry it.
    const std::string old = "uuid = '" + UUIDToString(FLoadedUUID) + "'";
    if (const auto at = text.find(old); at != std::string::npos)
      text.replace(at, old.size(), "uuid = '" + UUIDToString(GetUUID()) + "'");
  }
  return text;
}

void TBlockPlaceholder::Store() {
  // The store of every kind: another's change of the file is not overwritten with the
  // text read before it.
  StoreFile();
  if (!FHasText) return;
  FText = FileBytes();
  FLoadedUUID = GetUUID();
}

int TBlockPlaceholder::SupportsTarget(const std::string&) { return 0; }

void TBlockPlaceholder::GenerateCode(TProgressService*, std::string&, const QString&, const QString&,
                                     const std::string&) {}
