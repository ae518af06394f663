// The console: printed text cut into lines, level colours, syslog lines, command entry
// with history recall, layout and the start hint.
#include "Frames/FrameConsole.h"

#include "Base/QuietScrollBar.h"
#include "Core/History.h"
#include "Frames/ConsoleOutput.h"
#include "common/WaitFor.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// A finished line reduced to what most tests compare. The defaulted equality lets whole vectors of
// lines be compared in one expectation.
struct TLine {
  QString Text;
  TColor Tag;
  bool operator==(const TLine&) const = default;
};

// GoogleTest finds this by argument lookup and uses it when an expectation fails. Tags are
// colours, so they are printed in hex, as the tables below write them.
void PrintTo(const TLine& line, std::ostream* out) {
  *out << '"' << line.Text.toStdString() << "\" tag 0x" << std::hex << line.Tag;
}

// Copies the finished lines only; text printed without a closing line feed is not among them and
// has to be checked through PendingPrint.
std::vector<TLine> Lines(const TFrameConsole& console) {
  std::vector<TLine> lines;
  for (int i = 0; i < console.LineCount(); ++i) lines.push_back({console.LineText(i), console.LineTag(i)});
  return lines;
}

constexpr TColor Blue = TFrameConsole::ColorPrinted;
constexpr TColor Pink = TFrameConsole::ColorPrintedError;

TEST(FrameConsole, PrintCutsLinesAtLineFeeds) {
  // Text after the last line feed stays pending until a later Print completes it. "Error:" is
  // matched with its capital letter and may stand inside the line, while "error:" keeps the normal
  // colour. A carriage return before the line feed is dropped, a tab is kept, and the bytes are
  // read as UTF-8.
  const struct {
    std::vector<std::string> Prints;
    std::vector<TLine> Expected;
    std::string Pending;
  } cases[] = {
      {{"abc"}, {}, "abc"},
      {{"abc", "def\n"}, {{"abcdef", Blue}}, ""},
      {{"a\nb\n"}, {{"a", Blue}, {"b", Blue}}, ""},
      {{"x Error: y\nerror: z\n"}, {{"x Error: y", Pink}, {"error: z", Blue}}, ""},
      {{"Err", "or:\n"}, {{"Error:", Pink}}, ""},  // the test sees the whole line
      {{"\n\n"}, {{"", Blue}, {"", Blue}}, ""},
      {{"windows\r\nend\ttab\nrest"}, {{"windows", Blue}, {"end\ttab", Blue}}, "rest"},
      {{"gr\xC3\xBC\xC3\x9F", "e\n"}, {{QString::fromUtf8("grüße"), Blue}}, ""},
  };
  for (const auto& c : cases) {
    // A new console for each case, since pending text would otherwise run into the first line of
    // the next one.
    TFrameConsole console;
    for (const std::string& text : c.Prints) console.Print(text);
    EXPECT_EQ(Lines(console), c.Expected) << c.Prints.front();
    EXPECT_EQ(console.PendingPrint(), c.Pending);
  }
}

TEST(FrameConsole, LevelsPickTheTagAndFlushPendingPrints) {
  TFrameConsole console;
  // No line feed follows, so this text is still pending when AddLine comes. It must become a line
  // of its own, with tag 0, ahead of the warning and not joined to it.
  console.Print("partial");
  console.AddLine(2, "warning");
  // 7 and -1 lie outside the levels that have a colour and must fall back to tag 0, the same as
  // level 0.
  for (int level : {0, 1, 3, 4, 5, 7, -1}) console.AddLine(level, QString("level %1").arg(level));
  const std::vector<TLine> expected = {
      {"partial", 0},          {"warning", 0x80FFFF},    {"level 0", 0},
      {"level 1", 0x80FF80},   {"level 3", 0x8080FF},    {"level 4", 0xFF8080},
      {"level 5", 0xFF6060},   {"level 7", 0},           {"level -1", 0},
  };
  EXPECT_EQ(Lines(console), expected);
  EXPECT_EQ(console.PendingPrint(), "");
}

