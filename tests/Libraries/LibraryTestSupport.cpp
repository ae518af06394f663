#include "LibraryTestSupport.h"

#include "Libraries/LibraryFrm.h"

#include <zip.h>

namespace {
// Symbols draw with the repository's avatarBase.
const bool PackagePathSet = [] {
  TFrameLibrary::SetPackagePath(VELA_SOURCE_DIR "/resources/Lua/?.lua");
  return true;
}();
}  // namespace

bool WriteTestZip(const QString& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip* archive = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) return false;
  for (const auto& [name, text] : entries) {
    zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
      if (source) zip_source_free(source);
      zip_discard(archive);
      return false;
    }
  }
  return zip_close(archive) == 0;
}

namespace {
void CopyFolder(const QString& from, const QString& to) {
  QDir().mkpath(to);
  for (const QFileInfo& info : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (info.isDir())
      CopyFolder(info.filePath(), to + "/" + info.fileName());
    else
      QFile::copy(info.filePath(), to + "/" + info.fileName());
  }
}
}  // namespace

void CopyRepositoryLibrary(TTestLibrary& library) { CopyFolder(VELA_SOURCE_DIR "/library", library.Path()); }
