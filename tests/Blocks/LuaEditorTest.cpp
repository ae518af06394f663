// The Lua source block: its block file, its check, the default skeleton, the flags its
// module sets, the run module it writes (with and without line comments), the library
// text it converts to, and its search hits.
#include "Blocks/LuaEditor.h"

#include "Blocks/Issues.h"
#include "Core/Generator.h"
#include "Core/Loader.h"
#include "Core/LuaText.h"
#include "Core/Saver.h"
#include "Lua/LuaError.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <string>
#include <vector>

namespace {

// Keeps the message of each Lua error that reaches the display service, so a test can count errors
// instead of opening a dialog. The list is never cleared; counts in a test build up over its
// calls.
class TRecordingLuaErrors : public TLuaErrorDisplayService {
public:
  void ShowLuaError(const TLuaError& error) override { Messages.push_back(error.Message()); }
  std::vector<std::string> Messages;
};

// Stands in for the structure tree and writes down what a block puts into it. The nodes passed in
// are ignored, so the records are flat lists in call order and say nothing about nesting.
class TRecordingTree : public TStructureTree {
public:
  void SetText(TNode, const std::string& text) override { Texts.push_back(text); }
  TNode AddChild(TNode, const std::string& text, int, int, bool) override {
    Children.push_back(text);
    // There are no real nodes: a block that stores this result hands null back in later calls,
    // which the overrides here accept.
    return nullptr;
  }
  void SetColumnText(TNode, int column, const std::string& text) override {
    // Column 1 is the one the size test reads. Texts for other columns are dropped, so that test
    // can expect exactly one entry.
    if (column == 1) Columns.push_back(text);
  }
  void SetNodeData(TNode, long long data) override { Data.push_back(data); }
  std::vector<std::string> Texts, Children, Columns;
  std::vector<long long> Data;
};

// Whether the text compiles as a Lua chunk.
bool Compiles(const std::string& text, std::string* message = nullptr) {
  // A bare state without libraries is enough, because loading only parses the chunk and never runs
  // it.
  lua_State* L = luaL_newstate();
  const int status = luaL_loadbuffer(L, text.data(), text.size(), "text");
  // The message is copied into the caller's string here, since the Lua string behind the pointer
  // dies with the state at lua_close.
  if (status != LUA_OK && message) *message = lua_tostring(L, -1);
  lua_close(L);
  return status == LUA_OK;
}

// Holds a block under test together with the services it reports to. Module errors found by the
// block land in services.ErrorDisplay, errors raised by Lua itself in LuaErrors, and the tests
// check the two lists separately.
class LuaEditorTest : public ::testing::Test {
protected:
  // The body runs after the members are built, so the registered pointer refers to a finished
  // object.
  LuaEditorTest() { LuaServices::SetLuaErrorDisplay(&LuaErrors); }
  // The display is deregistered before the members are destroyed; otherwise the global service
  // would keep a pointer to a dead recorder after the test.
  ~LuaEditorTest() override { LuaServices::SetLuaErrorDisplay(nullptr); }

  // Declared before the block, so the services exist when the block is built and outlive it when
  // the fixture is torn down.
  TScopedServices services;
  TRecordingLuaErrors LuaErrors;
  TBlockLuaEditor block{"Lua1"};
};

}  // namespace

TEST_F(LuaEditorTest, ANewBlockCanStopTheSimulationAndHasNoSource) {
  EXPECT_EQ(block.GetClassName(), "LuaEditor");
  EXPECT_TRUE(block.Flags().Test(TBlock::CanStopSimulation));
  EXPECT_TRUE(block.GetSource().empty());
  // The exact word is compared: bits 2, 5, 6, 9 and 10 give 4 + 32 + 64 + 512 + 1024 = 1636, so
  // one more or one fewer editable flag fails here.
  EXPECT_EQ(block.GetEditableFlags(), (1u << 2) | (1u << 5) | (1u << 6) | (1u << 9) | (1u << 10));
  // The caller owns the new instance, hence the unique_ptr. It takes the UUID it is given although
  // its name differs.
  std::unique_ptr<TBlock> other(block.NewInstanceWithUUID("Lua2", block.GetUUID()));
  EXPECT_EQ(other->GetUUID(), block.GetUUID());
  EXPECT_EQ(other->GetClassName(), "LuaEditor");
}

