// The Lua console: its script runs on its own thread and what it prints becomes terminal
// lines; what the user sends reaches the script through the token; Ctrl-C stops a loop
// that waits for it, closing stops any loop; a failing script is shown once; trace
// items are caught; the options are kept per console name; the last console is
// remembered for reopening.
#include "Dialogs/DialogLuaConsole.h"

#include "DialogsTestSupport.h"

#include "Core/IniFile.h"
#include "Core/Tokens.h"
#include "Core/Usul.h"
#include "Frames/FrameAdvMemo.h"
#include "Frames/FrameVT100.h"
#include "Lua/LuaLibs/LuaLibSys.h"
#include "Lua/LuaLibs/LuaLibToken.h"
#include "Lua/LuaThread.h"
#include "Lua/LuaThreadPool.h"
#include "Model/RunServices.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The libraries a console asks for, as far as these tests need them.
class TTestLibraries final : public TRunLibraryService {
public:
  // Makes a new object on each call and keeps no pointer to it. A null answer means that the
  // library is not offered.
  TLuaLibrary* CreateLibrary(std::string_view name) override {
    if (name == "Token") return new TLuaLibToken;
    if (name == "Sys") return new TLuaLibSys;
    return nullptr;
  }
};

// Keeps what the console passes on as trace items, with the sender's name at the same index in
// Peers as long as a test does not clear one list alone.
class TRecordingTrace final : public TLuaConsoleTraceReceiver {
public:
  void Receive(const std::string& datagram, const std::string& peer) override {
    Items.push_back(datagram);
    Peers.push_back(peer);
  }
  std::vector<std::string> Items;
  std::vector<std::string> Peers;
};

// Installs settings, tokens, libraries and a trace receiver as the program-wide services that a
// console looks up. The consoles are closed in TearDown, which runs before the destructor, so they
// end while these services are still there.
class DialogLuaConsoleTest : public ::testing::Test {
protected:
  DialogLuaConsoleTest() {
    // Settings of its own: the consoles' options are written to the settings file, which
    // the other test programs running beside this one must not share.
    usul = std::make_unique<TUsul>(temp.filePath("vela"), temp.filePath("user"), temp.filePath("docs"));
    // Each setter stores a bare pointer to a member of this fixture, which is why the destructor
    // has to take every one of them back.
    SetUsul(usul.get());
    SetProgramTokens(&tokens);
    RunServices::SetLibraries(&libraries);
    DialogsServices::SetLuaConsoleTraceReceiver(&trace);
    // The last console is remembered for the whole program, so without this a test could see the
    // one left by the test before it.
    TDialogLuaConsole::ForgetLast();
  }
  ~DialogLuaConsoleTest() override {
    DialogsServices::SetLuaConsoleTraceReceiver(nullptr);
    RunServices::SetLibraries(nullptr);
    SetProgramTokens(nullptr);
    TDialogLuaConsole::ForgetLast();
    SetUsul(nullptr);
  }

  // A console shown without waiting, as a target script opens it.
  TDialogLuaConsole* Open(const std::string& name, const std::string& source) {
    // Not owned by the test: a closed console deletes itself. The last five arguments are font
    // colour, background colour, width, height and emulation, where zeros and the empty text ask
    // for no special size or emulation.
    auto* console = new TDialogLuaConsole(nullptr, name, source, 0, 0xFFFFFF, 0, 0, "");
    console->show();
    open.push_back(console);
    return console;
  }

  static std::vector<std::string> Lines(TDialogLuaConsole& console) {
    std::vector<std::string> lines;
    for (int k = 0; k < console.FrameVT100()->LineCount(); ++k) lines.push_back(console.FrameVT100()->Line(k));
    return lines;
  }

  // The wait runs the event loop, which the console's timer needs to fetch printed text. It
  // accepts more lines than asked for, as one tick may bring several, and gives up after ten
  // seconds.
  static bool WaitForLines(TDialogLuaConsole& console, int count) {
    return QTest::qWaitFor([&] { return console.FrameVT100()->LineCount() >= count; }, 10000);
  }

