// The tool windows: wiki pages made, followed and edited; the pattern wizard's
// programs and results; hex rows and addresses; the Unicode forms; the avatar and
// mini-HTML wizards; mini draw and the matrix. Each window leaves a control image.
#include "Tools/DialogPatternWizard.h"
#include "Tools/DialogSmallTools.h"
#include "Tools/DialogUniCode.h"
#include "Tools/FrameHex.h"
#include "Tools/FrameWiki.h"
#include "Tools/MiniDraw.h"
#include "Frames/FrameAdvMemo.h"

#include "Base/ModalAnswerer.h"
#include "Base/RichTextDelegate.h"
#include "Blocks/BlockPool.h"
#include "Blocks/LuaEditor.h"
#include "Blocks/ShowSubSystem.h"
#include "Model/Model.h"
#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/Services.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Frames/FrameListBrowser.h"
#include "common/ControlImage.h"
#include "common/FileRights.h"
#include "common/TestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>

#include <Qsci/qscilexerlua.h>
#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <sys/stat.h>

namespace {

// Each test gets a fresh fixture, so its own temporary folder and its own TUsul. FUsul is declared
// after FDir and is therefore destroyed first, while the folder it was given still exists.
class ToolWindows : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure here ends SetUp, and gtest then skips the test body but still calls
    // TearDown.
    ASSERT_TRUE(FDir.isValid());
    FUsul = std::make_unique<TUsul>(FDir.filePath("vela"), FDir.filePath("user"), FDir.filePath("docs"), false);
    SetUsul(FUsul.get());
    // The pattern set test reads PatterWizard.cfg back from this folder.
    QDir().mkpath(GetResourcesPath() + "/Misc");
  }
  void TearDown() override {
    // An answerer may be a lambda holding references to locals of the test body. Those are gone by
    // now, so it is dropped before anything can call it.
    ModalAnswerer::SetAnswerer({});
    // The global pointer is cleared before the fixture destroys FUsul, so it never points to a
    // dead object.
    SetUsul(nullptr);
  }
  // Only the path: the folder is not made here. Tests that need pages beforehand call mkpath
  // themselves, while others leave the making to the dialog.
  QString Wiki() const { return FDir.filePath("wiki"); }
  static std::string Read(const QString& path) { return ReadRegularFile(path, 1 << 20); }

  QTemporaryDir FDir;
  std::unique_ptr<TUsul> FUsul;
};

// Only the escaped tags of the last line are checked as text; the rest of the markup is here for
// the control image.
const char* const SamplePage =
    "!Wiki sample\n"
    "A paragraph with ''bold'', //italic//, __underline__ and a [[link|Second_page]].\n"
    "\n"
    "!!Lists\n"
    "#first\n"
    "#second\n"
    "*a bullet\n"
    "*another with <<grey text>>\n"
    "\n"
    "!!!Code\n"
    "--- lua\n"
    "local x = 1 < 2\n"
    "print(x)\n"
    "---\n"
    "Text with <b>tags</b> stays text.\n";

// The wiki folder does not exist when the dialog is built, so the constructor alone must make the
// folder and the start page.
TEST_F(ToolWindows, ANewWikiShowsItsMainPageAndMakesTheFile) {
  TDialogWiki dialog(nullptr, Wiki());
  TFrameWiki& frame = *dialog.Frame();
  EXPECT_EQ(dialog.windowTitle(), "Wiki");
  EXPECT_EQ(frame.Page(), "Main");
  // A new page holds its own name as a heading: "!" followed by the name and a line end.
  // Fresh_page below follows the same rule.
  EXPECT_EQ(Read(Wiki() + "/Main"), "!Main\n");
  ASSERT_EQ(frame.HtmlLines().size(), 1);
  EXPECT_TRUE(frame.HtmlLines()[0].contains("<font color=\"#365F91\" size=\"25\">Main</font>"));
  EXPECT_FALSE(frame.CanGoBack());
}

TEST_F(ToolWindows, LinksOpenPagesCreateMissingOnesAndBackReturns) {
  QDir().mkpath(Wiki());
  WriteTextFile(Wiki() + "/Main", "[[Existing]] [[New page|Fresh_page]]\n");
  WriteTextFile(Wiki() + "/Existing", "!Here\n");
  TDialogWiki dialog(nullptr, Wiki());
  TFrameWiki& frame = *dialog.Frame();
  // The click handler is called directly with the link's target, so this tests following a link
  // and not how the link is drawn.
  frame.HTMLabelAnchorClick("Existing");
  EXPECT_EQ(frame.Page(), "Existing");
  EXPECT_TRUE(frame.CanGoBack());
  frame.ButtonBackClick();
  EXPECT_EQ(frame.Page(), "Main");

  // A missing page: the query offers the link's target; OK makes the page.
  QString offered;
  // The cast gives null for any other kind of dialog; offered then stays empty and the comparison
  // after the click fails.
  ModalAnswerer::SetAnswerer([&](QDialog& d) {
    auto* query = qobject_cast<QInputDialog*>(&d);
    offered = query ? query->textValue() : QString();
    d.accept();
    return true;
  });
  frame.HTMLabelAnchorClick("Fresh_page");
  EXPECT_EQ(offered, "Fresh_page");
  EXPECT_EQ(frame.Page(), "Fresh_page");
  EXPECT_EQ(Read(Wiki() + "/Fresh_page"), "!Fresh_page\n");
  // Going back took Existing off the history: Main, Existing became Main, and the new page was
  // added after that.
  EXPECT_EQ(frame.History(), QStringList({"Main", "Fresh_page"}));

  // Cancel changes nothing; a name of an existing page keeps that page's text.
  ModalAnswerer::SetAnswerer([](QDialog& d) {
    d.reject();
    return true;
  });
  frame.HTMLabelAnchorClick("Other");
  EXPECT_EQ(frame.Page(), "Fresh_page");
  EXPECT_FALSE(QFile::exists(Wiki() + "/Other"));
  // The name typed into the query counts, not the target of the clicked link, so "Missing" leads
  // to Existing here.
  ModalAnswerer::SetAnswerer([](QDialog& d) {
    static_cast<QInputDialog&>(d).setTextValue("Existing");
    d.accept();
    return true;
  });
  frame.HTMLabelAnchorClick("Missing");
  EXPECT_EQ(frame.Page(), "Existing");
  // The page was opened and not made anew; otherwise its text would now be "!Existing".
  EXPECT_EQ(Read(Wiki() + "/Existing"), "!Here\n");
}

