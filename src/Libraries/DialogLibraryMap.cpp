/*
 * Builds a table of libraries against targets in two stages. The constructor lays out the widgets
 * and starts a one-shot timer; its slot fills the target tree, stores each script's Lua version
 * bits in the tree nodes and then builds the grid. A later rebuild reads those bits back from the
 * nodes and does not ask the scripts again. Each filled grid cell keeps its mini-HTML in the
 * item's user data beside the label that shows it, and the HTML export is assembled from that
 * stored text.
 */
#include "Libraries/DialogLibraryMap.h"

#include "Base/MiniHtml.h"
#include "Blocks/Block.h"
#include "Blocks/BlockFactory.h"
#include "Core/Error.h"
#include "Core/Utils.h"
#include "Libraries/LibraryFrm.h"
#include "Libraries/LibraryProxy.h"
#include "Lua/LuaError.h"
#include "Targets/TargetTree.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>

using namespace TargetCompatibility;

TDialogLibraryMap::TDialogLibraryMap(QWidget* owner, TFrameLibrary* library) : QDialog(owner), FLibrary(library) {
  setObjectName(QStringLiteral("DialogLibraryMap"));
  setWindowTitle(QStringLiteral("Library map"));
  resize(1100, 700);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* refresh = new QPushButton(QStringLiteral("Refresh"), this);
  refresh->setObjectName(QStringLiteral("ButtonRefresh"));
  auto* html = new QPushButton(QStringLiteral("Save as HTML..."), this);
  html->setObjectName(QStringLiteral("Button1"));
  top->addWidget(refresh);
  top->addWidget(html);
  top->addStretch();
  layout->addLayout(top);
  auto* splitter = new QSplitter(this);
  FTree = new QTreeWidget(splitter);
  FTree->setObjectName(QStringLiteral("TreeList"));
  FTree->setHeaderLabels({QStringLiteral("Target"), QStringLiteral("Lua")});
  FTree->header()->resizeSection(0, 170);
  auto* right = new QWidget(splitter);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  FGrid = new QTableWidget(right);
  FGrid->setObjectName(QStringLiteral("Grid"));
  FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FGrid->horizontalHeader()->hide();
  FGrid->verticalHeader()->hide();
  FGrid->horizontalHeader()->setDefaultSectionSize(250);
  FGrid->verticalHeader()->setDefaultSectionSize(250);
  FGrid->setContextMenuPolicy(Qt::CustomContextMenu);
  // Stays hidden until AnalyseTargets has filled it for the first time.
  FGrid->hide();
  rightLayout->addWidget(FGrid, 1);
  FProgress = new QProgressBar(right);
  rightLayout->addWidget(FProgress);
  splitter->addWidget(FTree);
  splitter->addWidget(right);
  splitter->setSizes({260, 840});
  layout->addWidget(splitter, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  close->setObjectName(QStringLiteral("ButtonClose"));
  bottom->addWidget(close);
  layout->addLayout(bottom);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(refresh, &QPushButton::clicked, this, &TDialogLibraryMap::Refresh);
  connect(html, &QPushButton::clicked, this, &TDialogLibraryMap::SaveHtml);
  // A scroll area reports this position in viewport coordinates, which columnAt expects and which
  // is why the menu is mapped through the viewport. Right of the last column columnAt gives -1,
  // and HideColumn ignores it.
  connect(FGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    const int column = FGrid->columnAt(at.x());
    menu.addAction(QStringLiteral("Hide columne"), this, [this, column] { HideColumn(column); });
    menu.addAction(QStringLiteral("Unhide all columnes"), this, &TDialogLibraryMap::UnhideAllColumns);
    menu.exec(FGrid->viewport()->mapToGlobal(at));
  });
  // The delay lets the constructor return and the dialog appear first, because the analysis runs
  // on the GUI thread and blocks it.
  FTimer = new QTimer(this);
  FTimer->setSingleShot(true);
  FTimer->setInterval(100);
  connect(FTimer, &QTimer::timeout, this, &TDialogLibraryMap::AnalyseTargets);
  FTimer->start();
}

