// The Lua source block's window: the source in the editor, the default skeleton, save
// applying the module, the check's issues, the keys, and its control image.
#include "Blocks/Forms/LuaEditorFrm.h"
#include "Blocks/Forms/FramePinEdit.h"
#include "Blocks/Forms/GenericBlockEditorDlg.h"
#include "Base/ModalAnswerer.h"
#include "Blocks/Issues.h"
#include "Blocks/LuaEditor.h"
#include "Core/Loader.h"
#include "Frames/FrameAdvMemo.h"
#include "Frames/ValueBrowser.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include "FormsTestSupport.h"
#include "common/ControlImage.h"

#include <Qsci/qscilexer.h>
#include <Qsci/qsciscintilla.h>

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <lua.hpp>

namespace {

// Registers itself as the display for Lua errors while it lives, so an error that would be shown
// lands in Messages and a test can require that there was none. The destructor clears the
// registration and restores no earlier one, so only one object should live at a time.
struct TLuaErrorsSeen : TLuaErrorDisplayService {
  TLuaErrorsSeen() { LuaServices::SetLuaErrorDisplay(this); }
  ~TLuaErrorsSeen() override { LuaServices::SetLuaErrorDisplay(nullptr); }
  void ShowLuaError(const TLuaError& error) override { Messages.push_back(error.Message()); }
  std::vector<std::string> Messages;
};

// Records what TIssues reports as plain strings in order of arrival, so a test can compare whole
// lists.
class TIssueList : public TIssuesView {
public:
  // Separators are dropped, because they would count in the size of Texts that the tests compare.
  void AddSeparator(std::uint32_t) override {}
  // The block's header line goes apart; the code size bar stays in order.
  void AddInfo(const std::string& html, std::uint32_t, std::uint32_t) override {
    (html.rfind("Block <b>", 0) == 0 ? Headers : Texts).push_back(html);
  }
  // The severity goes in front of the text, so one comparison covers both: severity 3 gives "3
  // Missing 'step' function".
  void AddIssue(const std::string& html, int severity) override {
    Texts.push_back(std::to_string(severity) + " " + html);
  }
  std::vector<std::string> Texts, Headers;
};

class LuaEditorFrmTest : public ::testing::Test {
protected:
  // The owner's folder is set before it adopts the block, which Save later writes to a file. The
  // pin names u and y come back in the default skeleton as the argument and the result of step.
  LuaEditorFrmTest() {
    owner.Folder = dir.path();
    owner.Adopt(block);
    block.Inputs().Add(new TInputPin("u"));
    block.Outputs().Add(new TOutputPin("y"));
  }
  // Runs before any member is destroyed, so the block lets go of its owner while both still exist.
  ~LuaEditorFrmTest() override { block.ClearOwner(); }

  // Declared first and so destroyed last: the folder outlives the owner and the block that use it.
  QTemporaryDir dir;
  TRecordingErrors errors;
  TLuaErrorsSeen luaErrors;
  TRecordingHost host;
  TProjectOwner owner{false};
  TBlockLuaEditor block{"Lua1"};
};

}  // namespace

TEST_F(LuaEditorFrmTest, DefaultAppendsTheSkeletonAndSaveAppliesAndStoresIt) {
  TFormLuaEditor window(nullptr, &block);
  EXPECT_FALSE(window.IsModified());
  window.DefaultClick();
  EXPECT_TRUE(window.IsModified());
  // The module is Lua: the editor colours it and checks it as it is typed.
  EXPECT_EQ(window.Editor()->SyntaxKind(), TFrameAdvMemo::SyntaxLua);
  const std::string text = window.Editor()->GetSource();
  EXPECT_NE(text.find("block.step = function(u)\n  return y\nend"), std::string::npos) << text;
  window.Save();
  EXPECT_FALSE(window.IsModified());
  EXPECT_EQ(block.GetSource(), window.Editor()->GetSource());
  EXPECT_TRUE(errors.Messages.empty());
  EXPECT_TRUE(luaErrors.Messages.empty());
  // start and stop are there: both suppress flags clear.
  EXPECT_FALSE(block.Flags().Test(TBlock::SupressStartFunctionCall));
  EXPECT_FALSE(block.Flags().Test(TBlock::SupressStopFunctionCall));
  // The block file was written and reads back.
  TBlockLuaEditor loaded("x");
  // The second block starts with another name and no source from this test, so equal sources show
  // that the text went through the file.
  TLoader loader(block.GetOwnDataPath(false).toStdString());
  loaded.Load(loader, false);
  EXPECT_EQ(loaded.GetSource(), block.GetSource());
}

