#pragma once
// TBlockPlaceholder: the block that stands for a block file of a class that no kind
// carries, while the generic block kind is not there to take it. It reads what every
// block file holds (UUID, disabled state, rate divider, pins), so that the block takes
// part in names, wires and look-ups, and keeps the file's text: storing writes that
// text back unchanged (only a UUID renewed since loading is written in place of the
// old one), so no content of the unknown kind is lost. It generates no run code.

#include <string>

#include "Blocks/Block.h"

class TBlockPlaceholder : public TBlock {
public:
  TBlockPlaceholder(std::string className, const std::string& name);

  TBlock* NewInstance(const std::string& name) override;
  TBlock* NewInstanceWithUUID(const std::string& name, const TUUID& uuid) override;
  std::string GetClassName() const override { return FClassName; }
  void Load(TLoader& loader, bool keepUUID) override;
  // The common keys only: a copy of a placeholder carries no content of its kind.
  void Save(TSaver& saver, TGenericUUID* map) override;
  // Reads the own block file and keeps its text.
  void Reload() override;
  // Writes the kept text back (StoreFile, so another's change is never overwritten
  // unasked); a placeholder that never read a file writes the common keys.
  void Store() override;
  // The kept text, with a renewed UUID in place of the one read.
  std::string FileBytes() override;
  // No code for any target.
  int SupportsTarget(const std::string& target) override;
  void GenerateCode(TProgressService* progress, std::string& sharedText, const QString& subFolder,
                    const QString& runFolder, const std::string& target) override;

  // The text read by the last Reload (empty before).
  const std::string& KeptText() const { return FText; }

private:
  std::string FClassName;
  std::string FText;
  bool FHasText = false;
  TUUID FLoadedUUID{TUUID::Nil};
};
