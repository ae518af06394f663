#pragma once
// TFormLuaEditor: the window of a Lua source block. The module text in the code editor,
// the input and output pins in two collapsible panels, and a tool bar: save, find,
// replace, a default program skeleton, a check that lists issues, the value browser of
// the module and the block settings. Save applies the text to the block (which derives
// its flags from the module) and stores the block file. GUI thread only.

#include "Blocks/Forms/FormBase.h"

#include <string>

class QGroupBox;
class QPushButton;
class QTimer;
class TBlockLuaEditor;
class TDialogIssues;
class TFrameAdvMemo;
class TFramePinEdit;
class TIssues;

class TFormLuaEditor : public TFormBase {
  Q_OBJECT

public:
  TFormLuaEditor(QWidget* owner, TBlockLuaEditor* block);

  void SysMenuSave() override;
  void Save() override;

  void Find();
  void Replace();
  // Appends the default skeleton to the editor and marks the window modified.
  void DefaultClick();
  // Runs the check of the editor's text into the collector.
  void CheckInto(TIssues& issues);
  // Opens the issues dialog and fills it.
  TDialogIssues* CheckClick();
  // Opens the generic block editor modally on a library block written from this block:
  // its pins, a parameter page and the editor's text as the generated module.
  void ConvertToLibrary();
  // The text "Summery..." shows.
  QString SummaryText();

  TFrameAdvMemo* Editor() const { return FEditor; }
  TFramePinEdit* InputPins() const { return FInputPins; }
  TFramePinEdit* OutputPins() const { return FOutputPins; }
  QPushButton* SaveButton() const { return FButtonSave; }

protected:
  void keyPressEvent(QKeyEvent* event) override;

private:
  void Idle();

  TBlockLuaEditor* FBlock;
  TFrameAdvMemo* FEditor = nullptr;
  TFramePinEdit* FInputPins = nullptr;
  TFramePinEdit* FOutputPins = nullptr;
  QGroupBox* FPanelInputs = nullptr;
  QGroupBox* FPanelOutputs = nullptr;
  QPushButton* FButtonSave = nullptr;
  QTimer* FIdle = nullptr;
};