// Links in a page never reach files outside the wiki nor open addresses.
TEST_F(ToolWindows, LinksOutsideTheWikiAreNotFollowed) {
  // The file lies right beside the wiki folder, so "../secret" names something that exists and the
  // refusal cannot come from a missing file.
  WriteTextFile(FDir.filePath("secret"), "x");
  TDialogWiki dialog(nullptr, Wiki());
  TFrameWiki& frame = *dialog.Frame();
  bool asked = false;
  // The assignment is intended: it records that a query appeared and returns true to the caller.
  ModalAnswerer::SetAnswerer([&](QDialog&) { return asked = true; });
  // The forms are a step to the parent folder, an absolute path, an address with a scheme, a drive
  // path with a backslash and a name with a leading dot.
  for (const char* link : {"../secret", "/etc/passwd", "http://example.org", "C:\\x", ".hidden"}) {
    frame.HTMLabelAnchorClick(link);
    EXPECT_EQ(frame.Page(), "Main") << link;
  }
  EXPECT_FALSE(asked);
  // A refused link leaves no entry, so the history holds just the start page.
  EXPECT_EQ(frame.History().size(), 1);
}

// A page file that is a symbolic link to a file outside the wiki is not read.
TEST_F(ToolWindows, APageLinkedToAFileOutsideTheWikiIsNotRead) {
  WriteTextFile(FDir.filePath("secret"), "!top secret\n");
  QDir().mkpath(Wiki());
  // The link has to be in place before the dialog is built, because the dialog opens Main at once
  // and would make the page if there were none.
  ASSERT_TRUE(QFile::link(FDir.filePath("secret"), Wiki() + "/Main"));
  TDialogWiki dialog(nullptr, Wiki());
  ASSERT_EQ(dialog.Frame()->HtmlLines().size(), 1);
  EXPECT_TRUE(dialog.Frame()->HtmlLines()[0].contains("not found or empty"));
  // A heading is shown inside a font tag, so the text "!top secret" would have left
  // "secret</font>" in the output had it been read.
  EXPECT_FALSE(dialog.Frame()->HtmlLines()[0].contains("secret</font>"));
}

TEST_F(ToolWindows, EditingSavesThePageAndBlockAnchorsLeadToTheirLine) {
  TDialogWiki dialog(nullptr, Wiki());
  TFrameWiki& frame = *dialog.Frame();
  frame.ShowEdit();
  EXPECT_EQ(frame.EditorText(), "!Main\n");
  // CanSave tells whether the editor differs from the stored page: false right after opening, true
  // once the text is changed.
  EXPECT_FALSE(frame.CanSave());
  frame.SetEditorText("!Main\nline one\nline two\n");
  EXPECT_TRUE(frame.CanSave());
  // Leaving the editor for the view writes the page; no separate save is needed.
  frame.ShowView();
  EXPECT_EQ(Read(Wiki() + "/Main"), "!Main\nline one\nline two\n");
  ASSERT_EQ(frame.HtmlLines().size(), 3);
  EXPECT_TRUE(frame.HtmlOutput().contains("\n\n+++++\n\n<ind x=\"960\"><a href=\"#2\">...</a><br>line two"));
  frame.HTMLabelAnchorClick("#2");
  EXPECT_EQ(frame.EditorLine(), 2);
}

