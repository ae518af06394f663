#pragma once
// The entries of the block-library tree. Every node of the browser's tree carries a node
// entry (TProxyNode: a folder, the root, a synchronised ".nextcloud" folder, a zip
// archive) and every item of its block list a block entry (TProxyLibrary: a built-in
// block, a block file, an entry of a zip archive). An entry describes and keys itself,
// lists its blocks into a list widget and loads a block's Lua source.
//
// Block files have no extension; a 0-byte file names a built-in block kind. Names that
// begin with "." (".BMPCache", ".States") are never listed.
//
// Library folders come from other people: a ".nextcloud" script runs in a restricted
// base-only state with an instruction limit and a memory cap, and entries of a zip
// archive whose names climb out (".." or an absolute path) are neither listed nor read.
// Library files are read as regular files only (a named pipe never makes the browser
// wait) and within size caps; an archive is listed from its central directory alone
// (TZipDirectory) and an entry is read when its source is asked for; nothing is
// extracted. A block shared object ("<name>.so") is listed by its name alone: it is
// native code, loaded only when its block is placed (LoadSource), never to list, draw,
// preview or search it (ProxyIsNative).
//
// The tree item owns its node entry and the list item its block entry: clearing the list
// releases the block entries. An archive's block entries use the archive node's
// directory, so a list must be cleared before the tree that listed it is rebuilt.
//
// GUI thread only.

#include <QString>
#include <QTreeWidgetItem>
#include <QListWidgetItem>

#include <cstdint>
#include <memory>
#include <string>

class QListWidget;
class QTreeWidget;
class TProxyNode;
class TZipDirectory;

// What an entry asks of the frame that built it while listing.
class TProxyOwner {
public:
  virtual ~TProxyOwner() = default;
  // The symbol of a listed block, cached under the key.
  virtual void MakeSymbol(QListWidgetItem* item, std::uint64_t key) = 0;
};

enum TProxyFlag : unsigned {
  ProxyIsNode = 1u << 0,
  ProxyIsIntrinsic = 1u << 1,
  ProxyCanAddFolder = 1u << 2,
  ProxyCanDelete = 1u << 3,
  ProxyReadOnly = 1u << 4,
  // Loading the source runs native code (a block shared object): only where the user
  // asks for the block, never to list, draw, preview or search it.
  ProxyIsNative = 1u << 5,
};

class TProxy {
public:
  TProxy(TProxyOwner* owner, unsigned flags) : FOwner(owner), FFlags(flags) {}
  virtual ~TProxy() = default;
  TProxy(const TProxy&) = delete;
  TProxy& operator=(const TProxy&) = delete;

  virtual QString GetDescription() const = 0;
  virtual QString GetKey() const { return {}; }
  unsigned Flags() const { return FFlags; }
  bool Has(unsigned flag) const { return (FFlags & flag) != 0; }
  TProxyOwner* Owner() const { return FOwner; }

protected:
  TProxyOwner* FOwner;
  unsigned FFlags;
};

// ---------------------------------------------------------------------------------------
// Block entries

class TProxyLibrary : public TProxy {
public:
  TProxyLibrary(TProxyOwner* owner, TProxyNode* node, unsigned flags) : TProxy(owner, flags), FNode(node) {}
  QString GetDescription() const override { return QStringLiteral("TProxyItem"); }
  virtual QString GetFileName() const { return {}; }
  // The block's Lua source as 8-bit text; TError where there is none.
  virtual std::string LoadSource() const = 0;
  virtual void SaveSource(const std::string& text) = 0;
  TProxyNode* Node() const { return FNode; }

private:
  TProxyNode* FNode;
};

class TProxyLibraryIntrinsic : public TProxyLibrary {
public:
  TProxyLibraryIntrinsic(TProxyOwner* owner, TProxyNode* node, const QString& path);
  QString GetDescription() const override { return QStringLiteral("TProxyItemIntrinsic"); }
  QString GetKey() const override { return ";" + FPath; }
  std::string LoadSource() const override;
  void SaveSource(const std::string& text) override;

private:
  QString FPath;
};

class TProxyLibraryFile : public TProxyLibrary {
public:
  TProxyLibraryFile(TProxyOwner* owner, TProxyNode* node, const QString& path);
  QString GetDescription() const override { return QStringLiteral("TProxyLibraryFile"); }
  QString GetKey() const override { return ";" + FPath; }
  QString GetFileName() const override { return FPath; }
  std::string LoadSource() const override;
  void SaveSource(const std::string& text) override;

private:
  QString FPath;
};

class TProxyLibraryZipFile : public TProxyLibrary {
public:
  TProxyLibraryZipFile(TProxyOwner* owner, TProxyNode* node, const TZipDirectory* archive, std::size_t index,
                       const QString& name);
  QString GetDescription() const override { return QStringLiteral("TProxyLibraryFile"); }
  QString GetKey() const override { return ";" + FName; }
  std::string LoadSource() const override;
  void SaveSource(const std::string& text) override;

private:
  const TZipDirectory* FArchive;
  std::size_t FIndex;
  QString FName;
};

