#pragma once
// Two small inspection panels of the main window's information panel:
// - TFrameModelStructure ("Model structure"): a tree of the current model, filled by
//   the model through TStructureTree when the user presses Refresh: "Model" with the
//   compiled code sizes, "Blocks" with one node per block and their pins and signals.
//   Find collapses the tree and marks (and makes visible) every node whose text is the
//   name asked for; Show avatar shows the selected block's avatar source.
// - TFrameNamePool ("Name Pool"): the names in use, as the name pool holds them.
// Both show a snapshot that Refresh renews.
//
// GUI thread only.

#include "Blocks/StructureTree.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <string>

class QListWidget;
class QMenu;
class QPushButton;
class QTreeWidget;
class QIcon;
class QTreeWidgetItem;

class TFrameModelStructure : public QWidget {
  Q_OBJECT

public:
  // Fills the tree (the model's FillStructureTree) and gives the "Code size" text of
  // the root.
  using TFill = std::function<void(TStructureTree& tree, QString& codeSize)>;
  // Shows the avatar source of the top-level block of that name; TError when none.
  using TShowAvatar = std::function<void(const std::string& name)>;

  explicit TFrameModelStructure(QWidget* parent = nullptr);
  ~TFrameModelStructure() override;
  // The structure tree's image of that number (the same for every tree of the model).
  static QIcon StructureImage(int image);
  void SetFill(TFill fill) { FFill = std::move(fill); }
  void SetShowAvatar(TShowAvatar show) { FShowAvatar = std::move(show); }

  void ButtonRefreshClick();
  void MenuItemShowAvatarClick();
  void MenuItemExpandClick();
  void MenuItemCollapseClick();
  // Asks for a name ("Find", "Name") and marks the nodes that carry it.
  void MenuItemFindClick();
  // The marking of Find for a name given directly.
  void Find(const QString& name);

  QTreeWidget* TreeList() const { return FTreeList; }
  QMenu* PopupMenu() const { return FPopupMenu; }
  // The node's overlay image: 1 marked by Find, 0 otherwise.
  static int Overlay(const QTreeWidgetItem* node);
  static int Image(const QTreeWidgetItem* node);

private:
  class TTree;
  QTreeWidget* FTreeList;
  QPushButton* FButtonRefresh;
  QMenu* FPopupMenu;
  TFill FFill;
  TShowAvatar FShowAvatar;
};

class TFrameNamePool : public QWidget {
  Q_OBJECT

public:
  explicit TFrameNamePool(QWidget* parent = nullptr);
  // Copies all names of the program's name pool into the list.
  void ButtonRefreshClick();
  QListWidget* ListBox() const { return FListBox; }

private:
  QListWidget* FListBox;
  QPushButton* FButtonRefresh;
};
