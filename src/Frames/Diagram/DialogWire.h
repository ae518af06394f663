#pragma once
// TDialogWire: edits how the wires of one signal look (route type, colour, width) and
// offers a new name for the signal. Type, colour and width go straight into the
// attribute so the diagram shows them at once; closing the dialog in any way but "&Ok"
// (Cancel, Escape, the window frame) puts back what the dialog changed. The name is
// only offered (GetRename): the frame renames the signal through its owner.
//
// GUI thread only.

#include <QDialog>

#include <memory>
#include <string>

class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;
class TWireAttribute;

class TDialogWire : public QDialog {
  Q_OBJECT

public:
  // The attribute is edited in place (not owned); the dialog keeps a copy to restore.
  TDialogWire(QWidget* owner, TWireAttribute& attribute);
  ~TDialogWire() override;

  // old: the signal the dialog was opened with; new: the text of the name edit. True
  // when they differ.
  bool GetRename(std::string& oldName, std::string& newName) const;

  // Any close but "&Ok" (result 1) restores the attribute.
  void done(int result) override;

  // The controls (tests). Type buttons in the order Bezier, Rubberband, Zee, Taged,
  // Below, Above, Invisible.
  static constexpr int TypeCount = 7;
  QLineEdit* EditSignal() const { return FEditSignal; }
  QToolButton* TypeButton(int index) const { return FTypeButtons[index]; }
  QComboBox* ColorBox() const { return FColorBox; }
  QComboBox* ComboBoxWidth() const { return FComboBoxWidth; }
  QPushButton* ButtonReset() const { return FButtonReset; }
  QPushButton* ButtonOk() const { return FButtonOk; }
  QPushButton* ButtonCancel() const { return FButtonCancel; }

private:
  void UpdateControls();
  void SpeedButtonTypeClick(int index);
  void ColorBoxColorChange(int index);
  void ComboBoxWidthChange(const QString& text);
  void EditSignalChange(const QString& text);
  void ButtonResetClick();
  int ColorIndex(int color);

  TWireAttribute& FAttribute;
  std::unique_ptr<TWireAttribute> FBackup;
  bool FUpdating = false;
  QLineEdit* FEditSignal;
  QToolButton* FTypeButtons[TypeCount] = {};
  QComboBox* FColorBox;
  QComboBox* FComboBoxWidth;
  QPushButton* FButtonReset;
  QPushButton* FButtonOk;
  QPushButton* FButtonCancel;
};
