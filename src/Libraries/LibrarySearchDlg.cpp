// The library search (see LibrarySearchDlg.h).

#include "Libraries/LibrarySearchDlg.h"

#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Libraries/LibraryFrm.h"
#include "Libraries/LibraryProxy.h"
#include "Lua/LuaError.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// Searches the library by walking a tree filled by the library frame and listing each node into a
// temporary list. The blocks of that list load their source, which is searched for the typed text,
// and each match is added as a child of the node. The list is rebuilt for every node, so no block
// entry is kept between nodes. The settings supply the text when the dialog opens and receive it
// after a search.
const QString Section = QStringLiteral("Find");
const QString Key = QStringLiteral("Library");
}  // namespace

TDialogFindLibrary::TDialogFindLibrary(QWidget* owner, TFrameLibrary* frame) : QDialog(owner), FFrame(frame) {
  setObjectName(QStringLiteral("DialogFindLibrary"));
  setWindowTitle(QStringLiteral("Find in library"));
  resize(520, 560);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Text to find"), this));
  auto* row = new QHBoxLayout;
  FEdit = new QLineEdit(this);
  FEdit->setObjectName(QStringLiteral("Edit"));
  FEdit->setText(GetUsul().SettingsFile().ReadString(Section, Key, QStringLiteral("local")));
  row->addWidget(FEdit, 1);
  auto* find = new QToolButton(this);
  find->setObjectName(QStringLiteral("ButtonFind"));
  find->setText(QStringLiteral("Find"));
  find->setAutoRaise(true);
  find->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  find->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  row->addWidget(find);
  layout->addLayout(row);
  FTree = new QTreeWidget(this);
  FTree->setObjectName(QStringLiteral("TreeView"));
  FTree->setHeaderHidden(true);
  FTree->setToolTip(QStringLiteral("Library"));
  FTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FTree->setDragEnabled(true);
  layout->addWidget(FTree, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  close->setObjectName(QStringLiteral("ButtonClose"));
  bottom->addWidget(close);
  layout->addLayout(bottom);
  connect(find, &QToolButton::clicked, this, [this] { ButtonFindClick(); });
  connect(FEdit, &QLineEdit::returnPressed, this, [this] { ButtonFindClick(); });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  FEdit->setFocus();
  // The tree is filled once, on opening; without a frame it stays empty and a search finds
  // nothing.
  if (FFrame) FFrame->FillTree(FTree);
}

TDialogFindLibrary::~TDialogFindLibrary() {
  // Node entries of an archive outlive nothing of the list: the tree goes first.
  FTree->clear();
}

void TDialogFindLibrary::ButtonFindClick() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The text is compared as UTF-8 bytes with the source.
  const std::string text = FEdit->text().toStdString();
  const QIcon hitIcon = style()->standardIcon(QStyle::SP_FileIcon);
  // The nodes as they are now: hits added meanwhile carry no entry and are no nodes.
  QList<QTreeWidgetItem*> nodes;
  // Collected before the loop, since the hits are inserted into the same tree that the iterator
  // walks.
  for (QTreeWidgetItemIterator it(FTree); *it; ++it) nodes << *it;
  for (QTreeWidgetItem* node : nodes) {
    TProxyNode* entry = ProxyNodeOf(node);
    // An empty text is found at position 0 of every source, so without this test each readable
    // block would become a hit.
    if (!entry || !entry->Has(ProxyIsNode) || text.empty()) continue;
    QListWidget list;
    try {
      // This is the node's normal listing with its side effects: a ".nextcloud" node runs its
      // script, and an archive reads its directory if it has not yet done so.
      entry->UpdateListView(&list);
    } catch (const std::exception&) {
      continue;
    }
    for (int i = 0; i < list.count(); ++i) {
      TProxyLibrary* block = ProxyOf(list.item(i));
      // Has is true when either of the two flags is set, so this passes over both kinds before
      // LoadSource can run native code or throw.
      if (!block || block->Has(ProxyIsNative | ProxyIsIntrinsic)) continue;
      std::string source;
      try {
        source = block->LoadSource();
      } catch (const std::exception&) {
        continue;
      }
      if (source.find(text) == std::string::npos) continue;
      // The hit takes only the caption, because the list item and its block entry are gone once
      // this node is done.
      auto* hit = new QTreeWidgetItem(node, {list.item(i)->text()});
      hit->setData(0, Qt::UserRole, 6);
      hit->setIcon(0, hitIcon);
      // Every ancestor has to be expanded, as a collapsed one would hide the hit.
      for (QTreeWidgetItem* up = node; up; up = up->parent()) up->setExpanded(true);
    }
    // Archive entries use the node's reader: the list goes before anything else.
    list.clear();
  }
  GetUsul().SettingsFile().WriteString(Section, Key, FEdit->text());
  QApplication::restoreOverrideCursor();
}