TEST_F(LuaEditorFrmTest, TheCheckListsTheIssuesOfTheEditorsText) {
  // The stored source has code: the block's own check adds nothing.
  block.SetSource("return {step = function() end}");
  TFormLuaEditor window(nullptr, &block);
  // Each case lists only the issues, because the code size entry follows in every case whose text
  // compiles.
  struct TCase {
    std::string Source;
    std::vector<std::string> Issues;  // the entries before the code size
  } cases[] = {
      {"return {step = function() end}", {}},
      {"return {}", {"3 Missing 'step' function"}},
      {"return {breakAlgebraLoop = true}",
       {"1 This block breaks a algebra loop", "3 Missing 'stepFirst' function", "3 Missing 'stepLast' function"}},
      {"return 1", {"3 Block must return a Lua module (a table with functions)"}},
  };
  for (const TCase& c : cases) {
    // All cases share one block, so a flag left by the algebra loop case would reach the case
    // after it.
    block.Flags().Clear(TBlock::BreakAlgebraLoop);
    window.Editor()->SetSource(c.Source);
    TIssueList list;
    TIssues issues(&list);
    window.CheckInto(issues);
    std::string all;
    for (const std::string& t : list.Texts) all += t + "\n";
    // For "return {}" one issue is expected, so the list must hold 2 entries. A wrong count ends
    // the test here, before the loop below could index past the end.
    ASSERT_EQ(list.Texts.size(), c.Issues.size() + 1) << all;
    for (std::size_t i = 0; i < c.Issues.size(); ++i) EXPECT_EQ(list.Texts[i], c.Issues[i]) << c.Source;
    // Only the start is compared, since the size differs with the source.
    EXPECT_EQ(list.Texts.back().rfind("Code size ", 0), 0u) << list.Texts.back();
  }
  // A text that does not compile gives a single entry, with no code size after it. The wording
  // after the prefix comes from Lua and is not compared.
  window.Editor()->SetSource("return {");
  TIssueList list;
  TIssues issues(&list);
  window.CheckInto(issues);
  ASSERT_EQ(list.Texts.size(), 1u);
  EXPECT_EQ(list.Texts[0].rfind("3 Lua error found: ", 0), 0u) << list.Texts[0];
}

TEST_F(LuaEditorFrmTest, CtrlSSavesAndConvertingOpensTheGenericBlockEditorOnALibraryBlock) {
  TFormLuaEditor window(nullptr, &block);
  window.Editor()->SetSource("return {step = function() end}");
  // Set by hand, so that the cleared mark after the key press can only come from the save.
  window.SetModified(true);
  QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
  EXPECT_FALSE(window.IsModified());
  EXPECT_EQ(block.GetSource(), "return {step = function() end}");
  std::string converted;
  bool modified = false;
  {
    // Must be in place before ConvertToLibrary, which returns only after its modal dialog closes.
    // The editor's state is copied out while the dialog exists, then the modified mark is cleared
    // so that reject meets no unsaved text.
    TScopedModalAnswerer answer([&](QDialog& dialog) {
      auto* editor = dynamic_cast<TDialogGenericBlockEditor*>(&dialog);
      if (!editor) return false;
      converted = editor->Editor()->GetSource();
      modified = editor->Editor()->IsModified();
      editor->Editor()->SetModified(false);
      dialog.reject();
      return true;
    });
    window.ConvertToLibrary();
  }
  EXPECT_TRUE(errors.Messages.empty());
  EXPECT_NE(converted.find(" generated from block Lua1\n"), std::string::npos) << converted;
  EXPECT_NE(converted.find("return {step = function() end}"), std::string::npos);
  EXPECT_TRUE(modified);
  EXPECT_EQ(block.GetSource(), "return {step = function() end}") << "the block itself stays as it was";
  EXPECT_NE(window.SummaryText().indexOf("GetName: 'Lua1'"), -1);
}

