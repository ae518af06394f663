#include "Blocks/BlockStoreGroup.h"

#include <cerrno>
#include <cstring>

#include <QFile>
#include <QFileInfo>

#include "Core/Assert.h"
#include "Core/Error.h"
#include "Core/Utils.h"

namespace {

constexpr const char* SourceName = "Blocks\\BlockStoreGroup";

thread_local TBlockStoreGroup* CurrentGroup = nullptr;

QString ErrorText(int error) { return FileErrorText(error); }

}  // namespace

struct TBlockStoreGroup::TData {
  TReplacingGroup Files;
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
  // Only a regular file is read back: a pipe or a device of the block's name would
  // make the save wait or read without end.
  QFile old(path);
  if (QFileInfo(path).isFile() && old.open(QIODevice::ReadOnly)) {
    const QByteArray content = old.readAll();
    old.close();
    // A file that holds the new text already stays as it is: rewriting it would only
    // push a real earlier version out of the numbered backups.
    if (std::string_view(content.constData(), std::size_t(content.size())) == bytes) return;
    bool movedNewest = false;
    const QString newest = backups > 0 ? RotateBackups(path, backups, movedNewest) : QString();
    // The backups are a courtesy: a folder that takes none does not stop the save.
    if (!newest.isEmpty()) FData->Files.Add(newest, std::string_view(content.constData(), std::size_t(content.size())));
  }
  if (!FData->Files.Add(path, bytes))
    throw TError(SourceName, __LINE__,
                 QStringLiteral("Can't write block file '%1': %2").arg(path, ErrorText(FData->Files.Error())));
}

void TBlockStoreGroup::Commit() {
  if (FOuter) return;
  if (!FData->Files.Commit())
    throw TError(SourceName, __LINE__,
                 QStringLiteral("Can't write the block files: %1").arg(ErrorText(FData->Files.Error())));
}

int TBlockStoreGroup::Count() const { return FOuter ? FOuter->Count() : int(FData->Files.Count()); }