  // Consoles that a test has closed already are null here and are skipped.
  void TearDown() override {
    for (QPointer<TDialogLuaConsole>& console : open)
      if (console) console->close();
    // A window that deletes itself on close does so through a deferred event. It is delivered here
    // by hand, as no event loop would do it before the fixture goes away.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The settings object works on paths in this folder, so the folder is declared first and thus
  // removed last.
  QTemporaryDir temp;
  std::unique_ptr<TUsul> usul;
  TTokens tokens;
  TTestLibraries libraries;
  TRecordingTrace trace;
  TRecordingErrors errors;
  // Guarded pointers, which turn null when a console is deleted, so that TearDown does not touch a
  // window that is gone.
  std::vector<QPointer<TDialogLuaConsole>> open;
};

// The output shows how Lua's print works through the console: arguments are joined by a tab,
// colour codes pass unchanged into the line, and 1 + 1 arrives as 2.
TEST_F(DialogLuaConsoleTest, TheScriptRunsOnItsOwnThreadAndEachPrintedLineBecomesATerminalLine) {
  TDialogLuaConsole* console = Open("Target one",
                                    "print('hello', 'world')\n"
                                    "print('\\27[31mred')\n"
                                    "print(1 + 1)\n");
  EXPECT_EQ(console->windowTitle(), QStringLiteral("Target one"));
  // The first line of the script is 23 characters long, so the comparison leaves out whatever
  // follows it.
  EXPECT_EQ(console->FrameAdvMemo()->GetSource().substr(0, 23), "print('hello', 'world')");
  ASSERT_TRUE(WaitForLines(*console, 3));
  const std::vector<std::string> expected = {"hello\tworld", "\x1b[31mred", "2"};
  EXPECT_EQ(Lines(*console), expected);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return console->EditState()->text() == QStringLiteral("Lua Thread: finished"); }, 10000));
  // The window stays with its finished thread and keeps polling.
  ASSERT_NE(console->Thread(), nullptr);
  EXPECT_EQ(console->Thread()->Name(), QStringLiteral("LuaConsole:Target one"));
  EXPECT_TRUE(console->Timer()->isActive());
  EXPECT_EQ(console->Timer()->interval(), 100);
}

TEST_F(DialogLuaConsoleTest, PrintedPiecesJoinIntoLinesWhateverTheMessagesTheyArriveIn) {
  TDialogLuaConsole* console = Open("pieces", "");
  // The empty script is waited for first, so the only text in the view comes from the messages
  // posted below.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return console->EditState()->text() == QStringLiteral("Lua Thread: finished"); }, 10000));
  // The thread object is still there after its script has ended, and messages posted to it are
  // fetched like those of a running script.
  TLuaThread& thread = *console->Thread();
  // Text, tab, text and line feed as separate messages give one line; one message may
  // also end a line and start the next.
  for (const char* piece : {"a", "\t", "b", "\n", "c\nd", "e\n\n"})
    thread.Post(new TLuaThread::TMessagePrint(piece));
  // Work for the main window is not the console's: it is released, not run.
  bool ran = false;
  thread.Post(new TLuaThread::TMessageFunction([&ran] { ran = true; }));
  thread.Post(new TLuaThread::TMessageDropped(42));
  ASSERT_TRUE(WaitForLines(*console, 6));
  // The pieces a, tab, b and line feed give the first line. The next message ends "c" and leaves
  // "d" pending, which the following one completes to "de" and then closes an empty line. The
  // second empty line and the notice come from the dropped message.
  EXPECT_EQ(Lines(*console), (std::vector<std::string>{"a\tb", "c", "de", "", "", "<42 bytes of output dropped>"}));
  EXPECT_FALSE(ran);
}