// A block shared object ("<name>.so"): listed by its file name without loading it. Its
// source is the generic block that the object's Wrapper entry hands out; asking for it
// loads the object (once; the entry keeps it until it goes).
class TDLLBlockDLL;
class TProxyLibraryDLLBlockDLL : public TProxyLibrary {
public:
  TProxyLibraryDLLBlockDLL(TProxyOwner* owner, TProxyNode* node, const QString& path);
  ~TProxyLibraryDLLBlockDLL() override;
  QString GetDescription() const override { return QStringLiteral("TProxyLibraryDLLBlockDLL"); }
  QString GetFileName() const override { return FPath; }
  // Loads the object; TError when it cannot be loaded or is no block shared object.
  std::string LoadSource() const override;
  void SaveSource(const std::string&) override {}
  // The loaded host, or none before LoadSource.
  TDLLBlockDLL* Host() const { return FHost.get(); }

private:
  QString FPath;
  mutable std::unique_ptr<TDLLBlockDLL> FHost;
};

// ---------------------------------------------------------------------------------------
// Node entries

class TProxyNode : public TProxy {
public:
  TProxyNode(TProxyOwner* owner, QTreeWidgetItem* item, unsigned flags) : TProxy(owner, flags | ProxyIsNode), FItem(item) {}
  QString GetDescription() const override { return QStringLiteral("Node"); }
  virtual std::unique_ptr<TProxyLibrary> CreateLibrary(const QString& file);
  // Replaces the items of the list by the blocks of this node.
  virtual void UpdateListView(QListWidget* list);
  // The folder a watcher follows for this node (empty for archives).
  virtual QString WatchPath() const { return {}; }
  QTreeWidgetItem* Item() const { return FItem; }

protected:
  QTreeWidgetItem* FItem;
};

class TProxyNodeLocalDirectory : public TProxyNode {
public:
  TProxyNodeLocalDirectory(TProxyOwner* owner, QTreeWidgetItem* item, const QString& folder);
  QString GetDescription() const override;
  QString GetKey() const override { return ";" + FFolder; }
  std::unique_ptr<TProxyLibrary> CreateLibrary(const QString& file) override;
  void UpdateListView(QListWidget* list) override;
  QString WatchPath() const override { return FFolder; }
  const QString& Folder() const { return FFolder; }

protected:
  TProxyNodeLocalDirectory(TProxyOwner* owner, QTreeWidgetItem* item, const QString& folder, bool buildChildren);
  void BuildChildren();
  // Lists the blocks of folder, keyed by this node's tree position.
  void FillListView(QListWidget* list, const QString& folder);

  QString FFolder;
};

class TProxyNodeRoot : public TProxyNodeLocalDirectory {
public:
  TProxyNodeRoot(TProxyOwner* owner, QTreeWidgetItem* item, const QString& folder);
  QString GetDescription() const override;
  QString GetKey() const override { return ";" + FFolder + ";" + FFolder; }
};

class TProxyNodeNextCloud : public TProxyNodeLocalDirectory {
public:
  TProxyNodeNextCloud(TProxyOwner* owner, QTreeWidgetItem* item, const QString& file);
  QString GetDescription() const override;
  QString GetKey() const override { return ";" + FFile + ";" + FFile; }
  void UpdateListView(QListWidget* list) override;
  QString WatchPath() const override { return FFile; }
  const QString& SyncFolder() const { return FFolder; }

private:
  QString FFile;
};

class TProxyNodeZipArchive : public TProxyNode {
public:
  TProxyNodeZipArchive(TProxyOwner* owner, QTreeWidgetItem* item, const QString& archive);
  ~TProxyNodeZipArchive() override;
  QString GetDescription() const override;
  QString GetKey() const override { return ";" + FArchive; }
  void UpdateListView(QListWidget* list) override;
  // The archive's listing, read on the first listing (null before).
  const TZipDirectory* Directory() const { return FDirectory.get(); }

private:
  QString FArchive;
  std::unique_ptr<TZipDirectory> FDirectory;
};

// A tree item that owns its node entry.
class TProxyTreeItem : public QTreeWidgetItem {
public:
  using QTreeWidgetItem::QTreeWidgetItem;
  std::unique_ptr<TProxyNode> Entry;
};

// A list item that owns its block entry. Items sort by group (A to Z, then "Other"),
// in listing order within a group.
class TProxyListItem : public QListWidgetItem {
public:
  TProxyListItem(const QString& caption, int group, int order)
      : QListWidgetItem(caption), Group(group), Order(order) {}
  bool operator<(const QListWidgetItem& other) const override;
  std::unique_ptr<TProxyLibrary> Entry;
  int Group;
  int Order;
};

// The node entry of a tree item, or none.
TProxyNode* ProxyNodeOf(QTreeWidgetItem* item);
// The block entry of a list item, or none.
TProxyLibrary* ProxyOf(QListWidgetItem* item);

// The list group of a name: 65 to 90 for a first letter A to Z (any case), else 0.
int LibraryGroupId(const QString& name);
// seed + HashText of the text of the item and of every ancestor.
std::uint64_t HashTreePath(const QTreeWidgetItem* item, std::uint64_t seed);
// True for an archive entry name that stays inside its folder (no "..", not absolute).
bool IsSafeEntryName(const std::string& name);

// The largest block file whose source is read, and the largest ".nextcloud" file.
constexpr std::size_t MaxBlockFileBytes = std::size_t(16) << 20;
constexpr std::size_t MaxNextCloudFileBytes = std::size_t(1) << 20;
// The bytes of a library file: a regular file only (a named pipe or a device is never
// waited on), at most limit bytes; false when it cannot be read or is larger (then
// tooLarge, when given, tells which).
bool ReadLibraryFile(const QString& path, std::size_t limit, std::string& bytes, bool* tooLarge = nullptr);

// Limits of the state that runs a ".nextcloud" file.
constexpr std::uint64_t ProxyScriptInstructionLimit = 10'000'000;
constexpr std::size_t ProxyScriptMemoryLimit = std::size_t(16) << 20;
