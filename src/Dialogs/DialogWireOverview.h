#pragma once
// TDialogWireOverview: every signal of one sub-system level, with the role it plays
// (input or output pin of the sub-system), the types such a pin takes (a picture of
// the nine type bits) and the look of its wires. A double click on a row that is no
// sub-system pin opens the wire dialog on its signal (TFrameDiagram::EditWire).
//
// Signals are compared with case, as Lua compares names: "u" and "U" are two signals
// and get two rows; the rows are sorted without regard to case.
//
// GUI thread only.

#include <QDialog>

#include <cstdint>

class QIcon;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TBlockPool;
class TFrameDiagram;
class TPinPool;
class TWireAttributePool;

class TDialogWireOverview : public QDialog {
  Q_OBJECT

public:
  // Nothing is owned; outputs and inputs are the sub-system's own pins.
  TDialogWireOverview(QWidget* owner, TWireAttributePool* wireAttributes, TPinPool* outputs, TPinPool* inputs,
                      TBlockPool* blocks, TFrameDiagram* frame);

  // Rebuilds the list.
  void Fill();
  // The double click on a row: the wire dialog for a row below the root whose "Special"
  // column is empty; the list is filled again after "&Ok".
  void TreeListDblClick(QTreeWidgetItem* item);

  // The picture of a nine-bit type mask: a black 14 x 14 square with one 4 x 4 square per
  // type bit, in the type's lightened colour when the bit is set, else white.
  static QIcon TypeImage(std::uint32_t mask);
  // The mask a row's picture shows (tests): -1 for none.
  static int RowMask(const QTreeWidgetItem* item);

  QTreeWidget* TreeList() const { return FTreeList; }
  QPushButton* ButtonClose() const { return FButtonClose; }

private:
  TWireAttributePool* FWireAttributes;
  TPinPool* FOutputs;
  TPinPool* FInputs;
  TBlockPool* FBlocks;
  TFrameDiagram* FFrame;
  QTreeWidget* FTreeList;
  QPushButton* FButtonClose;
};

// Shows the overview modally over owner.
void ShowWireOverview(QWidget* owner, TWireAttributePool* wireAttributes, TPinPool* outputs, TPinPool* inputs,
                      TBlockPool* blocks, TFrameDiagram* frame);
