// The code editor frame: text in and out, the live check marking and clearing the error
// line, line numbers from the line offset, the long-bracket tints and folds, completion,
// snippets, paste special, copy as HTML, find and replace, bookmarks and key commands.
#include "Frames/FrameAdvMemo.h"
#include "Frames/EditToolsService.h"
#include "common/TestSupport.h"

#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/Usul.h"
#include "Frames/StringNesting.h"
#include "Frames/ValueBrowser.h"
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaLibPack.h"
#include "Model/RunServices.h"
#include "Lua/LuaError.h"
#include "Base/ModalAnswerer.h"
#include "Base/Theme.h"

#include <Qsci/qscilexer.h>
#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>

namespace {

// Lines count from 0 here and in the editor widget, while ErrorLine(), ActiveLine() and
// FindBookmarkLine() count from 1 and use 0 for none. The widget returns one bit for each marker
// number, hence the shift.
bool MarkerOn(TFrameAdvMemo& memo, int line, int marker) {
  return (memo.MemoEdit()->markersAtLine(line) & (1 << marker)) != 0;
}

// Returns void because ASSERT_TRUE needs that. A failed open ends this helper and marks the test
// as failed, but the calling test goes on. Missing folders of the path are created first.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// A program folder of its own, so that the frame reads its Resources from there.
class TResources {
public:
  // Has to be created before the frame that should read from it, since it sets the global TUsul.
  // The program path lies directly in the temporary folder, which is why Misc() points to
  // Resources/Misc in that folder.
  TResources() {
    QStandardPaths::setTestModeEnabled(true);
    FUsul = std::make_unique<TUsul>(FDir.filePath("vela"), FDir.filePath("user"), FDir.filePath("docs"), false);
    SetUsul(FUsul.get());
  }
  // Clears the global pointer before the members go, so nothing can reach the TUsul object once it
  // is deleted.
  ~TResources() { SetUsul(nullptr); }
  QString Misc(const QString& name) const { return FDir.filePath("Resources/Misc/" + name); }

private:
  QTemporaryDir FDir;
  std::unique_ptr<TUsul> FUsul;
};

// Registers itself as the global host for its lifetime, so declare it before the memo: the memo is
// then destroyed first. Level can be changed during a test, and EditFile records the name instead
// of opening an editor.
class TLevelHost : public TAdvMemoHost {
public:
  explicit TLevelHost(int level) : Level(level) { FramesServices::SetAdvMemoHost(this); }
  ~TLevelHost() override { FramesServices::SetAdvMemoHost(nullptr); }
  int UserLevel() override { return Level; }
  bool EditFile(const QString& fileName) override {
    Edited << fileName;
    return true;
  }
  int Level;
  QStringList Edited;
};

TEST(FrameAdvMemo, SourceGoesInAndOutWithLineFeeds) {
  TFrameAdvMemo memo(nullptr);
  memo.SetSource("a = 1\r\nb = 2\n");
  EXPECT_EQ(memo.GetSource(), "a = 1\nb = 2\n");
  // The line feed at the end starts a third, empty line, which is counted too.
  EXPECT_EQ(memo.LineCount(), 3);
  EXPECT_FALSE(memo.IsModified()) << "setting the text keeps the modified flag";
  memo.Clear();
  memo.AddLine("x");
  memo.AddLine("y");
  // The index counts from 0, so the new line goes before "y". Clear left one empty line, and the
  // first AddLine filled it, as the result has no blank line in front.
  memo.InsertLine(1, "between");
  EXPECT_EQ(memo.GetSource(), "x\nbetween\ny");
  memo.SetSource("    a\n      b\n\n    c");
  // The smallest indent of the lines with text is 4, and that much is removed from each: "b" keeps
  // 2 of its 6 blanks. The empty line does not count as an indent of 0.
  memo.RemoveCommonIndent();
  EXPECT_EQ(memo.GetSource(), "a\n  b\n\nc");
}

TEST(FrameAdvMemo, LoadAndSaveClearTheModifiedFlags) {
  QTemporaryDir dir;
  const QString path = dir.filePath("script.lua");
  WriteFile(path, "print(1)\n");
  TFrameAdvMemo memo(nullptr);
  // Set first, so that the check below proves that loading clears the flag.
  memo.SetModified(true);
  memo.LoadFromFile(path);
  EXPECT_FALSE(memo.IsModified());
  // Loading leaves the cursor at the start of the text, so the insertion turns the first line into
  // a comment.
  memo.MemoEdit()->insert("-- ");
  EXPECT_TRUE(memo.IsModified());
  memo.SaveToFile(path);
  EXPECT_FALSE(memo.IsModified());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "-- print(1)\n");
  EXPECT_THROW(memo.LoadFromFile(dir.filePath("missing.lua")), TError);
}

