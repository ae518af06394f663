// The model structure and name pool panels.
#include "Frames/FrameModelStructure.h"

#include "Core/Error.h"
#include "Core/NamePool.h"
#include "Base/ModalAnswerer.h"

#include <QAction>
#include <QHeaderView>
#include <QInputDialog>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Item data roles of this panel, numbered above Qt::UserRole so that they do not collide with the
// roles Qt uses itself. AddChild writes both, Find rewrites the overlay, and Image and Overlay
// read them back.
constexpr int ImageRole = Qt::UserRole + 1;
constexpr int OverlayRole = Qt::UserRole + 2;

// The structure images: a small square per image number in a colour of its own.
QIcon StructureImageOf(int image) {
  // The position in the table is the image number, 0 to 13, so a new colour belongs at the end.
  // Numbers from 14 on fall back to gray.
  static const QColor colours[] = {Qt::gray,         QColor(0x20, 0x60, 0xC0), QColor(0x60, 0x90, 0xD0),
                                   QColor(0x40, 0x40, 0x90), QColor(0xC0, 0x60, 0x20), QColor(0xE0, 0x80, 0x40),
                                   QColor(0x20, 0x90, 0x40), QColor(0x40, 0xB0, 0x60), Qt::gray,
                                   Qt::gray,         QColor(0x20, 0x80, 0x80), QColor(0x40, 0xA0, 0xA0),
                                   QColor(0x80, 0x40, 0x80), QColor(0xA0, 0x60, 0xA0)};
  QPixmap pixmap(16, 16);
  // A new QPixmap has undefined contents, so it is filled before anything else; a negative image
  // number returns exactly this empty square.
  pixmap.fill(Qt::transparent);
  if (image < 0) return QIcon(pixmap);
  QPainter painter(&pixmap);
  const QColor colour = image < int(std::size(colours)) ? colours[image] : QColor(Qt::gray);
  painter.setPen(colour.darker(150));
  painter.setBrush(colour);
  // With a one pixel pen, drawRect covers one pixel more than the width given: 2 to 13 in both
  // directions, a 12 x 12 square with a margin of 2 on each side of the 16 x 16 icon.
  painter.drawRect(2, 2, 11, 11);
  return QIcon(pixmap);
}

}  // namespace

QIcon TFrameModelStructure::StructureImage(int image) { return StructureImageOf(image); }

// The structure tree over the tree widget: nodes are its items.
class TFrameModelStructure::TTree final : public TStructureTree {
public:
  // The adapter only borrows the widget, so it can be made on the stack for one fill. Each TNode
  // it hands out is a plain item pointer owned by the widget and is dead after the next clear().
  explicit TTree(QTreeWidget* tree) : FTree(tree) {}
  void SetText(TNode node, const std::string& text) override {
    if (node) static_cast<QTreeWidgetItem*>(node)->setText(0, QString::fromStdString(text));
  }
  // A null parent makes a top-level row. The last two arguments are not used by this tree.
  TNode AddChild(TNode parent, const std::string& text, int image, int, bool) override {
    auto* item = parent ? new QTreeWidgetItem(static_cast<QTreeWidgetItem*>(parent)) : new QTreeWidgetItem(FTree);
    item->setText(0, QString::fromStdString(text));
    item->setData(0, ImageRole, image);
    item->setData(0, OverlayRole, 0);
    item->setIcon(0, StructureImage(image));
    return item;
  }
  void SetColumnText(TNode node, int column, const std::string& text) override {
    // Column 0 is refused here because it holds the node's name, which is set through SetText and
    // which Find and the avatar command read. With the three columns of this panel, 1 and 2 are
    // accepted; other numbers are ignored.
    if (node && column > 0 && column < FTree->columnCount())
      static_cast<QTreeWidgetItem*>(node)->setText(column, QString::fromStdString(text));
  }

private:
  QTreeWidget* FTree;
};

TFrameModelStructure::TFrameModelStructure(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FrameModelStructure"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FTreeList = new QTreeWidget(this);
  FTreeList->setObjectName(QStringLiteral("TreeList"));
  FTreeList->setColumnCount(3);
  FTreeList->setHeaderLabels({QStringLiteral("Tree"), QStringLiteral("Code size"), QString()});
  FTreeList->header()->resizeSection(0, 250);
  FTreeList->header()->resizeSection(1, 100);
  // Without this policy the widget does not emit customContextMenuRequested, and the popup menu
  // would not open.
  FTreeList->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(FTreeList, 1);
  FButtonRefresh = new QPushButton(QStringLiteral("Refresh"), this);
  FButtonRefresh->setObjectName(QStringLiteral("ButtonRefresh"));
  layout->addWidget(FButtonRefresh, 0, Qt::AlignLeft);

  FPopupMenu = new QMenu(this);
  QMenu* block = FPopupMenu->addMenu(QStringLiteral("Block"));
  QAction* avatar = block->addAction(QStringLiteral("Show avatar..."));
  avatar->setObjectName(QStringLiteral("MenuItemShowAvatar"));
  QAction* expand = FPopupMenu->addAction(QStringLiteral("Expand"));
  expand->setObjectName(QStringLiteral("MenuItemExpand"));
  QAction* collapse = FPopupMenu->addAction(QStringLiteral("Collapse"));
  collapse->setObjectName(QStringLiteral("MenuItemCollapse"));
  QAction* find = FPopupMenu->addAction(QStringLiteral("Find..."));
  find->setObjectName(QStringLiteral("MenuItemFind"));
  connect(avatar, &QAction::triggered, this, &TFrameModelStructure::MenuItemShowAvatarClick);
  connect(expand, &QAction::triggered, this, &TFrameModelStructure::MenuItemExpandClick);
  connect(collapse, &QAction::triggered, this, &TFrameModelStructure::MenuItemCollapseClick);
  connect(find, &QAction::triggered, this, &TFrameModelStructure::MenuItemFindClick);
  // The signal gives the point in the viewport's coordinates, not the tree widget's, so it is the
  // viewport that maps it to the screen; otherwise the menu would be off by the header's height.
  connect(FTreeList, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& point) { FPopupMenu->popup(FTreeList->viewport()->mapToGlobal(point)); });
  connect(FButtonRefresh, &QPushButton::clicked, this, &TFrameModelStructure::ButtonRefreshClick);
}

