// The tree-view window.
#include "Dialogs/DialogTreeView.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

TDialogTreeView::TDialogTreeView(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("DialogTreeView"));
  setWindowTitle(QStringLiteral("DialogTreeView"));
  auto* layout = new QVBoxLayout(this);
  FTreeView = new QTreeWidget(this);
  FTreeView->setObjectName(QStringLiteral("TreeView"));
  FTreeView->setIndentation(19);
  FTreeView->setHeaderHidden(true);
  // The tree is for viewing: neither a double click nor a key opens an editor on an item.
  FTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(FTreeView, 1);
  auto* bar = new QHBoxLayout;
  // The stretch takes the spare width and keeps the button at the right edge.
  bar->addStretch(1);
  FButtonClose = new QPushButton(QStringLiteral("&Close"), this);
  FButtonClose->setObjectName(QStringLiteral("ButtonClose"));
  // Only Escape (the cancel key) presses it; Enter in the tree does not close.
  FButtonClose->setAutoDefault(false);
  connect(FButtonClose, &QPushButton::clicked, this, &TDialogTreeView::ButtonCloseClick);
  bar->addWidget(FButtonClose);
  layout->addLayout(bar);
  resize(400, 500);
}

// reject gives the same result as Escape, so a caller cannot tell the ways of closing apart and
// need not try.
void TDialogTreeView::ButtonCloseClick() { reject(); }