TEST(FrameAdvMemo, TheLiveCheckMarksTheErrorLineAndClearsItWhenTheTextCompiles) {
  TFrameAdvMemo memo(nullptr);
  memo.SetSource("a = 1\nb = = 2\nc = 3\n");
  EXPECT_FALSE(memo.LiveCheck());
  EXPECT_EQ(memo.ErrorLine(), 2);
  EXPECT_TRUE(MarkerOn(memo, 1, TFrameAdvMemo::MarkerError));
  EXPECT_TRUE(memo.ErrorMessage().contains("unexpected symbol")) << memo.ErrorMessage().toStdString();
  // The mark is on the second line, yet the cursor stays on the first; a check that runs while the
  // user types must not take the cursor away.
  EXPECT_EQ(memo.CursorLine(), 0) << "the live check does not move the cursor";
  memo.SetSource("a = 1\nb = 2\n");
  EXPECT_TRUE(memo.LiveCheck());
  EXPECT_EQ(memo.ErrorLine(), 0);
  EXPECT_TRUE(memo.ErrorMessage().isEmpty());
  EXPECT_FALSE(MarkerOn(memo, 1, TFrameAdvMemo::MarkerError));
}

TEST(FrameAdvMemo, TheLiveCheckCompilesWithoutRunning) {
  TFrameAdvMemo memo(nullptr);
  // Running this text would either hang in the loop or end the test program with os.exit, so
  // getting past the check shows that it was just compiled.
  memo.SetSource("while true do end\nos.exit(3)\n");
  EXPECT_TRUE(memo.LiveCheck()) << "a text that would never end compiles at once";
}

TEST(FrameAdvMemo, TheTimerChecksOnlyWritableLuaFramesOfKindOne) {
  const struct {
    int Kind;
    bool ReadOnly;
    bool Marked;
  } cases[] = {{1, false, true}, {1, true, false}, {2, false, false}, {3, false, false}, {0, false, false}};
  for (const auto& c : cases) {
    // Kind 1 comes from the plain constructor, the other kinds from CreateWithSyntax. The result
    // is owned by the caller, as the parent is null.
    std::unique_ptr<TFrameAdvMemo> memo(c.Kind == 1 ? new TFrameAdvMemo(nullptr)
                                                    : TFrameAdvMemo::CreateWithSyntax(nullptr, c.Kind));
    memo->SetReadOnly(c.ReadOnly);
    memo->SetSource("x = = 1");
    // No LiveCheck call here: the frame's own timer has to do it. A frame that must stay unmarked
    // uses up the full 1200 ms, so that time has to stay longer than the timer's delay, or the
    // check would pass without proving anything.
    const bool marked = QTest::qWaitFor([&] { return memo->ErrorLine() != 0; }, c.Marked ? 3000 : 1200);
    EXPECT_EQ(marked, c.Marked) << "kind " << c.Kind << " read-only " << c.ReadOnly;
  }
}

TEST(FrameAdvMemo, AnyKeyRemovesTheErrorMark) {
  TFrameAdvMemo memo(nullptr);
  memo.SetSource("x = = 1");
  memo.LiveCheck();
  ASSERT_EQ(memo.ErrorLine(), 1);
  // End moves the cursor and leaves the text as it was, so the mark goes because of the key press
  // and not because of an edit.
  QTest::keyClick(memo.MemoEdit(), Qt::Key_End);
  EXPECT_EQ(memo.ErrorLine(), 0);
  EXPECT_TRUE(memo.ErrorMessage().isEmpty());
}

TEST(FrameAdvMemo, CheckShowsACompileErrorInTheLuaErrorDialogAndNothingForGoodText) {
  struct TRecording : TLuaErrorDisplayService {
    void ShowLuaError(const TLuaError& e) override { Statuses.push_back(e.Status()); }
    std::vector<int> Statuses;
  } recording;
  // The service is a global pointer to a local object, so it has to be set back to null before the
  // test ends.
  LuaServices::SetLuaErrorDisplay(&recording);
  TFrameAdvMemo memo(nullptr);
  memo.SetSource("");
  memo.Check();
  memo.SetSource("error('never run')");
  memo.Check();
  EXPECT_TRUE(recording.Statuses.empty()) << "an empty text and a text that would fail when run both compile";
  memo.SetSource("x = = 1");
  memo.Check();
  LuaServices::SetLuaErrorDisplay(nullptr);
  // 3 is Lua's LUA_ERRSYNTAX. The single entry also shows that neither of the two good texts
  // reached the dialog.
  EXPECT_EQ(recording.Statuses, std::vector<int>{3});
}