// The Edit tab of a page this account may not write (a wiki of an installed vela) says
// so and takes no typing, which it could never save; the page stays as it was. A save
// that fails where the wiki became read-only meanwhile keeps the typed text in the
// editor, in front, with the reason, and a later save once the folder may be written
// again takes it.
TEST_F(ToolWindows, TheEditTabOfAPageThisAccountMayNotWriteSaysSoAndTakesNoTyping) {
  QDir().mkpath(Wiki());
  WriteTextFile(Wiki() + "/Main", "!Main\nshipped text\n");
  // The mode is set on the folder and not on the page file: 0555 leaves reading and entering but
  // no writing. The ASSERT works here because the lambda returns nothing; on failure it leaves
  // only the lambda, not the test.
  const auto setWritable = [&](bool writable) {
    ASSERT_EQ(::chmod(QFile::encodeName(Wiki()).constData(), writable ? 0755 : 0555), 0);
  };
  TDialogWiki dialog(nullptr, Wiki());
  TFrameWiki& frame = *dialog.Frame();
  auto* editor = frame.findChild<QPlainTextEdit*>("MemoEdit");
  ASSERT_NE(editor, nullptr);
  // Gives an empty text when the label is missing or hidden. isHidden is asked rather than
  // isVisible because the dialog is never shown in this test, so isVisible would be false even for
  // a note that is switched on.
  const auto note = [&] {
    auto* label = frame.findChild<QLabel*>("LabelEditNote");
    return label && !label->isHidden() ? label->text() : QString();
  };
  setWritable(false);
  {
    // Lives to the end of this block, which covers just the steps that must meet the read-only
    // folder.
    const TOwnFileRightsOnly rights;
    frame.ShowEdit();
    EXPECT_EQ(frame.EditorText(), "!Main\nshipped text\n");
    EXPECT_EQ(note(), QStringLiteral("This page is read-only: this account may not write the wiki folder '%1'")
                          .arg(QDir::cleanPath(Wiki())));
    // Real key events are sent, since SetEditorText would go past the editor's own refusal of
    // typing.
    editor->setFocus();
    QTest::keyClicks(editor, "typed");
    EXPECT_EQ(frame.EditorText(), "!Main\nshipped text\n") << "the read-only page took typing";
    EXPECT_FALSE(frame.CanSave());
    frame.ShowView();
  }
  EXPECT_EQ(Read(Wiki() + "/Main"), "!Main\nshipped text\n");

  // Writable: the note goes and typing is taken; the folder turns read-only before the
  // save.
  setWritable(true);
  // The rights are looked at again each time the editor is opened, so the same dialog now accepts
  // typing.
  frame.ShowEdit();
  EXPECT_EQ(note(), "");
  EXPECT_FALSE(editor->isReadOnly());
  // Without this the typed text would not be sure to land after the last line end, where the
  // comparisons expect it.
  editor->moveCursor(QTextCursor::End);
  QTest::keyClicks(editor, "typed");
  EXPECT_EQ(frame.EditorText(), "!Main\nshipped text\ntyped");
  setWritable(false);
  {
    const TOwnFileRightsOnly rights;
    frame.ShowView();
  }
  auto* tabs = frame.findChild<QTabWidget*>("PageControl");
  ASSERT_NE(tabs, nullptr);
  // Index 1 is the Edit tab. ShowView was asked to leave it, but the failed save keeps it in front
  // so that the text is not lost from sight.
  EXPECT_EQ(tabs->currentIndex(), 1) << "the editor with the unsaved text stays in front";
  EXPECT_EQ(frame.EditorText(), "!Main\nshipped text\ntyped");
  EXPECT_TRUE(frame.CanSave());
  // Only the fixed beginning is compared; the reason after the colon is left open.
  EXPECT_TRUE(note().startsWith(QStringLiteral("The page could not be saved in '%1/Main': ").arg(QDir::cleanPath(Wiki()))))
      << note().toStdString();
  EXPECT_EQ(Read(Wiki() + "/Main"), "!Main\nshipped text\n");
  setWritable(true);
  // Nothing is typed again: the save takes the text the editor kept from the failed attempt, then
  // clears the note and CanSave.
  frame.ButtonSaveClick();
  EXPECT_EQ(Read(Wiki() + "/Main"), "!Main\nshipped text\ntyped");
  EXPECT_EQ(note(), "");
  EXPECT_FALSE(frame.CanSave());
}

TEST_F(ToolWindows, WikiWindowShot) {
  QDir().mkpath(Wiki());
  WriteTextFile(Wiki() + "/Main", SamplePage);
  TDialogWiki dialog(nullptr, Wiki());
  // The lines are joined because it does not matter which of them holds the escaped tags.
  EXPECT_TRUE(dialog.Frame()->HtmlLines().join("").contains("&lt;b&gt;tags&lt;/b&gt;"));
  SaveControlImageOf(dialog);
}

// The help as shipped: the start page of the wiki about vela.
TEST_F(ToolWindows, HelpWikiShot) {
  const QDir shipped(TestDataPath("../../resources/Wiki/vela"));
  QDir().mkpath(Wiki());
  // The pages are copied so that the dialog works in the temporary folder and never on the shipped
  // files.
  for (const QString& page : shipped.entryList(QDir::Files)) QFile::copy(shipped.filePath(page), Wiki() + "/" + page);
  TDialogWiki dialog(nullptr, Wiki());
  dialog.Frame()->HTMLabelAnchorClick("Tools");
  EXPECT_EQ(dialog.Frame()->Page(), "Tools");
  SaveControlImageOf(dialog);
}

TEST_F(ToolWindows, ThePatternWizardRunsTheStartExample) {
  TDialogPatternWizard dialog(nullptr);
  // While no error is shown, ErrorText holds the generated program. The constructor has already
  // built and run it, as no button is pressed here.
  EXPECT_EQ(dialog.ErrorText().toStdString(),
            "do\n  local string = 'Hello, I like strings with numbers like 42!'\n  local pattern = '[+-]?%d+'\n"
            "  local result = table.pack(string.match(string, pattern))\n  return result\nend\n");
  EXPECT_FALSE(dialog.ErrorShown());
  QTreeWidget* tree = dialog.ResultTree()->TreeList();
  QStringList shown;
  // Every column of every item is gathered, so the check does not depend on where in the tree the
  // match stands.
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    for (int c = 0; c < tree->columnCount(); ++c) shown << (*it)->text(c);
  EXPECT_TRUE(shown.contains("42")) << shown.join(" ").toStdString();
  EXPECT_EQ(dialog.GetPattern(), "[+-]?%d+");
}

