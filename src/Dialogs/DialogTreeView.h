#pragma once
// TDialogTreeView: a window that shows one tree, filled and captioned by its caller,
// with "&Close" at the bottom. Close, Escape and the window frame end it with Cancel.
//
// GUI thread only.

#include <QDialog>

class QPushButton;
class QTreeWidget;

class TDialogTreeView : public QDialog {
  Q_OBJECT

public:
  explicit TDialogTreeView(QWidget* owner);

  QTreeWidget* TreeView() const { return FTreeView; }
  QPushButton* ButtonClose() const { return FButtonClose; }
  void ButtonCloseClick();

private:
  QTreeWidget* FTreeView;
  QPushButton* FButtonClose;
};
