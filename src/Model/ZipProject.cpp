// The project archive, written with libzip: a temporary archive beside the target that
// replaces the previous archive only once it is complete.

#include "Model/ZipProject.h"

#include "Core/Error.h"
#include "Core/Utils.h"
#include "Lua/LuaLibs/ZipApi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const Source = "Model\\ZipProject";

// Compares the whole name with case, for files as well as folders: '.run' is left out, '.run2' is
// kept.
bool Skipped(const QString& name) {
  return name == QLatin1String(".") || name == QLatin1String("..") || name == QLatin1String(".backup") ||
         name == QLatin1String(".run") || name == QLatin1String(".remote");
}

// Owns the libzip handle. Add only queues entries; the file is written by Close, and an archive
// destroyed without a successful Close is discarded.
class TArchive {
public:
  explicit TArchive(const QString& path) {
    int error = 0;
    FZip = ZipApi().zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!FZip) {
      // Without a handle there is only the error code, so a temporary zip_error_t turns it into
      // text. The text is copied before zip_error_fini, which releases it.
      zip_error_t e;
      ZipApi().zip_error_init_with_code(&e, error);
      const std::string text = ZipApi().zip_error_strerror(&e);
      ZipApi().zip_error_fini(&e);
      throw TError(Source, __LINE__, "Can't create archive '" + path.toStdString() + "': " + text);
    }
  }
  ~TArchive() {
    if (FZip) ZipApi().zip_discard(FZip);
  }
  TArchive(const TArchive&) = delete;
  TArchive& operator=(const TArchive&) = delete;

  // Reads the whole file into memory, where it stays until the archive is closed, so the memory
  // needed grows with the size of the project.
  void Add(const QString& file, const std::string& name) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) throw TError(Source, __LINE__, "Can't read file '" + file.toStdString() + "'");
    const QByteArray data = in.readAll();
    // readAll returns what it got even after an error, so only this test keeps a cut-off file out
    // of the archive.
    if (in.error() != QFileDevice::NoError)
      throw TError(Source, __LINE__, "Can't read file '" + file.toStdString() + "'");
    // libzip frees the copy with the source once the archive is written.
    void* copy = std::malloc(data.size() ? static_cast<size_t>(data.size()) : 1);
    // At least one byte is requested, since malloc(0) may return null and an empty file would then
    // look like exhausted memory.
    if (!copy) throw TError(Source, __LINE__, "Out of memory");
    if (data.size()) std::memcpy(copy, data.constData(), static_cast<size_t>(data.size()));
    zip_source_t* source = ZipApi().zip_source_buffer(FZip, copy, static_cast<zip_uint64_t>(data.size()), 1);
    if (!source) {
      // The source takes over the buffer only if it was created; until then it is freed here.
      std::free(copy);
      Fail("Can't add '" + name + "'");
    }
    const zip_int64_t index = ZipApi().zip_file_add(FZip, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      // A source that was not added still belongs to the caller; freeing it frees the buffer too.
      ZipApi().zip_source_free(source);
      Fail("Can't add '" + name + "'");
    }
    if (ZipApi().zip_set_file_compression(FZip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) < 0)
      Fail("Can't compress '" + name + "'");
  }

  void Close() {
    if (ZipApi().zip_close(FZip) < 0) Fail("Can't write archive");
    // Clearing the handle keeps the destructor from discarding an archive that zip_close has
    // already freed. After a failure it stays set and is discarded.
    FZip = nullptr;
  }

private:
  [[noreturn]] void Fail(const std::string& what) {
    throw TError(Source, __LINE__, what + ": " + ZipApi().zip_strerror(FZip));
  }
  zip_t* FZip = nullptr;
};

// Adds the files depth first in name order. The prefix carries the path inside the archive:
// 'a.txt' in folder 'sub' becomes 'sub/a.txt', and the top level has none.
void Walk(TArchive& archive, const QString& folder, const std::string& prefix) {
  const QDir dir(folder);
  const QFileInfoList entries =
      dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    if (Skipped(name)) continue;
    const std::string entryName = prefix.empty() ? name.toStdString() : prefix + "/" + name.toStdString();
    if (entry.isDir())
      Walk(archive, entry.filePath(), entryName);
    else
      archive.Add(entry.filePath(), entryName);
  }
}

}  // namespace

QString ZipProject(const QString& projectFolder) {
  // The archive reads the folder as a whole: the last save's backups are in place first.
  WaitForBackups();
  QString folder = projectFolder;
  while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
  if (folder.isEmpty() || !QFileInfo(folder).isDir())
    throw TError(Source, __LINE__, "Project directory '" + projectFolder.toStdString() + "' not exists");
  const QString target = folder + QStringLiteral(".zip");
  // For '/p/demo/' the target is '/p/demo.zip' and the temporary '/p/.~demo.zip'. Both share a
  // folder, so the rename stays within one file system.
  const QString temporary = QFileInfo(target).absolutePath() + QStringLiteral("/.~") + QFileInfo(target).fileName();
  QFile::remove(temporary);
  // The archive object is gone before the handler runs, so its handle is released when the
  // temporary file is removed.
  try {
    TArchive archive(temporary);
    Walk(archive, folder, std::string());
    archive.Close();
  } catch (...) {
    QFile::remove(temporary);
    throw;
  }
  if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
    QFile::remove(temporary);
    throw TError(Source, __LINE__, "Can't replace archive '" + target.toStdString() + "'");
  }
  return target;
}