TEST_F(ToolWindows, PatternWizardProgramsFollowTheModes) {
  using namespace PatternWizard;
  // Line ends become Lua escapes, a backslash and a letter, because the subject is put into a
  // quoted string on a single program line.
  EXPECT_EQ(PrepareSubject("a\r\nb", EolLF), "a\\nb");
  EXPECT_EQ(PrepareSubject("a\r\nb\r\n", EolCRLF), "a\\r\\nb");
  // Just one line end is dropped from the end of the text: of the two here, one remains and is
  // written as \r.
  EXPECT_EQ(PrepareSubject("a\r\n\r\n", EolCR), "a\\r");
  // Single quotes are the usual choice; a text that holds one is put in double quotes instead.
  EXPECT_EQ(Quote("it's"), "\"it's\"");
  // With both kinds of quote in the text neither can enclose it, so Quote throws instead of
  // producing a broken program.
  EXPECT_THROW(Quote("'\""), TError);
  EXPECT_EQ(Program("w", EolLF, ModeIterate, "%a+", ""),
            "do\n  local string = 'w'\n  local pattern = '%a+'\n  local result = {}\n"
            "  for token in string:gmatch(pattern) do\n    result[#result + 1] = token\n  end\n  return result\nend\n");
  EXPECT_NE(Program("w", EolLF, ModeGSub, "w", "v").find("table.pack(string.gsub(string, pattern, 'v'))"),
            std::string::npos);
}

TEST_F(ToolWindows, PatternWizardShowsErrorsAndStopsLongPatterns) {
  TDialogPatternWizard dialog(nullptr);
  // The set is never closed, which Lua reports when the program runs; ErrorText then holds the
  // message in place of the program.
  dialog.SetPattern("[a");
  EXPECT_TRUE(dialog.ErrorShown());
  EXPECT_TRUE(dialog.ErrorText().contains("malformed pattern")) << dialog.ErrorText().toStdString();
  // A pattern whose matching could run for ages is refused by the restricted state.
  dialog.SetSubject(QString(30000, 'a'));
  // The subject holds no "b", so the match must fail, but only after trying the ways to share
  // 30000 letters among the lazy items.
  dialog.SetPattern(QString("a-a-a-a-a-a-a-a-a-a-b"));
  EXPECT_TRUE(dialog.ErrorShown());
  // The same dialog must work again after the refusal, so a harmless subject and pattern follow.
  dialog.SetSubject("one two three");
  dialog.SetMode(PatternWizard::ModeIterate);
  dialog.SetPattern("%a+");
  EXPECT_FALSE(dialog.ErrorShown());
}

TEST_F(ToolWindows, AQuotingErrorIsShownAndTheResultStays) {
  TRecordingErrorDisplay errors;
  Services::SetErrorDisplay(&errors);
  TDialogPatternWizard dialog(nullptr);
  const QString program = dialog.ErrorText();
  // The pattern holds both quotes, so no program can be made from it. The error goes to the error
  // display, and the earlier program and result stay.
  dialog.SetPattern("'\"");
  // Reset before the first ASSERT, which may leave the test early; the global would otherwise keep
  // pointing to the local errors object.
  Services::SetErrorDisplay(nullptr);
  ASSERT_EQ(errors.Errors.size(), 1u);
  EXPECT_NE(errors.Errors[0].find("Don't use ' and \" together! Use the escape form \\' or \\\""), std::string::npos)
      << errors.Errors[0];
  EXPECT_EQ(dialog.ErrorText(), program);
  EXPECT_FALSE(dialog.ErrorShown());
}

TEST_F(ToolWindows, PatternSetsAreSavedAndLoaded) {
  {
    TDialogPatternWizard dialog(nullptr);
    dialog.SetSubject("x = 1\ny = 2");
    dialog.SetMode(PatternWizard::ModeGSub);
    dialog.SetReplace("%1");
    dialog.SetPattern("(%d)");
    dialog.SetSetName("digits");
    dialog.ButtonSaveClick();
    // The second save goes to the same name with another mode. It updates Mode but leaves the
    // Replace entry that the gsub save wrote.
    dialog.SetMode(PatternWizard::ModeFind);
    dialog.ButtonSaveClick();
  }
  TIniFile ini(GetResourcesPath() + "/Misc/PatterWizard.cfg");
  // The line end is stored as the visible characters \r\n, which keeps the subject on one line of
  // the file.
  EXPECT_EQ(ini.ReadString("digits", "String", ""), "x = 1\\r\\ny = 2");
  EXPECT_EQ(ini.ReadString("digits", "Replace", ""), "%1");  // kept from the gsub save
  // The default of -1 cannot be mistaken for the find mode, which is stored as 0.
  EXPECT_EQ(ini.ReadInteger("digits", "Mode", -1), 0);
  // A new dialog, so the names and values can only come from the file.
  TDialogPatternWizard dialog(nullptr);
  EXPECT_EQ(dialog.SetNames(), QStringList({"digits"}));
  dialog.SetSetName("digits");
  dialog.ButtonLoadClick();
  EXPECT_EQ(dialog.Mode(), 0);
  EXPECT_EQ(dialog.GetPattern(), "(%d)");
  EXPECT_TRUE(dialog.ErrorText().contains("'x = 1\\r\\ny = 2'"));
}

