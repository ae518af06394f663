// The entries of the block-library tree (see LibraryProxy.h).

#include "Libraries/LibraryProxy.h"

#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/TextHash.h"
#include "Core/Utils.h"
#include "Libraries/LibraryZip.h"
#include "Lua/Lua.h"
#include "Lua/LuaLibs/DLLBlockDLL.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>

namespace {

// Builds the browser's tree from a folder and fills a block list for the node that is picked.
// Constructing a directory node creates its child nodes at once, down through the subfolders;
// blocks are found later, when UpdateListView clears the list and adds an item for each. Every
// listed item owns a block entry and is handed to the owner's MakeSymbol with a key made from its
// name and tree position. Block source is read in LoadSource, not while listing. Zip block entries
// borrow the directory held by their archive node, so they must go before that node does.
const char* const SourceName = "Libraries\\LibraryProxy";

// Mask of a state with only the base library.
constexpr unsigned BaseOnly = 1;

// Folder entries sorted by name, so that a listing is stable.
QFileInfoList Entries(const QString& folder) {
  // Hidden names are returned too; the callers drop those that begin with a dot themselves.
  return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                    QDir::Name);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Helpers

int LibraryGroupId(const QString& name) {
  // Only the first UTF-8 byte is looked at. "filter" starts with 'f' (102), which becomes 102 - 97
  // + 65 = 70, the group of F. A digit or the lead byte of an accented letter falls outside A to Z
  // and gives 0, as does an empty name.
  const QByteArray bytes = name.toUtf8();
  if (bytes.isEmpty()) return 0;
  char c = bytes[0];
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return c >= 'A' && c <= 'Z' ? int(c) : 0;
}

// The seed is simply added, so a caller can compute the path part once with seed 0 and add the
// hash of each block name to it. The sum wraps as unsigned arithmetic does, and a null item
// returns the seed unchanged.
std::uint64_t HashTreePath(const QTreeWidgetItem* item, std::uint64_t seed) {
  for (; item; item = item->parent()) seed += HashText(item->text(0).toStdString());
  return seed;
}

bool IsSafeEntryName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  // Refuses a drive prefix such as "C:", which would make the name absolute on Windows.
  if (name.size() > 1 && name[1] == ':') return false;
  std::size_t start = 0;
  // Checks the name part by part, with both slashes as separators. For "a/../b" the parts start at
  // 0 and 2, and the second one equals "..", so the name is refused; "a..b" is one part and
  // passes. With "a/" the last start equals the size, which is still a valid position for compare
  // and yields an empty part.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

bool ReadLibraryFile(const QString& path, std::size_t limit, std::string& bytes, bool* tooLarge) {
  bytes.clear();
  if (tooLarge) *tooLarge = false;
  // A file known to be too large is not read at all.
  const QFileInfo info(path);
  // The size test comes before the plain failure below, so that the caller can tell a file that is
  // too large from one that is missing or not regular.
  if (info.isFile() && info.size() > qint64(limit)) {
    if (tooLarge) *tooLarge = true;
    return false;
  }
  if (!info.isFile()) return false;
  // One byte more than the limit is asked for, because the file may have grown since its size was
  // taken. With a limit of 100, getting 101 bytes proves it is too large, while exactly 100 is
  // accepted.
  bytes = ReadRegularFile(path, limit + 1);
  if (bytes.size() > limit) {
    bytes.clear();
    if (tooLarge) *tooLarge = true;
    return false;
  }
  return true;
}

bool TProxyListItem::operator<(const QListWidgetItem& other) const {
  // An item of another kind has no group or order to compare, so the comparison of the base class
  // decides.
  const auto* own = dynamic_cast<const TProxyListItem*>(&other);
  if (!own) return QListWidgetItem::operator<(other);
  // "Other" (group 0) comes after Z.
  const int rank = Group == 0 ? 1000 : Group, otherRank = own->Group == 0 ? 1000 : own->Group;
  if (rank != otherRank) return rank < otherRank;
  // Order is the list's count when the item was made, so items of one group keep the sequence in
  // which they were listed.
  return Order < own->Order;
}

// The cast yields null for a null item and for a plain tree item, such as a search hit, so callers
// must test the result. The entry stays owned by the item.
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
  // Unreadable (a pipe, a device, a missing file) reads as empty; a huge file is refused.
  std::string text;
  bool tooLarge = false;
  // The read has to come first in the condition, since it sets tooLarge. A failure without
  // tooLarge falls through and returns the empty text.
  if (!ReadLibraryFile(FPath, MaxBlockFileBytes, text, &tooLarge) && tooLarge)
    throw TError(SourceName, __LINE__, "Block file '" + FPath.toStdString() + "' is too large");
  return text;
}