TEST(FrameConsole, ColourLinesAndLinesWithBreaks) {
  TFrameConsole console;
  // The line feed cuts the text into two lines and both carry the colour. With the two lines added
  // next, that makes the four asserted below.
  console.AddRgbLine(0x123456, "one\ntwo");
  console.AddColorLine(ColorHighlight, "system colour");
  console.AddColorLine(ColorNone, "none");
  ASSERT_EQ(console.LineCount(), 4);
  EXPECT_EQ(Lines(console)[0], (TLine{"one", 0x123456}));
  EXPECT_EQ(Lines(console)[1], (TLine{"two", 0x123456}));
  // A system colour is resolved through the theme before it is stored, so the tag holds a plain
  // RGB value. ColorNone is stored as 0.
  EXPECT_EQ(console.LineTag(2), TTheme::StyleColor(ColorHighlight));
  EXPECT_EQ(console.LineTag(3), 0u);
}

TEST(FrameConsole, ClearEmptiesTheOutputAndKeepsTheHistory) {
  TFrameConsole console;
  console.Init();
  console.Edit()->setPlainText("x = 1");
  // Return leaves an echoed line and a history entry. Clear has to remove the first and keep the
  // second.
  QTest::keyClick(console.Edit(), Qt::Key_Return);
  console.AddLine(3, "error");
  console.Clear();
  EXPECT_EQ(console.LineCount(), 0);
  console.AddLine(0, "fresh");
  // The new line takes index 0, which the echo held before. Tags that outlived Clear would show up
  // here.
  EXPECT_EQ(Lines(console), (std::vector<TLine>{{"fresh", 0}}));  // no tag left over from before
  EXPECT_EQ(console.CommandHistory()->Entries(), QStringList{"x = 1"});
}

TEST(FrameConsole, SyslogLines) {
  const QString line = TFrameConsole::SyslogLine("<11>disk full", "10.0.0.5");
  EXPECT_TRUE(line.startsWith("--Syslog 10.0.0.5 <11>disk full   "));
  // "--Syslog " takes 9 characters. Address, space and message together are padded with spaces to
  // 256, which makes 265.
  EXPECT_EQ(line.size(), 9 + 256);
  const QString longMessage(300, QChar('m'));
  EXPECT_EQ(TFrameConsole::SyslogLine(longMessage, "1.2.3.4").size(), 9 + 8 + 300);

  // The severity is the number in angle brackets modulo 8: 11 gives 3 and 34 gives 2. Without a
  // readable number it counts as 7. The line must begin with exactly the word --Syslog; a longer
  // word or a leading space means no background at all.
  const struct {
    QString Line;
    TColor Background;
  } cases[] = {
      {line, 0xC0C0FF},                                  // severity 3
      {"--Syslog 1.2.3.4 <8>kernel", 0xFFC0FF},          // 8 mod 8 = 0
      {"--Syslog 1.2.3.4 <34>auth", 0xFFC0FF},           // 2
      {"--Syslog 1.2.3.4 <12>warn", 0xC0FFFF},           // 4
      {"--Syslog 1.2.3.4 <13>note", 0xFFE1E1},           // 5
      {"--Syslog 1.2.3.4 no priority", 0xFFE1E1},        // 7
      {"--Syslog 1.2.3.4 <x>odd", 0xFFE1E1},             // not a number: 7
      {"--Syslog", 0xFFE1E1},
      {"--Syslogger <3>", ColorNone},                    // first word differs
      {" --Syslog <3>", ColorNone},
      {"plain line", ColorNone},
  };
  for (const auto& c : cases) EXPECT_EQ(TFrameConsole::SyslogBackground(c.Line), c.Background) << c.Line.toStdString();

  TFrameConsole console;
  // Tag and background come from different sources: the tag from level 5, the background from the
  // text, whose <11> means severity 3.
  console.AddLine(5, line);
  console.AddLine(0, "after");  // a following line does not inherit the background
  EXPECT_EQ(console.LineTag(0), 0xFF6060u);
  EXPECT_EQ(console.LineBackground(0), 0xC0C0FFu);
  EXPECT_EQ(console.LineBackground(1), ColorNone);
}

// A console whose commands are collected instead of run. A test drives the edit with key events
// and then compares FCommands, the echoed lines and the history.
class FrameConsoleCommands : public ::testing::Test {
protected:
  void SetUp() override {
    FConsole.Init();
    FConsole.SetCommandHandler([this](const std::string& command) { FCommands.push_back(command); });
  }