namespace {

// The value the browser was opened on: its type and, for a table, its field "n".
struct TBrowsedValue {
  int Calls = 0;
  // LUA_TNONE differs from LUA_TNIL, so a browser that was never opened can be told from one
  // opened on nil.
  int Type = LUA_TNONE;
  lua_Integer N = -1;
  QString StateName;
};
// Shared by RecordValue and the test. The test resets it before each Browse, so a value from an
// earlier call cannot pass for a new one.
TBrowsedValue BrowsedValue;

void RecordValue(QWidget*, TLua& lua, bool globals, const QString& find, int itemLimit, int depth) {
  EXPECT_FALSE(globals);
  EXPECT_TRUE(find.isEmpty());
  EXPECT_EQ(itemLimit, 100);
  EXPECT_EQ(depth, 5);
  lua_State* L = lua.State();
  ++BrowsedValue.Calls;
  BrowsedValue.StateName = lua.Name();
  // The value to browse is on top of the Lua stack when the browser is called.
  BrowsedValue.Type = lua_type(L, -1);
  if (BrowsedValue.Type == LUA_TTABLE) {
    // lua_getfield pushes the field and returns its type. The pop below removes it again, so the
    // stack goes back to the frame as it came.
    if (lua_getfield(L, -1, "n") == LUA_TNUMBER) BrowsedValue.N = lua_tointeger(L, -1);
    lua_pop(L, 1);
  }
}

}  // namespace

TEST(FrameAdvMemo, BrowseRunsTheTextWithItsLibrariesAndOpensTheValueBrowserOnBlock) {
  struct TRecording : TLuaErrorDisplayService {
    void ShowLuaError(const TLuaError& e) override { Messages.push_back(e.Message()); }
    std::vector<std::string> Messages;
  } recording;
  LuaServices::SetLuaErrorDisplay(&recording);
  struct TBrowser : TValueBrowserService {
    void Show(QWidget* owner, TLua& lua, bool globals, const QString& find, int itemLimit, int depth) override {
      RecordValue(owner, lua, globals, find, itemLimit, depth);
    }
  } browser;
  FramesServices::SetValueBrowser(&browser);
  // The program's libraries as the shell provides them; here the binary packer only.
  struct TPackOnly : TRunLibraryService {
    // Each name other than "Pack" gets null, so the frame has to cope with libraries that nobody
    // provides.
    TLuaLibrary* CreateLibrary(std::string_view name) override { return name == "Pack" ? new TLuaLibPack : nullptr; }
  } libraries;
  RunServices::SetLibraries(&libraries);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Lua1"));
  // The window owns the memo and deletes it. The window's title turns up as the name of the Lua
  // state, which is checked below.
  auto* memo = new TFrameAdvMemo(&window);
  // The program's binary packer is there: "A" packs plain bytes.
  memo->SetSource("block = {n = #string.pack('A', 'abcd')}");
  BrowsedValue = {};
  memo->Browse();
  EXPECT_EQ(BrowsedValue.Calls, 1);
  EXPECT_EQ(BrowsedValue.StateName, QStringLiteral("Lua1"));
  EXPECT_EQ(BrowsedValue.Type, LUA_TTABLE);
  EXPECT_EQ(BrowsedValue.N, 4);
  // A module that returns its table itself is browsed as it is.
  memo->SetSource("local block = {n = 7}\nreturn block  ");
  BrowsedValue = {};
  memo->Browse();
  EXPECT_EQ(BrowsedValue.N, 7);
  // The profiler is there without a model: its functions run and measure nothing.
  memo->SetSource("local p = require('profiler') p.start() p.enter('a') p.exit('a') p.stop()\n"
                  "block = {n = 3}");
  BrowsedValue = {};
  memo->Browse();
  EXPECT_EQ(BrowsedValue.N, 3);
  EXPECT_TRUE(recording.Messages.empty()) << recording.Messages.front();
  // A text without `block` shows nil.
  memo->SetSource("x = 1");
  BrowsedValue = {};
  memo->Browse();
  EXPECT_EQ(BrowsedValue.Type, LUA_TNIL);
  // A failing text goes to the Lua error dialog, the browser stays shut.
  memo->SetSource("error('no block here')");
  BrowsedValue = {};
  memo->Browse();
  EXPECT_EQ(BrowsedValue.Calls, 0);
  ASSERT_EQ(recording.Messages.size(), 1u);
  EXPECT_NE(recording.Messages[0].find("no block here"), std::string::npos);
  // The three services point to locals of this test, so all of them are cleared before those
  // locals go.
  FramesServices::SetValueBrowser(nullptr);
  RunServices::SetLibraries(nullptr);
  LuaServices::SetLuaErrorDisplay(nullptr);
}

TEST(FrameAdvMemo, SetSyntaxChangesTheColouringOnly) {
  std::unique_ptr<TFrameAdvMemo> memo(TFrameAdvMemo::CreateWithSyntax(nullptr, 3));
  EXPECT_EQ(QString(memo->MemoEdit()->lexer()->language()), "JavaScript");
  memo->SetSyntax(1);
  EXPECT_EQ(QString(memo->MemoEdit()->lexer()->language()), "Lua");
  // SyntaxKind() keeps the kind the frame was created with; SetSyntax exchanges just the lexer.
  EXPECT_EQ(memo->SyntaxKind(), 3);
  memo->SetSyntax(7);
  EXPECT_EQ(QString(memo->MemoEdit()->lexer()->language()), "Lua") << "other values change nothing";
  // Unlike an unknown value such as 7, which leaves the lexer alone, 0 takes it away.
  memo->SetSyntax(0);
  EXPECT_EQ(memo->MemoEdit()->lexer(), nullptr);
}