void TProxyLibraryFile::SaveSource(const std::string& text) {
  int error = 0;
  if (!WriteTextFile(FPath, text, error))
    throw TError(SourceName, __LINE__, "Can't save '" + FPath.toStdString() + "': " + FileErrorText(error).toStdString());
}

TProxyLibraryDLLBlockDLL::TProxyLibraryDLLBlockDLL(TProxyOwner* owner, TProxyNode* node, const QString& path)
    : TProxyLibrary(owner, node, ProxyReadOnly | ProxyIsNative), FPath(path) {}

// Defined here, where TDLLBlockDLL is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete the host.
TProxyLibraryDLLBlockDLL::~TProxyLibraryDLLBlockDLL() = default;

namespace {
// Calls the Wrapper entry of the host in upvalue 1 inside the protected call.
int CallWrapper(lua_State* L) {
  // The result of Wrapper is passed on as the number of values it left on the Lua stack.
  return static_cast<TDLLBlockDLL*>(lua_touserdata(L, lua_upvalueindex(1)))->Wrapper(L);
}
}  // namespace

// Gets the source by running the object's Wrapper in a new Lua state on each call, while the host
// itself is loaded once and kept in FHost. FHost is mutable because this method is const.
std::string TProxyLibraryDLLBlockDLL::LoadSource() const {
  if (!FHost) {
    // The host is held in a local until it proves valid. If it is not, FHost stays empty and the
    // next call tries again.
    auto host = std::make_unique<TDLLBlockDLL>(QFile::encodeName(FPath).toStdString(), false);
    if (!host->IsValid())
      throw TError(SourceName, __LINE__, "'" + FPath.toStdString() + "' is no block shared object");
    FHost = std::move(host);
  }
  TLua lua(QStringLiteral("TProxyLibraryDLLBlockDLL::Load"), std::string(), BaseOnly);
  lua_State* L = lua.State();
  // The stack is emptied so that the count taken after the call covers nothing but the results of
  // Wrapper.
  lua_settop(L, 0);
  // Light userdata is a bare pointer that Lua does not own. The host outlives the local state, so
  // the pointer stays good for the whole call.
  lua_pushlightuserdata(L, FHost.get());
  lua_pushcclosure(L, &CallWrapper, 1);
  if (lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
    // The error value may be something other than a string or number, for which lua_tostring
    // returns null; std::string must not be built from that.
    const char* message = lua_tostring(L, -1);
    throw TError(SourceName, __LINE__, std::string("TDLLBlockDLL::Wrapper ") + (message ? message : ""));
  }
  std::string source;
  // Exactly one string counts as source; any other number or type of results gives an empty text.
  // lua_type is used because lua_isstring would accept a number as well.
  if (lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TSTRING) {
    std::size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    // The text is copied with its length, since it may hold zero bytes and the Lua string goes
    // away with the state.
    source.assign(text, length);
  }
  return source;
}

TProxyLibraryZipFile::TProxyLibraryZipFile(TProxyOwner* owner, TProxyNode* node, const TZipDirectory* archive,
                                           std::size_t index, const QString& name)
    : TProxyLibrary(owner, node, ProxyReadOnly), FArchive(archive), FIndex(index), FName(name) {}