  // Sends the text as single key clicks, then Return, so it passes through the key handling of the
  // edit as real typing would.
  void Enter(const QString& text) {
    QTest::keyClicks(FConsole.Edit(), text);
    QTest::keyClick(FConsole.Edit(), Qt::Key_Return);
  }
  QString EditText() const { return FConsole.Edit()->toPlainText(); }

  TFrameConsole FConsole;
  std::vector<std::string> FCommands;
};

TEST_F(FrameConsoleCommands, ReturnRunsEchoesAndRemembersTheCommand) {
  Enter("print(1)");
  // Inserted directly instead of being sent as key clicks. The handler must get it as UTF-8, so
  // the ä arrives as the two bytes C3 A4.
  FConsole.Edit()->insertPlainText(QString::fromUtf8("x = 'ä'"));  // typed text beyond ASCII
  QTest::keyClick(FConsole.Edit(), Qt::Key_Return);
  EXPECT_EQ(FCommands, (std::vector<std::string>{"print(1)", "x = '\xC3\xA4'"}));
  // Echoed commands carry the tag 0xFFFFFF, which sets them apart from printed text and level
  // lines.
  EXPECT_EQ(Lines(FConsole), (std::vector<TLine>{{"print(1)", 0xFFFFFF}, {QString::fromUtf8("x = 'ä'"), 0xFFFFFF}}));
  EXPECT_EQ(EditText(), "");
  EXPECT_EQ(FConsole.CommandHistory()->Entries().size(), 2);

  // An empty edit: an empty command is echoed and handed on, the history stays.
  QTest::keyClick(FConsole.Edit(), Qt::Key_Return);
  EXPECT_EQ(FCommands.back(), "");
  // Two commands were echoed before, so the empty one is the third line, at index 2.
  EXPECT_EQ(FConsole.LineText(2), "");
  EXPECT_EQ(FConsole.CommandHistory()->Entries().size(), 2);
}

TEST_F(FrameConsoleCommands, ControlReturnAddsALine) {
  QTest::keyClicks(FConsole.Edit(), "for i=1,2 do");
  // With Control held, Return only breaks the line: no command reaches the handler until the plain
  // Return below.
  QTest::keyClick(FConsole.Edit(), Qt::Key_Return, Qt::ControlModifier);
  QTest::keyClicks(FConsole.Edit(), "end");
  EXPECT_TRUE(FCommands.empty());
  EXPECT_EQ(FConsole.Edit()->blockCount(), 2);
  QTest::keyClick(FConsole.Edit(), Qt::Key_Return);
  // The blocks of the edit are joined by a single line feed and handed over as one command.
  EXPECT_EQ(FCommands, (std::vector<std::string>{"for i=1,2 do\nend"}));
  EXPECT_EQ(FConsole.LineCount(), 2);  // the echo shows both lines
}

TEST_F(FrameConsoleCommands, UpAndDownRecallAtTheStartOfTheEdit) {
  for (const char* command : {"a", "b", "c"}) Enter(command);
  QStringList seen;
  // Recall runs in a ring with one empty place between the oldest and the newest entry. Up gives
  // c, b, a and then the empty edit. Each step works only while the caret is at the start, so a
  // recalled text must leave it there.
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(FConsole.Edit(), Qt::Key_Up);
    seen << EditText();
  }
  EXPECT_EQ(seen, (QStringList{"c", "b", "a", ""}));
  seen.clear();
  // The cursor now stands on the empty place, so Down goes round the other way: a, b, c and empty
  // again.
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(FConsole.Edit(), Qt::Key_Down);
    seen << EditText();
  }
  EXPECT_EQ(seen, (QStringList{"a", "b", "c", ""}));

  // With the caret elsewhere, Up moves the caret and recalls nothing.
  QTest::keyClicks(FConsole.Edit(), "typed");
  QTest::keyClick(FConsole.Edit(), Qt::Key_Up);
  EXPECT_EQ(EditText(), "typed");

  // Any other key sets the recall cursor back to the first entry.
  FConsole.Edit()->clear();
  // A modifier pressed alone is enough for that. Up then shows "a" and not "c", the newest, which
  // is what the first Up of this test gave.
  QTest::keyClick(FConsole.Edit(), Qt::Key_Shift);
  QTest::keyClick(FConsole.Edit(), Qt::Key_Up);
  EXPECT_EQ(EditText(), "a");
}