TFrameModelStructure::~TFrameModelStructure() = default;

int TFrameModelStructure::Overlay(const QTreeWidgetItem* node) { return node ? node->data(0, OverlayRole).toInt() : 0; }
// A missing node gives -1, which differs from image number 0.
int TFrameModelStructure::Image(const QTreeWidgetItem* node) { return node ? node->data(0, ImageRole).toInt() : -1; }

// The old tree goes first, so without a fill function the panel ends up empty. The fill runs
// synchronously through a temporary TTree, and the code size is set afterwards because the root
// row exists only then.
void TFrameModelStructure::ButtonRefreshClick() {
  FTreeList->clear();
  if (!FFill) return;
  TTree tree(FTreeList);
  QString codeSize;
  // A TError stops the fill but not the refresh: the nodes added so far stay, and the root still
  // gets whatever code size text was set before the error.
  try {
    FFill(tree, codeSize);
  } catch (const TError& e) {
    TError::Show(e);
  }
  // The first top-level row is taken as the root; a fill that added nothing leaves none. Only the
  // root and its first child are opened, the deeper levels stay closed.
  if (QTreeWidgetItem* root = FTreeList->topLevelItem(0)) {
    root->setText(1, codeSize);
    root->setExpanded(true);
    if (root->childCount() > 0) root->child(0)->setExpanded(true);
  }
}

void TFrameModelStructure::MenuItemShowAvatarClick() {
  QTreeWidgetItem* node = FTreeList->currentItem();
  if (!node || !FShowAvatar) return;
  // The text of the current row is passed as the name whatever kind of node it is, so a row that
  // is not a top-level block ends in the TError caught here.
  try {
    FShowAvatar(node->text(0).toStdString());
  } catch (const TError& e) {
    TError::Show(e);
  }
}

namespace {
// Sets the node and all its descendants. On collapsing this matters too: opening the node again
// then shows just its direct children, not the branches that were open before.
void SetExpandedTree(QTreeWidgetItem* node, bool expanded) {
  node->setExpanded(expanded);
  for (int i = 0; i < node->childCount(); ++i) SetExpandedTree(node->child(i), expanded);
}
}  // namespace

void TFrameModelStructure::MenuItemExpandClick() {
  if (QTreeWidgetItem* node = FTreeList->currentItem()) SetExpandedTree(node, true);
}

void TFrameModelStructure::MenuItemCollapseClick() {
  if (QTreeWidgetItem* node = FTreeList->currentItem()) SetExpandedTree(node, false);
}

void TFrameModelStructure::MenuItemFindClick() {
  QInputDialog dialog(this);
  dialog.setWindowTitle(QStringLiteral("Find"));
  dialog.setLabelText(QStringLiteral("Name"));
  // Cancelling leaves the marks of the previous search as they are.
  if (ExecModal(dialog) != QDialog::Accepted) return;
  Find(dialog.textValue());
}

// Every node is visited and rewritten whether it matches or not, which is how the marks of an
// earlier search vanish. The comparison is for the whole text and case-sensitive: "Gain" does not
// find "gain" or "Gain1".
void TFrameModelStructure::Find(const QString& name) {
  // Holds back repainting while many items change; it must be switched on again at the end or the
  // tree stays frozen.
  FTreeList->setUpdatesEnabled(false);
  // Has to come before the walk, since the walk opens the paths to the hits and a later collapse
  // would hide them again.
  FTreeList->collapseAll();
  for (QTreeWidgetItemIterator it(FTreeList); *it; ++it) {
    QTreeWidgetItem* node = *it;
    const bool hit = node->text(0) == name;
    node->setData(0, OverlayRole, hit ? 1 : 0);
    QFont font = node->font(0);
    font.setBold(hit);
    node->setFont(0, font);
    // An empty brush gives the cell back its normal background.
    node->setBackground(0, hit ? QBrush(QColor(0xFF, 0xE0, 0x80)) : QBrush());
    // Opens the ancestors only, not the hit itself. For a path A, B, C with C as the hit, B and A
    // are opened and C stays closed.
    if (hit)
      for (QTreeWidgetItem* p = node->parent(); p; p = p->parent()) p->setExpanded(true);
  }
  FTreeList->setUpdatesEnabled(true);
}

TFrameNamePool::TFrameNamePool(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FrameNamePool"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FListBox = new QListWidget(this);
  FListBox->setObjectName(QStringLiteral("ListBox"));
  layout->addWidget(FListBox, 1);
  FButtonRefresh = new QPushButton(QStringLiteral("Refresh"), this);
  FButtonRefresh->setObjectName(QStringLiteral("ButtonRefresh"));
  layout->addWidget(FButtonRefresh, 0, Qt::AlignLeft);
  connect(FButtonRefresh, &QPushButton::clicked, this, &TFrameNamePool::ButtonRefreshClick);
}

void TFrameNamePool::ButtonRefreshClick() {
  FListBox->clear();
  // The list gets copies of the names, so later changes in the pool do not show until the next
  // refresh.
  for (const std::string& name : GetNamePool().Names()) FListBox->addItem(QString::fromStdString(name));
}
