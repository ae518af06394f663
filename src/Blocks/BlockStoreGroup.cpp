#include "Blocks/BlockStoreGroup.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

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

// The words for a save that put no file in place; undone: the words of DropAll for what
// of its backups could not be put back (empty when all were).
QString NothingSavedText(const QString& undone) {
  return QStringLiteral("\nNothing was saved: every block file and the project file keep their previous content%1.")
             .arg(undone.isEmpty() ? QStringLiteral(" and backups") : QString()) +
         undone;
}

// The words for the files of a failed save that were not saved, and for a full disk.
// undone: as for NothingSavedText.
QString NotSavedText(const QStringList& files, int error, int saved, const QString& undone = QString()) {
  QString text;
  if (error == ENOSPC || error == EDQUOT) text += QStringLiteral("\nThe disk is full: free some space, then save again.");
  if (!files.isEmpty()) {
    text += QStringLiteral("\n%1 file(s) were not saved and keep their previous content%2:")
                .arg(files.size())
                .arg(undone.isEmpty() ? QStringLiteral(" and backups") : QString());
    text += NamesText(files);
  }
  text += undone;
  if (saved > 0)
    text += QStringLiteral("\n%1 file(s) were saved; the version before this save of each is its newest backup "
                           "(\".~001\" in the folder \".backup\" beside it).")
                .arg(saved);
  return text;
}

// The words for the new files that a failed sync pass could not remove, as DropAll names
// the pending copies it leaves: where they stay, why, when they go, and the files.
QString LeftTemporariesText(const QStringList& files, int error) {
  if (files.isEmpty()) return {};
  return QStringLiteral("\nThe new content of %1 file(s) stays beside it as \".<name>.tmp-%2-<n>\" (%3); the next "
                        "opening or save of the project after this vela has ended removes it:")
             .arg(files.size())
             .arg(::getpid())
             .arg(ErrorText(error)) +
         NamesText(files);
}

}  // namespace

struct TBlockStoreGroup::TData {
  TConfinementScope Confinement;  // the level folders are asked about once per save
  TReplacingGroup Files;
  // Files whose old content waits under a hidden name until the new one is in place.
  std::vector<TBackupBatch::TPending> Pending;
  QSet<QString> Queued;  // the paths in Pending
  std::shared_ptr<TBackupBatch> Backups = std::make_shared<TBackupBatch>();
  // The paths added to Files, in order, and whether each is a file's pending copy.
  std::vector<std::pair<QString, bool>> Added;
  // The folder of files whose ".backup" lock HoldFolderOf took last: the files of a
  // level come one folder after the other, and each asks.
  QString Held;
  // Turns true once Commit put every file queued since the last commit in place.
  std::shared_ptr<bool> Placed = std::make_shared<bool>(false);

  // The words of DropAll for what could not be undone (empty when all was).
  QString DropPending() {
    Files.Discard();
    const QString undone = TBackupBatch::DropAll(std::exchange(Backups, std::make_shared<TBackupBatch>()), Pending);
    Pending.clear();
    Queued.clear();
    Added.clear();
    Held.clear();
    return undone;
  }

  // The files (not the pending copies) added from the index first on.
  QStringList FilesFrom(std::size_t first) const {
    QStringList files;
    for (std::size_t i = first; i < Added.size(); ++i)
      if (!Added[i].second && !files.contains(Added[i].first)) files.push_back(Added[i].first);
    return files;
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
    // copy written with the group otherwise. A leftover of an earlier save that cannot
    // join the backups stops the save (LinkPending raises, as KeepPendingBackup does for
    // a single file): the file is not replaced without a copy of its present content.
    const bool queued = FData->Queued.contains(path);
    const QString pending = backups > 0 && !queued ? FData->Backups->PendingPath(path) : QString();
    bool linked = !pending.isEmpty() && FData->Backups->LinkPending(path, pending);
    if (!pending.isEmpty() && !linked && readOld()) {
      if (!FData->Files.Add(pending, std::string_view(old->constData(), std::size_t(old->size()))))
        throw TError(SourceName, __LINE__,
                     QStringLiteral("Can't write the backup of block file '%1': %2").arg(path, ErrorText(FData->Files.Error())));
      FData->Added.emplace_back(pending, true);
      linked = true;
    }
    if (linked) {
      FData->Pending.push_back({path, backups, pending});
      FData->Queued.insert(path);
      FData->Backups->RotateAhead(FData->Pending.back());
    }
  }
  if (!FData->Files.Add(path, bytes))
    throw TError(SourceName, __LINE__,
                 QStringLiteral("Can't write block file '%1': %2").arg(path, ErrorText(FData->Files.Error())));
  FData->Added.emplace_back(path, false);
}