TEST_F(FrameConsoleCommands, HistoryMenuPutsTheChosenEntryIntoTheEdit) {
  for (const char* command : {"first", "second"}) Enter(command);
  FConsole.CommandHistory()->Previous();  // cursor on "first"
  QMenu menu;
  // The entries are listed oldest first. The one under the history cursor becomes the default
  // action and is bold, here "first" at index 0.
  FConsole.FillHistoryMenu(&menu);
  ASSERT_EQ(menu.actions().size(), 2);
  EXPECT_EQ(menu.defaultAction(), menu.actions()[0]);
  EXPECT_TRUE(menu.actions()[0]->font().bold());
  menu.actions()[1]->trigger();
  // Fetches the entry picked in the menu and puts it into the edit. It also uses the choice up, so
  // the second call below leaves the cleared edit empty.
  FConsole.TakeHistoryChoice();
  EXPECT_EQ(EditText(), "second");
  FConsole.Edit()->clear();
  FConsole.TakeHistoryChoice();  // the choice was taken
  EXPECT_EQ(EditText(), "");
}

TEST_F(FrameConsoleCommands, AClickTrimsAOneLineCommand) {
  // The click is given in viewport coordinates, so the edit needs a real size and must be shown
  // first.
  FConsole.resize(400, 300);
  FConsole.show();
  FConsole.Edit()->setPlainText("  print(1)   ");
  QTest::mouseClick(FConsole.Edit()->viewport(), Qt::LeftButton, {}, QPoint(200, 5));
  EXPECT_EQ(EditText(), "print(1)");
  // Trimming cuts the text from 13 characters to 8. A caret put behind the old text has to be
  // brought back within the new one.
  EXPECT_LE(FConsole.Edit()->textCursor().position(), 8);

  FConsole.Edit()->setPlainText("  a\n b ");
  // In a command of several lines the leading spaces can be indentation, so a click must not touch
  // them.
  QTest::mouseClick(FConsole.Edit()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(EditText(), "  a\n b ");  // two lines stay as they are
}

TEST(FrameConsole, CompletionListsTheNamesOfTheDottedPath) {
  TFrameConsole console;
  QStringList asked;
  // The source notes each path it is asked for, so the test sees both what was asked and how
  // often.
  console.SetCompletionSource([&asked](const QString& path) {
    asked << path;
    return QStringList{"function insert", "function remove"};
  });
  console.resize(400, 300);
  console.show();
  QTest::keyClicks(console.Edit(), "x = table");
  QTest::keyClick(console.Edit(), Qt::Key_Period);
  // Only the dotted path before the caret is handed over, with its closing period and without the
  // "x = " in front. The typing before the period asks for nothing.
  EXPECT_EQ(asked, QStringList{"table."});
  // Offering names must not change the text; it still ends at the typed period.
  EXPECT_EQ(console.Edit()->toPlainText(), "x = table.");
}

TEST(FrameConsole, OutputGrowsUpwardsFromTheEditThenFills) {
  TFrameConsole console;
  console.resize(500, 400);
  console.show();
  QAbstractScrollArea* output = console.Output();
  QPlainTextEdit* edit = console.Edit();
  // QRect::bottom() is the last row inside the rectangle, hence the - 1: the edit reaches down to
  // the lower edge of its parent.
  EXPECT_EQ(edit->geometry().bottom(), edit->parentWidget()->height() - 1);
  // An empty edit has room for three lines.
  EXPECT_EQ(edit->height(), 3 * console.LineHeight());
  // Without lines the output takes no height at all.
  EXPECT_EQ(output->height(), 0);

  console.AddLine(0, "one");
  console.AddLine(0, "two");
  // The new lines take effect on the layout through the event loop, so the geometry is read only
  // afterwards.
  QCoreApplication::processEvents();
  // The output sits directly on top of the edit, with no gap or overlap, and a free space remains
  // above it.
  EXPECT_EQ(output->geometry().bottom() + 1, edit->geometry().top());
  EXPECT_GT(output->geometry().top(), 0);
  // Two lines need less than four line heights, so the output is only as tall as its content asks
  // for.
  EXPECT_LT(output->height(), 4 * output->fontMetrics().lineSpacing());

  for (int i = 0; i < 100; ++i) console.AddLine(0, QString::number(i));
  QCoreApplication::processEvents();
  // With about a hundred lines the output has reached the top of the panel. From here on it
  // scrolls and stays at the newest line.
  EXPECT_EQ(output->geometry().top(), 0);
  EXPECT_EQ(output->geometry().bottom() + 1, edit->geometry().top());
  EXPECT_EQ(output->verticalScrollBar()->value(), output->verticalScrollBar()->maximum());

  // A command of four lines makes the edit five lines tall.
  edit->setPlainText("1\n2\n3\n4");
  EXPECT_EQ(edit->height(), 5 * console.LineHeight());
}

// Guards that a line wider than the console leaves every line in sight: the horizontal
// bar it brings used to cover the first line of an output that did not fill the panel.
TEST(FrameConsole, AHorizontalBarNeverCoversTheFirstLine) {
  TFrameConsole console;
  console.resize(300, 400);
  console.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
  // Three lines are far from filling 400 pixels, which is the state where output height and
  // horizontal bar compete.
  console.AddLine(0, "first");
  console.AddLine(0, "a path far wider than the console: /home/user/projects/pump/.ShowSubSystem--ShowSubSystem");
  console.AddLine(0, "last");
  QAbstractScrollArea* output = console.Output();
  // The bar depends on the measured width of the lines and comes with a later layout. The wait
  // ends as soon as it is visible; the 30 seconds are only the upper limit.
  ASSERT_TRUE(QTest::qWaitFor([&] { return output->horizontalScrollBar()->isVisible(); }, 30000));
  QCoreApplication::processEvents();
  EXPECT_GT(output->geometry().top(), 0) << "the output does not fill the panel yet";
  // The viewport does not include the scroll bar, so the output has to grow by the height of the
  // bar for all three lines to fit.
  EXPECT_GE(output->viewport()->height(), 3 * output->fontMetrics().lineSpacing());
  EXPECT_EQ(output->verticalScrollBar()->value(), 0) << "the first line is the top line";
}

TEST(FrameConsole, StartHintIsShownOnce) {
  TFrameConsole console;
  // The constructor adds no line itself; the hint comes later through the event loop.
  EXPECT_EQ(console.LineCount(), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return console.LineCount() == 1; }, 30000));
  EXPECT_EQ(Lines(console)[0], (TLine{TFrameConsole::StartHint, 0x0080FF}));
  QTest::qWait(700);  // nothing must happen: the hint must not come a second time
  EXPECT_EQ(console.LineCount(), 1);
}

}  // namespace

