// The entries of the block-library tree (see LibraryProxy.h).

#include "Libraries/LibraryProxy.h"

#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/TextHash.h"
#include "Lua/Lua.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>

#include <zip.h>

namespace {

const char* const SourceName = "Libraries\\LibraryProxy";

// Mask of a state with only the base library.
constexpr unsigned BaseOnly = 1;

// Folder entries sorted by name, so that a listing is stable.
QFileInfoList Entries(const QString& folder) {
  return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                    QDir::Name);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Helpers

int LibraryGroupId(const QString& name) {
  const QByteArray bytes = name.toUtf8();
  if (bytes.isEmpty()) return 0;
  char c = bytes[0];
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return c >= 'A' && c <= 'Z' ? int(c) : 0;
}

std::uint64_t HashTreePath(const QTreeWidgetItem* item, std::uint64_t seed) {
  for (; item; item = item->parent()) seed += HashText(item->text(0).toStdString());
  return seed;
}

bool IsSafeEntryName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() > 1 && name[1] == ':') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

TProxyNode* ProxyNodeOf(QTreeWidgetItem* item) {
  auto* own = dynamic_cast<TProxyTreeItem*>(item);
  return own ? own->Entry.get() : nullptr;
}

TProxyLibrary* ProxyOf(QListWidgetItem* item) {
  auto* own = dynamic_cast<TProxyListItem*>(item);
  return own ? own->Entry.get() : nullptr;
}

// ---------------------------------------------------------------------------------------
// Block entries

TProxyLibraryIntrinsic::TProxyLibraryIntrinsic(TProxyOwner* owner, TProxyNode* node, const QString& path)
    : TProxyLibrary(owner, node, ProxyIsIntrinsic), FPath(path) {}

std::string TProxyLibraryIntrinsic::LoadSource() const {
  throw TError(SourceName, __LINE__, "This is a intrinsic library, so there is no source code to load");
}

void TProxyLibraryIntrinsic::SaveSource(const std::string&) {
  throw TError(SourceName, __LINE__, "This is a intrinsic library, so there now way to save source code");
}

TProxyLibraryFile::TProxyLibraryFile(TProxyOwner* owner, TProxyNode* node, const QString& path)
    : TProxyLibrary(owner, node, 0), FPath(path) {}

std::string TProxyLibraryFile::LoadSource() const {
  QFile file(FPath);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

void TProxyLibraryFile::SaveSource(const std::string& text) {
  QFile file(FPath);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(text.data(), qint64(text.size())) != qint64(text.size()))
    throw TError(SourceName, __LINE__, "Can't save '" + FPath.toStdString() + "'");
}

TProxyLibraryZipFile::TProxyLibraryZipFile(TProxyOwner* owner, TProxyNode* node, zip* archive, std::int64_t index,
                                           const QString& name)
    : TProxyLibrary(owner, node, ProxyReadOnly), FArchive(archive), FIndex(index), FName(name) {}