TEST_F(LuaEditorTest, TheBlockFileReadsBackByteForByte) {
  // The source holds both "]]" and "]==]", so writing it into the file between long brackets of
  // either level would cut it short. Reading it back whole shows that the saved form copes with
  // any such closer in the text.
  const std::string source = "local block = {}\n-- ]] and ]==] inside\nblock.step = function(u) return u end\nreturn block";
  TLoader setter("blockLuaEditor = { source = " + LuaQuoteString(source) + " }", TLoader::TFromText{});
  block.Load(setter, true);
  ASSERT_EQ(block.GetSource(), source);
  block.Inputs().Add(new TInputPin("u"));
  block.Outputs().Add(new TOutputPin("y"));
  block.StepRate().SetRequested(3);
  block.Flags().Set(TBlock::Realtime);
  TSaver saver;
  block.Save(saver, nullptr);
  const std::string text = saver.Text();
  // The keys in their order.
  const std::size_t disabled = text.find("disabled"), rate = text.find("rateDivider"), uuid = text.find("uuid"),
                    flags = text.find("flags"), src = text.find("source");
  // This chain also proves that the keys exist. A missing key gives npos, the largest value, so it
  // would fail as the left side of its comparison; only the last key needs its own check against
  // npos.
  EXPECT_LT(disabled, rate);
  EXPECT_LT(rate, uuid);
  EXPECT_LT(uuid, flags);
  EXPECT_LT(flags, src);
  EXPECT_NE(src, std::string::npos);

  // Starts under another name and without pins, so what matches below has come from the file text.
  TBlockLuaEditor loaded("other");
  TLoader loader(text, TLoader::TFromText{});
  loaded.Load(loader, false);
  EXPECT_EQ(loaded.GetUUID(), block.GetUUID());
  EXPECT_EQ(loaded.GetSource(), source);
  EXPECT_EQ(loaded.StepRate().GetRequested(), 3);
  EXPECT_EQ(loaded.Flags().GetWord(), block.Flags().GetWord());
  EXPECT_EQ(loaded.Inputs().Count(), 1);
  EXPECT_EQ(loaded.Outputs().Count(), 1);
  TSaver again;
  loaded.Save(again, nullptr);
  // Saving what was loaded must give the same bytes, otherwise a project file would change each
  // time it is opened and stored.
  EXPECT_EQ(again.Text(), text);

  // A file without the table leaves the block as it was.
  TLoader other("blockTableShow = { source = 'x' }", TLoader::TFromText{});
  // The text has a source key, but under another block's table name, so it must not be picked up.
  loaded.Load(other, false);
  EXPECT_EQ(loaded.GetSource(), source);
}

TEST_F(LuaEditorTest, TheCheckAsksForCodeUnlessSkipped) {
  struct TCase {
    std::string Source;
    bool Skip;
    int Issues;
  } cases[] = {{"", false, 1}, {" \n\t ", false, 1}, {"", true, 0}, {"return {}", false, 0}};
  for (const TCase& c : cases) {
    TBlockLuaEditor b("b");
    // The source goes in between plain long brackets, so no case may contain "]]". Lua also drops
    // a newline directly after the opening bracket, which is why the white-space case begins with
    // a blank.
    TLoader loader("blockLuaEditor = { source = [[" + c.Source + "]] }", TLoader::TFromText{});
    b.Load(loader, true);
    TIssues issues;
    b.Check(nullptr, &issues, c.Skip);
    EXPECT_EQ(issues.Count(3, 3), c.Issues) << c.Source;
  }
}