TEST(FrameAdvMemo, ShowErrorMovesTheCursorOnlyWhenAsked) {
  TFrameAdvMemo memo(nullptr);
  memo.SetSource("a\nb\nc\nd\n");
  memo.ShowError(3, "bad", false);
  EXPECT_EQ(memo.CursorLine(), 0);
  memo.ShowError(4, "worse", true);
  EXPECT_EQ(memo.CursorLine(), 3);
  EXPECT_EQ(memo.ErrorMessage(), "worse");
  memo.ClearError();
  EXPECT_EQ(memo.ErrorLine(), 0);
}

TEST(FrameAdvMemo, LineNumbersCountFromTheLineOffset) {
  TFrameAdvMemo memo(nullptr);
  memo.resize(400, 800);
  memo.show();
  QStringList lines;
  for (int i = 0; i < 30; ++i) lines << QString("line%1").arg(i);
  memo.SetText(lines.join('\n'));
  memo.SetLineOffset(9);
  for (int line = 0; line < 9; ++line) EXPECT_EQ(memo.GutterNumber(line), "") << line;
  EXPECT_EQ(memo.GutterNumber(9), "1");
  EXPECT_EQ(memo.GutterNumber(12), "4");
  // The gutter of a visible line carries the number.
  char buffer[16] = {};
  memo.MemoEdit()->SendScintilla(QsciScintillaBase::SCI_MARGINGETTEXT, 9, buffer);
  EXPECT_STREQ(buffer, "1 ");
  memo.SetLineOffset(0);
  EXPECT_EQ(memo.GutterNumber(0), "1");
}

TEST(FrameAdvMemo, GotoLineMarksTheActiveLine) {
  TFrameAdvMemo memo(nullptr);
  memo.SetSource("1\n2\n3\n4\n5\n6\n");
  memo.GotoLine(5, true);
  EXPECT_EQ(memo.CursorLine(), 4);
  EXPECT_EQ(memo.ActiveLine(), 5);
  EXPECT_TRUE(MarkerOn(memo, 4, TFrameAdvMemo::MarkerActive));
  // The text has seven lines, the last one empty after the final line feed, so 99 ends at index 6.
  // Passing false also removes the active mark the call before had set.
  memo.GotoLine(99, false);
  EXPECT_EQ(memo.CursorLine(), 6) << "a line beyond the text goes to the last line";
  EXPECT_EQ(memo.ActiveLine(), 0);
  EXPECT_FALSE(MarkerOn(memo, 4, TFrameAdvMemo::MarkerActive));
}

TEST(FrameAdvMemo, LinesInsideALongBracketAreTintedAndFolded) {
  TFrameAdvMemo memo(nullptr);
  memo.SetSource("a = 1\ns = [[\ninside\nmore\n]]\nb = 2\n");
  const TTheme& theme = TTheme::Get();
  EXPECT_FALSE(memo.LineBackground(0).isValid()) << "the first line keeps the editor's background";
  EXPECT_EQ(memo.LineBackground(1), ToQColor(theme.ListBackground)) << "the opening line is not tinted";
  EXPECT_EQ(memo.LineBackground(2), ToQColor(theme.Severity[5]));
  EXPECT_EQ(memo.LineBackground(3), ToQColor(theme.Severity[5]));
  EXPECT_EQ(memo.LineBackground(4), ToQColor(theme.ListBackground)) << "the closing line is not tinted";
  EXPECT_TRUE(MarkerOn(memo, 2, TFrameAdvMemo::MarkerShade0));
  EXPECT_FALSE(MarkerOn(memo, 4, TFrameAdvMemo::MarkerShade0));
  EXPECT_EQ(memo.FoldRegions(), (std::vector<std::pair<int, int>>{{1, 4}}));
  const int header = int(memo.MemoEdit()->SendScintilla(QsciScintillaBase::SCI_GETFOLDLEVEL, 1));
  EXPECT_TRUE(header & QsciScintillaBase::SC_FOLDLEVELHEADERFLAG);

  // Typing the close away opens the bracket to the end; the tints follow.
  memo.MemoEdit()->setSelection(4, 0, 4, 2);
  memo.MemoEdit()->removeSelectedText();
  ASSERT_TRUE(QTest::qWaitFor([&] { return memo.Nesting().Level(4) == 1; }, 2000));
  EXPECT_TRUE(MarkerOn(memo, 5, TFrameAdvMemo::MarkerShade0));
  // A new line inside the bracket is tinted as well.
  memo.SetCursor(2, 0);
  memo.MemoEdit()->insert("new\n");
  // There are two steps to wait for: first the nesting has to know the added line, then the
  // markers have to follow it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return memo.Nesting().LineCount() == memo.LineCount(); }, 2000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return MarkerOn(memo, 3, TFrameAdvMemo::MarkerShade0); }, 10000));
}