namespace {

TEST(FrameConsole, OutputLinesAreSelectedWholeAndCopied) {
  TFrameConsole console;
  console.resize(500, 400);
  console.show();
  // The lines get rows 0 to 2, and the clicks below aim at the middle of a row: with a line height
  // of 20, y is 10 for alpha and 30 for beta.
  for (const char* text : {"alpha", "beta", "gamma"}) console.AddLine(0, text);
  QCoreApplication::processEvents();
  QWidget* view = console.Output()->viewport();
  const int lineHeight = console.Output()->fontMetrics().lineSpacing();
  // Emptied first, so that a text copied earlier cannot pass for the result.
  QGuiApplication::clipboard()->clear();
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(60, lineHeight / 2));                         // alpha
  QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, QPoint(60, lineHeight + lineHeight / 2));  // to beta
  QTest::keyClick(console.Output(), Qt::Key_C, Qt::ControlModifier);
  // The clicks land inside the rows, yet whole lines are copied. They are joined by line feeds,
  // with none after the last.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "alpha\nbeta");
  QTest::keyClick(console.Output(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(console.Output(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "alpha\nbeta\ngamma");
}

TEST(FrameConsole, AVeryLongLineStaysWhole) {
  TFrameConsole console;
  console.resize(500, 400);
  console.show();
  // Two million characters without a break, to show that the output neither cuts nor wraps a line.
  const QString longLine(2'000'000, QChar('x'));
  console.AddLine(0, longLine);
  QCoreApplication::processEvents();
  // repaint() paints at once, so drawing such a line is part of the test and not left to a later
  // event.
  console.Output()->viewport()->repaint();
  EXPECT_EQ(console.LineText(0).size(), longLine.size());
  EXPECT_GT(console.Output()->horizontalScrollBar()->maximum(), 0);
}

// A flood of syslog or netcat lines keeps the newest lines within the bounds; the lines
// that stay keep their numbers and a selection stays on its lines.
TEST(FrameConsole, AFloodKeepsTheNewestLinesWithinTheBounds) {
  TFrameConsole console;
  console.resize(500, 400);
  console.show();
  // The start hint comes first, not amid the flood (on a busy machine it would).
  ASSERT_TRUE(WaitFor([&] { return console.LineCount() == 1; }, 60000));
  EXPECT_EQ(console.MaxLines(), 100000);
  console.SetMaxLines(1000);
  // Output() is used as a general scroll area elsewhere. Line numbers, limits and selection belong
  // to TConsoleOutput.
  auto* output = static_cast<TConsoleOutput*>(console.Output());
  // Lines the console gets besides the flood (a message of the platform, say) count too.
  const long long earlier = console.LineCount();
  const QString pad(2000, QChar('p'));
  for (int i = 0; i < 20000; ++i) {
    console.AddLine(5, QStringLiteral("<14>line %1 ").arg(i) + pad);
    // Lets layout and painting run between the lines now and then, so dropping lines is also
    // tested while the view is in use.
    if (i % 1000 == 0) QCoreApplication::processEvents();
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(console.LineCount(), 1000);
  // Of 20000 lines the last 1000 stay, so the first one left is number 19000, counted from 0.
  EXPECT_TRUE(console.LineText(0).startsWith("<14>line 19000 "));
  EXPECT_TRUE(console.LineText(999).startsWith("<14>line 19999 "));
  EXPECT_GE(output->Number(0), 19001 + earlier);
  EXPECT_EQ(output->Number(999), output->Number(0) + 999);

  // The character bound: one line alone over it stays, older ones go.
  output->SetLimits(1000, 50000);
  EXPECT_LE(output->Chars(), 50000);
  EXPECT_EQ(console.LineCount(), 24);
  output->SelectAll();
  // This line alone is over 50000. The newest line is never dropped, so it stays while all the
  // others go, and the selection goes with them.
  console.AddLine(0, QString(60000, QChar('y')));
  EXPECT_EQ(console.LineCount(), 1);
  EXPECT_EQ(output->SelectedText(), QString());
  // With one more line the long one is no longer the newest and is dropped, as the bound is still
  // exceeded. That is why the selection below starts with "a".
  console.AddLine(0, QStringLiteral("a"));
  console.AddLine(0, QStringLiteral("b"));
  output->SelectAll();
  // A line added after SelectAll does not join the selection.
  console.AddLine(0, QStringLiteral("c"));
  EXPECT_EQ(output->SelectedText(), QStringLiteral("a\nb"));
  console.Clear();
  console.AddLine(0, QStringLiteral("again"));
  // Clear starts the numbering again at 1.
  EXPECT_EQ(output->Number(0), 1);
}

// Lines of Latin-1 text come out as the same lines as their QStrings: text, tag,
// background, padding, line feeds and a closing carriage return.
TEST(FrameConsole, Latin1LinesAreTheLinesOfTheirQStrings) {
  // Each batch goes to AddLines as QStrings and to AddLatin1Lines as bytes. The batches cover
  // well-formed and broken syslog prefixes, line feeds and carriage returns at different places,
  // bytes above 0x7F and a line longer than the padding.
  const std::vector<std::vector<std::string>> batches = {
      {"plain"},
      {"--Syslog 10.0.0.5 <11>disk full", "--Syslog 10.0.0.5 <12>warn", "--Syslog 1.2.3.4 <x>odd"},
      {"--Syslog 1.2.3.4 <3 no close", "--Syslog", "--Syslogger <3>", "--Syslog\t<2>tab", " --Syslog <3>"},
      {"two\nlines", "ends in cr\r", "cr\r\nlf", "", "trailing feed\n"},
      {"caf\xE9 \xFF", std::string(300, 'm')},
  };
  // Once without padding and once with 265, the width of a syslog line.
  for (const int pad : {0, 9 + 256}) {
    for (const auto& batch : batches) {
      TFrameConsole byString, byLatin1;
      QStringList strings;
      std::vector<std::string_view> views;
      for (const std::string& line : batch) {
        strings << QString::fromLatin1(line.data(), qsizetype(line.size()));
        // A view does not own its characters; the strings of batch have to stay alive until
        // AddLatin1Lines returns.
        views.emplace_back(line);
      }
      // Both consoles start with pending text, so both calls must also flush it as a line of its
      // own first.
      byString.Print("pending");
      byLatin1.Print("pending");
      byString.AddLines(5, strings, pad);
      byLatin1.AddLatin1Lines(5, views.data(), views.size(), pad);
      // Asserted, not just expected, because the loop below reads both consoles with the indexes
      // of one.
      ASSERT_EQ(byLatin1.LineCount(), byString.LineCount()) << batch.front();
      for (int i = 0; i < byString.LineCount(); ++i) {
        EXPECT_EQ(byLatin1.LineText(i), byString.LineText(i)) << batch.front() << " line " << i;
        EXPECT_EQ(byLatin1.LineTag(i), byString.LineTag(i)) << byString.LineText(i).toStdString();
        EXPECT_EQ(byLatin1.LineBackground(i), byString.LineBackground(i)) << byString.LineText(i).toStdString();
      }
      EXPECT_EQ(byLatin1.PendingPrint(), "");
    }
  }
}

// The output keeps every line as it came, in one byte a character or two, in chunks
// of its own for lines longer than a chunk, and across chunks the oldest lines left.
TEST(ConsoleOutput, LinesKeepTheirTextAcrossChunks) {
  // Two lines larger than a chunk: huge needs one byte a character, so ChunkBytes + 10. hugeWide
  // uses a character above 0xFF and needs two, so half the count already makes ChunkBytes + 20.
  const QString huge(qsizetype(TConsoleOutput::ChunkBytes) + 10, QChar('h'));
  const QString hugeWide(qsizetype(TConsoleOutput::ChunkBytes / 2) + 10, QChar(0x3C0));
  const struct {
    QString Text;
    int Pad;
  } cases[] = {
      {"plain", 0},
      {"", 0},
      {QString::fromLatin1("caf\xE9 \xFF"), 0},
      {QString::fromUtf8("\xCF\x80 \xE2\x89\x88 3.14 \xF0\x9F\x98\x80"), 0},
      {"x", 0},  // Latin-1 after wide characters
      {"pad", 10},
      {huge, 0},
      {hugeWide, 0},
      {"after", 0},
  };
  TConsoleOutput output;
  qsizetype chars = 0;
  for (const auto& c : cases) {
    output.Append(c.Text, 0x123456, ColorNone, c.Pad);
    // The sum leaves out padding. "pad" counts as 3 characters although its line is 10 wide.
    chars += c.Text.size();
  }
  ASSERT_EQ(output.Count(), int(std::size(cases)));
  for (int i = 0; i < output.Count(); ++i) {
    // leftJustified fills up with spaces and does not shorten by default, so a pad of 0 leaves the
    // text as it is.
    EXPECT_EQ(output.Text(i), cases[i].Text.leftJustified(cases[i].Pad)) << i;
    EXPECT_EQ(output.Tag(i), 0x123456u);
  }
  EXPECT_EQ(output.Chars(), chars);

  // A stream far beyond the line bound: many chunks made, left and used again.
  output.Clear();
  // The character bound stays at its default, so here the line bound of 20000 decides what is
  // dropped.
  output.SetLimits(20000, TConsoleOutput::DefaultMaxChars);
  constexpr int Count = 200000;
  // Every seventh line holds a character that does not fit in one byte. The others are Latin-1
  // with 0 to 49 letters at the end, so width and length keep changing from line to line.
  const auto text = [](int i) {
    return i % 7 == 0 ? QStringLiteral("wide \u03C0 %1 ").arg(i) + QString(40, QChar('w'))
                      : QStringLiteral("line %1 ").arg(i) + QString(i % 50, QChar('l'));
  };
  for (int i = 0; i < Count; ++i) {
    if (i % 3 == 0) {
      // toStdString gives UTF-8, but AppendLatin1 takes each byte as one character. A wide
      // character therefore comes back as two, which the expected text below allows for.
      const std::string latin1 = text(i).toStdString();
      output.AppendLatin1(latin1, 0, ColorNone);
    } else {
      output.Append(text(i), 0, ColorNone);
    }
  }
  ASSERT_EQ(output.Count(), 20000);
  qsizetype kept = 0;
  for (int i = 0; i < output.Count(); ++i) {
    const int number = Count - 20000 + i;
    // Lines divisible by both 3 and 7 had a wide character and went in as bytes. Their expected
    // text is the UTF-8 form read as Latin-1, one character longer than the original.
    const QString expected = number % 3 == 0 && number % 7 == 0 ? QString::fromLatin1(text(number).toUtf8()) : text(number);
    ASSERT_EQ(output.Text(i), expected) << number;
    kept += expected.size();
  }
  // The count must have gone down with every dropped line and match exactly the lines still held.
  EXPECT_EQ(output.Chars(), kept);
  EXPECT_EQ(output.Number(0), Count - 20000 + 1);
}

// A stream of lines at the end of a full console moves neither scroll bar: neither is
// repainted for it, while the lines are.
TEST(ConsoleOutput, AStreamAtTheEndLeavesTheScrollBarsUnpainted) {
  TFrameConsole console;
  console.resize(600, 400);
  console.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
  // The start hint comes first: half a second after the console was made, which on a
  // busy machine would otherwise be amid the stream.
  ASSERT_TRUE(WaitFor([&] { return console.LineCount() == 1; }, 60000));
  // Makes sure the one line is the hint and not something else, since the totals below count it.
  ASSERT_EQ(console.LineText(0), TFrameConsole::StartHint);
  auto* output = static_cast<TConsoleOutput*>(console.Output());
  // The repaint counters exist only in TQuietScrollBar. The cast gives null for another kind of
  // bar, and the assertion then stops the test.
  auto* vertical = qobject_cast<TQuietScrollBar*>(output->verticalScrollBar());
  auto* horizontal = qobject_cast<TQuietScrollBar*>(output->horizontalScrollBar());
  ASSERT_TRUE(vertical && horizontal);
  const auto batch = [&](int from, int count) {
    QStringList lines;
    for (int i = from; i < from + count; ++i) lines << QStringLiteral("<14>message %1").arg(i);
    // Padded to 265 characters, the lines are equally long whatever their number, so later batches
    // do not widen the horizontal range.
    console.AddLines(5, lines, 9 + 256);
  };
  batch(0, 20000);
  ASSERT_TRUE(WaitFor(
      [&] { return vertical->value() == vertical->maximum() && vertical->maximum() > 0 && horizontal->maximum() > 0; },
      60000));
  // Lets repaints still due from the first batch happen before the counters are read; they would
  // otherwise be counted against the stream.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  const int verticalBefore = vertical->ChangeRepaints();
  const int horizontalBefore = horizontal->ChangeRepaints();
  // Twenty bursts of 100 lines let the total grow from 20001 to 22001, with the view at the end
  // and events handled after each burst.
  for (int burst = 0; burst < 20; ++burst) {
    batch(20000 + 100 * burst, 100);
    QCoreApplication::processEvents();
  }
  // 1 for the hint and 22000 messages: 20000 from the first batch and 2000 from the bursts. The
  // counters are compared only after all of them have arrived and the view has followed.
  ASSERT_TRUE(WaitFor([&] { return vertical->value() == vertical->maximum() && console.LineCount() == 1 + 22000; }, 60000))
      << vertical->value() << " of " << vertical->maximum() << ", " << console.LineCount() << " lines";
  EXPECT_EQ(vertical->ChangeRepaints(), verticalBefore);
  EXPECT_EQ(horizontal->ChangeRepaints(), horizontalBefore);
  EXPECT_TRUE(console.LineText(console.LineCount() - 1).startsWith("<14>message 21999 "));
}

}  // namespace
