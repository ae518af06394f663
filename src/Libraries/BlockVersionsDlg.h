#pragma once
// TDialogBlockVersionsCompare: the generic blocks of one model level beside the library
// files they came from. Each row tells whether the block is up to date with its file
// ("Up to date", "Different", "No update possible" for a file with an extension such as
// a shared object, "Library file not found"); ticked rows are updated from their files
// (keeping the block's parameters or resetting them), a row can be compared in the
// file comparison tool ([Tool] Diff), its parameters shown, and its library link
// browsed, edited, cleared or set to a library file of the same class name.
//
// Updating takes the file's text as the block's source and restarts its state: it runs
// the block's script as any edit of a block does (in the block's sandboxed state).
//
// GUI thread only.

#include <QDialog>

class QCheckBox;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TBlockGeneric;
class TBlockPool;

class TDialogBlockVersionsCompare : public QDialog {
  Q_OBJECT

public:
  // Bits of a row's state word.
  enum : unsigned { StateNoUpdate = 0x8000 };

  // TError "Pleace close these block(s) dialogs first:..." when a block window of the
  // level is open. libraryFolder empty: the program's Library folder.
  TDialogBlockVersionsCompare(QWidget* owner, TBlockPool& pool, const QString& libraryFolder = QString());
  ~TDialogBlockVersionsCompare() override;

  // Some generic block of the pool is linked to an existing file whose text differs from
  // its source.
  static bool LibraryBlocksDiffer(const TBlockPool& pool);

  bool Modified() const { return FModified; }

  void FillList();
  void ButtonAllClick();
  void ButtonNoneClick();
  void ButtonInvertClick();
  void ButtonUpdateSelectedBlocksClick();
  void MenuItemUpdateBlockClick();
  void MenuItemDiffToolClick();
  void MenuItemShowBlockParameterClick();
  void MenuItemLibraryPathClearClick();
  void MenuItemLibraryPathEditClick();
  void MenuItemLibraryPathBrowseClick();
  // Rebuilds the matching library files of the link sub-menu.
  void PopupMenuPopup();
  // The longest common start of the rows' link paths (the bulk rename box's preset).
  QString CommonLinkPrefix() const;
  void ButtonBulkRenamePathesClick();
  void UpdateControls();

  QTreeWidget* ListView() const { return FList; }
  QPushButton* UpdateButton() const { return FUpdate; }
  QCheckBox* ShowOnlyIssues() const { return FShowOnlyIssues; }
  QCheckBox* ResetParameters() const { return FReset; }
  QMenu* PopupMenu() const { return FPopup; }
  QMenu* LinkMenu() const { return FLinkMenu; }
  // The block of a row.
  TBlockGeneric* BlockOf(QTreeWidgetItem* item) const;
  static unsigned StateOf(const QTreeWidgetItem* item);
  // Sets the selected block's link and fills the list again.
  void SetLink(const QString& path);

private:
  // Updates the block of the row from its library file; false when nothing was done.
  bool UpdateRow(QTreeWidgetItem* item);

  TBlockPool& FPool;
  QString FLibraryFolder;
  bool FModified = false;
  QTreeWidget* FList = nullptr;
  QPushButton* FUpdate = nullptr;
  QPushButton* FBulk = nullptr;
  QPushButton* FClose = nullptr;
  QCheckBox* FShowOnlyIssues = nullptr;
  QCheckBox* FReset = nullptr;
  QMenu* FPopup = nullptr;
  QMenu* FLinkMenu = nullptr;
};