TEST(FrameAdvMemo, CompletionListsWhatTheScriptDefines) {
  TFrameAdvMemo memo(nullptr);
  memo.SetSource("myTable = {alpha = 1, beta = function() end, gamma = 'x'}\ncount = 3\n");
  // Each entry is the type, a blank and the name. The fields are found by running the script and
  // looking at the table it made.
  const QStringList fields = memo.CompletionList("myTable.");
  EXPECT_TRUE(fields.contains("number alpha")) << fields.join(',').toStdString();
  EXPECT_TRUE(fields.contains("function beta"));
  EXPECT_TRUE(fields.contains("string gamma"));
  // The part after the dot filters by prefix, so alpha and gamma drop out.
  EXPECT_EQ(memo.CompletionList("myTable.b"), QStringList{"function beta"});
  const QStringList string = memo.CompletionList("string.f");
  EXPECT_TRUE(string.contains("function format")) << string.join(',').toStdString();
  EXPECT_TRUE(memo.CompletionList("co").contains("number count"));
}

TEST(FrameAdvMemo, CtrlSpaceShowsTheListAndTheChoiceCompletesTheName) {
  TFrameAdvMemo memo(nullptr);
  memo.show();
  memo.SetSource("config = {gainFactor = 2}\nx = config.ga");
  // "x = config.ga" is 13 characters long, so the cursor stands at its end, right behind the
  // unfinished name.
  memo.SetCursor(1, 13);
  EXPECT_EQ(memo.TokenAtCursor(), "config.ga");
  QTest::keyClick(memo.MemoEdit(), Qt::Key_Space, Qt::ControlModifier);
  // The list opens even with a single match, and nothing is inserted until Return accepts it.
  ASSERT_TRUE(memo.MemoEdit()->isListActive());
  QTest::keyClick(memo.MemoEdit(), Qt::Key_Return);
  // Just the unfinished "ga" is replaced; the table name and the dot in front of it stay.
  EXPECT_EQ(memo.Line(1), "x = config.gainFactor");
}

TEST(FrameAdvMemo, CompletionOfAScriptThatNeverEndsStopsWithWhatItDefined) {
  // A mended fault: the completion run had no limit, a script that does not end froze
  // the editor.
  TFrameAdvMemo memo(nullptr);
  memo.SetSource("early = 1\nwhile true do end\nlate = 2\n");
  QElapsedTimer timer;
  timer.start();
  const QStringList names = memo.CompletionList("");
  // A wide limit that tells a stopped run from an endless one; it is no measure of the usual time.
  EXPECT_LT(timer.elapsed(), 10000);
  // Names set before the run was stopped are still offered, while the line after the loop was
  // never reached.
  EXPECT_TRUE(names.contains("number early"));
  EXPECT_FALSE(names.contains("number late"));
}

TEST(FrameAdvMemo, CompletionRunsTheScriptWithoutFilesOrPrograms) {
  QTemporaryDir dir;
  const QString path = dir.filePath("written");
  TFrameAdvMemo memo(nullptr);
  memo.SetSource("io.open('" + path.toStdString() + "', 'w'):write('x')\nafter = 1\n");
  memo.CompletionList("");
  // The script would create this file if it ran with Lua's full io library, so its absence shows
  // that completion runs with less.
  EXPECT_FALSE(QFile::exists(path));
}

TEST(FrameAdvMemo, CompletionKnowsTheScriptLibraries) {
  TFrameAdvMemo memo(nullptr);
  memo.SetSource("local b = 1\n");
  const QStringList names = memo.CompletionList("base64.");
  EXPECT_FALSE(names.isEmpty());
  for (const QString& n : names) {
    EXPECT_TRUE(n.startsWith("function ") || n.contains(' ')) << n.toStdString();
  }
}

TEST(FrameAdvMemo, InsertTextIndentsFollowingLinesUnderTheCursor) {
  TFrameAdvMemo memo(nullptr);
  memo.SetSource("    \nx = 1");
  memo.SetCursor(0, 4);
  // Four blanks and nothing else stand before the cursor, so the second line gets the same four
  // blanks. In the next case the cursor is also at column 4, but behind text, and the second line
  // stays as it is.
  memo.InsertText("a = 1\nb = 2");
  EXPECT_EQ(memo.GetSource(), "    a = 1\n    b = 2\nx = 1");
  memo.SetSource("y = ");
  memo.SetCursor(0, 4);
  memo.InsertText("1\n2");
  EXPECT_EQ(memo.GetSource(), "y = 1\n2") << "after text the lines are inserted unchanged";
}

