// A script stops at sys.breakpoint: the main window answers the message with the
// breakpoint dialog, which names the place; Continue lets the script go on, Stop asks
// the run to stop and ends the pause; the thread browser reads the paused thread's
// globals and refuses a thread that runs.
#include "Shell/FormMain.h"

#include "Dialogs/DialogBreakpoint.h"
#include "Dialogs/DialogLuaThreadPoolListBrowser.h"
#include "Frames/FrameListBrowser.h"
#include "Frames/FrameLuaThreadPool.h"
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaLibSys.h"
#include "Lua/LuaThread.h"
#include "Base/ModalAnswerer.h"
#include "Shell/MainModel.h"
#include "TestProgram.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>

namespace {

// The fixture builds a real main window over a model that only counts stop requests, and most
// tests then start a Lua thread named "Run". Two tests hand its breakpoint message to
// HandleThreadMessage, which blocks in a modal dialog, so the TScopedModalAnswerer has to be
// installed before that call. Its callback presses the buttons, and the return value, the stop
// count and the thread's globals show the outcome. The script runs beside the test, so its states
// are awaited for up to 10 seconds.
class TStopRecordingModel : public TNoMainModel {
public:
  void StopSimulation() override { ++Stops; }
  int Stops = 0;
};

class BreakpointTest : public TTestProgramSuite {
protected:
  void SetUp() override {
    Window = std::make_unique<TFormMain>(TCommandLine::Parse({}, QDir::currentPath()), &Model);
    Window->SetTerminator([](int) {});
    {
      // Rejects whatever dialog the start opens, which would otherwise block SetUp. The enclosing
      // block removes this answerer before a test installs its own.
      TScopedModalAnswerer quiet([](QDialog& d) {
        d.reject();
        return true;
      });
      Window->FormCreate();
      Window->FinishStart();
    }
    // qWaitFor turns the event loop, so a live timer could act in the middle of a wait; the tests
    // fetch and handle messages themselves.
    Window->Timer()->stop();
  }
  void TearDown() override {
    // Runs while the window still exists; deleting null is harmless for a test that started no
    // thread.
    delete Thread;
    Window.reset();
  }
  // A "Run" thread at its breakpoint, with its message fetched.
  TLuaThread::TMessage* StartAtBreakpoint() {
    Thread = new TLuaThread("Run", false, TLua::MaskAll,
                            "local sys = require 'sys'\nbefore = 1\nsys.breakpoint()\nafter = 2\n");
    // Added before Start because the script's first line already requires it.
    Thread->AddLibrary(new TLuaLibSys, true);
    Thread->Start();
    // Waits for both conditions, as being held and having a message queued need not become visible
    // at the same moment.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Thread->IsHeld() && Thread->Queued() > 0; }, 10000));
    // Messages ahead of the breakpoint's are released here; the one returned is not, and null
    // means the queue ran out without one.
    TLuaThread::TMessage* message = nullptr;
    while ((message = Thread->Fetch()) && !dynamic_cast<TMessageBreakpoint*>(message)) message->Release();
    return message;
  }
  bool Ended() {
    return QTest::qWaitFor([&] { return Thread->HasEnded(); }, 10000);
  }
  // Call only when the thread is paused or ended, since ReadableLua gives null for a running one.
  // An unset global reads as 0, and the pop leaves the Lua stack as it was.
  lua_Integer Global(const char* name) {
    lua_State* L = ReadableLua(Thread)->State();
    lua_getglobal(L, name);
    const lua_Integer value = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return value;
  }

