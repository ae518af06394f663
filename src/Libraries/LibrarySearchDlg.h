#pragma once
// TDialogFindLibrary: finds a text in the Lua source of every library block and shows
// each block that holds it (exactly, case-sensitively) as a child of its library node in
// a copy of the library tree, with the path to it expanded. The text is kept in the
// settings ([Find] Library, "local" at first). Block shared objects are not searched:
// their source comes from running their code, which a search never does. A block whose
// source cannot be had (a built-in kind) is passed over; the search goes on.
//
// GUI thread only.

#include <QDialog>

class QLineEdit;
class QTreeWidget;
class TFrameLibrary;

class TDialogFindLibrary : public QDialog {
  Q_OBJECT

public:
  TDialogFindLibrary(QWidget* owner, TFrameLibrary* frame);
  ~TDialogFindLibrary() override;

  void ButtonFindClick();
  QTreeWidget* TreeView() const { return FTree; }
  QLineEdit* Edit() const { return FEdit; }

private:
  TFrameLibrary* FFrame;
  QTreeWidget* FTree = nullptr;
  QLineEdit* FEdit = nullptr;
};