TEST(FrameAdvMemo, SnippetGroupsComeFromTheSnippetFile) {
  TResources resources;
  // The doubled backslash reaches Lua as a line feed inside the string, so the first entry has two
  // lines and the menu shows the first. The function entry is called and its result is used as the
  // caption.
  WriteFile(resources.Misc("CodeSnippets.lua"),
            "return {\n"
            "  Loops = {'for i = 1, n do end\\nsecond line', function() return 'made ' .. 'here' end, 'b', 'B'},\n"
            "  loops = {'other'},\n"
            "  [1] = {'numeric group is skipped'},\n"
            "}\n");
  TFrameAdvMemo memo(nullptr);
  memo.PopupMenuPopup();
  QMenu* snippets = memo.SnippetMenu();
  QStringList groups;
  QMenu* loops = nullptr;
  for (QAction* a : snippets->actions())
    if (a->menu() && a->objectName() == "SnippetGroup") {
      groups << a->text();
      loops = a->menu();
    }
  // Loops and loops count as the same group, and the numeric key makes none.
  ASSERT_EQ(groups.size(), 1) << "two groups differing in case show once: " << groups.join(',').toStdString();
  QStringList captions;
  for (QAction* a : loops->actions()) captions << a->text();
  // Lua does not fix the order in which it walks the keys of a table, so either spelling may win.
  // With Loops, 'b' and 'B' fall together into one entry and the captions come sorted.
  if (groups[0] == "Loops") {
    EXPECT_EQ(captions, (QStringList{"b", "for i = 1, n do end", "made here"}));
  } else {
    EXPECT_EQ(captions, QStringList{"other"});
  }
  // A click inserts the entry's first line.
  memo.SetSource("");
  for (QAction* a : loops->actions())
    if (a->text().startsWith("for") || a->text() == "other") a->trigger();
  EXPECT_TRUE(memo.GetSource() == "for i = 1, n do end" || memo.GetSource() == "other") << memo.GetSource();
}

TEST(FrameAdvMemo, ABrokenSnippetFileShowsTheLuaErrorOnce) {
  TResources resources;
  // The file itself loads; the error is raised when the entry's function is called to build the
  // menu.
  WriteFile(resources.Misc("CodeSnippets.lua"), "return {A = {function() error('bad entry') end}}");
  struct TRecording : TLuaErrorDisplayService {
    void ShowLuaError(const TLuaError& e) override { Messages << QString::fromStdString(e.RawMessage()); }
    QStringList Messages;
  } recording;
  LuaServices::SetLuaErrorDisplay(&recording);
  TFrameAdvMemo memo(nullptr);
  memo.PopupMenuPopup();
  LuaServices::SetLuaErrorDisplay(nullptr);
  ASSERT_EQ(recording.Messages.size(), 1);
  EXPECT_TRUE(recording.Messages[0].contains("bad entry"));
}

TEST(FrameAdvMemo, BelowUserLevelThreeTheAssistantsAreHiddenAndTheSnippetFileIsNotRead) {
  TResources resources;
  WriteFile(resources.Misc("CodeSnippets.lua"), "return {A = {'a'}}");
  TLevelHost host(2);
  TFrameAdvMemo memo(nullptr);
  memo.PopupMenuPopup();
  EXPECT_FALSE(memo.Action("MenuItemCopyHTML")->isVisible());
  EXPECT_FALSE(memo.SnippetMenu()->menuAction()->isVisible());
  EXPECT_FALSE(memo.Action("MenuItemLineOffset")->isVisible());
  // The file does define a group, so the missing group shows that the popup did not read it at
  // level 2.
  for (QAction* a : memo.SnippetMenu()->actions()) {
    EXPECT_NE(a->objectName(), "SnippetGroup");
  }
  // The level is asked for again at each popup, so the same frame shows the entries without being
  // created anew.
  host.Level = 3;
  memo.PopupMenuPopup();
  EXPECT_TRUE(memo.Action("MenuItemCopyHTML")->isVisible());
  memo.Action("MenuItemEditor")->trigger();
  EXPECT_EQ(host.Edited, QStringList{resources.Misc("CodeSnippets.lua")}) << "the snippets editor opens the file";
}

TEST(FrameAdvMemo, PasteSpecialOffersTheScriptsAndAppliesOne) {
  TResources resources;
  WriteFile(resources.Misc("PasteSpecial/Upper.lua"), "function pasteSpecial(s) return s:upper() end");
  WriteFile(resources.Misc("PasteSpecial/.hidden.lua"), "function pasteSpecial(s) return 'hidden' end");
  WriteFile(resources.Misc("PasteSpecial/notes.txt"), "x");
  TFrameAdvMemo memo(nullptr);
  memo.BuildPasteSpecialMenu();
  QStringList captions;
  for (QAction* a : memo.PasteSpecialMenu()->actions()) captions << a->text();
  // The caption is the file name without its ending. The file that starts with a dot and the one
  // that is no Lua file are left out.
  EXPECT_EQ(captions, QStringList{"Upper"});
  // The clipboard holds a carriage return and line feed, yet the editor ends up with a plain line
  // feed.
  QApplication::clipboard()->setText("abc\r\ndef");
  memo.SetSource("");
  memo.PasteSpecialClick("Upper");
  EXPECT_EQ(memo.GetSource(), "ABC\nDEF");
}