// Ctrl-C is no interrupt here but a character stored in the token, so a loop ends on it only if it
// reads the token and compares.
TEST_F(DialogLuaConsoleTest, CtrlCReachesTheScriptThroughTheTokenAndStopsItsLoop) {
  TDialogLuaConsole* console = Open("loop",
                                    "local token = require 'token'\n"
                                    "print('waiting')\n"
                                    "while token.get('.console.send') ~= '\\3' do end\n"
                                    "print('stopped')\n");
  ASSERT_TRUE(WaitForLines(*console, 1));
  // Can be checked without waiting, since the script cannot leave its loop before the button is
  // pressed.
  EXPECT_EQ(console->EditState()->text(), QStringLiteral("Lua Thread: running"));
  console->findChild<QPushButton*>(QStringLiteral("ButtonSendCtrlC"))->click();
  ASSERT_TRUE(WaitForLines(*console, 2));
  EXPECT_EQ(Lines(*console)[1], "stopped");
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return console->EditState()->text() == QStringLiteral("Lua Thread: finished"); }, 10000));
}

// The loop reads no token, so no text sent to it could end it; closing the window has to stop the
// thread itself.
TEST_F(DialogLuaConsoleTest, ClosingTheWindowEndsAnEndlessLoopAndFreesTheWindow) {
  QPointer<TDialogLuaConsole> console = Open("endless", "print('spinning')\nwhile true do end\n");
  ASSERT_TRUE(WaitForLines(*console, 1));
  ASSERT_NE(TLuaThreadPool::Instance().FindByName(QStringLiteral("LuaConsole:endless")), nullptr);
  EXPECT_TRUE(console->close());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(console.isNull());
  // The thread may leave the pool a little later than the window goes, hence a wait instead of a
  // direct check.
  EXPECT_TRUE(QTest::qWaitFor(
      [] { return TLuaThreadPool::Instance().FindByName(QStringLiteral("LuaConsole:endless")) == nullptr; }, 10000));
}

TEST_F(DialogLuaConsoleTest, AFailingScriptIsShownOnceAndTheConsoleKeepsItsOutputWithoutAThread) {
  TDialogLuaConsole* console = Open("failing", "print('before')\nlocal x = nil + 1\n");
  // The editor's live check clears the mark at its next tick, as the text compiles: it
  // stays off while the test waits, however long a busy machine makes that wait.
  QTimer* liveCheck = console->FrameAdvMemo()->findChild<QTimer*>(QStringLiteral("Timer"));
  ASSERT_NE(liveCheck, nullptr);
  liveCheck->stop();
  // The thread pointer turns null when the console has dealt with the failure, so this also waits
  // until the message has been shown.
  ASSERT_TRUE(QTest::qWaitFor([&] { return console->Thread() == nullptr; }, 10000));
  EXPECT_EQ(errors.Messages, std::vector<std::string>{"<lua error>"});
  EXPECT_EQ(console->FrameAdvMemo()->ErrorLine(), 2);
  EXPECT_TRUE(console->EditState()->text().startsWith(QStringLiteral("Lua Thread: error: ")))
      << console->EditState()->text().toStdString();
  EXPECT_FALSE(console->Timer()->isActive());
  EXPECT_EQ(Lines(*console), std::vector<std::string>{"before"});
  // Later ticks find nothing more to do.
  console->TimerTimer();
  EXPECT_EQ(errors.Messages.size(), 1u);
}

