#pragma once
// TFrameProject: the project browser of the main window's Project page. It shows the
// open project's folder as a tree (block files, other files, sub-folders), opens blocks
// and files on a double click, adds blocks and folders, deletes entries (a block goes to
// the project's ".deleted" folder with its data folder), takes snapshots of blocks,
// hides blocks from the tabbed-GUI layout, copies dropped files into the folder under
// the drop point, and follows changes on disk through a folder watcher.
//
// The tree always lists the folder of the open project, the same folder every command
// acts on: a node's full path is that folder joined with the node's relative path.
// When the project's folder changes, the next idle turn rebuilds the tree before any
// command can use it, and Delete refuses a node whose file is no longer what the tree
// showed (gone, or turned into a folder).
//
// Node images (kept in the item's data): 0 folder (also the root), 1 a folder holding
// "Project.vela" and that file itself, 3 a block file, 16 and above an extension's
// system icon, -1 a file without one. Names beginning with "." and files with the
// extensions bak and ini or an extension beginning with "~" are not listed. Folders
// that are symbolic links are listed but not entered (and nothing is dropped or made
// in them, as they may lead outside the project), and the listing stops at
// MaxNodes nodes, so that a looped or huge folder cannot hang the window.
//
// The frame reaches the project and the main window through THost, which the shell
// implements; tests give a recording host.
//
// GUI thread only.

#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QFileSystemWatcher;
class QMenu;
class QAction;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// What the project browser needs of the project and the main window.
class TFrameProjectHost {
public:
  virtual ~TFrameProjectHost() = default;
  // The open project's folder; empty without a project.
  virtual QString ProjectDirectory() = 0;
  // The project folder holds "Project.vela".
  virtual bool HasProjectFile() = 0;
  // The tabbed-GUI layout (switch GUI).
  virtual bool IsTabbedGUILayout() = 0;
  // The settings' hidden names (lower-cased compare); Toggle also marks the project
  // modified.
  virtual bool IsHiddenName(const QString& name) = 0;
  virtual void ToggleHiddenName(const QString& name) = 0;
  // The image of a file: the core's rule (project file, block file, extension icon
  // through lookup).
  virtual int FileIconIndex(const std::function<int(const QString& extension)>& lookup, const QString& path) = 0;
  // Opens the window of the top-level block "<Class>--<Name>"; false when the project's
  // top level has no such block.
  virtual bool ShowBlock(const QString& blockFileName) = 0;
  // Makes the folder current (directory history, folder box).
  virtual void SetDirectory(const QString& folder) = 0;
  // Opens the project in the folder after the save-all query, closing the project's
  // windows first; errors are shown by the host.
  virtual void OpenProject(const QString& folder) = 0;
  // Adds a top-level block of the class with its window open and marks the project
  // modified; TError when it cannot (a class that is not registered, a taken name).
  virtual void AddBlock(const QString& className, const QString& name) = 0;
  // The library dialog's new block; TError when there is none.
  virtual void NewLibraryBlock() = 0;
  // The model's deletion and snapshot of a top-level block by its file name; TError
  // "Block '<name>' not found".
  virtual void MoveBlockToDeleted(const QString& blockFileName) = 0;
  virtual void SnapshotBlock(const QString& blockFileName) = 0;
  // The block-version comparison; TError when it is not available.
  virtual void CompareBlockVersions() = 0;
  // Shows a file's text in the editor dialog, for reading only.
  virtual void ViewFile(const QString& path) = 0;
  // Opens a file with the desktop's application for its type.
  virtual void OpenWithShell(const QString& path) = 0;
  // The Shift key is held.
  virtual bool IsShiftDown() = 0;
};

class TFrameProject : public QWidget {
  Q_OBJECT

public:
  using THost = TFrameProjectHost;

  // Nodes the listing makes at most.
  static constexpr int MaxNodes = 20000;
  // Image numbers.
  enum : int { ImageFolder = 0, ImageProject = 1, ImageBlock = 3, ImageFirstFileType = 16, ImageNone = -1 };

  explicit TFrameProject(THost& host, QWidget* parent = nullptr);
  ~TFrameProject() override;

  // Rebuilds the tree from the project folder and watches it.
  void Update();
  void Refresh() { Update(); }

  // The node's relative path (texts below the root joined with "\"), empty for the root.
  QString NodePath(const QTreeWidgetItem* node) const;
  // The listed folder joined with the selected node's relative path; empty without one.
  QString SelectedFullPath() const;
  QString FullPath(const QTreeWidgetItem* node) const;
  int ImageIndex(const QTreeWidgetItem* node) const;
  // The folder the tree lists; empty when none.
  const QString& ListedFolder() const { return FListedFolder; }

  // Appends one child per node whose image is above 3, with its relative path.
  void FillModulesNode(QTreeWidgetItem* node) const;
  // False when one of the names is an existing file with the extension ".vela".
  bool AcceptDrop(const QStringList& names) const;
  // Copies the dropped files and folders into the folder under the point (global
  // coordinates): the node there, or the nearest plain folder above it.
  void Drop(const QStringList& names, const QPoint& globalPoint);
  // Selects the node, or going upwards, the nearest node with the plain folder image.
  void SelectFolderNode(QTreeWidgetItem* node);

  void NewEditor();
  void NewDiagram();
  void NewSubSystem();
  void NewLibraryBlock();
  void NewFolder();

  // Handlers of the tree and its menu.
  void TreeViewDblClick();
  void MenuItemFileShowClick();
  void MenuItemDeleteClick();
  void MenuItemSnapShootClick();
  void BlocksVersionCompareClick();
  void MenuItemBlockHideClick();
  // Enables the tree and the New items while the project folder holds its project file;
  // rebuilds the tree when the project's folder changed.
  void ApplicationEventsIdle();

  QTreeWidget* TreeView() const { return FTreeView; }
  QMenu* PopupMenu() const { return FPopupMenu; }
  QAction* MenuItem(const QString& name) const;
  QFileSystemWatcher* Watcher() const { return FWatcher; }
  // The path, with its links resolved, lies in the listed folder.
  bool IsInsideListedFolder(const QString& path) const;
  // Finds a node by its relative path (with "\"); the root for an empty path.
  QTreeWidgetItem* FindNode(const QString& relativePath) const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void Fill(QTreeWidgetItem* node, const QString& relativePath, int depth, QStringList& watched);
  QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const QString& text, int image);
  void StyleNode(QTreeWidgetItem* node);
  void StyleAll();
  int ExtensionIcon(const QString& extension);
  void NewBlock(const char* proposal, const char* caption, const char* className);
  void PopupMenuPopup(const QPoint& point);
  int Depth(const QTreeWidgetItem* node) const;

  THost& FHost;
  QTreeWidget* FTreeView;
  QMenu* FPopupMenu;
  QFileSystemWatcher* FWatcher;
  QTimer* FWatchDelay;
  QString FListedFolder;
  int FNodeCount = 0;
  QList<QIcon> FImages;
};