TEST(FrameAdvMemo, CopyAsHtmlFramesTheBodyLines) {
  TFrameAdvMemo memo(nullptr);
  memo.SetSource("local a = 1\n  local b = \"x<y\"\nrest = 3\n");
  // The selection starts and ends inside a line, but whole lines are copied: "local" is not cut
  // and the indent of the second line is kept.
  memo.MemoEdit()->setSelection(1, 3, 0, 2);  // backwards: lines 1 and 2 still
  const QStringList lines = memo.CopyHTMLText(false).split("\r\n");
  // 12 is five lines of frame, the two body lines and five more lines of frame, which puts the
  // body at 5 and 6.
  ASSERT_EQ(lines.size(), 12);
  EXPECT_TRUE(lines[5].endsWith("<br>"));
  EXPECT_TRUE(lines[5].contains("<span style=\"color:")) << lines[5].toStdString();
  EXPECT_FALSE(lines[5].startsWith("&nbsp;"));
  EXPECT_TRUE(lines[6].startsWith("&nbsp;&nbsp;")) << lines[6].toStdString();
  EXPECT_TRUE(lines[6].contains("x&lt;y")) << "text is escaped";
  EXPECT_FALSE(memo.CopyHTMLText(false).contains("rest"));

  // With true, each line comes as a quoted string for use in code, so a quote inside the outer
  // pair needs a backslash before it.
  for (const QString& line : memo.CopyHTMLText(true).split("\r\n")) {
    ASSERT_TRUE(line.startsWith('"') && line.endsWith('"')) << line.toStdString();
    const QString inner = line.mid(1, line.size() - 2);
    for (int i = 0; i < inner.size(); ++i) {
      if (inner[i] == '"') {
        EXPECT_EQ(inner[i - 1], '\\') << line.toStdString();
      }
    }
  }
}

TEST(FrameAdvMemo, FindAndReplace) {
  TFrameAdvMemo memo(nullptr);
  memo.SetSource("alpha beta\nalphabet beta\n");
  EXPECT_TRUE(memo.FindNext("beta", true, true, true));
  EXPECT_EQ(memo.MemoEdit()->selectedText(), "beta");
  EXPECT_FALSE(memo.FindNext("gamma", true, false, true));
  EXPECT_FALSE(memo.FindNext("BETA", true, false, true)) << "case-sensitive";
  // "alphabet" begins with the same letters but is a longer word, so one place is replaced and the
  // second line stays.
  EXPECT_EQ(memo.ReplaceAll("alpha", "A", true, true), 1) << "whole words only";
  EXPECT_EQ(memo.GetSource(), "A beta\nalphabet beta\n");

  // The find dialog starts with the word at the cursor.
  memo.SetCursor(1, 2);
  QString preset;
  // The dialog is modal and would block the test, so the answerer reads the preset word and closes
  // it. Rejecting it means that no search is started.
  TScopedModalAnswerer answerer([&](QDialog& dialog) {
    if (auto* edit = dialog.findChild<QLineEdit*>("EditFind")) preset = edit->text();
    dialog.reject();
    return true;
  });
  memo.MenuItemFindClick();
  EXPECT_EQ(preset, "alphabet");
}

TEST(FrameAdvMemo, BookmarksToggleMoveAndTakeGeneratedCode) {
  TFrameAdvMemo memo(nullptr);
  memo.SetSource("a\nb\nc\n");
  memo.SetCursor(1, 0);
  memo.ToggleBookmark(3);
  EXPECT_EQ(memo.FindBookmarkLine(3), 2);
  memo.ToggleBookmark(3);
  EXPECT_EQ(memo.FindBookmarkLine(3), 0) << "the second press on the same line removes it";

  memo.SetSource("function gui()\n  gui.add(1)\n    gui.set(2)\nend\nlocal close = function() end\n");
  // In this text, bookmarks 6 and 7 go to the two gui lines and 9 to the end that closes the
  // function, not to the end on the line after it. 8 finds no place and stays unset.
  memo.SetGUIBookmarks();
  EXPECT_EQ(memo.FindBookmarkLine(6), 2);
  EXPECT_EQ(memo.FindBookmarkLine(7), 3);
  EXPECT_EQ(memo.FindBookmarkLine(8), 0);
  EXPECT_EQ(memo.FindBookmarkLine(9), 4);
  TGenerator generator;
  generator.Line("x = 1");
  generator.Line("y = 2");
  memo.InsertAtBookmark(6, 0, generator, true);
  EXPECT_EQ(memo.Line(2), "    x = 1") << "indented like the line below the bookmark";
  EXPECT_EQ(memo.Line(3), "    y = 2");
  EXPECT_EQ(memo.FindBookmarkLine(6), 2) << "the bookmark stays";
}

