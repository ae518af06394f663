#pragma once
// TFormSystemRead ("System Read"): the window of a constant-table block. Two trees of
// 22 columns (name, id or comment, 20 property columns): the library of node templates
// on the left, the implementation on the right. Nodes are copied between and within
// the trees by drag and drop (with Shift: a number of copies), a node takes children
// only one level below its own (System > CCU > MPP > String > SubString > Modul), and
// the implementation's ids are renumbered after every change. Property cells are
// edited in place; the property column names are Lua names, checked when they are
// renamed. Save writes the column names and both trees into the block.
//
// The trees are read from the block as data (the bare data reader), never run.
// GUI thread only.

#include "Blocks/Forms/FormBase.h"

#include <string>
#include <vector>

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TBlockSystemRead;
struct TSystemNode;

class TFormSystemRead : public TFormBase {
  Q_OBJECT

public:
  static constexpr int ColumnCount = 22;

  TFormSystemRead(QWidget* owner, TBlockSystemRead* block);

  void SysMenuSave() override;
  void SysMenuLoad() override;
  void SysMenuSaveAs() override;
  // Column names, library and implementation into the block; the block is stored.
  void Save() override;

  // What the first idle does: fills both trees from the block (an error is shown and
  // the tree stays as far as it was filled), gives a block without outputs its pin
  // "q", clears the modified flag. Runs once; later calls do nothing.
  void LoadFromBlock();

  QTreeWidget* Library() const { return FTreeA; }
  QTreeWidget* Implementation() const { return FTreeB; }

  // Whether S (from either tree) may be dropped onto target (null: empty space) of the
  // tree.
  bool CanDrop(QTreeWidget* tree, QTreeWidgetItem* source, QTreeWidgetItem* target) const;
  // Adds count copies of S with its subtree under target (null: as roots); false when
  // the drop is refused. The window is marked modified either way once accepted.
  bool DropNode(QTreeWidget* tree, QTreeWidgetItem* source, QTreeWidgetItem* target, int count);
  // The copy count of a drop: 1, or with Shift held the count asked for ("Count").
  int AskCopyCount();

  // Renames property column (2..21) of both trees; TError for a name that is no Lua
  // identifier or that another column of the implementation has. An empty name gives
  // the column's default letter.
  void RenameColumn(int column, const QString& name);
  // Moves property column from to the position of column to in both trees.
  void MoveColumn(int from, int to);
  // "Delete...": the selected node of the tree (asks first when it has children).
  void DeleteSelected(QTreeWidget* tree);
  // "Reset to default....": asks, then the library holds the six default roots again.
  void ResetLibrary();
  // "Browse": the implementation as a Lua table in the list browser.
  void Browse();
  // The implementation's ids: roots 1, 2, ...; children X.1, X.2, ...
  void Renumber();

  // The texts as they are stored.
  std::string LibraryText() const;
  std::string ImplementationText() const;
  QString ColumnHeader(int column) const;

  // The cell editor: opens on a property cell; Enter moves on to the next column, the
  // arrow keys to the row above or below.
  void EditCell(QTreeWidget* tree, QTreeWidgetItem* item, int column);

private:
  void UpdateControls() override;
  void ApplicationEventsIdle();
  void FillDefaultLibrary();
  void SetHeaders(const std::string& columneNames);
  void FillTree(QTreeWidget* tree, const std::vector<TSystemNode>& roots, bool implementation);
  QTreeWidgetItem* MakeItem(const TSystemNode& node, bool implementation);
  TSystemNode NodeOf(QTreeWidgetItem* item, bool implementation) const;
  void LoadImplementationText(const std::string& text);
  void ShowPopup(QTreeWidget* tree, const QPoint& at);
  void EditColumnName(QTreeWidget* tree);

  TBlockSystemRead* FBlock;
  bool FLoadPending = true;
  QTreeWidget* FTreeA = nullptr;
  QTreeWidget* FTreeB = nullptr;
  QPushButton* FButtonSave = nullptr;
  QLabel* FLabelInfo = nullptr;
  QProgressBar* FProgressBar = nullptr;
  // The column of the last click on each tree (the column name commands act on it).
  int FColumnA = -1;
  int FColumnB = -1;
};