// Guards: a stored source that does not compile, and a pinless block whose step is
// never called, are named by the block check instead of failing silently.
TEST_F(LuaEditorTest, TheCheckNamesASourceThatDoesNotCompileAndAStepThatIsNeverCalled) {
  // Keeps the severity with the text of each issue, since the cases below tell errors from hints
  // by that number.
  struct TRecorded : TIssues {
    void AddIssue(TBlock*, const std::string& text, int severity) override { Entries.emplace_back(severity, text); }
    std::vector<std::pair<int, std::string>> Entries;
  };
  struct TCase {
    std::string Source;
    bool Pins;
    int Severity;  // 0: no issue
    std::string Part;
  } cases[] = {
      {"return {", true, 3, "The block's source does not compile: "},
      {"return {", false, 3, "can't run until the source is mended"},
      {"return {step = function() print('x') end}", false, 2, "its 'step' function is never called"},
      {"return {start = function() end}", false, 0, ""},
      {"return {step = function() end}", true, 0, ""},
      {"return 1", false, 0, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Source);
    TBlockLuaEditor b("b");
    TLoader loader("blockLuaEditor = { source = [[" + c.Source + "]] }", TLoader::TFromText{});
    b.Load(loader, true);
    // The pin is what decides whether a step is expected to be called, so it has to be in place
    // before the check.
    if (c.Pins) b.Inputs().Add(new TInputPin("u"));
    TRecorded issues;
    b.Check(nullptr, &issues, false);
    if (c.Severity == 0) {
      EXPECT_TRUE(issues.Entries.empty());
      // The checks below read Entries[0], which does not exist for a case without an issue.
      continue;
    }
    // Exactly one issue is expected, so a broken source must not be named twice; the assertion
    // also guards the indexing below.
    ASSERT_EQ(issues.Entries.size(), 1u);
    EXPECT_EQ(issues.Entries[0].first, c.Severity);
    EXPECT_NE(issues.Entries[0].second.find(c.Part), std::string::npos) << issues.Entries[0].second;
  }
}

TEST_F(LuaEditorTest, TheDefaultSkeletonNamesThePinsAndFollowsTheLoopFlag) {
  block.Inputs().Add(new TInputPin("u"));
  block.Inputs().Add(new TInputPin("v"));
  block.Outputs().Add(new TOutputPin("y"));
  // Input pin names become the parameters and the output pin name the returned value. The
  // comparison is exact, including the two blanks after the last "return block".
  const std::vector<std::string> plain = {"local block = {}", "", "block.start = function()", "end", "",
                                          "block.step = function(u, v)", "  return y", "end", "",
                                          "block.stop = function()", "end", "", "return block  "};
  EXPECT_EQ(block.DefaultSkeleton(), plain);
  // With this flag the single step function is replaced by stepFirst and stepLast, both with the
  // same parameters and return line.
  block.Flags().Set(TBlock::BreakAlgebraLoop);
  const std::vector<std::string> loop = {"local block = {}", "", "block.start = function()", "end", "",
                                         "block.stepFirst = function(u, v)", "  return y", "end", "",
                                         "block.stepLast = function(u, v)", "  return y", "end", "",
                                         "block.stop = function()", "end", "", "return block  "};
  EXPECT_EQ(block.DefaultSkeleton(), loop);
  // The skeleton is a module that applies without an error.
  std::string text;
  for (const std::string& line : loop) text += line + "\n";
  // The block has pins, so a step function missing from the skeleton would be reported. Two empty
  // error lists therefore show more than that the text parses.
  block.SetSource(text);
  EXPECT_TRUE(services.ErrorDisplay.Errors.empty());
  EXPECT_TRUE(LuaErrors.Messages.empty());
}

