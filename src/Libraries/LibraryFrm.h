#pragma once
// TFrameLibrary: the library browser. A tree of library nodes (folders, zip archives,
// synchronised folders) beside the blocks of the selected node, each block with a
// 90 x 90 symbol drawn from its avatar; a letter strip that jumps to the first block of
// a letter, a quick search below, a collapsible preview of the selected block's
// parameter page, folder commands, and the test-case projects of a block. Embedded in
// the block picker (TDialogLibrary).
//
// Symbols are drawn by the block's avatar script in the diagram frame's restricted
// state (instruction, time and memory limits) and cached as PNG files in ".BMPCache"
// of the Library folder, named by the 64-bit key of the block's name and tree position;
// a symbol that cannot be drawn shows its error text and is cached like any other. The
// symbols of the browser's own list are made from a queue: a screenful at once, the
// rest top-down a slice of time at a go from a timer, so that a listing of thousands of
// blocks fills in while the window stays usable. Cache files are written by the replacing writer confined to the cache
// folder: a cache folder that is a symbolic link is never written to, and a cache file
// that is a link is replaced by a file of its own, never written through.
//
// The preview runs the block's script in the generic block's own sandboxed state (the
// state a project's blocks get while it is opened or edited): its parameter page is
// built into the preview's GUI frame; any script error ends the preview silently.
//
// The section [FrameLibrary] of the settings file keeps the selected node ("Node"), the
// last clicked block ("Library") and the list's view ("ViewStyle"). Two folder watchers
// (the Library folder, the listed folder) list the blocks again after a change.
//
// GUI thread only.

#include "Libraries/LibraryProxy.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

class QAction;
class QComboBox;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QTimer;
class QToolButton;
class QTreeWidget;
class TAvatarPool;
class TBlock;
class TBlockPool;
struct TRect;
class TFrameGUI;
class TModel;

class TLuaReadableFolder;

class TFrameLibrary : public QWidget, public TProxyOwner {
  Q_OBJECT

public:
  enum TViewStyle : int { ViewIcons = 0, ViewList = 1, ViewReport = 2 };

  // libraryFolder empty: the program's Library folder.
  explicit TFrameLibrary(QWidget* parent, const QString& libraryFolder = QString());
  ~TFrameLibrary() override;

  // Once after construction. ownerEditor is the window that hosts the frame to edit
  // library blocks (none in the picker): only with it may folders be made and deleted,
  // and it closes when a test-case project is opened or made. The flag is kept without
  // further use.
  void Init(QWidget* ownerEditor = nullptr, bool testcaseMode = false);
  // Builds the library tree into the tree and selects the stored node.
  void FillTree(QTreeWidget* tree);
  void RefreshTree();
  // Lists the selected node's blocks, stores the node and selects the stored block.
  void FillList(QListWidget* list);
  void RefreshList();

  bool HasSelection() const;
  void ClearSelection();
  TProxyLibrary* GetEntry(QListWidgetItem* item) const;
  TProxyLibrary* GetSelectedProxy() const;
  QString GetSelectedName() const;
  // Selects the tree node whose path below the root is the texts given (empty: the root).
  bool SelectNode(const QStringList& path);
  bool SelectBlock(const QString& caption);
  // The texts of the selected node and its ancestors below the root, outermost first.
  QStringList SelectedNodePath() const;

  // A new block from the selected entry under the name (none when nothing is selected or
  // a built-in class is unknown); the caller takes it.
  std::unique_ptr<TBlock> CreateBlock(const std::string& name) const;
  static bool IsSubSystemSource(const std::string& source);
  // Rebuilds the preview of the selected block (a generic block with a source only).
  void UpdatePreview();
  void SetPreviewExpanded(bool expanded);
  bool IsPreviewExpanded() const;

  // TProxyOwner. Items of the browser's own list are queued; others get their symbol
  // at once.
  void MakeSymbol(QListWidgetItem* item, std::uint64_t key) override;
  // Symbols still queued; FinishSymbols makes them all now.
  int PendingSymbols() const { return int(FPendingSymbols.size()); }
  void FinishSymbols();
  // How long one slice of symbol making may run before the window gets its turn, and
  // how many symbols at the top of a new listing (a screenful) are made at once.
  static constexpr int SymbolSliceMilliseconds = 30;
  static constexpr int SymbolsAtOnce = 16;
  // Draws the symbol of a block entry into a 90 x 90 picture (no cache).
  static QImage DrawSymbol(TProxyLibrary* entry, const QString& caption);
  // The restricted state that draws symbols, kept while the frame lives (one per symbol
  // would cost more than the drawing).
  struct TSymbolState;

  QString CacheFolder() const;
  const QString& LibraryFolder() const { return FFolder; }
  // package.path of the symbol state (where avatarBase lies); empty: the Resources
  // folder's Lua folder.
  static void SetPackagePath(const std::string& path);
  // package.path of the restricted avatar states as it is now.
  static std::string SymbolPackagePath();

  // View of the block list: 0 icons, 1 list, 2 report; stored as ViewStyle.
  void SetViewStyle(int style);
  int ViewStyle() const { return FViewStyle; }
  // Bit n set: some listed block's name begins with the letter A + n (any case).
  std::uint32_t LetterMask() const { return FLetterMask; }
  // Selects the first block whose name begins with the upper-case letter A + row;
  // false when there is none.
  bool SelectLetter(int row);