TEST(FrameAdvMemo, KeyCommands) {
  TFrameAdvMemo memo(nullptr);
  memo.SetSource("a = 1\n--b = 2\nc = 3\n");
  // The selection ends at column 0 of the third line, so that line is not touched. The first two
  // are switched one by one: "a" gets a comment sign while "b" loses its own.
  memo.MemoEdit()->setSelection(0, 0, 2, 0);
  QTest::keyClick(memo.MemoEdit(), Qt::Key_Minus, Qt::AltModifier);
  EXPECT_EQ(memo.GetSource(), "--a = 1\nb = 2\nc = 3\n");
  memo.SetCursor(2, 0);
  QTest::keyClick(memo.MemoEdit(), Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(memo.Line(2), "block.c = 3");
  // "block." has six characters and was typed at column 0, so the cursor stands right behind it.
  EXPECT_EQ(memo.CursorColumn(), 6);
  QTest::keyClick(memo.MemoEdit(), Qt::Key_X, Qt::AltModifier);
  EXPECT_EQ(memo.Line(2), "block.c = 3") << "keys with Alt are consumed";
}

TEST(FrameAdvMemo, GoToLineAsksForANumber) {
  TFrameAdvMemo memo(nullptr);
  memo.SetSource("1\n2\n3\n4\n");
  TScopedModalAnswerer answerer([](QDialog& dialog) {
    // Goto line is the one dialog this test opens, so the cast to QInputDialog holds.
    auto& input = static_cast<QInputDialog&>(dialog);
    EXPECT_EQ(input.windowTitle(), "Goto line");
    EXPECT_EQ(input.labelText(), "Number");
    EXPECT_EQ(input.textValue(), "1");
    input.setTextValue("3");
    input.accept();
    return true;
  });
  memo.Action("Linenumber1")->trigger();
  EXPECT_EQ(memo.CursorLine(), 2);
}

TEST(FrameAdvMemo, ALargeScriptLoadsWithItsNestingAndCompiles) {
  std::string text;
  // In each hundred lines, number 50 opens a long bracket and number 60 closes it, which makes 100
  // fold regions in 10000 lines. The last line feed adds the empty line that makes the count
  // 10001.
  for (int i = 0; i < 10000; ++i)
    text += i % 100 == 50 ? "s = [[\n" : i % 100 == 60 ? "]]\n" : "v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  TFrameAdvMemo memo(nullptr);
  memo.SetSource(text);
  EXPECT_EQ(memo.LineCount(), 10001);
  EXPECT_EQ(memo.FoldRegions().size(), 100u);
  EXPECT_TRUE(memo.LiveCheck());
}

// The wizards and pickers of the context menu reach the tools through the service and
// put what they give into the editor.
TEST(FrameAdvMemo, WizardsAndPickersInsertWhatTheToolsGive) {
  struct TTools : TEditToolsService {
    bool DefaultAvatarWizard(QWidget*, std::string& code) override {
      code = "block.getDefaultAvatar(0x93)";
      return true;
    }
    bool PatternWizard(QWidget*, std::string& pattern) override {
      pattern = "%d+";
      return true;
    }
    // The text goes both ways: it comes in as the selected word and goes out as what replaces the
    // selection.
    bool MiniHTMLWizard(QWidget*, QString& text) override {
      Started = text;
      text = "<b>" + text + "</b>";
      return true;
    }
    bool UniCode(QWidget*, std::string& text) override {
      text = "\\\\xC3\\\\xA4";
      return true;
    }
    void MiniDraw(QWidget*) override { ++Drawn; }
    void HexView(QWidget*, const QByteArray&) override {}
    void ShowWiki(QWidget*, const QString&) override {}
    QString Started;
    int Drawn = 0;
  } tools;
  FramesServices::SetEditTools(&tools);
  TFrameAdvMemo memo(nullptr);
  memo.SetSource("");
  memo.Action("MenuItemDefaultAvatarWizard")->trigger();
  EXPECT_EQ(memo.GetSource(), "block.getDefaultAvatar(0x93)");
  memo.SetSource("");
  memo.Action("MeniItemPatternWizard")->trigger();
  EXPECT_EQ(memo.GetSource(), "%d+");
  memo.SetSource("");
  memo.Action("MenuItemUniCode")->trigger();
  EXPECT_EQ(memo.GetSource(), "\\\\xC3\\\\xA4");
  memo.SetSource("a bold b");
  // Columns 2 to 6 hold the word "bold", so just that word is handed to the wizard and the text
  // around it stays.
  memo.MemoEdit()->setSelection(0, 2, 0, 6);
  memo.Action("MenuItemMiniHTMLWizard")->trigger();
  EXPECT_EQ(tools.Started, "bold");
  EXPECT_EQ(memo.GetSource(), "a <b>bold</b> b");
  memo.Action("MenuItemMiniDraw")->trigger();
  EXPECT_EQ(tools.Drawn, 1);
  FramesServices::SetEditTools(nullptr);

  // Without the tools the entries say so instead of failing.
  TRecordingErrorDisplay errors;
  // With no tools registered, a click on the entry ends in the error display, which is recorded
  // here. It points to a local and is cleared right after the click.
  Services::SetErrorDisplay(&errors);
  memo.Action("MeniItemPatternWizard")->trigger();
  Services::SetErrorDisplay(nullptr);
  ASSERT_EQ(errors.Errors.size(), 1u);
  EXPECT_NE(errors.Errors[0].find("The pattern wizard is not available here"), std::string::npos);
}

}  // namespace
