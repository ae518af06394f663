#pragma once
// TDialogBlockSettings ("Block Settings"): the settings every block has, whatever its
// kind: its name (renamed at once with "Change name"), its disabled state, its rate
// divider and its flags (only those the kind lets the user change are enabled).
//
// OK checks everything first and only then writes, so a refused OK changes nothing. A
// block that generates no code cannot be disabled: its box is grayed and OK leaves the
// block's disabled state alone.
//
// GUI thread only.

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class TBlock;

class TDialogBlockSettings : public QDialog {
  Q_OBJECT

public:
  TDialogBlockSettings(QWidget* owner, TBlock* block);

  // OK wrote something that differs from what the block had (a flag line was clicked,
  // or the disabled state or the divider changed).
  bool IsModified() const { return FModified; }

  // "Change name": refused names show the error and leave block and files alone.
  void ButtonChangeNameClick();
  // "&Ok": false when a value was refused (the dialog stays open, nothing written).
  bool ButtonOkClick();

  QLineEdit* NameEdit() const { return FEditName; }
  QPushButton* ChangeNameButton() const { return FButtonChangeName; }
  QCheckBox* DisabledBox() const { return FCheckBoxDisabled; }
  QRadioButton* InheritedItem() const { return FRadioInherited; }
  QRadioButton* DividerItem() const { return FRadioDivider; }
  QLineEdit* DividerEdit() const { return FEditDivider; }
  QListWidget* FlagList() const { return FFlagList; }
  QLabel* UUIDLabel() const { return FLabelUUID; }

private:
  // What the idle handler keeps current: the enabled states.
  void UpdateControls();

  TBlock* FBlock;
  bool FModified = false;
  bool FFlagsClicked = false;
  QLabel* FLabelUUID;
  QLineEdit* FEditName;
  QPushButton* FButtonChangeName;
  QLabel* FLabelSecondName;
  QCheckBox* FCheckBoxDisabled;
  QRadioButton* FRadioInherited;
  QRadioButton* FRadioDivider;
  QLineEdit* FEditDivider;
  QListWidget* FFlagList;
};
