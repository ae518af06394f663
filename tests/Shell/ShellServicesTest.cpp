// The shell's services in the service slots: console, message box and error display,
// from the GUI thread and from other threads.
#include "Shell/ShellServices.h"

#include "Core/Error.h"
#include "Core/Services.h"
#include "Core/Usul.h"
#include "Dialogs/DialogError.h"
#include "Dialogs/DialogListBrowser.h"
#include "Frames/ValueBrowser.h"
#include "Lua/Lua.h"
#include "Dialogs/DialogMessageBox.h"
#include "Frames/FrameConsole.h"
#include "Lua/LuaLibs/LuaLibSys.h"

#include "Shell/FormGenerator.h"
#include "Base/ModalAnswerer.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

namespace {

// Calls the global service slots and checks that they reach the console frame, the dialogs, the
// clipboard and the progress window. RegisterShellServices returns an object that keeps the
// registration alive; several tests end its scope early to see the defaults come back. Calls from
// worker threads are completed by the GUI thread, so those tests must run its events before they
// check the outcome. The fixture installs a TUsul on temporary paths for each test.
class ShellServicesTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FTemp.isValid());
    FUsul = std::make_unique<TUsul>(FTemp.filePath("vela"), FTemp.filePath("user"), FTemp.filePath("docs"));
    SetUsul(FUsul.get());
  }
  // The global pointer is cleared while FUsul still exists, since the members are destroyed only
  // after TearDown.
  void TearDown() override { SetUsul(nullptr); }

  // Declared before FUsul and so destroyed after it: the directory outlives the object whose paths
  // lie in it.
  QTemporaryDir FTemp;
  std::unique_ptr<TUsul> FUsul;
};

TEST_F(ShellServicesTest, ConsoleServiceWritesIntoTheFrameWhileRegistered) {
  // The console is declared outside the inner scope, so it outlives the registration and can still
  // be checked afterwards.
  TFrameConsole console;
  {
    auto services = RegisterShellServices(console);
    // The line break splits this text into two lines, and AddLine starts its own although 'part'
    // has no line break after it, which makes three.
    Services::Console().Print("printed\npart");
    Services::Console().AddLine(3, "failed");
    ASSERT_EQ(console.LineCount(), 3);
    EXPECT_EQ(console.LineText(0), "printed");
    EXPECT_EQ(console.LineText(1), "part");
    EXPECT_EQ(console.LineTag(2), TFrameConsole::LevelColor(3));

    // From another thread: queued to the GUI thread, in call order.
    std::thread worker([] {
      for (int i = 0; i < 50; ++i) Services::Console().Print(std::to_string(i) + "\n");
    });
    worker.join();
    // The worker has finished, but its calls wait in the GUI thread's event queue, which has not
    // run yet. The wait below runs it, and 3 + 50 gives 53 lines.
    EXPECT_EQ(console.LineCount(), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return console.LineCount() == 53; }));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(console.LineText(3 + i), QString::number(i));
    Services::Console().Clear();
    EXPECT_EQ(console.LineCount(), 0);
  }
  Services::Console().AddLine(0, "to standard error");  // the headless default again
  EXPECT_EQ(console.LineCount(), 0);
}

// Latin-1 lines (a receiver's batch) go into the frame at once on the GUI thread, and
// from another thread as copies, queued: the caller's text may be gone by then.
TEST_F(ShellServicesTest, ConsoleServiceTakesLatin1LinesFromAnyThread) {
  TFrameConsole console;
  auto services = RegisterShellServices(console);
  // The line break makes two console lines of this one entry. The byte E9 is an accented e in
  // Latin-1 but not valid UTF-8 on its own, so a wrong decoding would show.
  const std::string text = "--Syslog 10.0.0.1 <11>disk full\ncaf\xE9";
  const std::string_view lines[] = {text, "plain"};
  // The last argument is the width that lines are padded to, here 265: 'plain' has 5 characters
  // and gets 260 blanks. The worker passes 0 and its line stays unpadded.
  Services::Console().AddLatin1Lines(5, lines, 2, 9 + 256);
  ASSERT_EQ(console.LineCount(), 3);
  std::thread worker([] {
    std::string gone = "from a thread";
    const std::string_view one[] = {gone};
    Services::Console().AddLatin1Lines(5, one, 1, 0);
    // Overwrites the characters after the call has returned; a queued view of this memory instead
    // of a copy could show x's in the console.
    gone.assign(gone.size(), 'x');
  });
  worker.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return console.LineCount() == 4; }));
  const QString expected[] = {QStringLiteral("--Syslog 10.0.0.1 <11>disk full").leftJustified(9 + 256),
                              QString::fromLatin1("caf\xE9").leftJustified(9 + 256),
                              QStringLiteral("plain").leftJustified(9 + 256), QStringLiteral("from a thread")};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(console.LineText(i), expected[i]) << i;
    EXPECT_EQ(console.LineTag(i), TFrameConsole::LevelColor(5)) << i;
  }
  EXPECT_EQ(console.LineBackground(0), TColor(0xC0C0FF));
  EXPECT_EQ(console.LineBackground(3), ColorNone);
}