TEST_F(ToolWindows, PatternWizardShot) {
  TDialogPatternWizard dialog(nullptr);
  SaveControlImageOf(dialog);
}

TEST_F(ToolWindows, HexRowsAndAddresses) {
  // The arguments after the bytes are column and row. Row 0 is the heading: columns 1 to 16 are
  // the hex cells 00 to 0F, columns 17 to 32 the characters 0 to F, and column 0 is the address
  // column.
  EXPECT_EQ(HexCellText("", 1, 0), "00");
  EXPECT_EQ(HexCellText("", 16, 0), "0F");
  EXPECT_EQ(HexCellText("", 32, 0), "F");
  EXPECT_EQ(HexCellText("", 0, 0), "");
  const QByteArray bytes("ABCDEFGHIJKLMNOPQ");
  // Row r starts at byte (r - 1) * 16, so row 2 has the address 16, which is 00000010 in hex.
  EXPECT_EQ(HexCellText(bytes, 0, 2), "00000010");
  EXPECT_EQ(HexCellText(bytes, 1, 1), "41");
  EXPECT_EQ(HexCellText(bytes, 17, 1), "A");
  // The 17 bytes fill row 1 and put only "Q" in row 2, so column 2 of that row lies past the end
  // and stays empty.
  EXPECT_EQ(HexCellText(bytes, 2, 2), "");

  TDialogHex dialog(nullptr);
  TFrameHex& frame = *dialog.Frame();
  dialog.SetData(QByteArray());
  EXPECT_EQ(frame.RowCount(), 1);
  dialog.SetData(QByteArray(16, 'x'));
  // Sixteen bytes fill one row exactly; with the heading that makes 2, and no empty row follows.
  EXPECT_EQ(frame.RowCount(), 2);
  QByteArray all(300, 0);
  for (int i = 0; i < 300; ++i) all[i] = char(i);
  dialog.SetData(all);
  // 300 bytes need 18 full rows and one with the remaining 12, so 19 rows and the heading.
  EXPECT_EQ(frame.RowCount(), 1 + 19);
  dialog.MoveToText("0");
  dialog.MoveToText("-1");
  EXPECT_EQ(frame.CurrentIndex(), 0);
  // An address past the end goes to the last byte, 299, just as the negative one above ends at 0.
  dialog.MoveToText("5000");
  EXPECT_EQ(frame.CurrentIndex(), 299);
  // A leading dollar sign marks a hex address: $FF is 255.
  dialog.MoveToText("$FF");
  EXPECT_EQ(frame.CurrentIndex(), 255);
  dialog.HexValues()->setChecked(true);
  EXPECT_EQ(dialog.AddressText(), "0x000000FF");
  // A leading plus moves on from the current byte, here from 255 to 256.
  dialog.MoveToText("+x");
  EXPECT_EQ(frame.CurrentIndex(), 256);
  // A character cell shows the address of its byte.
  frame.SelectCell(17 + 3, 2);
  EXPECT_EQ(frame.CurrentIndex(), 19);
  frame.SelectCell(1 + 3, 2);
  EXPECT_EQ(frame.CurrentIndex(), 19);
}

TEST_F(ToolWindows, HexShot) {
  TDialogHex dialog(nullptr);
  // The space after \xFF is needed: a hex digit standing there would be read as part of the
  // escape.
  dialog.SetData(QByteArray("vela hex view: \x01\x02\xFF bytes and characters side by side, sixteen to a row."));
  SaveControlImageOf(dialog);
}

TEST_F(ToolWindows, UnicodeFormsAndTable) {
  // The letter is one character but two UTF-8 bytes, and each byte gets its own escape. With true
  // the backslashes are doubled.
  EXPECT_EQ(UniCode::Escape(QString::fromUtf8("\xC3\xA4"), false), "\\xC3\\xA4");
  EXPECT_EQ(UniCode::Escape(QString::fromUtf8("\xC3\xA4"), true), "\\\\xC3\\\\xA4");
  EXPECT_EQ(UniCode::Escape("", false), "");
  TDialogUniCode dialog(nullptr);
  ASSERT_FALSE(dialog.Table().empty());
  // The table is stored row by row with 40 entries each, padded to full rows; the index of a cell
  // is row * 40 + column.
  EXPECT_EQ(dialog.Table().size() % 40, 0u);
  // The low 16 bits of an entry are the character code. The table starts at 32, so column 33 of
  // row 0 is 32 + 33 = 65, the letter "A".
  EXPECT_EQ(dialog.Table()[0] & 0xFFFF, 32);
  dialog.CellDoubleClicked(33, 0);  // "A"
  EXPECT_EQ(dialog.EditText(), "A");
  const int lastRow = int(dialog.Table().size() / 40) - 1;
  // A negative entry is an empty cell after the last character. The check is needed because the
  // characters may fill the last row exactly; a double click on an empty cell adds nothing to the
  // text.
  if (dialog.Table().back() < 0) {
    dialog.CellDoubleClicked(39, lastRow);
    EXPECT_EQ(dialog.EditText(), "A");
  }
  dialog.CellEntered(33, 0);
  EXPECT_EQ(dialog.CodeText(), "65");
  EXPECT_EQ(dialog.GroupText(), "0");
}