std::string TProxyLibraryZipFile::LoadSource() const {
  // The name is checked here as well as in the listing, so the rule holds for an entry however it
  // was constructed.
  if (!IsSafeEntryName(FName.toStdString()))
    throw TError(SourceName, __LINE__, "Refused zip entry '" + FName.toStdString() + "'");
  if (!FArchive) throw TError(SourceName, __LINE__, "Can't read zip entry '" + FName.toStdString() + "'");
  // FIndex counts the archive's entries, not the rows of the list. If entry 0 is skipped for its
  // name, the block in row 0 has index 1.
  return FArchive->Read(FIndex);
}

void TProxyLibraryZipFile::SaveSource(const std::string&) {
  throw TError(SourceName, __LINE__, "Can't save to zip archive");
}

// ---------------------------------------------------------------------------------------
// Node entries

std::unique_ptr<TProxyLibrary> TProxyNode::CreateLibrary(const QString&) { return nullptr; }

// Clearing deletes the items and with them their block entries. The overrides call this first, so
// a listing that fails later does not leave the previous node's blocks behind.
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
  // Skipped for a derived node that has no folder yet: an empty path would make QDir list the
  // working directory.
  if (buildChildren) BuildChildren();
}

QString TProxyNodeLocalDirectory::GetDescription() const {
  return "<u>Local directory</u><br<br>" + QFileInfo(FFolder).fileName();
}