// The missing parenthesis keeps the script from compiling, so nothing runs and, unlike with the
// runtime error, the view stays empty.
TEST_F(DialogLuaConsoleTest, ASyntaxErrorIsShownLikeARuntimeError) {
  TDialogLuaConsole* console = Open("syntax", "print('x'\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return console->Thread() == nullptr; }, 10000));
  EXPECT_EQ(errors.Messages, std::vector<std::string>{"<lua error>"});
  EXPECT_EQ(console->FrameVT100()->LineCount(), 0);
}

// The script is empty and takes nothing from the token, so each value stays there until the test
// reads it or the next command overwrites it.
TEST_F(DialogLuaConsoleTest, EverySendCommandStoresItsTextInTheVolatileToken) {
  TDialogLuaConsole* console = Open("sender", "");
  const auto button = [&](const char* name) { return console->findChild<QPushButton*>(QString::fromUtf8(name)); };
  struct TCase {
    const char* Button;
    std::string Sent;
  };
  // The first four buttons send bare control characters, while those with a text add a carriage
  // return and a line feed.
  const std::vector<TCase> cases = {
      {"ButtonSendCtrlC", std::string(1, '\x03')},
      {"ButtonCR", "\r"},
      {"ButtonLF", "\n"},
      {"ButtonCRLF", "\r\n"},
      {"ButtonString", "startup.lua\r\n"},
      {"Button1", "rm startup.lua\r\n"},
      {"Button2", "dofile('startup.lua')\r\n"},
      {"Button3", "exit\r\n"},
      {"Button4", "backdoor.lua\r\n"},
      {"Button5", "rename startup.lua autorun.lua\r\n"},
      {"Button6", "rm autorun.lua\r\n"},
  };
  for (const TCase& c : cases) {
    ASSERT_NE(button(c.Button), nullptr) << c.Button;
    button(c.Button)->click();
    EXPECT_EQ(tokens.Get(TDialogLuaConsole::SendToken), c.Sent) << c.Button;
  }
  // A value the script has not taken yet is replaced.
  EXPECT_EQ(tokens.Get(TDialogLuaConsole::SendToken), "rm autorun.lua\r\n");

  console->EditSend()->setText(QStringLiteral("ls"));
  // In a dialog Return normally also presses the default button, so the visible window below shows
  // that the key was used up by the edit.
  QTest::keyClick(console->EditSend(), Qt::Key_Return);
  EXPECT_EQ(tokens.Get(TDialogLuaConsole::SendToken), "ls\r\n");
  EXPECT_EQ(console->EditSend()->text(), QStringLiteral("ls"));  // the edit keeps its text
  EXPECT_TRUE(console->isVisible());                              // Return pressed no other button

  QComboBox* combo = console->ComboBox();
  // The checked entries fit three items for each of 32 pins, 96 in all, with "set high" as the
  // third: pin 31 is at 3 * 31 + 2 = 95.
  ASSERT_EQ(combo->count(), 96);
  EXPECT_EQ(combo->itemText(0), QStringLiteral("pio.pin.setdir(pio.INPUT, pio.GPIO0)"));
  EXPECT_EQ(combo->itemText(1), QStringLiteral("pio.pin.setdir(pio.OUTPUT, 0); pio.pin.setlow(0)"));
  EXPECT_EQ(combo->itemText(95), QStringLiteral("pio.pin.setdir(pio.OUTPUT, 31); pio.pin.sethigh(31)"));
  // By the same count 5 is 3 * 1 + 2, so it sends the "set high" command of pin 1, with the line
  // ending added as for the buttons.
  console->ComboBoxClick(5);
  EXPECT_EQ(tokens.Get(TDialogLuaConsole::SendToken), "pio.pin.setdir(pio.OUTPUT, 1); pio.pin.sethigh(1)\r\n");
}

// Needs no console and thus no fixture, as the function is static; the one service it uses is the
// trace receiver, set here and taken back at the end.
TEST(DialogLuaConsoleTrace, TraceItemsAreCaughtAndTheRestOfTheLineDecides) {
  TRecordingTrace trace;
  DialogsServices::SetLuaConsoleTraceReceiver(&trace);
  struct TCase {
    std::string Line;
    bool Shown;
    std::string Left;
    std::string Item;  // "" for none
  };
  // An item reaches from an opening brace to a closing brace after it and needs at least three
  // characters between them. It is cut out of the line, and the line is hidden if at most a line
  // ending is left. Thus "before {@x;3} after" is still shown, with the two spaces that stood
  // around the item.
  const std::vector<TCase> cases = {
      {"{@console;12}", false, "", "@console;12"},
      {"{@console;12}\r\n", false, "\r\n", "@console;12"},
      {"before {@x;3} after", true, "before  after", "@x;3"},
      {"{ab}", true, "{ab}", ""},          // two characters between the braces
      {"{abc}", false, "", "abc"},         // three are an item
      {"no braces", true, "no braces", ""},
      {"only } closing", true, "only } closing", ""},
      {"} before {abcd", true, "} before {abcd", ""},
      {"{open only", true, "{open only", ""},
  };
  for (const TCase& c : cases) {
    trace.Items.clear();
    std::string line = c.Line;
    // The function changes the text it is given, so it works on a copy and the case stays intact
    // for the messages.
    EXPECT_EQ(TDialogLuaConsole::CatchTraceItem(line), c.Shown) << c.Line;
    // What is left is compared just for lines that are shown, since a hidden line is not used any
    // further.
    if (c.Shown) {
      EXPECT_EQ(line, c.Left) << c.Line;
    }
    if (c.Item.empty()) {
      EXPECT_TRUE(trace.Items.empty()) << c.Line;
    } else {
      EXPECT_EQ(trace.Items, std::vector<std::string>{c.Item}) << c.Line;
    }
  }
  // Peers is not cleared between cases, so its last entry belongs to the last item caught, that of
  // "{abc}".
  EXPECT_EQ(trace.Peers.back(), "Lua Console debug catch");
  DialogsServices::SetLuaConsoleTraceReceiver(nullptr);
}

// The script waits for "go" before it prints, so the box is sure to be ticked when the trace lines
// come. Three lines are printed and two shown: the first is nothing but an item, the second loses
// its item and becomes "ab".
TEST_F(DialogLuaConsoleTest, WithTraceCatchingTickedTraceLinesAreHiddenAndOthersShownWithoutTheirItem) {
  TDialogLuaConsole* console = Open("tracing",
                                    "local token = require 'token'\n"
                                    "while token.get('.console.send') ~= 'go\\r\\n' do end\n"
                                    "print('{@console;2}')\n"
                                    "print('a{@console;3}b')\n"
                                    "print('end')\n");
  console->CheckBoxCatchTrace()->click();
  console->EditSend()->setText(QStringLiteral("go"));
  QTest::keyClick(console->EditSend(), Qt::Key_Return);
  ASSERT_TRUE(WaitForLines(*console, 2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return console->EditState()->text().endsWith(QStringLiteral("finished")); }, 10000));
  EXPECT_EQ(Lines(*console), (std::vector<std::string>{"ab", "end"}));
  EXPECT_EQ(trace.Items, (std::vector<std::string>{"@console;2", "@console;3"}));
}