std::string TProxyLibraryZipFile::LoadSource() const {
  if (!IsSafeEntryName(FName.toStdString()))
    throw TError(SourceName, __LINE__, "Refused zip entry '" + FName.toStdString() + "'");
  zip_stat_t stat;
  if (zip_stat_index(FArchive, zip_uint64_t(FIndex), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
    throw TError(SourceName, __LINE__, "Can't read zip entry '" + FName.toStdString() + "'");
  // A block source is small; an entry claiming more is not read.
  if (stat.size > (zip_uint64_t(64) << 20))
    throw TError(SourceName, __LINE__, "Zip entry '" + FName.toStdString() + "' is too large");
  zip_file_t* file = zip_fopen_index(FArchive, zip_uint64_t(FIndex), 0);
  if (!file) throw TError(SourceName, __LINE__, "Can't read zip entry '" + FName.toStdString() + "'");
  std::string text(std::size_t(stat.size), '\0');
  const zip_int64_t read = text.empty() ? 0 : zip_fread(file, text.data(), stat.size);
  zip_fclose(file);
  if (read < 0 || zip_uint64_t(read) != stat.size)
    throw TError(SourceName, __LINE__, "Can't read zip entry '" + FName.toStdString() + "'");
  return text;
}

void TProxyLibraryZipFile::SaveSource(const std::string&) {
  throw TError(SourceName, __LINE__, "Can't save to zip archive");
}

// ---------------------------------------------------------------------------------------
// Node entries

std::unique_ptr<TProxyLibrary> TProxyNode::CreateLibrary(const QString&) { return nullptr; }

void TProxyNode::UpdateListView(QListWidget* list) { list->clear(); }

TProxyNodeLocalDirectory::TProxyNodeLocalDirectory(TProxyOwner* owner, QTreeWidgetItem* item, const QString& folder)
    : TProxyNodeLocalDirectory(owner, item, folder, true) {}

TProxyNodeLocalDirectory::TProxyNodeLocalDirectory(TProxyOwner* owner, QTreeWidgetItem* item, const QString& folder,
                                                   bool buildChildren)
    : TProxyNode(owner, item, ProxyCanAddFolder | ProxyCanDelete), FFolder(folder) {
  if (FItem) {
    FItem->setText(0, QFileInfo(folder).fileName());
    FItem->setData(0, Qt::UserRole, 2);
  }
  if (buildChildren) BuildChildren();
}

QString TProxyNodeLocalDirectory::GetDescription() const {
  return "<u>Local directory</u><br<br>" + QFileInfo(FFolder).fileName();
}

void TProxyNodeLocalDirectory::BuildChildren() {
  if (!FItem) return;
  const QString picture = FFolder + ".bmp";
  if (QFileInfo(picture).isFile()) FItem->setData(0, Qt::UserRole + 1, picture);
  for (const QFileInfo& info : Entries(FFolder)) {
    const QString name = info.fileName();
    if (name.startsWith('.')) continue;
    const QString path = FFolder + "/" + name;
    if (info.isDir()) {
      auto* child = new TProxyTreeItem(FItem);
      child->Entry = std::make_unique<TProxyNodeLocalDirectory>(FOwner, child, path);
    } else if (info.suffix().toLower() == "nextcloud" && !info.completeBaseName().isEmpty()) {
      auto* child = new TProxyTreeItem(FItem);
      child->Entry = std::make_unique<TProxyNodeNextCloud>(FOwner, child, path);
    } else if (info.suffix().toLower() == "zip") {
      auto* child = new TProxyTreeItem(FItem);
      child->Entry = std::make_unique<TProxyNodeZipArchive>(FOwner, child, path);
    }
  }
}

std::unique_ptr<TProxyLibrary> TProxyNodeLocalDirectory::CreateLibrary(const QString& file) {
  // A block file has no extension; a 0-byte one names a built-in kind.
  const QFileInfo info(file);
  if (!info.suffix().isEmpty() || !info.isFile()) return nullptr;
  if (info.size() == 0) return std::make_unique<TProxyLibraryIntrinsic>(FOwner, this, file);
  return std::make_unique<TProxyLibraryFile>(FOwner, this, file);
}

void TProxyNodeLocalDirectory::UpdateListView(QListWidget* list) {
  TProxyNode::UpdateListView(list);
  FillListView(list, FFolder);
}

void TProxyNodeLocalDirectory::FillListView(QListWidget* list, const QString& folder) {
  list->setUpdatesEnabled(false);
  struct TEnd {
    QListWidget* List;
    ~TEnd() { List->setUpdatesEnabled(true); }
  } end{list};
  const TIniFile states(folder + "/.States");
  const std::uint64_t path = HashTreePath(FItem, 0);
  for (const QFileInfo& info : Entries(folder)) {
    const QString name = info.fileName();
    if (name.startsWith('.') || info.isDir()) continue;
    if (!info.suffix().isEmpty() || name.contains('.')) continue;
    auto* item = new TProxyListItem(name, LibraryGroupId(name));
    item->setData(Qt::UserRole + 2, states.ReadInteger(name, QStringLiteral("State"), 0));
    const QString file = folder + "/" + name;
    if (info.size() == 0)
      item->Entry = std::make_unique<TProxyLibraryIntrinsic>(FOwner, this, file);
    else
      item->Entry = std::make_unique<TProxyLibraryFile>(FOwner, this, file);
    list->addItem(item);
    if (FOwner) FOwner->MakeSymbol(item, HashText(name.toStdString()) + path);
  }
  // Block and WinFACT DLLs are listed once their hosts exist; shared objects are skipped.
}

TProxyNodeRoot::TProxyNodeRoot(TProxyOwner* owner, QTreeWidgetItem* item, const QString& folder)
    : TProxyNodeLocalDirectory(owner, item, folder) {
  if (FItem) {
    FItem->setData(0, Qt::UserRole, 0);
    FItem->setExpanded(true);
  }
}

QString TProxyNodeRoot::GetDescription() const { return "<u>Root</u><br<br>" + FFolder; }

TProxyNodeNextCloud::TProxyNodeNextCloud(TProxyOwner* owner, QTreeWidgetItem* item, const QString& file)
    : TProxyNodeLocalDirectory(owner, item, QString(), false), FFile(file) {
  if (FItem) {
    FItem->setText(0, QFileInfo(file).fileName());
    FItem->setData(0, Qt::UserRole, 4);
  }
}

QString TProxyNodeNextCloud::GetDescription() const {
  return "<u>Next Cloud</u><br<br>" + QFileInfo(FFile).fileName();
}

void TProxyNodeNextCloud::UpdateListView(QListWidget* list) {
  TProxyNode::UpdateListView(list);
  try {
    QFile file(FFile);
    QByteArray text;
    if (file.open(QIODevice::ReadOnly)) text = file.read(std::int64_t(1) << 20);
    if (text.isEmpty()) throw TError(SourceName, __LINE__, "Can't load '" + FFile.toStdString() + "'");
    // The file comes with the library: a restricted state that cannot hang the browser.
    TLua lua(QStringLiteral("TProxyNodeNextCloud::UpdateListView"), text.toStdString(), BaseOnly);
    lua.Sandbox(ProxyScriptInstructionLimit, ProxyScriptMemoryLimit);
    lua.Run(0);
    lua_State* L = lua.State();
    lua_getglobal(L, "getPath");
    const bool isFunction = lua_isfunction(L, -1);
    lua_pop(L, 1);
    if (!isFunction) throw TError(SourceName, __LINE__, "Can't find function 'getPath'");
    std::string path;
    lua.CallFormat("getPath", ">A", &path);
    FFolder = QString::fromUtf8(path.data(), qsizetype(path.size()));
    if (!QFileInfo(FFolder).isDir())
      throw TError(SourceName, __LINE__, "Can't find directory '" + FFolder.toStdString() + "'");
  } catch (const TError& e) {
    TError::Show(e);
    return;
  }
  FillListView(list, FFolder);
}

TProxyNodeZipArchive::TProxyNodeZipArchive(TProxyOwner* owner, QTreeWidgetItem* item, const QString& archive)
    : TProxyNode(owner, item, 0), FArchive(archive) {
  if (FItem) {
    FItem->setText(0, QFileInfo(archive).fileName());
    FItem->setData(0, Qt::UserRole, 2);
  }
}

TProxyNodeZipArchive::~TProxyNodeZipArchive() {
  if (FZip) zip_discard(FZip);
}

QString TProxyNodeZipArchive::GetDescription() const {
  return "<u>Zip archive</u><br<br>" + QFileInfo(FArchive).fileName();
}

void TProxyNodeZipArchive::UpdateListView(QListWidget* list) {
  TProxyNode::UpdateListView(list);
  if (!FZip) {
    QFile file(FArchive);
    if (!file.open(QIODevice::ReadOnly)) throw TError(SourceName, __LINE__, "Can't open '" + FArchive.toStdString() + "'");
    FBytes = file.readAll();
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(FBytes.constData(), zip_uint64_t(FBytes.size()), 0, &error);
    zip* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
      if (source) zip_source_free(source);
      const std::string message = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw TError(SourceName, __LINE__, "Can't open zip archive '" + FArchive.toStdString() + "': " + message);
    }
    zip_error_fini(&error);
    FZip = archive;
  }
  const std::uint64_t path = HashTreePath(FItem, 0);
  const zip_int64_t count = zip_get_num_entries(FZip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(FZip, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
    if (!raw) continue;
    const std::string name = raw;
    // Entries that would climb out of the archive's folder are never offered.
    if (!IsSafeEntryName(name)) continue;
    const QString caption = QString::fromUtf8(raw);
    auto* item = new TProxyListItem(caption, LibraryGroupId(caption));
    item->Entry = std::make_unique<TProxyLibraryZipFile>(FOwner, this, FZip, i, caption);
    list->addItem(item);
    if (FOwner) FOwner->MakeSymbol(item, HashText(name) + path);
  }
}