void TDialogLibraryMap::AnalyseTargets() {
  FTimer->stop();
  FTree->setUpdatesEnabled(false);
  FillTree(FTree);
  for (QTreeWidgetItem* node : HandledNodes(FTree)) {
    try {
      const bool local = !node->parent();
      // A node without a parent is the local simulation and has no script to ask. It starts at 0
      // and so takes the default bits on the next line, as does a script that reports 0.
      int bits = local ? 0 : ScriptVersionBits(NodeTarget(node), QStringLiteral("TDialogLibraryMap"));
      if (bits == 0) bits = DefaultVersionBits;
      // Targets reads the bits from this role. When the version query throws, the node keeps no
      // value here, and the loop goes on with the next node.
      node->setData(0, Qt::UserRole, bits);
      node->setData(1, Qt::UserRole, QStringLiteral("<b><font color=\"clNavy\">") + LuaVersionNames(bits) +
                                          QStringLiteral("</font></b>"));
      auto* label = new QLabel(MiniHtmlToRichText(node->data(1, Qt::UserRole).toString()));
      FTree->setItemWidget(node, 1, label);
    } catch (const TLuaError&) {
    } catch (const TError&) {
    }
  }
  FTree->expandAll();
  FTree->setUpdatesEnabled(true);
  // Must come after the loop, since the grid is computed from the bits just stored in the nodes.
  Refresh();
  FGrid->show();
}

// The local simulation is added up front under an empty name, so the loop skips parentless nodes
// to avoid listing it twice. A script whose query failed reads back as 0 bits and is left out:
// with three scripts of which one failed, the result has three entries, the local one and two
// scripts.
std::vector<TTarget> TDialogLibraryMap::Targets() const {
  std::vector<TTarget> targets{{std::string(), DefaultVersionBits}};
  for (QTreeWidgetItem* node : HandledNodes(FTree)) {
    if (!node->parent()) continue;
    const int bits = node->data(0, Qt::UserRole).toInt();
    if (bits != 0) targets.push_back({NodeTarget(node), bits});
  }
  return targets;
}

QString TDialogLibraryMap::CellText(int row, int column) const {
  const QTableWidgetItem* item = FGrid->item(row, column);
  return item ? item->data(Qt::UserRole).toString() : QString();
}

