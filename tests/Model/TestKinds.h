#pragma once
// Block kinds for the model tests: a plain kind with one own key ("source") that can
// carry any class name, and a sub-system kind with a nested pool. The fixture
// registers them under the class names of built-in kinds.

#include "Blocks/Block.h"
#include "Blocks/BlockFactory.h"
#include "Blocks/BlockPool.h"
#include "Core/Loader.h"
#include "Core/Saver.h"

#include <memory>
#include <string>

class TTestBlock : public TBlock {
public:
  TTestBlock(std::string className, const std::string& name) : TBlock(name, QString()), FClass(std::move(className)) {
    ++Constructed;
  }
  TBlock* NewInstance(const std::string& name) override { return new TTestBlock(FClass, name); }
  TBlock* NewInstanceWithUUID(const std::string& name, const TUUID& uuid) override {
    auto* block = new TTestBlock(FClass, name);
    block->SetUUID(uuid);
    return block;
  }
  std::string GetClassName() const override { return FClass; }
  void Load(TLoader& loader, bool keepUUID) override {
    auto table = loader.GetTable(TableName());
    if (!table) return;
    LoadCommonKeys(*table, keepUUID);
    if (table->Find("source")) Source = table->AsString();
  }
  void Save(TSaver& saver, TGenericUUID* map) override {
    saver.Open(TableName());
    SaveCommonKeys(saver, map);
    saver.WriteString("source", Source);
    saver.Close();
  }
  void Reload() override { ReloadFile(); }
  void Store() override { StoreFile(); }
  void GenerateCode(TProgressService*, std::string&, const QString&, const QString&, const std::string&) override {}
  TBlockPool* GetNestedBlockPool() override { return Nested.get(); }

  std::string Source;
  std::unique_ptr<TBlockPool> Nested;
  static inline int Constructed = 0;

private:
  std::string FClass;
};

template <const char* ClassName>
std::unique_ptr<TBlock> CreateTestBlock(const std::string& name) {
  return std::make_unique<TTestBlock>(ClassName, name);
}

inline constexpr char LuaEditorClass[] = "LuaEditor";
inline constexpr char TableShowClass[] = "TableShow";
inline constexpr char ShowSubSystemClass[] = "ShowSubSystem";

// Registers the test kinds under "LuaEditor", "TableShow" and "ShowSubSystem" for the
// lifetime of the object.
struct TScopedTestKinds {
  TScopedTestKinds() {
    BlockFactory::Register(LuaEditorClass, &CreateTestBlock<LuaEditorClass>);
    BlockFactory::Register(TableShowClass, &CreateTestBlock<TableShowClass>);
    BlockFactory::Register(ShowSubSystemClass, &CreateTestBlock<ShowSubSystemClass>);
  }
  ~TScopedTestKinds() {
    for (const char* name : {LuaEditorClass, TableShowClass, ShowSubSystemClass}) BlockFactory::Register(name, nullptr);
  }
};