namespace {
// Tells the outcomes apart: -1 means the browser was not called, -2 that it was called without a
// table holding a number n, any other value is n itself.
int BrowsedN = -1;
// Expects the module on top of the Lua stack and leaves the stack as it found it: getfield pushes
// one value whatever its type, and the pop removes it.
void BrowseN(QWidget*, TLua& lua, bool, const QString&, int, int) {
  lua_State* L = lua.State();
  BrowsedN = -2;
  if (!lua_istable(L, -1)) return;
  if (lua_getfield(L, -1, "n") == LUA_TNUMBER) BrowsedN = int(lua_tointeger(L, -1));
  lua_pop(L, 1);
}
}  // namespace

TEST_F(LuaEditorFrmTest, BrowseOpensTheValueBrowserOnTheModuleTheEditorsTextReturns) {
  struct TBrowser : TValueBrowserService {
    void Show(QWidget* owner, TLua& lua, bool globals, const QString& find, int itemLimit, int depth) override {
      BrowseN(owner, lua, globals, find, itemLimit, depth);
    }
  } browser;
  // The service is kept as a pointer to a local object, so it is taken back at the end of the
  // test, before that object goes.
  FramesServices::SetValueBrowser(&browser);
  TFormLuaEditor window(nullptr, &block);
  // The default skeleton ends with a return of its own.
  window.Editor()->SetSource("local block = {n = 5}\nblock.step = function(u) return u end\nreturn block  ");
  BrowsedN = -1;
  window.findChild<QPushButton*>(QStringLiteral("ButtonBrowse"))->click();
  EXPECT_EQ(BrowsedN, 5);
  EXPECT_TRUE(errors.Messages.empty());
  EXPECT_TRUE(luaErrors.Messages.empty());
  FramesServices::SetValueBrowser(nullptr);
}

TEST_F(LuaEditorFrmTest, TheEditorColoursLuaAndMarksAnErrorLineWhileTheUserTypes) {
  TFormLuaEditor window(nullptr, &block);
  TFrameAdvMemo* editor = window.Editor();
  EXPECT_EQ(editor->SyntaxKind(), TFrameAdvMemo::SyntaxLua);
  ASSERT_NE(editor->MemoEdit()->lexer(), nullptr);
  EXPECT_EQ(QString(editor->MemoEdit()->lexer()->language()), "Lua");
  editor->SetSource("local a = 1\nlocal b = = 2\nreturn {}");
  // The check runs some time after the text changes, so the wait keeps the event loop turning and
  // ends as soon as the mark appears, at the latest after 10 seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return editor->ErrorLine() == 2; }, 10000))
      << "the live check marks the line that does not compile";
  editor->SetSource("return {step = function(u) return u end}");
  EXPECT_TRUE(QTest::qWaitFor([&] { return editor->ErrorLine() == 0; }, 10000));
}

// Works without the fixture: the block has no owner or folder, which is enough as nothing is saved
// to it.
TEST(FormLuaEditorScreenshot, TheLuaBlockWindowIsSavedAsAPicture) {
  TRecordingErrors errors;
  TRecordingHost host;
  TBlockLuaEditor block("Lua1");
  block.Inputs().Add(new TInputPin("u", "signal1"));
  block.Inputs().Add(new TInputPin("v", "signal2"));
  block.Outputs().Add(new TOutputPin("y", "out"));
  TFormLuaEditor window(nullptr, &block);
  window.DefaultClick();
  // A fixed size keeps the picture's layout comparable between runs.
  window.resize(760, 480);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::qWait(300);  // a short settle for late paints before the picture
  const QImage image = window.grab().toImage();
  ASSERT_FALSE(image.isNull());
  SaveControlImage(image);
}
