#pragma once
// TDialogCheckListBox ("Check List", callers usually set their own caption): a list of
// items with tick boxes in four columns, the buttons "All", "None" and "Inverse" and the
// bottom bar "Ok" (the default button: Enter) and "Cancel" (Escape). The caller fills
// the items before showing it and reads the ticked items after "Ok".
//
// GUI thread only.

#include <QDialog>
#include <QStringList>

class QListWidget;
class QPushButton;

class TDialogCheckListBox : public QDialog {
  Q_OBJECT

public:
  explicit TDialogCheckListBox(QWidget* owner);

  // Appends an item, ticked or not.
  void AddItem(const QString& text, bool checked = false);
  int Count() const;
  QString Item(int index) const;
  bool Checked(int index) const;
  void SetChecked(int index, bool checked);
  // The texts of the ticked items, in list order.
  QStringList CheckedItems() const;

  void ButtonAllClick();
  void ButtonNoneClick();
  void ButtonInverseClick();
  void ButtonOkClick();
  void ButtonCancelClick();

  QListWidget* CheckListBox() const { return FCheckListBox; }
  QPushButton* Button(const QString& name) const;

private:
  QListWidget* FCheckListBox;
};