bool TBlockStoreGroup::HoldFolderOf(const QString& path) {
  if (FOuter) return FOuter->HoldFolderOf(path);
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash > 0 && QStringView(path).first(slash) == FData->Held) return false;
  const bool taken = FData->Backups->HoldFolder(path);
  if (slash > 0) FData->Held = path.left(slash);
  return taken;
}

void TBlockStoreGroup::Abandon(const std::string& what) {
  if (FOuter) FOuter->Abandon(what);
  const int error = FData->Files.Error();
  const QString undone = FData->DropPending();
  throw TError(SourceName, __LINE__,
               QString::fromStdString(what) + NothingSavedText(undone) + NotSavedText({}, error, 0));
}

void TBlockStoreGroup::Abandon(const TError& error) {
  try {
    Abandon(error.Message());
  } catch (TError& abandoned) {
    abandoned.SetKindOf(error);
    throw;
  }
}

void TBlockStoreGroup::Commit() {
  if (FOuter) return;
  // The folders are synced (the renames made durable) while the backups rotate: the
  // rotation needs the new files in place, not durable. The save still returns only
  // once they are.
  TFolderSyncsLater folderSyncs;
  if (!FData->Files.Commit()) {
    // The files up to the one that failed are in place: their pending copies become their
    // newest backups. The others stay as they were, and so do their backups.
    const std::size_t replaced = FData->Files.Replaced();
    const int error = FData->Files.Error();
    QSet<QString> placed;
    for (std::size_t i = 0; i < replaced && i < FData->Added.size(); ++i)
      if (!FData->Added[i].second) placed.insert(FData->Added[i].first);
    std::vector<TBackupBatch::TPending> commit, drop;
    for (TBackupBatch::TPending& entry : FData->Pending)
      (placed.contains(entry.Path) ? commit : drop).push_back(std::move(entry));
    const QStringList notSaved = FData->FilesFrom(replaced);
    const QString failed = replaced < FData->Added.size() ? FData->Added[replaced].first : QString();
    auto batch = std::exchange(FData->Backups, std::make_shared<TBackupBatch>());
    const QString undone = TBackupBatch::DropAll(batch, drop);
    TBackupBatch::CommitAll(batch, std::move(commit));
    FData->Pending.clear();
    FData->Queued.clear();
    FData->Added.clear();
    FData->Held.clear();
    folderSyncs.Run();
    if (!FData->Files.Durable())
      throw TError(SourceName, __LINE__,
                   QStringLiteral("Can't make the new files durable: %1").arg(ErrorText(error)) +
                       NothingSavedText(undone) + NotSavedText({}, error, 0) +
                       LeftTemporariesText(FData->Files.Left(), FData->Files.LeftError()));
    throw TError(SourceName, __LINE__,
                 QStringLiteral("Can't put file '%1' in place: %2").arg(failed, ErrorText(error)) +
                     NotSavedText(notSaved, error, int(placed.size()), undone));
  }
  // Every queued file is in place (where a backup's step fails, the save still holds).
  *std::exchange(FData->Placed, std::make_shared<bool>(false)) = true;
  TBackupBatch::CommitAll(std::exchange(FData->Backups, std::make_shared<TBackupBatch>()), std::move(FData->Pending));
  FData->Pending.clear();
  FData->Queued.clear();
  FData->Added.clear();
  FData->Held.clear();
  folderSyncs.Run();
}

std::shared_ptr<const bool> TBlockStoreGroup::PlacedFlag() const {
  return FOuter ? FOuter->PlacedFlag() : FData->Placed;
}

int TBlockStoreGroup::Count() const { return FOuter ? FOuter->Count() : int(FData->Files.Count()); }
