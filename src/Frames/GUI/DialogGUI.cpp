// The GUI dialog: its layout, the callbacks and the hand-over of slot 5 and the global
// "dialog".
#include "Frames/GUI/DialogGUI.h"

#include "Core/Error.h"
#include "Frames/GUI/GUIFrm.h"
#include "Frames/GUI/LuaLibGUI.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Base/ModalAnswerer.h"
#include "Base/WindowPlacement.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <lua.hpp>

// The window is built first and the Lua side is set up last, because init and open already run
// inside this constructor and may use the frame. The state must therefore be ready for calls when
// the dialog is created.
TDialogGUI::TDialogGUI(QWidget* owner, TLua* lua, lua_State* L, int tableIndex, int captionIndex)
    : QDialog(owner), FLua(lua), FState(L) {
  setObjectName(QStringLiteral("DialogGUI"));
  setWindowTitle(QStringLiteral("Dialog GUI"));
  resize(699, 391);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FFrameGUI = new TFrameGUI(this);
  FFrameGUI->setObjectName(QStringLiteral("FrameGUI"));
  FFrameGUI->SetResizeParent(false);
  layout->addWidget(FFrameGUI, 1);
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("PanelLower"));
  panel->setFixedHeight(25);
  auto* buttons = new QHBoxLayout(panel);
  buttons->setContentsMargins(0, 0, 24, 4);
  buttons->setSpacing(9);
  buttons->addStretch(1);
  auto makeButton = [&](const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, panel);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(75, 21);
    // Push buttons in a QDialog are auto-default unless told otherwise; switched off so that Enter
    // in a control of the frame does not press one of them.
    button->setAutoDefault(false);
    buttons->addWidget(button);
    return button;
  };
  FButtonApply = makeButton("ButtonApply", QStringLiteral("&Apply"));
  FButtonOk = makeButton("ButtonOk", QStringLiteral("&Ok"));
  FButtonCancel = makeButton("ButtonCancel", QStringLiteral("&Cancel"));
  layout->addWidget(panel);
  connect(FButtonApply, &QPushButton::clicked, this, &TDialogGUI::ButtonApplyClick);
  connect(FButtonOk, &QPushButton::clicked, this, &TDialogGUI::ButtonOkClick);
  connect(FButtonCancel, &QPushButton::clicked, this, &TDialogGUI::ButtonCancelClick);

  // FormCreate: caption, slot 5, the global "dialog" (the outer one kept), init, open.
  tableIndex = lua_absindex(L, tableIndex);
  // Both indices are made absolute before anything is pushed, since a relative one such as -1
  // would then name another value.
  captionIndex = lua_absindex(L, captionIndex);
  if (lua_type(L, captionIndex) == LUA_TSTRING || lua_type(L, captionIndex) == LUA_TNUMBER) {
    // lua_tostring converts a number in place, so it works on a pushed copy and the caller's
    // caption keeps its type. The text is copied into the QString before the pop.
    lua_pushvalue(L, captionIndex);
    setWindowTitle(QString::fromUtf8(lua_tostring(L, -1)));
    lua_pop(L, 1);
  } else {
    setWindowTitle(QString());
  }
  FPrevious = TLuaLibGUI::SwapGUI(L, FFrameGUI);
  lua_getglobal(L, "dialog");
  // luaL_ref pops the old global and keeps it in the registry. A nil gets the fixed reference
  // LUA_REFNIL, which reads back as nil, so an unset "dialog" is unset again at the end.
  FPreviousDialog = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_pushvalue(L, tableIndex);
  lua_setglobal(L, "dialog");
  // The callbacks are looked up through the global "dialog", so they can run only after the table
  // has been stored there.
  CallOptional("init");
  CallOptional("open", true);
}

TDialogGUI::~TDialogGUI() { FormDestroy(); }

void TDialogGUI::FormDestroy() {
  if (FDestroyed) return;
  // Set before close runs, so that a second call does nothing. RunDialogGUI calls this explicitly
  // and the destructor calls it again.
  FDestroyed = true;
  // close must run before the hand-back below, while "dialog" and the GUI slot still belong to
  // this window.
  CallOptional("close");
  lua_rawgeti(FState, LUA_REGISTRYINDEX, FPreviousDialog);
  lua_setglobal(FState, "dialog");
  luaL_unref(FState, LUA_REGISTRYINDEX, FPreviousDialog);
  TLuaLibGUI::SwapGUI(FState, FPrevious);
}

void TDialogGUI::CallOptional(const char* name, bool required) {
  try {
    // The check uses the dot form to look the field up, the call below the colon form to pass the
    // table as self. An optional callback that is absent is skipped silently; a required one goes
    // straight to the call.
    if (!required && !FLua->IsFunction(std::string("dialog.") + name)) return;
    FLua->Call(std::string("dialog:") + name);
  } catch (const TLuaError& e) {
    ShowLuaError(e);
  } catch (const TError& e) {
    TError::Show(e);
  }
}

void TDialogGUI::ButtonApplyClick() { CallOptional("apply"); }

void TDialogGUI::ButtonOkClick() {
  // CallOptional shows a failure and returns, so the dialog closes with Accepted even when apply
  // raised an error.
  CallOptional("apply");
  done(QDialog::Accepted);
}

void TDialogGUI::ButtonCancelClick() {
  CallOptional("cancle");
  done(QDialog::Rejected);
}

void TDialogGUI::keyPressEvent(QKeyEvent* event) {
  // Esc presses the cancel button; the close box closes without cancle.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Handled before the base class, whose own Escape handling would reject the dialog without
    // running the callback.
    ButtonCancelClick();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool RunDialogGUI(TLua* lua, lua_State* L) {
  // Over the window the user works in, a child of one that stays (see DialogOwner).
  TDialogGUI dialog(DialogOwner(), lua, L, 1, 2);
  StandOver(dialog, DialogFront());
  // The result is read first; FormDestroy then runs close and restores the outer dialog's global
  // before control returns to the script.
  const bool ok = ExecModal(dialog) == QDialog::Accepted;
  dialog.FormDestroy();
  return ok;
}
