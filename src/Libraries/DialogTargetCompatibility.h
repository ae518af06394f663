#pragma once
// TDialogBlockTargetCompatiblity: for one library block, whether and how it generates
// code for the local simulation and for every target script of Remote, and whether the
// Lua version of its code matches each target's. The analysis runs once, shortly after
// the dialog has appeared. The dialog does not own the block. GUI thread only.

#include <QDialog>

class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TBlock;

class TDialogBlockTargetCompatiblity : public QDialog {
  Q_OBJECT

public:
  TDialogBlockTargetCompatiblity(QWidget* owner, TBlock* block);

  // The analysis of every handled node (the timer runs it once).
  void Analyse();
  QTreeWidget* TreeList() const { return FTree; }
  // The mini-HTML of a node's "Compatiblity" cell.
  static QString CellOf(const QTreeWidgetItem* node);

private:
  void SetCell(QTreeWidgetItem* node, const QString& html);

  TBlock* FBlock;
  QTreeWidget* FTree;
  QTimer* FTimer;
};
