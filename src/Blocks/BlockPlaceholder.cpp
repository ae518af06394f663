#include "Blocks/BlockPlaceholder.h"

#include <cerrno>
#include <cstring>

#include "Blocks/BlockStoreGroup.h"
#include "Core/Error.h"
#include "Core/Saver.h"
#include "Core/Utils.h"

#include <QFile>

namespace {

constexpr const char* SourceName = "Blocks\\BlockPlaceholder";

}  // namespace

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
  // The text is read raw (CR LF kept), so that storing gives back the very bytes.
  const QString path = GetOwnDataPath(false);
  ReloadFile();
  QFile file(path);
  FHasText = file.open(QIODevice::ReadOnly);
  const QByteArray bytes = FHasText ? file.readAll() : QByteArray();
  FText.assign(bytes.constData(), std::size_t(bytes.size()));
  FLoadedUUID = GetUUID();
}

void TBlockPlaceholder::Store() {
  if (!FHasText) {
    StoreFile();
    return;
  }
  const QString path = GetOwnDataPath(true);
  if (path.isEmpty()) return;
  std::string text = FText;
  if (!(GetUUID() == FLoadedUUID)) {
    // The pool gave the block a fresh UUID (a copied file); the file must carry it.
    const std::string old = "uuid = '" + UUIDToString(FLoadedUUID) + "'";
    if (const auto at = text.find(old); at != std::string::npos)
      text.replace(at, old.size(), "uuid = '" + UUIDToString(GetUUID()) + "'");
  }
  // The text is unchanged, so there is no earlier version to keep as a backup.
  if (TBlockStoreGroup* group = TBlockStoreGroup::Current()) {
    group->Add(path, text, 0);
  } else {
    TReplacingFile file(path);
    if (!file.IsOpen() || !file.Write(text.data(), text.size()) || !file.Commit())
      throw TError(SourceName, __LINE__,
                   QStringLiteral("Can't write block file '%1': %2")
                       .arg(path, QString::fromLocal8Bit(std::strerror(file.Error() ? file.Error() : EIO))));
  }
  FText = std::move(text);
  FLoadedUUID = GetUUID();
  Touch();
}

int TBlockPlaceholder::SupportsTarget(const std::string&) { return 0; }

void TBlockPlaceholder::GenerateCode(TProgressService*, std::string&, const QString&, const QString&,
                                     const std::string&) {}
