/*
 * Shows one block's compatibility with each target in a tree. The constructor fills the tree with
 * targets at once and leaves the result column to a one-shot timer, whose slot analyses the nodes
 * one after another. Each result is kept as mini-HTML in the node and shown through a label, so
 * CellOf can return the text without touching the widget.
 */
#include "Libraries/DialogTargetCompatibility.h"

#include "Base/MiniHtml.h"
#include "Libraries/TargetCompatibility.h"
#include "Targets/TargetTree.h"

#include <QApplication>
#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

TDialogBlockTargetCompatiblity::TDialogBlockTargetCompatiblity(QWidget* owner, TBlock* block)
    : QDialog(owner), FBlock(block) {
  setObjectName(QStringLiteral("DialogBlockTargetCompatiblity"));
  setWindowTitle(QStringLiteral("Target Compatiblity"));
  resize(760, 480);
  auto* layout = new QVBoxLayout(this);
  auto* waiting = new QLabel(QStringLiteral("Analyse taarget compatibility..."), this);
  waiting->setAlignment(Qt::AlignCenter);
  layout->addWidget(waiting);
  FTree = new QTreeWidget(this);
  FTree->setObjectName(QStringLiteral("TreeList"));
  FTree->setHeaderLabels({QStringLiteral("Target"), QStringLiteral("Compatiblity")});
  FTree->header()->resizeSection(0, 220);
  layout->addWidget(FTree, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  close->setObjectName(QStringLiteral("ButtonCancel"));
  buttons->addWidget(close);
  layout->addLayout(buttons);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);

  QApplication::setOverrideCursor(Qt::WaitCursor);
  FTree->setUpdatesEnabled(false);
  TargetCompatibility::FillTree(FTree);
  DrawTargetTree(FTree, std::string(), true);
  FTree->setUpdatesEnabled(true);
  QApplication::restoreOverrideCursor();
  // The tree shows while the panel's caption waits behind it until the analysis ends.
  waiting->hide();

  // Started last, when the tree is complete, because Analyse walks its nodes. The delay gives the
  // dialog time to appear before the GUI thread is busy.
  FTimer = new QTimer(this);
  FTimer->setSingleShot(true);
  FTimer->setInterval(100);
  connect(FTimer, &QTimer::timeout, this, &TDialogBlockTargetCompatiblity::Analyse);
  FTimer->start();
}

QString TDialogBlockTargetCompatiblity::CellOf(const QTreeWidgetItem* node) {
  return node ? node->data(1, Qt::UserRole).toString() : QString();
}

// The node's user data is the copy CellOf reads; the label is only its display and belongs to the
// tree once it is set.
void TDialogBlockTargetCompatiblity::SetCell(QTreeWidgetItem* node, const QString& html) {
  node->setData(1, Qt::UserRole, html);
  auto* label = new QLabel(MiniHtmlToRichText(html));
  label->setTextFormat(Qt::RichText);
  FTree->setItemWidget(node, 1, label);
}

void TDialogBlockTargetCompatiblity::Analyse() {
  FTimer->stop();
  // Without a block the targets stay listed and their result cells stay as they are.
  if (!FBlock) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Repainting is held back, so the tree is redrawn once with all results instead of after each
  // node.
  FTree->setUpdatesEnabled(false);
  for (QTreeWidgetItem* node : TargetCompatibility::HandledNodes(FTree))
    SetCell(node, TargetCompatibility::AnalyseNode(*FBlock, node));
  FTree->setUpdatesEnabled(true);
  FTree->resizeColumnToContents(0);
  QApplication::restoreOverrideCursor();
}
