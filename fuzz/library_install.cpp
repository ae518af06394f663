// The library archive installer's reader: a zip archive that claims to be a block
// library. On any input it either fails with TError or lists blocks whose names stay
// inside the library's folder and whose bytes are within the caps; installing what it
// listed writes only inside the Library folder (a sibling folder stays empty) and
// never more files than blocks. No listed name holds a control character.
//
// Wired in fuzz/CMakeLists.txt with: vela_fuzzer(library_install DEPS Libraries)
#include "FuzzSupport.h"

#include "Core/Error.h"
#include "Libraries/LibraryInstall.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <string>

namespace {
QTemporaryDir* Folder = nullptr;

int CountFiles(const QString& folder) {
  int count = 0;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    ++count;
  }
  return count;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  FuzzSetUp();
  static QCoreApplication app(*argc, *argv);
  Folder = new QTemporaryDir;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString zip = Folder->filePath(QStringLiteral("Fuzz.zip"));
  {
    QFile file(zip);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    file.write(reinterpret_cast<const char*>(data), qint64(size));
  }
  const QString library = Folder->filePath(QStringLiteral("Library"));
  const QString sibling = Folder->filePath(QStringLiteral("Sibling"));
  QDir(library).removeRecursively();
  QDir().mkpath(library);
  QDir().mkpath(sibling);
  try {
    const TLibraryArchive archive(zip, library);
    std::vector<TInstallFile> files;
    std::uint64_t total = 0;
    for (const TLibraryArchiveBlock& block : archive.Blocks()) {
      const std::string name = block.Name.toStdString();
      FUZZ_CHECK(!block.Name.isEmpty() && !block.Name.startsWith('/') && !block.Name.contains(QLatin1String("..")) &&
                     !block.Name.contains('\\'),
                 name);
      for (const unsigned char c : name) FUZZ_CHECK(c >= 0x20 && c != 0x7F, "control character in " + name);
      total += block.Source.size();
      files.push_back({block.Name, block.Source});
    }
    FUZZ_CHECK(total <= TLibraryArchive::MaxBlockBytes, archive.TopFolder().toStdString());
    FUZZ_CHECK(!archive.LibraryFolderName().contains('/'), archive.LibraryFolderName().toStdString());
    try {
      InstallLibraryBlocks(library, archive.LibraryFolderName(), files);
      FUZZ_CHECK(CountFiles(library) <= int(files.size()), archive.TopFolder().toStdString());
    } catch (const TError&) {
      FUZZ_CHECK(CountFiles(library) == 0, archive.TopFolder().toStdString());
    }
  } catch (const TError&) {
  }
  FUZZ_CHECK(QDir(sibling).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), "sibling written");
  FUZZ_CHECK(QFileInfo(Folder->path()).isDir(), "folder");
  return 0;
}