  TStopRecordingModel Model;
  std::unique_ptr<TFormMain> Window;
  TLuaThread* Thread = nullptr;
};

TEST_F(BreakpointTest, ContinueLetsTheScriptGoOnAfterTheThreadBrowserShowedItsVariables) {
  TLuaThread::TMessage* message = StartAtBreakpoint();
  ASSERT_NE(message, nullptr);
  QString place;
  QStringList globals;
  bool stillOpen = false;
  // Serves two nested dialogs: clicking ButtonListBrowser opens the thread browser, which comes
  // back into this callback before click() returns, so the globals are gathered while the script
  // is still paused.
  TScopedModalAnswerer answerer([&](QDialog& dialog) {
    if (auto* browser = qobject_cast<TDialogLuaThreadPoolListBrowser*>(&dialog)) {
      for (int i = 0; i < browser->ListView()->topLevelItemCount(); ++i)
        if (browser->ListView()->topLevelItem(i)->text(0) == "Run")
          browser->ListView()->setCurrentItem(browser->ListView()->topLevelItem(i));
      browser->ListViewClick();
      QTreeWidgetItem* root = browser->FrameListBrowser()->TreeList()->topLevelItem(0);
      for (int i = 0; root && i < root->childCount(); ++i) globals << root->child(i)->text(0);
      dialog.reject();
      return true;
    }
    auto* breakpoint = qobject_cast<TDialogBreakpoint*>(&dialog);
    if (!breakpoint) return false;
    place = breakpoint->LabelPlace()->text();
    breakpoint->ButtonListBrowser()->click();
    // Taken before Continue is clicked, because that ends the dialog.
    stillOpen = breakpoint->isVisible() || breakpoint->result() == 0;
    breakpoint->ButtonContinue()->click();
    return true;
  });
  EXPECT_FALSE(Window->HandleThreadMessage("Run", message));
  EXPECT_TRUE(place.startsWith("[string") && place.endsWith("]:3")) << place.toStdString();
  EXPECT_TRUE(stillOpen);
  EXPECT_TRUE(globals.contains("before"));
  EXPECT_FALSE(globals.contains("after"));
  ASSERT_TRUE(Ended());
  EXPECT_EQ(Global("after"), 2);
  EXPECT_EQ(Model.Stops, 0);
}

// Stop must also end the pause: a paused thread would otherwise wait for ever.
TEST_F(BreakpointTest, StopAsksTheRunToStopAndEndsThePause) {
  TLuaThread::TMessage* message = StartAtBreakpoint();
  ASSERT_NE(message, nullptr);
  TScopedModalAnswerer answerer([&](QDialog& dialog) {
    auto* breakpoint = qobject_cast<TDialogBreakpoint*>(&dialog);
    if (!breakpoint) return false;
    breakpoint->ButtonStop()->click();
    return true;
  });
  EXPECT_TRUE(Window->HandleThreadMessage("Run", message));
  EXPECT_EQ(Model.Stops, 1);
  // The model merely counted the request, so the script's end comes from the pause being lifted.
  EXPECT_TRUE(Ended());
}

TEST_F(BreakpointTest, TheThreadBrowserDoesNotReadARunningThread) {
  // The endless loop keeps the thread from pausing or ending during the checks.
  Thread = new TLuaThread("Run", false, TLua::MaskAll, "busy = 1 while true do end");
  Thread->Start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Thread->State().Get() == TLuaThread::TState::Running; }, 10000));
  EXPECT_EQ(ReadableLua(Thread), nullptr);
  TDialogLuaThreadPoolListBrowser browser(nullptr);
  for (int i = 0; i < browser.ListView()->topLevelItemCount(); ++i)
    if (browser.ListView()->topLevelItem(i)->text(0) == "Run")
      browser.ListView()->setCurrentItem(browser.ListView()->topLevelItem(i));
  ASSERT_NE(browser.ListView()->currentItem(), nullptr);
  browser.ListViewClick();
  QTreeWidgetItem* row = browser.FrameListBrowser()->TreeList()->topLevelItem(0);
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->text(0).contains("runs")) << row->text(0).toStdString();
}

TEST_F(BreakpointTest, TheToolsMenuOpensTheThreadBrowserWithTheLiveThreads) {
  QStringList names;
  TScopedModalAnswerer answerer([&](QDialog& dialog) {
    if (auto* browser = qobject_cast<TDialogLuaThreadPoolListBrowser*>(&dialog))
      for (int i = 0; i < browser->ListView()->topLevelItemCount(); ++i)
        names << browser->ListView()->topLevelItem(i)->text(0);
    dialog.reject();
    return true;
  });
  Window->ApplyUserLevel(2);  // the item is there from level 2 on
  QAction* item = Window->MenuAction("MenuItemListBrowser");
  ASSERT_NE(item, nullptr);
  // Returns only after the answerer has rejected the dialog, so the names are complete by the next
  // line.
  item->trigger();
  EXPECT_TRUE(names.contains("Main"));
}

TEST_F(BreakpointTest, TheThreadListPageListsTheThreadsAndTheTraceOfTheChosenOne) {
  TFrameLuaThreadPool frame;
  Thread = new TLuaThread("Run", false, TLua::MaskAll, "x = 1\ny = 2\n");
  Thread->Start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Thread->HasEnded(); }, 10000));
  // The frame was made before the thread, so its timer handler is called by hand to bring the list
  // up to date.
  frame.Timer1Timer();
  QStringList names;
  for (int i = 0; i < frame.ListView()->topLevelItemCount(); ++i) {
    names << frame.ListView()->topLevelItem(i)->text(0);
    if (names.last() == "Run") frame.ListView()->setCurrentItem(frame.ListView()->topLevelItem(i));
  }
  EXPECT_TRUE(names.contains("Main"));
  EXPECT_TRUE(names.contains("Run"));
  frame.ListViewClick();
  EXPECT_GT(frame.ListViewTrace()->topLevelItemCount(), 0);
}

}  // namespace
