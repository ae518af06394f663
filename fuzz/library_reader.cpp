// The two readers of a block library that take foreign files: a zip archive listed as a
// library node from its central directory, and a ".nextcloud" file whose script names a
// synchronised folder. On any input the zip node lists at most the capped number of
// entries, only those whose names stay inside the archive's folder (never "..", never
// absolute), and reads each one within the entry cap or fails with TError; the
// ".nextcloud" node runs its script in the restricted state and either lists an existing
// folder or fails with TError or a Lua error, never anything else.
//
// The first byte chooses the reader: 'n' a ".nextcloud" file, anything else a zip archive.
//
// Wired in fuzz/CMakeLists.txt with: vela_fuzzer(library_reader DEPS Libraries)
#include "FuzzSupport.h"

#include "Core/Error.h"
#include "Libraries/LibraryProxy.h"
#include "Libraries/LibraryZip.h"
#include "Lua/LuaError.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace {
QTemporaryDir* Folder = nullptr;

void WriteFile(const QString& path, const std::string& bytes) {
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes.data(), qint64(bytes.size()));
}
}  // namespace

// Fontconfig keeps its caches until the process ends; they are no leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  FuzzSetUp();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(*argc, *argv);
  Folder = new QTemporaryDir;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  const bool nextCloud = input.Byte() == 'n';
  const std::string bytes = input.Rest();
  QListWidget list;
  if (nextCloud) {
    const QString file = Folder->filePath(QStringLiteral("Fuzz.nextcloud"));
    WriteFile(file, bytes);
    TProxyNodeNextCloud node(nullptr, nullptr, file);
    try {
      node.UpdateListView(&list);
    } catch (const TLuaError&) {
      return 0;
    }
    if (list.count() > 0) FUZZ_CHECK(QFileInfo(node.SyncFolder()).isDir(), bytes);
    list.clear();
    return 0;
  }
  const QString file = Folder->filePath(QStringLiteral("Fuzz.zip"));
  WriteFile(file, bytes);
  TProxyNodeZipArchive node(nullptr, nullptr, file);
  try {
    node.UpdateListView(&list);
  } catch (const TError&) {
    return 0;
  }
  FUZZ_CHECK(node.Directory() != nullptr && std::size_t(list.count()) <= node.Directory()->Count() &&
                 node.Directory()->Count() <= TZipDirectory::MaxEntries,
             bytes);
  for (int i = 0; i < list.count(); ++i) {
    const std::string name = list.item(i)->text().toStdString();
    FUZZ_CHECK(IsSafeEntryName(name), name);
    TProxyLibrary* entry = ProxyOf(list.item(i));
    FUZZ_CHECK(entry != nullptr && entry->Has(ProxyReadOnly), name);
    try {
      FUZZ_CHECK(entry->LoadSource().size() <= TZipDirectory::MaxEntryBytes, name);
    } catch (const TError&) {
    }
    bool refused = false;
    try {
      entry->SaveSource("x");
    } catch (const TError&) {
      refused = true;
    }
    FUZZ_CHECK(refused, name);
  }
  // Block entries use the node's reader: they go first.
  list.clear();
  return 0;
}
