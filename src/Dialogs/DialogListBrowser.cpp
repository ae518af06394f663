// The value browser dialog and its show functions.
#include "Dialogs/DialogListBrowser.h"

#include "Dialogs/DialogMemoEdit.h"
#include "Frames/FrameListBrowser.h"
#include "Lua/Lua.h"
#include "Base/ModalAnswerer.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// The result of the close button, as the other dialogs' close buttons give it.
constexpr int CloseResult = 8;

// The path shared by the browser's show functions. The dialog lives on this stack frame and goes
// when ExecModal returns. The frame is filled before the dialog is shown, so an exception from
// fill leaves without a window having appeared. An empty caption keeps the "List Browser" title
// set by the constructor.
void Run(QWidget* owner, const QString& caption, const std::function<void(TFrameListBrowser&)>& fill) {
  TDialogListBrowser dialog(owner);
  if (!caption.isEmpty()) dialog.setWindowTitle(caption);
  fill(*dialog.FrameListBrowser());
  ExecModal(dialog);
}

}  // namespace

// Loads the file first and goes to the line afterwards, since the line can be found only once the
// text is in the editor.
void ShowFileAtLine(QWidget* owner, const QString& file, int line) {
  TDialogMemoEdit editor(owner);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    editor.ShowFile(file);
  } catch (...) {
    // Qt keeps override cursors as a stack, so the one set above must be taken off on the failure
    // path too, or the wait cursor would stay for the whole program.
    QApplication::restoreOverrideCursor();
    throw;
  }
  QApplication::restoreOverrideCursor();
  editor.GotoLine(line, false);
  ExecModal(editor);
}

TDialogListBrowser::TDialogListBrowser(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("DialogListBrowser"));
  setWindowTitle(QStringLiteral("List Browser"));
  resize(671, 358);
  auto* layout = new QVBoxLayout(this);
  FFrameListBrowser = new TFrameListBrowser(this);
  // The editor gets this dialog as its owner, so it opens over the browser that asked for it.
  FFrameListBrowser->SetOpenFile([this](const QString& file, int line) { ShowFileAtLine(this, file, line); });
  // The dialogs browse states that their callers own and hold: "__tostring" may run.
  FFrameListBrowser->SetRunMetamethods(true);
  layout->addWidget(FFrameListBrowser, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  FButtonClose = new QPushButton(QStringLiteral("&Close"), this);
  FButtonClose->setObjectName(QStringLiteral("ButtonClose"));
  buttons->addWidget(FButtonClose);
  layout->addLayout(buttons);
  connect(FButtonClose, &QPushButton::clicked, this, &TDialogListBrowser::ButtonCloseClick);
  FFrameListBrowser->EditFind()->setFocus();
  // Puts the middle of the dialog on the middle of the usable screen area. With 1920 by 1080 free
  // at the origin the centres are (959, 539) and (335, 178), so the dialog goes to (624, 361).
  if (QScreen* screen = QApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void TDialogListBrowser::ButtonCloseClick() { done(CloseResult); }

void ShowListBrowser(QWidget* owner, TLua& lua, const QString& find, int itemLimit, int depth) {
  Run(owner, lua.Name(), [&](TFrameListBrowser& frame) { frame.ShowTop(lua, find, itemLimit, depth); });
}

void ShowListBrowserGlobals(QWidget* owner, TLua& lua, const QString& find, int itemLimit, int depth) {
  Run(owner, lua.Name(), [&](TFrameListBrowser& frame) { frame.ShowGlobals(lua, find, itemLimit, depth); });
}

// A bare lua_State has no TLua name to show, so the caption is passed empty.
void ShowListBrowserState(QWidget* owner, lua_State* L, const QString& find, int itemLimit, int depth) {
  Run(owner, QString(), [&](TFrameListBrowser& frame) { frame.ShowTopState(L, find, itemLimit, depth); });
}

void ShowValueBrowserDialog(QWidget* owner, TLua& lua, bool globals, const QString& find, int itemLimit, int depth) {
  if (globals)
    ShowListBrowserGlobals(owner, lua, find, itemLimit, depth);
  else
    ShowListBrowser(owner, lua, find, itemLimit, depth);
}