TEST_F(ToolWindows, UniCodeShot) {
  TDialogUniCode dialog(nullptr);
  dialog.SetEditText(QString::fromUtf8("\xC3\xA4\xE2\x86\x92"));
  SaveControlImageOf(dialog);
}

TEST_F(ToolWindows, DefaultAvatarWizardCodes) {
  // The flags go above the four bits of the shape: 1 | 8 is 9, and 9 * 16 + 3 is 0x93.
  EXPECT_EQ(DefaultAvatar::Code(3, 1u | 8u), "block.getDefaultAvatar(0x93)");
  EXPECT_EQ(DefaultAvatar::DragCode(0x7FF), "onGetDragInfo = function(self)\n  return 0x7FF, true\nend");
  TDialogDefaultAvatarWizard dialog(nullptr);
  EXPECT_EQ(dialog.GetCode(), "block.getDefaultAvatar(0x0)");
  // The nine low bits are set at the start; the loop below sets all eleven, which gives 0x7FF.
  EXPECT_EQ(dialog.AirtMask(), 0x1FFu);
  dialog.SetShape(3);
  dialog.SetFlag(0, true);
  dialog.SetFlag(3, true);
  EXPECT_EQ(dialog.GetCode(), "block.getDefaultAvatar(0x93)");
  for (int i = 0; i < 11; ++i) dialog.SetAirt(i, true);
  EXPECT_TRUE(dialog.DragCodeText().contains("return 0x7FF, true"));
}

TEST_F(ToolWindows, DefaultAvatarShot) {
  TDialogDefaultAvatarWizard dialog(nullptr);
  SaveControlImageOf(dialog);
}

// The page of drag handles with its preview.
TEST_F(ToolWindows, DefaultAvatarAirtShot) {
  TDialogDefaultAvatarWizard dialog(nullptr);
  dialog.findChild<QTabWidget*>()->setCurrentIndex(1);
  SaveControlImageOf(dialog);
}

TEST_F(ToolWindows, MiniHTMLWizardPreviewsItsText) {
  TDialogMiniHTMLWizard dialog(nullptr, "<b>bold</b>");
  EXPECT_EQ(dialog.GetText(), "<b>bold</b>");
  dialog.SetText("<font color=\"clRed\">red</font>");
  // The colour name in the mini HTML is turned into its hex value for the preview: clRed becomes
  // #FF0000.
  EXPECT_TRUE(dialog.PreviewText().contains("color:#FF0000")) << dialog.PreviewText().toStdString();
}

// The wizards and mini draw edit and preview code in the code editor, coloured as Lua;
// typing into the HTML editor updates the preview at once.
TEST_F(ToolWindows, WizardsAndMiniDrawUseTheCodeEditorWithLuaColouring) {
  // A null frame gives false, so the function may be called before the pointer itself is asserted.
  // The kind and the lexer are both checked, as the setting alone would not show that the
  // colouring is in place.
  auto isLuaEditor = [](TFrameAdvMemo* frame) {
    return frame && frame->SyntaxKind() == TFrameAdvMemo::SyntaxLuaNoCheck &&
           dynamic_cast<QsciLexerLua*>(frame->MemoEdit()->lexer()) != nullptr;
  };
  TDialogMiniHTMLWizard html(nullptr, "");
  EXPECT_TRUE(isLuaEditor(html.Editor()));
  // The dialog is shown and the editor focused before the keys are sent, so that they arrive as a
  // user's typing would.
  html.show();
  html.Editor()->MemoEdit()->setFocus();
  QTest::keyClicks(html.Editor()->MemoEdit(), "<b>typed</b>");
  EXPECT_EQ(html.GetText(), "<b>typed</b>");
  EXPECT_TRUE(html.PreviewText().contains("typed"));
  EXPECT_TRUE(html.PreviewText().contains("<b>")) << html.PreviewText().toStdString();

  TDialogDefaultAvatarWizard avatar(nullptr);
  const QList<TFrameAdvMemo*> previews = avatar.findChildren<TFrameAdvMemo*>();
  ASSERT_EQ(previews.size(), 2);
  for (TFrameAdvMemo* preview : previews) {
    EXPECT_TRUE(isLuaEditor(preview));
    EXPECT_TRUE(preview->ReadOnly());
  }
  avatar.SetShape(3);
  // Either preview may hold the avatar code, since the test does not rely on the order in which
  // findChildren returns them.
  EXPECT_TRUE(previews[0]->Text() == "block.getDefaultAvatar(0x3)" || previews[1]->Text() == "block.getDefaultAvatar(0x3)");

  TDialogMiniDraw draw(nullptr);
  TFrameAdvMemo* code = draw.Frame()->findChild<TFrameAdvMemo*>();
  EXPECT_TRUE(isLuaEditor(code));
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->MemoEdit()->tabWidth(), 2);
  EXPECT_TRUE(code->Text().startsWith("function px(x) return x / 100.0 * 50 end"));
}

TEST_F(ToolWindows, MiniHTMLShot) {
  TDialogMiniHTMLWizard dialog(nullptr, "<b>Hello</b> <i>mini</i> <u>HTML</u><br><font color=\"clBlue\" size=\"14\">blue</font>");
  SaveControlImageOf(dialog);
}

