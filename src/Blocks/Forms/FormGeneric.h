#pragma once
// TFormGeneric: the window of a generic block whose script has no generic.dialog. Its
// first page is the GUI that the block's script builds with the gui library
// (generic:open, with the window's GUI frame in item slot 5 of the block's state),
// optionally beside the block's pin lists; its second page, hidden until "Modify..."
// (F4 in this window), shows the block's Lua source in the code editor with save,
// save-as (to the block's library file), check and browse tools; a script error of
// the window's actions is marked at its line there.
// Apply runs generic:apply; Ok runs generic:apply and generic:close and closes the
// window only when the apply succeeded, else the parameters go back to their values at
// opening and the window stays.
//
// Every script error is shown and closes the block's state, which the next use
// rebuilds from the stored source.
//
// GUI thread only.

#include "Blocks/Forms/FormBase.h"

#include <QStringList>

#include <string>

class QCheckBox;
class QPushButton;
class QTabWidget;
class QWidget;
class TBlockGeneric;
class TFrameAdvMemo;
class TFrameGUI;
class TFramePinEdit;

class TFormGeneric : public TFormBase {
  Q_OBJECT
public:
  TFormGeneric(QWidget* owner, bool asParent, TBlockGeneric* block);
  ~TFormGeneric() override;

  // The maker that TBlockGeneric::CreateForm calls; Register installs it and the maker
  // of the pin lists that scripts place in a GUI frame.
  static TFormBase* Create(TBlockGeneric& block, bool asParent);
  static void Register();
  static void Unregister();

  TBlockGeneric* Block() const { return FBlock; }
  TFrameGUI* FrameGUI() const { return FFrameGUI; }
  QTabWidget* PageControl() const { return FPageControl; }
  TFrameAdvMemo* SourceEditor() const { return FEditor; }
  QPushButton* ButtonApply() const { return FButtonApply; }
  QPushButton* ButtonOk() const { return FButtonOk; }
  QPushButton* ButtonSave() const { return FButtonSave; }
  QPushButton* ButtonSaveAs() const { return FButtonSaveAs; }
  const std::string& ParameterTextAtOpen() const { return FParameterAtOpen; }

  void ShowInputPinsPanel(bool show);
  void ShowOutputPinsPanel(bool show);
  virtual int GetPinPanelsWidth();

  void SysMenuModify() override;
  void SysMenuReset() override;
  void SysMenuLoad() override;
  void SysMenuSaveAs() override;
  void Save() override;
  bool IsModified() override;

  void ButtonApplyClick();
  void ButtonOkClick();
  void ButtonSaveClick();
  // "Save as": the editor's text into the block's library file. With Shift held and
  // that file inside the program's Library folder, straight into it; otherwise through
  // the save dialog, whose choice becomes the block's library path. The block's own
  // source does not change.
  void ButtonSaveAsClick();
  void ButtonInitClick();
  void ButtonBrowseClick();
  void CheckBoxShowFreeRectClick();
  void PageControlChange();
  // "Summery...": the block's name, paths and flags in the memo dialog.
  void MenuItemSummeryClick();
  // The lines the summary shows.
  QStringList SummaryLines();
  // What the idle handler keeps up to date: the modified flag and the buttons.
  void UpdateState();

private:
  void FormCreate();
  // generic:open with the frame in slot 5; errors shown (state closed).
  void OpenScript(bool takeParameters);
  // Shows a script error (a Lua error at its line in the source editor too when
  // atLine) and closes the block's state.
  void ShowScriptError(const std::exception_ptr& error, bool atLine = true);
  void GrowToMinimum(bool move);

  TBlockGeneric* FBlock;
  bool FAsParent;
  int FMinimumWidth = 1024;
  int FMinimumHeight = 768;
  std::string FParameterAtOpen;
  std::string FParameterAtModify;
  TFrameGUI* FFrameGUI = nullptr;
  QTabWidget* FPageControl = nullptr;
  QWidget* FInputPanel = nullptr;
  QWidget* FOutputPanel = nullptr;
  TFramePinEdit* FInputPins = nullptr;
  TFramePinEdit* FOutputPins = nullptr;
  TFrameAdvMemo* FEditor = nullptr;
  QPushButton* FButtonApply = nullptr;
  QPushButton* FButtonOk = nullptr;
  QPushButton* FButtonSave = nullptr;
  QPushButton* FButtonSaveAs = nullptr;
  QCheckBox* FCheckShowFreeRect = nullptr;
  // The last script error marked in the editor, marked again when the source page
  // opens (the editor gets the source only then).
  int FErrorLine = 0;
  QString FErrorMessage;
};