// The two loops hold the script at fixed points: the carriage return lets it print while the box
// is unticked, the line feed lets it go on after the box is ticked again.
TEST_F(DialogLuaConsoleTest, WhileNotActivePrintedTextIsDroppedNotKept) {
  TDialogLuaConsole* console = Open("quiet",
                                    "local token = require 'token'\n"
                                    "print('first')\n"
                                    "while token.get('.console.send') ~= '\\r' do end\n"
                                    "print('dropped')\n"
                                    "token.set('.test.printed', 'yes')\n"
                                    "while token.get('.console.send') ~= '\\n' do end\n"
                                    "print('last')\n");
  ASSERT_TRUE(WaitForLines(*console, 1));
  console->CheckBoxActive()->setChecked(false);
  console->ButtonCRClick();
  // The script has printed "dropped"; a tick takes the print while the box is not ticked.
  ASSERT_TRUE(QTest::qWaitFor([&] { return tokens.Get(".test.printed") == "yes"; }, 30000));
  // Fetches the waiting print now, whether or not the timer has ticked since. If it were still
  // waiting when the box is ticked again, "dropped" would be shown.
  console->TimerTimer();
  console->CheckBoxActive()->setChecked(true);
  console->ButtonLFClick();
  ASSERT_TRUE(WaitForLines(*console, 2));
  EXPECT_EQ(Lines(*console), (std::vector<std::string>{"first", "last"}));
}