TEST_F(ToolWindows, FindGlobalKeepsItsTextAndFindsNothingWithoutAModel) {
  {
    // The inner block destroys the dialog before the setting is read, so a text written only on
    // closing is found as well.
    TDialogFindGlobal dialog(nullptr, nullptr);
    dialog.SetFindText("nowhere");
    dialog.ButtonFindClick();
    EXPECT_EQ(dialog.Tree()->topLevelItemCount(), 0);
  }
  EXPECT_EQ(GetUsul().SettingsFile().ReadString("Find", "Text", ""), "nowhere");
}

TEST_F(ToolWindows, FindGlobalListsTheBlocksThatHoldTheText) {
  TModel model(nullptr);
  auto block = std::make_unique<TBlockLuaEditor>("speedometer");
  block->SetSource("local speed = 3\nreturn speed\n");
  // The pool takes over the block; the local pointer is empty from here on.
  model.GetBlockPool()->Add(std::move(block));
  TDialogFindGlobal dialog(nullptr, &model);
  dialog.SetFindText("speed");
  dialog.ButtonFindClick();
  // One top item stands for the block, with its hits as children.
  ASSERT_EQ(dialog.Tree()->topLevelItemCount(), 1);
  EXPECT_TRUE(dialog.Tree()->topLevelItem(0)->text(0).contains("speedometer"));
  EXPECT_GT(dialog.Tree()->topLevelItem(0)->childCount(), 0);
  dialog.SetFindText("no block holds this");
  // A new search replaces the old result, so the earlier block must be gone from the tree.
  dialog.ButtonFindClick();
  EXPECT_EQ(dialog.Tree()->topLevelItemCount(), 0);
}

// A model to search for "local": a Lua block at the top with a hit in a line that holds
// "<", "&" and quotes, and a sub-system with a Lua block inside.
class TFindModel {
public:
  TFindModel() {
    auto check = std::make_unique<TBlockLuaEditor>("check");
    check->SetSource("local limit = 10\n"
                     "-- a local check: speed < limit && brakes \"on\"\n"
                     "local function check(speed) return speed < limit end\n"
                     "return check\n");
    Model.GetBlockPool()->Add(std::move(check));
    auto plant = std::make_unique<TBlockShowSubSystem>("plant");
    // The plain pointer is taken before the move, which leaves plant empty. The pool keeps the
    // sub-system alive while the inner block is added to it.
    TBlockShowSubSystem* sub = plant.get();
    Model.GetBlockPool()->Add(std::move(plant));
    auto gain = std::make_unique<TBlockLuaEditor>("gain");
    gain->SetSource("local gain = 2\nreturn gain\n");
    sub->GetNestedBlockPool()->Add(std::move(gain));
  }
  TModel Model{nullptr};
};

// Builds the index from the root down by calling itself for the parent; a top item has no parent
// and ends the recursion. The index is for column 0.
QModelIndex IndexOf(QTreeWidget* tree, QTreeWidgetItem* item) {
  if (!item->parent()) return tree->model()->index(tree->indexOfTopLevelItem(item), 0);
  return tree->model()->index(item->parent()->indexOfChild(item), 0, IndexOf(tree, item->parent()));
}

// What the tree shows of an item: the document its delegate draws.
QString ShownText(QTreeWidget* tree, QTreeWidgetItem* item) {
  auto* delegate = qobject_cast<TRichTextDelegate*>(tree->itemDelegate());
  // Without the rich text delegate the raw item text is returned; any tags in it then make the
  // comparison in the test fail.
  if (!delegate) return item->text(0);
  QStyleOptionViewItem option;
  option.initFrom(tree);
  option.font = tree->font();
  option.rect = tree->visualItemRect(item);
  option.widget = tree;
  QTextDocument document;
  delegate->ItemDocument(document, option, IndexOf(tree, item));
  return document.toPlainText();
}

// Counts the pixels whose red, green and blue each differ by less than 60 from the wanted colour,
// so that softened edges count too. For blue (0, 0, 255) a pixel of (50, 50, 200) still counts.
int CountColour(const QImage& image, QColor colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      n += std::abs(c.red() - colour.red()) < 60 && std::abs(c.green() - colour.green()) < 60 &&
           std::abs(c.blue() - colour.blue()) < 60;
    }
  return n;
}

// The hits are HTML: the tree shows no tag, the block names in the sub-system blue and the
// hits on yellow, and a line's own "<" as written.
TEST_F(ToolWindows, FindGlobalShowsItsHitsAsTheHtmlTheyAre) {
  TFindModel model;
  TDialogFindGlobal dialog(nullptr, &model.Model);
  dialog.SetFindText("local");
  dialog.ButtonFindClick();
  dialog.show();
  // The test measures items and grabs pixels below, so the window has to be on screen and laid out
  // first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTreeWidget* tree = dialog.Tree();
  // The top items are check and plant; gain lies inside plant and appears below it.
  ASSERT_EQ(tree->topLevelItemCount(), 2);

  QStringList shown;
  for (QTreeWidgetItemIterator it(tree); *it; ++it) shown << ShownText(tree, *it);
  // The iterator visits each item before its children. Hits are shown as line:column, both from 1:
  // in "-- a local" the word starts at the sixth character, hence 2:6. The sub-system has no hit
  // of its own and is listed for the block inside it.
  EXPECT_EQ(shown, (QStringList{"LuaEditor--check", "1:1 local limit = 10",
                                "2:6 -- a local check: speed < limit && brakes \"on\"",
                                "3:1 local function check(speed) return speed < limit end", "ShowSubSystem--plant",
                                "LuaEditor--gain", "1:1 local gain = 2"}));

  const QImage image = tree->viewport()->grab().toImage();
  EXPECT_GT(CountColour(image, QColor(0, 0, 255)), 20) << "the block name in the sub-system is blue";
  // Three hits in check and one in gain; the sum must exceed 100 yellow pixels for each.
  EXPECT_GT(CountColour(image, QColor(255, 255, 0)), 4 * 100) << "each of the four hits is highlighted";
}

