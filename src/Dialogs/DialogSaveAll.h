#pragma once
// TDialogSaveAll: lists the unsaved items (the project, modified block windows, blocks
// with edits their files do not hold yet), each with a tick, and asks which to save. An
// entry of several lines (a level's, with the names of its blocks below its first line)
// has its tick beside its first line. "All", "None" and "Invert" change every tick;
// "&Ok" and "&Cancel" close the dialog.
//
// GUI thread only; shown modally through ExecModal.

#include <QDialog>

class QListWidget;
class QPushButton;

class TDialogSaveAll : public QDialog {
  Q_OBJECT

public:
  explicit TDialogSaveAll(QWidget* owner);

  // Puts every entry into the list, ticked, in the given order.
  void Fill(const QStringList& entries);
  bool IsChecked(int index) const;

  QListWidget* ListView() const { return FListView; }
  QPushButton* ButtonAll() const { return FButtonAll; }
  QPushButton* ButtonNone() const { return FButtonNone; }
  QPushButton* ButtonInvert() const { return FButtonInvert; }
  QPushButton* ButtonOk() const { return FButtonOk; }
  QPushButton* ButtonCancel() const { return FButtonCancel; }

private:
  void SetAll(int mode);

  QListWidget* FListView;
  QPushButton* FButtonAll;
  QPushButton* FButtonNone;
  QPushButton* FButtonInvert;
  QPushButton* FButtonOk;
  QPushButton* FButtonCancel;
};

// Shows the dialog with the entries; false on Cancel (or the window frame), else true
// with ticked holding one flag per entry.
bool AskSaveAll(QWidget* owner, const QStringList& entries, QList<bool>& ticked);