  // Commands.
  void ListViewClick();
  void ButtonNewDirectoryClick();
  void ButtonDeleteDirectoryClick();
  void ButtonNewLibraryClick();
  void ButtonWikiClick();
  void ButtonSearchResetClick();
  void MenuItemListViewRemakeSymbolsClick();
  void MenuItemTreeViewSearchClick();
  void MenuItemTreeViewMapClick();
  void MenuItemBlockTargetCompatiblityClick();
  void MenuItemCopyAllSectionNamesClick();
  // Enables the buttons and menu entries from the selection.
  void ApplicationEventsIdle();

  // Test-case projects: Samples/Testcases/<node path>/<block>.
  QString GetTestcaseFolder() const;
  void PopupMenuListViewPopup();
  void MenuItemCreateProjectClick();
  void MenuItemnOpenProjectClick(QAction* entry);
  // A new test-case project's content: the sub-system "Testcase" on the top level with
  // the block (when there is one) at (300, 100) inside, and for every line
  // "<folder>:<class>=<pin>" of the wizard's choices with a key the source or sink block
  // of that library file (libraryFolder; empty: the program's), wired to the pin by the
  // signals wire_a<i> and wire_q<j>.
  static void FillTestcaseProject(TModel& model, std::unique_ptr<TBlock> block, const QStringList& sources = {},
                                  const QStringList& sinks = {}, const QString& libraryFolder = QString());

  QTreeWidget* Tree() const { return FTree; }
  QListWidget* List() const { return FList; }
  QLineEdit* Search() const { return FSearch; }
  QComboBox* ViewStyleBox() const { return FViewStyleBox; }
  QWidget* LetterStrip() const { return FLetterStrip; }
  TFrameGUI* PreviewFrame() const { return FPreviewFrame; }
  QMenu* PopupMenuTreeView() const { return FPopupTree; }
  QMenu* PopupMenuListView() const { return FPopupList; }
  // A button, menu entry or sub-menu entry by object name.
  QAction* MenuItem(const QString& name) const;
  QToolButton* Button(const QString& name) const;
  QFileSystemWatcher* LibraryWatcher() const { return FWatchLibraries; }
  QFileSystemWatcher* BlockWatcher() const { return FWatchBlocks; }

  // Opens the installer on a dropped library archive (one ".zip" file).
  void InstallArchive(const QString& fileName);

signals:
  void BlockActivated();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  class TLetterStrip;
  class TPreviewBlock;

  void BuildMenus();
  // The source-and-sink wizard for a block with pins; the choices stay empty without
  // pins or when it is cancelled.
  void AskSourcesAndSinks(TBlock& block, QStringList& sources, QStringList& sinks);
  static void PlaceSourcesAndSinks(TBlockPool& pool, TAvatarPool& avatars, TBlock& block, const TRect& rect,
                                   const QStringList& sources, const QStringList& sinks,
                                   const QString& libraryFolder);
  void SearchChanged(const QString& text);
  void ClearPreview();
  void WatchChanged();
  // After a test-case project was opened or made: the owner editor, or the dialog that
  // holds the frame, closes.
  void CloseHost();
  QTreeWidgetItem* SelectedFolderNode() const;

  QString FFolder;
  QWidget* FOwnerEditor = nullptr;
  bool FTestcaseMode = false;
  int FViewStyle = ViewIcons;
  std::uint32_t FLetterMask = 0;
  bool FFilling = false;
  QTreeWidget* FTree = nullptr;
  QListWidget* FList = nullptr;
  QLineEdit* FSearch = nullptr;
  QComboBox* FViewStyleBox = nullptr;
  QWidget* FLetterStrip = nullptr;
  QToolButton* FPreviewToggle = nullptr;
  QWidget* FPreview = nullptr;
  TFrameGUI* FPreviewFrame = nullptr;
  QMenu* FPopupTree = nullptr;
  QMenu* FPopupList = nullptr;
  QMenu* FMenuOpenProject = nullptr;
  QFileSystemWatcher* FWatchLibraries = nullptr;
  QFileSystemWatcher* FWatchBlocks = nullptr;
  QTimer* FWatchDelay = nullptr;
  std::unique_ptr<TSymbolState> FSymbolState;
  // The listed folder is readable for the restricted states of its symbols and previews.
  std::unique_ptr<TLuaReadableFolder> FReadable;
  struct TPendingSymbol {
    QListWidgetItem* Item;
    std::uint64_t Key;
  };
  std::deque<TPendingSymbol> FPendingSymbols;
  QTimer* FSymbolTimer = nullptr;
  // Makes queued symbols until the slice (milliseconds; negative: no limit) is used up,
  // at most count of them (negative: no limit).
  void MakeSymbols(int slice, int count = -1);
  // Puts the queue into the order of the list's rows (after sorting).
  void OrderSymbols();
  // Forgets the queue (before the items of the list go).
  void DropSymbols();
  void MakeSymbolNow(QListWidgetItem* item, std::uint64_t key);
  // The block whose script built the preview; it lives until those controls are gone.
  TPreviewBlock* FPreviewBlock = nullptr;

  static QImage DrawSymbol(TProxyLibrary* entry, const QString& caption, TSymbolState* state);
};