TEST_F(LuaEditorTest, TheModuleSetsTheStartStopAndKeyFlags) {
  // SetSource runs the module and reads the returned table. Missing start and stop functions set
  // the two suppress flags, while realtime and canStopSimulation are copied from their keys; the
  // latter clears a flag that a new block has set.
  block.SetSource("return {step = function() end, realtime = true, canStopSimulation = false}");
  EXPECT_TRUE(block.Flags().Test(TBlock::SupressStartFunctionCall));
  EXPECT_TRUE(block.Flags().Test(TBlock::SupressStopFunctionCall));
  EXPECT_TRUE(block.Flags().Test(TBlock::Realtime));
  EXPECT_FALSE(block.Flags().Test(TBlock::CanStopSimulation));
  // Both functions are present now, so the suppress flags must be cleared again and not just stay
  // from the previous source.
  block.SetSource("return {start = function() end, stop = function() end, step = function() end}");
  EXPECT_FALSE(block.Flags().Test(TBlock::SupressStartFunctionCall));
  EXPECT_FALSE(block.Flags().Test(TBlock::SupressStopFunctionCall));
  // Keys that are absent keep the flags as they were.
  EXPECT_TRUE(block.Flags().Test(TBlock::Realtime));
  // A source that returns no table leaves every flag.
  const std::uint32_t before = block.Flags().GetWord();
  // The first chunk returns nothing, the second a number. Neither has keys to read, yet both texts
  // are stored as the block's source.
  for (const char* source : {"local x = 1", "return 5"}) {
    block.SetSource(source);
    EXPECT_EQ(block.Flags().GetWord(), before) << source;
    EXPECT_EQ(block.GetSource(), source);
  }
  EXPECT_TRUE(services.ErrorDisplay.Errors.empty());
}

TEST_F(LuaEditorTest, MissingStepFunctionsAreShownOnlyForBlocksWithPins) {
  block.SetSource("return {}");
  EXPECT_TRUE(services.ErrorDisplay.Errors.empty());
  block.Inputs().Add(new TInputPin("u"));
  // The same text as before, now with a pin on the block: that alone turns silence into one error.
  block.SetSource("return {}");
  ASSERT_EQ(services.ErrorDisplay.Errors.size(), 1u);
  EXPECT_NE(services.ErrorDisplay.Errors[0].find("Missing 'step' function"), std::string::npos);
  EXPECT_NE(services.ErrorDisplay.Errors[0].find("While the Lua block has an error the model is not able to run!"),
            std::string::npos);
  // The errors add up, so the second one is at index 1. The breakAlgebraLoop key makes the block
  // look for stepFirst and stepLast; stepFirst is given, so the message names stepLast.
  block.SetSource("return {breakAlgebraLoop = true, stepFirst = function() end}");
  ASSERT_EQ(services.ErrorDisplay.Errors.size(), 2u);
  EXPECT_NE(services.ErrorDisplay.Errors[1].find("Missing 'stepLast' function"), std::string::npos);
  // A Lua error goes to the Lua error dialog; the source stays stored.
  block.SetSource("return {");
  EXPECT_EQ(LuaErrors.Messages.size(), 1u);
  // Keeping the text matters to the user, who would otherwise lose what was typed because of a
  // syntax error.
  EXPECT_EQ(block.GetSource(), "return {");
  // A source that never ends is stopped by the instruction limit, not hanging the window.
  block.SetSource("while true do end");
  // One message came from the syntax error above and exactly one more from the endless loop.
  EXPECT_EQ(LuaErrors.Messages.size(), 2u);
}