// Each directory child builds its own children in its constructor, so one call creates the whole
// branch below this node. Without a tree item there is nothing to attach children to.
void TProxyNodeLocalDirectory::BuildChildren() {
  if (!FItem) return;
  // The picture lies beside the folder, not in it: for "lib/Math" it is "lib/Math.bmp".
  const QString picture = FFolder + ".bmp";
  if (QFileInfo(picture).isFile()) FItem->setData(0, Qt::UserRole + 1, picture);
  for (const QFileInfo& info : Entries(FFolder)) {
    const QString name = info.fileName();
    if (name.startsWith('.')) continue;
    const QString path = FFolder + "/" + name;
    // Folders are tested first, so a directory named "x.zip" becomes a folder node and not an
    // archive.
    if (info.isDir()) {
      // Passing FItem attaches the new item to its parent, which then owns it; the item in turn
      // owns the node set on the next line.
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
  // Switches repainting back on however the function is left, including by an exception.
  struct TEnd {
    QListWidget* List;
    ~TEnd() { List->setUpdatesEnabled(true); }
  } end{list};
  const TIniFile states(folder + "/.States");
  // Computed once for the node; the hash of each file name is added to it to form the key for
  // MakeSymbol.
  const std::uint64_t path = HashTreePath(FItem, 0);
  for (const QFileInfo& info : Entries(folder)) {
    const QString name = info.fileName();
    if (name.startsWith('.') || info.isDir()) continue;
    // A block shared object is listed by its name; it is not loaded for that.
    if (name.endsWith(QLatin1String(".so")) && name.size() > 3 && info.isFile()) {
      const QString caption = name.left(name.size() - 3);
      auto* item = new TProxyListItem(caption, LibraryGroupId(name), list->count());
      item->Entry = std::make_unique<TProxyLibraryDLLBlockDLL>(FOwner, this, folder + "/" + name);
      list->addItem(item);
      // The key uses the full name with ".so", so "gain" and "gain.so" get different name hashes
      // although both show the caption "gain".
      if (FOwner) FOwner->MakeSymbol(item, HashText(name.toStdString()) + path);
      continue;
    }
    // The second test catches a name with a trailing dot, such as "gain.", whose suffix is empty.
    if (!info.suffix().isEmpty() || name.contains('.')) continue;
    auto* item = new TProxyListItem(name, LibraryGroupId(name), list->count());
    item->setData(Qt::UserRole + 2, states.ReadInteger(name, QStringLiteral("State"), 0));
    const QString file = folder + "/" + name;
    if (info.size() == 0)
      item->Entry = std::make_unique<TProxyLibraryIntrinsic>(FOwner, this, file);
    else
      item->Entry = std::make_unique<TProxyLibraryFile>(FOwner, this, file);
    list->addItem(item);
    if (FOwner) FOwner->MakeSymbol(item, HashText(name.toStdString()) + path);
  }
  // WinFACT DLLs are Windows programs: they are not listed.
}

TProxyNodeRoot::TProxyNodeRoot(TProxyOwner* owner, QTreeWidgetItem* item, const QString& folder)
    : TProxyNodeLocalDirectory(owner, item, folder) {
  if (FItem) {
    // Replaces the value 2 that the base constructor has just stored for an ordinary folder.
    FItem->setData(0, Qt::UserRole, 0);
    FItem->setExpanded(true);
  }
}

QString TProxyNodeRoot::GetDescription() const { return "<u>Root</u><br<br>" + FFolder; }

TProxyNodeNextCloud::TProxyNodeNextCloud(TProxyOwner* owner, QTreeWidgetItem* item, const QString& file)
    : TProxyNodeLocalDirectory(owner, item, QString(), false), FFile(file) {
  // The base constructor ran with an empty folder, so the caption and role it set are replaced
  // here.
  if (FItem) {
    FItem->setText(0, QFileInfo(file).fileName());
    FItem->setData(0, Qt::UserRole, 4);
  }
}

QString TProxyNodeNextCloud::GetDescription() const {
  return "<u>Next Cloud</u><br<br>" + QFileInfo(FFile).fileName();
}

// Runs the script again on each listing, so the folder it names may change between two calls. A
// TError on the way is shown and leaves the list empty; FFolder is empty until a first call has
// got a path.
void TProxyNodeNextCloud::UpdateListView(QListWidget* list) {
  TProxyNode::UpdateListView(list);
  try {
    std::string text;
    if (!ReadLibraryFile(FFile, MaxNextCloudFileBytes, text) || text.empty())
      throw TError(SourceName, __LINE__, "Can't load '" + FFile.toStdString() + "'");
    // The file comes with the library: a restricted state that cannot hang the browser.
    TLua lua(QStringLiteral("TProxyNodeNextCloud::UpdateListView"), text, BaseOnly);
    // The limits must be set before Run, because the top-level code of the script already executes
    // there.
    lua.Sandbox(ProxyScriptInstructionLimit, ProxyScriptMemoryLimit);
    lua.Run(0);
    lua_State* L = lua.State();
    // Looks the global up first, so that a script without getPath gets a clear message; the pop
    // puts the stack back as it was before the call.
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

// Defined here because deleting FDirectory needs the complete TZipDirectory.
TProxyNodeZipArchive::~TProxyNodeZipArchive() = default;

QString TProxyNodeZipArchive::GetDescription() const {
  return "<u>Zip archive</u><br<br>" + QFileInfo(FArchive).fileName();
}

void TProxyNodeZipArchive::UpdateListView(QListWidget* list) {
  TProxyNode::UpdateListView(list);
  // The listing is read once; listing again costs no disk access.
  if (!FDirectory) FDirectory = std::make_unique<TZipDirectory>(FArchive);
  const std::uint64_t path = HashTreePath(FItem, 0);
  const std::vector<TZipEntry>& entries = FDirectory->Entries();
  list->setUpdatesEnabled(false);
  struct TEnd {
    QListWidget* List;
    ~TEnd() { List->setUpdatesEnabled(true); }
  } end{list};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string name = entries[i].Utf8Name();
    // Entries that would climb out of the archive's folder are never offered.
    if (!IsSafeEntryName(name)) continue;
    const QString caption = QString::fromStdString(name);
    auto* item = new TProxyListItem(caption, LibraryGroupId(caption), list->count());
    // Passes i, the position in the archive, and not the row, as skipped names make the two
    // differ.
    item->Entry = std::make_unique<TProxyLibraryZipFile>(FOwner, this, FDirectory.get(), i, caption);
    list->addItem(item);
    if (FOwner) FOwner->MakeSymbol(item, HashText(name) + path);
  }
}