TEST_F(ShellServicesTest, MessageBoxServiceAsksTheUserEvenFromAnotherThread) {
  TFrameConsole console;
  auto services = RegisterShellServices(console);
  QString caption;
  // The answerer must be in place before the first box opens, because ShowMessageBox returns only
  // when the box has been answered. The static_cast relies on message boxes being the only dialogs
  // in this test.
  TScopedModalAnswerer answerer([&caption](QDialog& d) {
    auto& box = static_cast<TDialogMessageBox&>(d);
    caption = box.windowTitle();
    box.Button("No")->click();
    return true;
  });
  EXPECT_EQ(Services::MessageBox().ShowMessageBox("Save?", "Question", MB_YESNO | MB_ICONQUESTION), MR_NO);
  EXPECT_EQ(caption, "Question");

  // -1 means no answer yet. The value is atomic because the worker writes it while the GUI thread
  // polls it; joining before it changes would leave both threads waiting for each other.
  std::atomic<int> result{-1};
  std::thread worker([&result] { result = Services::MessageBox().ShowMessageBox("Again?", "Other", MB_YESNO); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return result != -1; }));  // the GUI thread keeps running events while the worker waits
  worker.join();
  EXPECT_EQ(result, MR_NO);
  EXPECT_EQ(caption, "Other");
  EXPECT_EQ(answerer.Calls(), 2);
}

TEST_F(ShellServicesTest, ErrorDisplayShowsTheErrorDialog) {
  TFrameConsole console;
  auto services = RegisterShellServices(console);
  QStringList shown;
  TScopedModalAnswerer answerer([&shown](QDialog& d) {
    auto* dialog = qobject_cast<TDialogError*>(&d);
    // The labels are read only from an error dialog; for another class the cast gives null and
    // shown stays empty, which fails the comparison below.
    if (!dialog) return true;
    for (QLabel* label : dialog->Labels()) shown << label->text();
    EXPECT_EQ(dialog->Labels()[1]->font().pointSize(), 10);
    return true;
  });
  TError error("Blocks\\Block", 5, "Something failed");
  error.AddLine("first context");
  error.AddBlock("gain");
  TError::Show(error);
  // The labels come in a fixed order: unit and line joined by a colon, the message, then the
  // context in the order it was added, with AddBlock's name put into a phrase.
  EXPECT_EQ(shown, (QStringList{"Blocks\\Block:5", "Something failed", "first context", "Block 'gain'"}));

  QString caption;
  TScopedModalAnswerer other([&caption](QDialog& d) {
    caption = d.windowTitle();
    return true;
  });
  Services::ErrorDisplay().ShowLuaTextError("Project.vela", "[string]:3: unexpected symbol", QString(), "a = = 1");
  EXPECT_EQ(caption, "Lua error in Project.vela");
}

}  // namespace

TEST_F(ShellServicesTest, SysServiceUsesTheClipboardWhileRegistered) {
  TFrameConsole console;
  {
    auto services = RegisterShellServices(console);
    ASSERT_TRUE(SysService().ClipboardSet("from a script"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "from a script");
    // The second text differs from the first, so a value left over from ClipboardSet would not
    // pass.
    QGuiApplication::clipboard()->setText("from the user");
    std::string text;
    // From a Lua thread the clipboard is read on the GUI thread.
    std::thread worker([&text] { SysService().ClipboardGet(text); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !text.empty(); }));
    worker.join();
    EXPECT_EQ(text, "from the user");
  }
  std::string text;
  EXPECT_FALSE(SysService().ClipboardGet(text));  // the headless default again
}

namespace {

// This test uses no fixture, so the TUsul setup above does not run for it.
TEST(ShellServicesProgress, ProgressServiceWritesIntoTheOpenProgressWindowWhileRegistered) {
  TFrameConsole console;
  {
    auto services = RegisterShellServices(console);
    TFormGenerator* form = TFormGenerator::Open();
    Services::Progress().AddLogLines(QStringLiteral("Sequencer"), {QStringLiteral("a")});
    EXPECT_EQ(form->Log(), (QStringList{"[Sequencer]", "a"}));
    form->SetState(TFormGenerator::StateStayOpen);
    form->close();
    // Deferred deletes are normally carried out by an event loop, and none runs here, so they are
    // delivered by hand while the services are still registered.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Nothing is compared here; the call only has to return without a registration.
  Services::Progress().AddLabel(QStringLiteral("headless again"), 0);
}

}  // namespace

TEST_F(ShellServicesTest, TheFramesValueBrowserIsTheListBrowserDialogWhileRegistered) {
  // The Lua state is declared outside the inner scope because it is browsed again after the
  // registration has ended. Its name becomes the dialog's caption.
  TLua lua("Browsed", "block = {a = 1}", TLua::MaskRestricted);
  lua.Run(0);
  {
    TFrameConsole console;
    auto services = RegisterShellServices(console);
    QString caption;
    TScopedModalAnswerer answerer([&caption](QDialog& d) {
      EXPECT_NE(qobject_cast<TDialogListBrowser*>(&d), nullptr);
      caption = d.windowTitle();
      return true;
    });
    FramesServices::ShowValueBrowser(nullptr, lua, true, QString(), 100, 5);
    EXPECT_EQ(answerer.Calls(), 1);
    EXPECT_EQ(caption, "Browsed");
  }
  // Without the registration the same call throws instead of opening a dialog.
  EXPECT_THROW(FramesServices::ShowValueBrowser(nullptr, lua, true, QString(), 100, 5), TError);
}
