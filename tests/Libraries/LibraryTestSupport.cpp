#include "LibraryTestSupport.h"

#include "Libraries/LibraryFrm.h"

#include <QDirIterator>

#include <zip.h>
#include "Model/LuaLibBlock.h"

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

void CopyRepositoryLibrary(TTestLibrary& library) {
  const QDir root(VELA_SOURCE_DIR "/library");
  QDirIterator it(root.path(), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString file = it.next();
    const QString target = library.Path() + "/" + root.relativeFilePath(file);
    QDir().mkpath(QFileInfo(target).path());
    QFile::copy(file, target);
  }
}

namespace {
// The library blocks (the sample's too) declare their pins in generic:init through the
// block library, whose functions the program registers at start.
const bool BlockFunctionsRegistered = [] {
  BlockScript::RegisterFunctionTable();
  return true;
}();
}  // namespace