TEST_F(LuaEditorTest, TheRunModuleStartsWithTheBlockCommentAndThePath) {
  TLoader loader("blockLuaEditor = { source = 'return {} -- done' }", TLoader::TFromText{});
  block.Load(loader, true);
  const std::string text = block.ModuleText(false, "/run/sub/Lua1.lua");
  EXPECT_EQ(text, "--{" + block.GetUUIDText() + "} \n-- /run/sub/Lua1.lua\nreturn {} -- done");
  // With stripping on, the path line goes as well as the trailing comment and the blank before it.
  // The first line with the UUID stays, although it is a comment too.
  EXPECT_EQ(block.ModuleText(true, "/run/sub/Lua1.lua"), "--{" + block.GetUUIDText() + "} \nreturn {}");
  QTemporaryDir dir;
  QDir(dir.path()).mkdir("sub");
  std::string shared;
  block.GenerateCode(nullptr, shared, "sub", dir.path(), "");
  QFile file(dir.filePath("sub/Lua1.lua"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The file name comes from the block name and the folder argument. Only the beginning is
  // compared, because the path after the dashes depends on the temporary folder; that a second
  // comment line exists shows comments were not stripped here.
  EXPECT_TRUE(file.readAll().startsWith(QByteArray::fromStdString("--{" + block.GetUUIDText() + "} \n-- ")));
}

// Protects: stripping comments reads the source as Lua, so strings keep their dashes
// and the stripped module compiles.
TEST_F(LuaEditorTest, StrippingCommentsKeepsStringsAndLongBracketsAndStillCompiles) {
  struct TCase {
    std::string Source, Stripped;
  } cases[] = {
      {"x = 1 -- note", "x = 1"},
      {"  x = 1   \n\ny = 2", "  x = 1\n\ny = 2"},
      {"s = '--'", "s = '--'"},
      {"s = \"a -- b\" -- c", "s = \"a -- b\""},
      {"--[[ long\ncomment ]] x = 1", "--[[ long\ncomment ]] x = 1"},
      {"--[==[ a ]] b ]==]", "--[==[ a ]] b ]==]"},
      {"s = [[ -- kept  \n  ]] -- gone", "s = [[ -- kept  \n  ]]"},
      {"s = 'a\\'--' -- c", "s = 'a\\'--'"},
      {"x = 1 --", "x = 1"},
      {"--[ not long\nx = 2", "\nx = 2"},
  };
  for (const TCase& c : cases) {
    const std::string stripped = TBlockLuaEditor::StripLineComments(c.Source);
    EXPECT_EQ(stripped, c.Stripped) << c.Source;
    std::string message;
    EXPECT_TRUE(Compiles(stripped, &message)) << c.Source << ": " << message;
  }
}

TEST_F(LuaEditorTest, TheLibraryTextIsValidLuaWithTheTypeRestraints) {
  block.Inputs().Add(new TInputPin("u"));
  auto* out = new TOutputPin("y");
  // The bits follow Lua's type numbers, 3 for number and 4 for string, so the word 8 + 16 = 24
  // must come out as 'number', 'string'.
  out->TypeRestraints().SetWord((1u << 3) | (1u << 4));
  block.Outputs().Add(out);
  // The "]==]" inside the source forces the library text to choose a long bracket of another
  // level.
  const std::string source = "local block = {}\nlocal s = ']==]'\nreturn block";
  const std::string text = block.LibraryText(source, "14.12.2026 18:00:00");
  // A reverse search limited to position 0 can match only at the start, so this is a "starts with"
  // test.
  EXPECT_EQ(text.rfind("-- 14.12.2026 18:00:00 generated from block Lua1\n", 0), 0u) << text;
  EXPECT_NE(text.find("    block.setOutputPinTypeRestrains(1, 'number', 'string')\n"), std::string::npos) << text;
  // The input pin has no restraints set, so no call may be written for it.
  EXPECT_EQ(text.find("setInputPinTypeRestrains"), std::string::npos) << text;
  std::string message;
  EXPECT_TRUE(Compiles(text, &message)) << message << "\n" << text;
  // The source comes back unchanged from the long bracket.
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  // The call is appended to the same chunk, so it sees generic whether the text makes it local or
  // global. The extra parentheses cut the result to one value, which is then on top of the stack.
  ASSERT_EQ(luaL_dostring(L, (text + "\nreturn (generic.generate(nil))").c_str()), LUA_OK) << lua_tostring(L, -1);
  // Copied before the state is closed, because the Lua string is freed with it.
  const std::string generated = lua_tostring(L, -1);
  lua_close(L);
  EXPECT_NE(generated.find(source), std::string::npos) << generated;
}

TEST_F(LuaEditorTest, BytecodeSizesAreFormattedWithTheirRatio) {
  struct TCase {
    int Unstripped, Stripped;
    const char* Text;
  } cases[] = {{200, 100, "200/100 (50%)"}, {300, 100, "300/100 (33%)"}, {-1, 100, "/100"},
               {200, -1, "200/"},          {-1, -1, ""},              {0, 0, "0/0"}};
  for (const TCase& c : cases)
    EXPECT_EQ(TBlockLuaEditor::FormatBytecodeSizes(c.Unstripped, c.Stripped), c.Text);
}

TEST_F(LuaEditorTest, FindTextAddsOneNodePerLineWithEveryHitMarked) {
  TLoader loader("blockLuaEditor = { source = 'a\\nb\\n123456xy xy\\nc' }", TLoader::TFromText{});
  block.Load(loader, true);
  TRecordingTree tree;
  block.FindText(tree, nullptr, "xy");
  ASSERT_EQ(tree.Children.size(), 1u);
  // Both hits are marked in one node, and "3:7" is the line and column of the first, each counted
  // from 1.
  EXPECT_EQ(tree.Children[0], "3:7 123456<font bgcolor=\"clYellow\">xy</font> <font bgcolor=\"clYellow\">xy</font>");
  EXPECT_EQ(tree.Data, (std::vector<long long>{7 + 1024 * 2}));
}

// The nodes are HTML: a line's own "<", ">", "&" and '"' show as written and make no
// markup, also inside a hit; positions count the line as written.
TEST_F(LuaEditorTest, FindTextEscapesTheLineAndKeepsOnlyItsOwnMarks) {
  struct TCase {
    const char* Source;
    const char* Text;
    const char* Node;
    long long Data;
  } const cases[] = {
      {"-- if a<b and c&d then", "a",
       "1:7 -- if <font bgcolor=\"clYellow\">a</font>&lt;b <font bgcolor=\"clYellow\">a</font>nd c&amp;d then", 7},
      {"x = '<font color=\"red\">'", "font",
       "1:7 x = '&lt;<font bgcolor=\"clYellow\">font</font> color=&quot;red&quot;&gt;'", 7},
      {"-- return a<b>c", "<b>", "1:12 -- return a<font bgcolor=\"clYellow\">&lt;b&gt;</font>c", 12},
      {"s = '&amp;'", "&amp;", "1:6 s = '<font bgcolor=\"clYellow\">&amp;amp;</font>'", 6},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Source);
    block.SetSource(c.Source);
    // A fresh recorder for each case, so that the single child expected below belongs to this
    // source.
    TRecordingTree tree;
    block.FindText(tree, nullptr, c.Text);
    ASSERT_EQ(tree.Children.size(), 1u);
    EXPECT_EQ(tree.Children[0], c.Node);
    EXPECT_EQ(tree.Data, (std::vector<long long>{c.Data}));
  }
}

TEST_F(LuaEditorTest, AFirstHitBeyondColumn1023IsRecordedAsColumn1023) {
  block.SetSource("x = 1\n" + std::string(1500, ' ') + "-- hit");
  TRecordingTree tree;
  block.FindText(tree, nullptr, "hit");
  ASSERT_EQ(tree.Data.size(), 1u);
  // The hit is at column 1504 of the second line. Packed as it is, 1504 + 1024 = 2528 would unpack
  // as column 480 of the third line; the bound of 1023 keeps the line part right, giving 2047.
  EXPECT_EQ(tree.Data[0], 1023 + 1024);
}

TEST_F(LuaEditorTest, TheSizeColumnShowsTheByteCodeSizesOfTheSource) {
  block.SetSource("local t = {}\nt.step = function(a) return a end\nreturn t");
  TRecordingTree tree;
  block.FillStructureTree(tree, nullptr, true);
  ASSERT_EQ(tree.Columns.size(), 1u);
  // The closing "%)" appears only when both sizes are known, so this checks them without fixing
  // numbers that depend on the Lua version.
  EXPECT_NE(tree.Columns[0].find("%)"), std::string::npos) << tree.Columns[0];
  // A source that does not compile has no sizes: the column is empty.
  block.SetSource("return {");
  TRecordingTree broken;
  block.FillStructureTree(broken, nullptr, true);
  // The column is still written, with an empty text, rather than skipped.
  ASSERT_EQ(broken.Columns.size(), 1u);
  EXPECT_EQ(broken.Columns[0], "");
}
