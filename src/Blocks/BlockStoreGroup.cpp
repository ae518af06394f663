#include "Blocks/BlockStoreGroup.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <QFile>

#include "Core/Assert.h"
#include "Core/Error.h"
#include "Core/Utils.h"

namespace {

constexpr const char* SourceName = "Blocks\\BlockStoreGroup";

thread_local TBlockStoreGroup* CurrentGroup = nullptr;

QString ErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error ? error : EIO)); }

}  // namespace

struct TBlockStoreGroup::TData {
  struct TEntry {
    QString Path;
    std::string Bytes;
  };
  std::vector<TEntry> Entries;
};

TBlockStoreGroup::TBlockStoreGroup() : FData(std::make_unique<TData>()), FOuter(CurrentGroup) {
  if (!FOuter) CurrentGroup = this;
}

TBlockStoreGroup::~TBlockStoreGroup() {
  if (CurrentGroup == this) CurrentGroup = nullptr;
}

TBlockStoreGroup* TBlockStoreGroup::Current() { return CurrentGroup; }

void TBlockStoreGroup::Add(const QString& path, const std::string& bytes, int backups) {
  if (FOuter) {
    FOuter->Add(path, bytes, backups);
    return;
  }
  QFile old(path);
  if (backups > 0 && old.open(QIODevice::ReadOnly)) {
    const QByteArray content = old.readAll();
    old.close();
    bool movedNewest = false;
    const QString newest = RotateBackups(path, backups, movedNewest);
    // The backups are a courtesy: a folder that takes none does not stop the save.
    if (!newest.isEmpty())
      FData->Entries.push_back({newest, std::string(content.constData(), std::size_t(content.size()))});
  }
  FData->Entries.push_back({path, bytes});
}

void TBlockStoreGroup::Commit() {
  if (FOuter) return;
  std::vector<TData::TEntry> entries = std::move(FData->Entries);
  FData->Entries.clear();
  for (const TData::TEntry& entry : entries) {
    TReplacingFile file(entry.Path);
    if (!file.IsOpen() || !file.Write(entry.Bytes.data(), entry.Bytes.size()) || !file.Commit())
      throw TError(SourceName, __LINE__,
                   QStringLiteral("Can't write block file '%1': %2").arg(entry.Path, ErrorText(file.Error())));
  }
}

int TBlockStoreGroup::Count() const { return FOuter ? FOuter->Count() : int(FData->Entries.size()); }