// Writes a cell twice: the item holds the mini-HTML under the user role, where CellText finds it,
// and the label shows it converted to rich text. The item gets no display text, so nothing is
// painted beneath the label. The table owns both and replaces the former ones when a cell is set
// again.
void TDialogLibraryMap::SetCell(int row, int column, const QString& html) {
  auto* item = new QTableWidgetItem;
  item->setData(Qt::UserRole, html);
  FGrid->setItem(row, column, item);
  auto* label = new QLabel(MiniHtmlToRichText(html));
  label->setTextFormat(Qt::RichText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setWordWrap(true);
  label->setOpenExternalLinks(true);
  label->setMargin(4);
  label->setAutoFillBackground(false);
  FGrid->setCellWidget(row, column, label);
}

void TDialogLibraryMap::Refresh() {
  if (!FLibrary || !FLibrary->Tree()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const std::vector<TTarget> targets = Targets();
  QTreeWidget* tree = FLibrary->Tree();
  std::vector<QTreeWidgetItem*> nodes, libraries;
  for (QTreeWidgetItemIterator it(tree); *it; ++it) {
    nodes.push_back(*it);
    if (ProxyNodeOf(*it)) libraries.push_back(*it);
  }
  // Libraries are written from column 1 on, and column 0 stays a narrow margin. The count covers
  // node 0 as well if it has a proxy, although the loop below starts at node 1: four proxy nodes
  // including the first give four columns, and the other three fill columns 1 to 3.
  FGrid->setColumnCount(int(std::max<std::size_t>(libraries.size(), 1)));
  if (FGrid->rowCount() < 1) FGrid->setRowCount(1);
  FGrid->setRowHeight(0, 80);
  FGrid->setColumnWidth(0, 30);
  FProgress->setFormat(QStringLiteral("%p%"));
  // Counted in tree nodes rather than libraries, because the loop reports the node index as its
  // progress.
  FProgress->setMaximum(int(nodes.size()));
  int column = 1;
  for (std::size_t index = 1; index < nodes.size(); ++index) {
    QTreeWidgetItem* node = nodes[index];
    TProxyNode* proxy = ProxyNodeOf(node);
    if (!proxy) continue;
    FProgress->setValue(int(index));
    // Caught per library, so one that cannot be listed or loaded does not stop the rest of the
    // map.
    try {
      const QString name = node->text(0).toHtmlEscaped();
      SetCell(0, column,
              QStringLiteral("<b>") + name + QStringLiteral("</b><br><br>Github <a href=\"") +
                  QString::fromLatin1(ProjectPagePrefix) + QStringLiteral("Vela2-") + name + QStringLiteral("\">") +
                  name + QStringLiteral("</a><br>"));
      // The proxy fills a temporary list that is never shown. The entries are reached through its
      // items, so they are used while the list is still in scope.
      QListWidget list;
      proxy->UpdateListView(&list);
      // Row 0 holds the library titles, so entry i goes to row i + 1 and 12 entries need 13 rows.
      // The table only grows here, which lets the library with the most entries set its height.
      if (FGrid->rowCount() < list.count() + 1) FGrid->setRowCount(list.count() + 1);
      for (int i = 0; i < list.count(); ++i) {
        TProxyLibrary* entry = ProxyOf(list.item(i));
        // An item without a library entry leaves its cell unset, and the loop after the libraries
        // turns it gray.
        if (!entry) continue;
        const QString caption = list.item(i)->text();
        QString text;
        if (entry->Has(ProxyIsIntrinsic)) {
          // A built-in kind has no source: the kind itself answers.
          const std::string className = caption.toStdString();
          text = BlockCellText([&className] { return BlockFactory::Create(className, "Test"); }, targets);
        } else {
          text = BlockCellText(entry->LoadSource(), targets);
        }
        SetCell(i + 1, column, QStringLiteral("<b>") + caption.toHtmlEscaped() + QStringLiteral("</b><br>") + text);
      }
    } catch (const TLuaError&) {
    } catch (const TError&) {
    }
    // A library that fails part-way keeps what it wrote; the next one gets a column of its own.
    ++column;
  }
  // Cells no block fills are gray.
  for (int r = 1; r < FGrid->rowCount(); ++r)
    for (int c = 1; c < FGrid->columnCount(); ++c)
      if (!FGrid->item(r, c)) {
        // Has no user data, so CellText returns an empty string for it and the export writes an
        // empty table cell.
        auto* item = new QTableWidgetItem;
        item->setBackground(QColor(0xC0, 0xC0, 0xC0));
        FGrid->setItem(r, c, item);
      }
  FGrid->setRowHeight(0, 80);
  FGrid->setColumnWidth(0, 30);
  // Back at 0 once the map stands: an empty bar, not a "0%" that reads as no progress.
  FProgress->setValue(0);
  FProgress->setFormat(QString());
  QApplication::restoreOverrideCursor();
}

void TDialogLibraryMap::HideColumn(int column) {
  if (column >= 0) FGrid->setColumnHidden(column, true);
}

void TDialogLibraryMap::UnhideAllColumns() {
  for (int c = 0; c < FGrid->columnCount(); ++c) FGrid->setColumnHidden(c, false);
}

// Cell text is inserted as it is, since it is already markup and Refresh escaped the names in it.
// A cell without an item still yields an empty table cell, which keeps the columns aligned.
QString TDialogLibraryMap::GridHtml() const {
  QString html = QStringLiteral("<html><body><table border=\"1\">\n");
  for (int r = 0; r < FGrid->rowCount(); ++r) {
    html += QStringLiteral("<tr>");
    for (int c = 0; c < FGrid->columnCount(); ++c)
      if (!FGrid->isColumnHidden(c)) html += QStringLiteral("<td valign=\"top\">") + CellText(r, c) + QStringLiteral("</td>");
    html += QStringLiteral("</tr>\n");
  }
  return html + QStringLiteral("</table></body></html>\n");
}

void TDialogLibraryMap::SaveHtml() {
  // The page goes where the user says, never to a fixed place.
  const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Save map as HTML"), QString(),
                                                    QStringLiteral("HTML (*.html)"));
  // An empty name means that the user cancelled.
  if (file.isEmpty()) return;
  if (!WriteTextFile(file, GridHtml().toStdString()))
    TError::Show(TError("Libraries\\DialogLibraryMap", __LINE__, "Can't write '" + file.toStdString() + "'"));
}
