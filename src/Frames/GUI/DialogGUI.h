#pragma once
// TDialogGUI: the modal window behind gui.dialog. The calling script hands it a table
// of callbacks (open, and optionally init, apply, cancle, close) and a caption; the
// window lends the script's Lua state its own GUI frame (item slot 5) for as long as it
// exists, keeps the table in the global "dialog", and reports whether the user closed
// it with Ok. Errors of the callbacks are shown at once and never reach the script.
//
// A dialog opened from inside another dialog's callbacks keeps the outer dialog's
// global and gives it back when it ends, so the outer dialog's later callbacks still
// run.
//
// GUI thread only.

#include <QDialog>

struct lua_State;
class QPushButton;
class TFrameGUI;
class TLua;

class TDialogGUI : public QDialog {
  Q_OBJECT
public:
  // The table is at tableIndex and the caption at captionIndex of L. Runs init and
  // open.
  TDialogGUI(QWidget* owner, TLua* lua, lua_State* L, int tableIndex, int captionIndex);
  ~TDialogGUI() override;

  TFrameGUI* FrameGUI() const { return FFrameGUI; }
  QPushButton* ButtonApply() const { return FButtonApply; }
  QPushButton* ButtonOk() const { return FButtonOk; }
  QPushButton* ButtonCancel() const { return FButtonCancel; }

  // Runs close, gives the global "dialog" and slot 5 back; also done by the destructor.
  void FormDestroy();

  void ButtonApplyClick();
  void ButtonOkClick();
  void ButtonCancelClick();

protected:
  void keyPressEvent(QKeyEvent* event) override;

private:
  // Calls dialog:<name>() when it is a function; failures are shown.
  void CallOptional(const char* name, bool required = false);

  TLua* FLua;
  lua_State* FState;
  TFrameGUI* FPrevious = nullptr;
  TFrameGUI* FFrameGUI;
  QPushButton* FButtonApply;
  QPushButton* FButtonOk;
  QPushButton* FButtonCancel;
  int FPreviousDialog = -2;  // registry reference of the outer global "dialog"
  bool FDestroyed = false;
};

// gui.dialog: builds the window for the state, runs it modally, ends it; true when it
// closed with Ok.
bool RunDialogGUI(TLua* lua, lua_State* L);
