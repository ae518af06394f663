#pragma once
// A small block kind for the tests of the base class, and an owner that stands in for
// the block pool: a folder and a stamp.

#include "Blocks/Block.h"
#include "Blocks/BlockOwner.h"
#include "Blocks/BlockServices.h"
#include "Core/Error.h"
#include "Core/Loader.h"
#include "Core/Saver.h"
#include "Core/Signature.h"

#include <QFile>
#include <QString>

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class TTestKind : public TBlock {
 public:
  explicit TTestKind(const std::string& name, const QString& secondName = {}) : TBlock(name, secondName) {}
  ~TTestKind() override { ++Destroyed; }

  TBlock* NewInstance(const std::string& name) override { return new TTestKind(name); }
  TBlock* NewInstanceWithUUID(const std::string& name, const TUUID& uuid) override {
    auto* block = new TTestKind(name);
    block->SetUUID(uuid);
    return block;
  }
  std::string GetClassName() const override { return "TestKind"; }
  void Load(TLoader& loader, bool keepUUID) override {
    auto table = loader.GetTable(TableName());
    if (!table) return;
    LoadCommonKeys(*table, keepUUID);
    Note = table->Find("note") ? table->AsString() : std::string();
  }
  void Save(TSaver& saver, TGenericUUID* map) override {
    if (OnSave) OnSave(*this);
    ++Saves;
    if (FailSave) throw TError("Tests", __LINE__, "The save of '" + GetName() + "' failed");
    saver.Open(TableName());
    SaveCommonKeys(saver, map);
    saver.WriteString("note", Note);
    saver.Close();
  }
  bool SavesOnHelper() const override { return Ahead; }
  void Reload() override { ReloadFile(); }
  void Store() override { StoreFile(); }
  void GenerateCode(TProgressService*, std::string&, const QString&, const QString&, const std::string&) override {}

  // Renames like a kind that keeps data in its hidden folder.
  void RenameWithFolder(const std::string& name) { RenameFiles(name, true); }

  std::string Note;
  bool Ahead = false;     // the answer of SavesOnHelper
  bool FailSave = false;  // Save raises TError
  std::function<void(TTestKind&)> OnSave;
  static inline int Destroyed = 0;
  static inline std::atomic<int> Saves{0};
};

// A second kind, so that two blocks of one name can live side by side.
class TOtherKind : public TTestKind {
 public:
  using TTestKind::TTestKind;
  std::string GetClassName() const override { return "OtherKind"; }
};

class TFakeOwner : public TBlockOwner {
 public:
  explicit TFakeOwner(const QString& folder) : Folder(folder) {}
  QString GetFolder() const override { return Folder; }
  void RemoveBlock(TBlock* block) override {
    Removed.push_back(block);
    block->ClearOwner();
    delete block;
  }
  TSignature& GetStamp() override { return Stamp; }
  TBlockPool* AsBlockPool() override { return nullptr; }
  TModel* GetModel() const override { return nullptr; }
  TProject* GetProject() const override { return nullptr; }

  // Adds the block as a pool does: owner, index, stamp link.
  void Adopt(TBlock& block, int index = 0) {
    block.SetOwner(this, index);
    block.Stamp().SetParent(&Stamp);
  }

  QString Folder;
  TSignature Stamp;
  std::vector<TBlock*> Removed;
};

// Window services that open no window.
class TNoWindows : public TBlockWindowService {
 public:
  void CloseAndFree(TFormBase*) override {}
  void Lock(TFormBase*) override {}
  void Show(TFormBase*) override {}
  int ShowModalAndFree(TFormBase*) override { return 0; }
};

// The test kind with a window (a token only).
class TWindowedKind : public TTestKind {
 public:
  using TTestKind::TTestKind;
  TFormBase* CreateForm(bool) override { return reinterpret_cast<TFormBase*>(&Token); }
  int Token = 0;
};

// The bytes of a file; "(missing)" when it cannot be read.
inline std::string ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "(missing)";
  const QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// Stores the blocks in order until one raises TError: how many were stored before it,
// and its message (empty when none raised).
inline std::pair<int, std::string> StoreUntilError(const std::vector<TBlock*>& blocks) {
  int stored = 0;
  try {
    for (TBlock* block : blocks) {
      block->Store();
      ++stored;
    }
  } catch (const TError& e) {
    return {stored, e.Message()};
  }
  return {stored, {}};
}