TEST_F(ToolWindows, FindGlobalShot) {
  TFindModel model;
  TDialogFindGlobal dialog(nullptr, &model.Model);
  dialog.SetFindText("local");
  dialog.ButtonFindClick();
  SaveControlImageOf(dialog);
}

TEST_F(ToolWindows, MiniDrawPicksPointsAndDraws) {
  // The first flag picks the percent form, the second leaves out the leading comma. In the start
  // program px(x) is x / 100.0 * 50, so px(50) is 25, the same point as the plain form.
  EXPECT_EQ(PickText(200, 200, 2, 25, 25, true, false), ", px(50), py(50)");
  EXPECT_EQ(PickText(200, 200, 2, 25, 25, false, false), ", 25, 25");
  EXPECT_EQ(PickText(200, 200, 2, 25, 25, false, true), "25, 25");
  // Position 12 lies inside "px(15)", just after "px", so the first value is the one at the caret.
  // A value inside px has kind 1, a plain number kind 0.
  const auto seq = ParseSequence("draw.line(px(15), py(50), 7)", 12);
  ASSERT_EQ(seq.size(), 3u);
  EXPECT_EQ(seq[0].Kind, 1);
  EXPECT_EQ(seq[0].Value, 15);
  EXPECT_TRUE(seq[0].AtCaret);
  EXPECT_EQ(seq[2].Kind, 0);
  EXPECT_EQ(seq[2].Value, 7);

  TDialogMiniDraw dialog(nullptr);
  dialog.resize(1016, 714);
  TFrameMiniDraw& frame = *dialog.Frame();
  EXPECT_EQ(frame.Zoom(), 2);
  frame.Render();
  EXPECT_EQ(frame.StatusText(), "");
  // The axis stands at px(50), which is x = 25 in the bitmap.
  EXPECT_EQ(QColor(frame.Bitmap().pixel(25, 40)), QColor(Qt::black));  // the vertical axis
  // Eight steps up from 2 would reach 10, but the zoom stops at 5; eight steps down from there
  // stop at 0.
  for (int i = 0; i < 8; ++i) frame.ZoomIn();
  EXPECT_EQ(frame.Zoom(), 5);
  for (int i = 0; i < 8; ++i) frame.ZoomOut();
  EXPECT_EQ(frame.Zoom(), 0);
  frame.SetCode("draw.line(");
  // Column 10 is right after the opening bracket. The picked point is the first argument there, so
  // it is inserted without a leading comma.
  frame.SetCaret(0, 10);
  frame.PickPoint(60, 60);
  EXPECT_EQ(frame.Code(), "draw.line(px(70), py(70)");
  frame.SetCode("x");
  frame.SetCaret(0, 0);
  // Each call goes on a line of its own at the top, so the colour inserted second stands above the
  // first. Pure red is written by its name, while 1, 2, 3 is written as three numbers.
  frame.InsertColor("setColorA", QColor(255, 0, 0));
  frame.InsertColor("setColorB", QColor(1, 2, 3));
  EXPECT_EQ(frame.Code(), "draw.setColorB(1, 2, 3)\ndraw.setColorA('clRed')\nx");
  frame.SetCode("draw.line()");
  frame.SetCaret(0, 0);
  frame.InsertCall("rect");
  EXPECT_EQ(frame.Code(), "draw.rect()\ndraw.line()");
  // The program never ends by itself, so Render has to stop it and report that in the status text;
  // otherwise the test would hang here.
  frame.SetCode("while true do end");
  frame.Render();
  EXPECT_FALSE(frame.StatusText().isEmpty());
}

TEST_F(ToolWindows, MiniDrawShot) {
  TDialogMiniDraw dialog(nullptr);
  SaveControlImageOf(dialog);
}

TEST_F(ToolWindows, MatrixShot) {
  TDialogMatrix dialog(nullptr);
  QTableWidget* grid = dialog.Frame()->Grid();
  EXPECT_EQ(grid->columnCount(), 11);
  EXPECT_EQ(grid->rowCount(), 11);
  // Row 0 of the grid holds the column numbers as ordinary cells.
  EXPECT_EQ(grid->item(0, 3)->text(), "3");
  // The grid takes over the new item. A decimal comma is changed to a point as soon as the cell is
  // set, so "1,5" reads back as "1.5".
  grid->setItem(1, 1, new QTableWidgetItem("1,5"));
  EXPECT_EQ(grid->item(1, 1)->text(), "1.5");
  SaveControlImageOf(dialog);
}

}  // namespace