// The first console stays open while the second reads the options, so they have to be stored when
// they are changed, not when the window closes.
TEST_F(DialogLuaConsoleTest, TheOptionsAreKeptPerConsoleNameAndReadByTheNextConsole) {
  TDialogLuaConsole* first = Open("My target", "");
  // The space of the name becomes an underscore in the section's name.
  EXPECT_EQ(first->Section(), QStringLiteral("LuaConsole.My_target"));
  EXPECT_EQ(first->EmulationItem(), 2);
  EXPECT_EQ(first->FrameVT100()->Emulation(), 2);
  EXPECT_FALSE(first->CheckBoxCatchTrace()->isChecked());
  first->ChooseEmulation(0);
  EXPECT_EQ(first->FrameVT100()->Emulation(), 0);
  first->CheckBoxCatchTrace()->click();
  TIniFile& settings = GetUsul().SettingsFile();
  // The defaults of -1 and false differ from the values expected, so a missing key would not pass
  // for a stored one.
  EXPECT_EQ(settings.ReadInteger(QStringLiteral("LuaConsole.My_target"), QStringLiteral("Emulation"), -1), 0);
  EXPECT_TRUE(settings.ReadBool(QStringLiteral("LuaConsole.My_target"), QStringLiteral("CatchTrace"), false));

  TDialogLuaConsole* second = Open("My target", "");
  EXPECT_EQ(second->EmulationItem(), 0);
  EXPECT_EQ(second->FrameVT100()->Emulation(), 0);
  EXPECT_TRUE(second->CheckBoxCatchTrace()->isChecked());
  // Another name means another section, so this console starts with the default emulation, item 2.
  TDialogLuaConsole* other = Open("Other", "");
  EXPECT_EQ(other->EmulationItem(), 2);
}

// The constructor alone makes the record, as the first console is not shown here. The record
// outlives the window, and a second constructor builds a console from it.
TEST_F(DialogLuaConsoleTest, TheLastConsoleIsRememberedAndReopenedWithItsParameters) {
  EXPECT_EQ(TDialogLuaConsole::Last(), nullptr);
  auto* first = new TDialogLuaConsole(nullptr, "Remote", "print('again')", 0x0000FF, 0xFFFFFF, 500, 300, "VT100");
  // Entered by hand, since Open passes fixed colours and sizes; TearDown then closes this console
  // too if the test ends early.
  open.push_back(first);
  EXPECT_EQ(first->width(), 500);
  EXPECT_EQ(first->height(), 300);
  const TDialogLuaConsole::TLast* last = TDialogLuaConsole::Last();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Name, "Remote");
  EXPECT_EQ(last->Source, "print('again')");
  EXPECT_EQ(last->FontColor, 0x0000FF);
  EXPECT_EQ(last->BackColor, 0xFFFFFF);
  EXPECT_EQ(last->Width, 500);
  EXPECT_EQ(last->Height, 300);
  EXPECT_EQ(last->Emulation, "VT100");
  first->close();

  auto* again = new TDialogLuaConsole(nullptr, *TDialogLuaConsole::Last());
  open.push_back(again);
  again->show();
  EXPECT_EQ(TDialogLuaConsole::Last(), last);  // the record stays as it was
  EXPECT_EQ(again->windowTitle(), QStringLiteral("Remote"));
  ASSERT_TRUE(WaitForLines(*again, 1));
  EXPECT_EQ(Lines(*again), std::vector<std::string>{"again"});

  // Closing by name closes every console of that caption.
  TDialogLuaConsole::CloseConsoles(QStringLiteral("Remote"));
  // Delivers the deferred deletion, without which the pointer checked below would not be null yet.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(open.back().isNull());
}

TEST_F(DialogLuaConsoleTest, ClearEmptiesTheViewAndThePendingLine) {
  TDialogLuaConsole* console = Open("clear", "print('one')\n");
  // The line has to be there before the click, as a count of zero would otherwise prove nothing.
  // The script prints no more after it, so the view stays empty.
  ASSERT_TRUE(WaitForLines(*console, 1));
  console->findChild<QPushButton*>(QStringLiteral("ButtonClear"))->click();
  EXPECT_EQ(console->FrameVT100()->LineCount(), 0);
  EXPECT_EQ(console->PageControl()->count(), 3);
  EXPECT_EQ(console->PageControl()->tabText(0), QStringLiteral("Console"));
  EXPECT_EQ(console->PageControl()->tabText(1), QStringLiteral("Source"));
  EXPECT_EQ(console->PageControl()->tabText(2), QStringLiteral("Trace"));
}

}  // namespace
