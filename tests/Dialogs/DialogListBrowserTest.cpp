// The value browser dialog and the breakpoint dialog: their answers and control images.
#include "Dialogs/DialogBreakpoint.h"
#include "Dialogs/DialogListBrowser.h"
#include "Dialogs/DialogLuaThreadPoolListBrowser.h"
#include "Frames/FrameListBrowser.h"
#include "Base/ModalAnswerer.h"
#include "common/ControlImage.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>

namespace {

// The table holds several kinds of value and also itself under the key self, so the browser has to
// cope with a cycle even when the whole tree is expanded.
TEST(DialogListBrowserScreenshot, TheValueBrowserOnASmallTable) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  ASSERT_EQ(luaL_dostring(L, "local t = {name = 'vela', count = 3, ratio = 0.5, on = true, list = {1, 2, 3}, "
                             "print = print, nested = {deep = {deeper = 'x'}}} t.self = t return t"),
            LUA_OK);
  {
    // The inner block destroys the dialog before lua_close frees the state it was showing.
    TDialogListBrowser dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "List Browser");
    dialog.FrameListBrowser()->ShowTopState(L, QString(), 100, 5);
    dialog.FrameListBrowser()->TreeList()->expandAll();
    SaveControlImageOf(dialog);
    dialog.ButtonClose()->click();
    EXPECT_EQ(dialog.result(), 8);
  }
  lua_close(L);
}

// The call blocks until its dialog is closed, so the answerer has to be in place first; it reads
// the title and the tree, then rejects the dialog.
TEST(DialogListBrowser, TheShowFunctionsShowTheStateModallyAndLeaveItsStack) {
  lua_State* L = luaL_newstate();
  lua_newtable(L);
  lua_pushinteger(L, 1);
  lua_setfield(L, -2, "one");
  // Stays at -1 if another kind of dialog turns up, which tells that case from an empty table.
  int children = -1;
  QString title;
  {
    TScopedModalAnswerer answerer([&](QDialog& dialog) {
      title = dialog.windowTitle();
      auto* d = qobject_cast<TDialogListBrowser*>(&dialog);
      if (d) children = d->FrameListBrowser()->TreeList()->topLevelItem(0)->childCount();
      dialog.reject();
      return true;
    });
    ShowListBrowserState(nullptr, L, QString(), 100, 5);
  }
  EXPECT_EQ(title, "List Browser");
  EXPECT_EQ(children, 1);
  // The table pushed at the start is still the one value on the stack, so the browser has removed
  // whatever it pushed.
  EXPECT_EQ(lua_gettop(L), 1);
  lua_close(L);
}

// Each answer gets a dialog of its own, because a result stays with the dialog that gave it.
// Escape must not count as Continue.
TEST(DialogBreakpoint, ContinueStopAndTheCloseBoxGiveTheirResults) {
  {
    TDialogBreakpoint dialog(nullptr, "script.lua:3");
    EXPECT_EQ(dialog.LabelPlace()->text(), "script.lua:3");
    EXPECT_TRUE(dialog.ButtonContinue()->isDefault());
    dialog.ButtonContinue()->click();
    EXPECT_EQ(dialog.result(), TDialogBreakpoint::Continue);
  }
  {
    TDialogBreakpoint dialog(nullptr);
    dialog.ButtonStop()->click();
    EXPECT_EQ(dialog.result(), TDialogBreakpoint::Stop);
  }
  {
    TDialogBreakpoint dialog(nullptr);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_NE(dialog.result(), TDialogBreakpoint::Continue);
  }
  // The thread browser opens over it and the dialog stays open.
  int browsers = 0;
  // Answers the thread browser, which opens modally from within click(). The breakpoint dialog is
  // opened with show() and so stays open.
  TScopedModalAnswerer answerer([&](QDialog& dialog) {
    if (qobject_cast<TDialogLuaThreadPoolListBrowser*>(&dialog)) ++browsers;
    dialog.reject();
    return true;
  });
  TDialogBreakpoint dialog(nullptr);
  dialog.show();
  dialog.ButtonListBrowser()->click();
  EXPECT_EQ(browsers, 1);
  EXPECT_TRUE(dialog.isVisible());
}

// The place has the form Lua gives to a chunk loaded from a string, followed by the line.
TEST(DialogBreakpointScreenshot, TheBreakpointDialog) {
  TDialogBreakpoint dialog(nullptr, "[string \"startup.lua\"]:12");
  SaveControlImageOf(dialog);
}

}  // namespace
