#pragma once
// TFrameModules ("Lua modules"): the page of the simulation settings with the module
// library on the left (the folders Common, Local and User of the modules folder, the
// remote target's folder when a target is enabled, and the project's own files) and the
// ordered list of modules a run includes on the right. The list is a working copy of
// the settings' module list until Apply (the dialog's OK after its checks).
//
// The tree's popup menu copies a module file or folder into another module folder
// (Copy, then Paste on the target folder); the list's popup menu carries the list's
// commands.
//
// Entries are "<root>\<file>" ("Common\filter.lua", "Project\data/table.csv"); the
// "\" stays in the stored text and becomes "/" only at the file system.

#include <QWidget>

#include "Model/Project.h"

#include <QStringList>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

class TFrameModules : public QWidget {
  Q_OBJECT

public:
  explicit TFrameModules(QWidget* owner);

  // Binds the settings (the project folder lists the "Project" node), rebuilds the tree
  // and fills the list with the settings' modules.
  void SetSettings(TProject::TSimulationSettings& settings, const QString& projectDirectory);
  // Replaces the settings' module list by the list's entries, in order.
  void Apply();
  // Rebuilds the module tree.
  void Refresh();
  // Selects the first file node named so (without case), else the first whose name
  // without extension is; nothing matching leaves the selection.
  void SelectModule(const QString& name);

  // The commands.
  void ButtonAddClick();
  void ButtonModulRemoveClick();
  void ButtonModuleUpClick();
  void ButtonModulDownClick();
  void ButtonModulEditClick();
  void TreeViewModulesClick();
  // Remembers the selected file or folder node (by its folder's and its own text, so
  // that the copy survives the rebuilds of the tree).
  void MenuItemCopyClick();
  // Copies the remembered file or folder of the modules folder into the folder of the
  // selected root node, replacing what is there, and rebuilds the tree. Errors are
  // shown; a source that is neither file nor folder copies nothing.
  void MenuItemPasteClick();
  // The same, raising the TError instead of showing it.
  void Paste();
  void UpdateControls();

  // The colour of an entry's folder, chosen by its first letter.
  static QColor FolderColour(const QString& entry);
  // The "Local" and "Remote" column texts of an entry.
  static QString LocalColumn(const QString& entry);
  static QString RemoteColumn(const QString& entry);
  static QString ModuleFolderHelp(const QString& root);

  QStringList Entries() const;
  int CurrentEntry() const;
  void SetCurrentEntry(int row);
  QTreeWidget* TreeViewModules() const { return FTree; }
  QTreeWidget* ListBoxModules() const { return FList; }
  QLabel* FolderHelp() const { return FHelp; }
  QStackedWidget* PageControl() const { return FPages; }
  QMenu* TreePopupMenu() const { return FTreeMenu; }
  QMenu* ListPopupMenu() const { return FListMenu; }
  // The remembered node: its folder's text and its own ("" when nothing is copied).
  const QString& CopiedFolder() const { return FCopiedFolder; }
  const QString& CopiedName() const { return FCopiedName; }

private:
  void AddEntry(const QString& entry);
  void MoveEntry(int from, int to);

  TProject::TSimulationSettings* FSettings = nullptr;
  QString FProjectDirectory;
  QTreeWidget* FTree;
  QTreeWidget* FList;
  QLabel* FHelp;
  QStackedWidget* FPages;
  QPushButton* FButtonAdd;
  QPushButton* FButtonUp;
  QPushButton* FButtonDown;
  QPushButton* FButtonRemove;
  QPushButton* FButtonEdit;
  QMenu* FTreeMenu;
  QMenu* FListMenu;
  QAction* FMenuItemCopy;
  QAction* FMenuItemPaste;
  QString FCopiedFolder;
  QString FCopiedName;
};
