#include "Blocks/BlockStoreGroup.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <cerrno>
#include <cstring>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "Core/Assert.h"
#include "Core/Error.h"
#include "Core/Utils.h"
#include "Core/UtilsReplacingSyncs.h"

namespace {

constexpr const char* SourceName = "Blocks\\BlockStoreGroup";

thread_local TBlockStoreGroup* CurrentGroup = nullptr;

QString ErrorText(int error) { return FileErrorText(error); }

}  // namespace

struct TBlockStoreGroup::TData {
  TConfinementScope Confinement;  // the level folders are asked about once per save
  TReplacingGroup Files;
  // Files whose old content waits under a hidden name until the new one is in place.
  std::vector<TBackupBatch::TPending> Pending;
  QSet<QString> Queued;  // the paths in Pending
  std::shared_ptr<TBackupBatch> Backups = std::make_shared<TBackupBatch>();

  void DropPending() {
    TBackupBatch::DropAll(std::exchange(Backups, std::make_shared<TBackupBatch>()), Pending);
    Pending.clear();
    Queued.clear();
  }
};

TBlockStoreGroup::TBlockStoreGroup() : FData(std::make_unique<TData>()), FOuter(CurrentGroup) {
  if (!FOuter) CurrentGroup = this;
}

TBlockStoreGroup::~TBlockStoreGroup() {
  if (CurrentGroup == this) CurrentGroup = nullptr;
  if (FData) FData->DropPending();
}

TBlockStoreGroup* TBlockStoreGroup::Current() { return CurrentGroup; }

void TBlockStoreGroup::Add(const QString& path, const std::string& bytes, int backups, bool differs) {
  if (FOuter) {
    FOuter->Add(path, bytes, backups, differs);
    return;
  }
  // Only a regular file is read back: a pipe or a device of the block's name would
  // make the save wait or read without end. Read at most once, and only when needed.
  std::optional<QByteArray> old;
  const auto readOld = [&] {
    QFile file(path);
    if (!old && QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly)) old = file.readAll();
    return old.has_value();
  };
  // A file that holds the new text already stays as it is: rewriting it would only
  // push a real earlier version out of the numbered backups.
  if (!differs && readOld() && std::string_view(old->constData(), std::size_t(old->size())) == bytes) return;
  if (differs || old) {
    // The backups are a courtesy: a folder that takes none does not stop the save.
    // A file queued twice keeps the backup of the content it had before the group.
    // The old content is kept by a second link to the old file where possible (the
    // new file replaces the old one by a rename, so the old one stays as it is), by a
    // copy written with the group otherwise.
    const bool queued = FData->Queued.contains(path);
    const QString pending = backups > 0 && !queued ? FData->Backups->PendingPath(path) : QString();
    if (!pending.isEmpty() &&
        (FData->Backups->LinkPending(path, pending) ||
         (readOld() && FData->Files.Add(pending, std::string_view(old->constData(), std::size_t(old->size())))))) {
      FData->Pending.push_back({path, backups, pending});
      FData->Queued.insert(path);
      FData->Backups->RotateAhead(FData->Pending.back());
    }
  }
  if (!FData->Files.Add(path, bytes))
    throw TError(SourceName, __LINE__,
                 QStringLiteral("Can't write block file '%1': %2").arg(path, ErrorText(FData->Files.Error())));
}

void TBlockStoreGroup::Commit() {
  if (FOuter) return;
  // The folders are synced (the renames made durable) while the backups rotate: the
  // rotation needs the new files in place, not durable. The save still returns only
  // once they are.
  TFolderSyncsLater folderSyncs;
  if (!FData->Files.Commit()) {
    FData->DropPending();
    throw TError(SourceName, __LINE__,
                 QStringLiteral("Can't write the block files: %1").arg(ErrorText(FData->Files.Error())));
  }
  TBackupBatch::CommitAll(std::exchange(FData->Backups, std::make_shared<TBackupBatch>()), std::move(FData->Pending));
  FData->Pending.clear();
  FData->Queued.clear();
  folderSyncs.Run();
}

int TBlockStoreGroup::Count() const { return FOuter ? FOuter->Count() : int(FData->Files.Count()); }
