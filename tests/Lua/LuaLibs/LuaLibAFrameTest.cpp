// The aFrame library driven from Lua against a recording page: the port it sets, the
// elements it writes (keys, attribute texts, colours, numbers) and its errors.
#include "Lua/LuaLibs/LuaLibAFrame.h"
#include "Lua/LuaLibs/LuaScriptText.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Runs short Lua chunks against the aFrame library and compares what arrives at a page object that
// only records. That page registers itself with AFrameServices for as long as it lives, so calls
// made by a script end in its port, call list and element list. The fixture turns script results
// and error texts into strings, and the tests compare those strings and the recorded lists. Lua
// globals set by one chunk are still there for the next chunk of the same test. The last test
// leaves the recording page out.
class TRecordingPage : public TAFramePage {
public:
  TRecordingPage() { AFrameServices::SetPage(this); }
  ~TRecordingPage() override { AFrameServices::SetPage(nullptr); }
  void SetPort(std::uint16_t port) override { Port = port; }
  void Clear() override { Calls.push_back("Clear"); Elements.clear(); }
  void AddHeaderAndFooter() override { Calls.push_back("AddHeaderAndFooter"); }
  void Add(int key, std::string_view text) override { Elements.emplace_back(key, std::string(text)); }
  int Port = -1;
  std::vector<std::string> Calls;
  std::vector<std::pair<int, std::string>> Elements;
};

class LuaLibAFrameTest : public ::testing::Test {
protected:
  LuaLibAFrameTest() : lua("aFrame test", "", TLua::MaskRestricted) {
    lua.AddLibrary(new TLuaLibAFrame, true);
    // The raw string ends right after the closing quote of "aFrame", so the text of LuaErrFunction
    // follows it directly. Both aFrame and err become globals that later chunks use.
    Eval(R"(
      aFrame = require "aFrame")" + LuaErrFunction + R"(
      return 0)");
  }
  std::string Eval(const std::string& chunk) { return LuaResultText(lua, chunk); }
  // The text of the only element written.
  std::string Only() {
    // A function that returns a value cannot use ASSERT, so the check goes on after a failure and
    // the next line must not call front() on an empty list.
    EXPECT_EQ(page.Elements.size(), 1u);
    return page.Elements.empty() ? std::string() : page.Elements.front().second;
  }

  // The order matters: members are destroyed from last to first, so the Lua state goes before the
  // page it writes to, and the page unregisters itself before the services end.
  TScopedServices services;
  TRecordingPage page;
  TLua lua;
};

TEST_F(LuaLibAFrameTest, OpenAndCloseSetThePort) {
  Eval("aFrame.open() return 0");
  // Without an argument open takes port 8888; close below reports port 0, which differs from the
  // -1 of a page whose port was not set.
  EXPECT_EQ(page.Port, 8888);
  Eval("aFrame.open(80) return 0");
  EXPECT_EQ(page.Port, 80);
  Eval("aFrame.close() return 0");
  EXPECT_EQ(page.Port, 0);
}

TEST_F(LuaLibAFrameTest, NewSceneEmptiesThePageAndCountsItsElementsFromOne) {
  // scene is a global on purpose, because a later chunk adds to it again after another scene was
  // made.
  Eval("scene = aFrame.newScene() scene:box({}) scene:plane({}) return 0");
  EXPECT_EQ(page.Calls, (std::vector<std::string>{"Clear", "AddHeaderAndFooter"}));
  ASSERT_EQ(page.Elements.size(), 2u);
  EXPECT_EQ(page.Elements[0], std::make_pair(1, std::string("<a-box></a-box>\n")));
  EXPECT_EQ(page.Elements[1], std::make_pair(2, std::string("<a-plane></a-plane>\n")));
  // A second scene counts from 1 again; the first keeps its own counter.
  Eval("other = aFrame.newScene() other:sky({}) scene:light({}) return 0");
  // The second newScene emptied the page, so only the sky and the light are left. The sky has key
  // 1 from the new counter; the light has key 3 because the first scene had already counted to 2.
  ASSERT_EQ(page.Elements.size(), 2u);
  EXPECT_EQ(page.Elements[0].first, 1);
  EXPECT_EQ(page.Elements[1].first, 3);
}

TEST_F(LuaLibAFrameTest, AttributesAreWrittenByTheirKeysWriters) {
  struct TAttributeCase {
    const char* Table;
    const char* Element;
  };
  // A missing third coordinate is written as 0. Colour parts are multiplied by 255 and cut: 0.5
  // gives 127, or 7f, and 2 gives 510, or 0x1FE, of which the low byte fe is expected. A value of
  // a type the key does not take, such as the text '2' for radius, drops the attribute but keeps
  // the element.
  const TAttributeCase cases[] = {
      {"{position = {1, 2}}", "<a-box position=\"1 2 0\"></a-box>\n"},
      {"{rotation = {0.5, 1e6, -2}}", "<a-box rotation=\"0.5 1e+06 -2\"></a-box>\n"},
      {"{color = '#4CC3D9'}", "<a-box color=\"#4cc3d9\"></a-box>\n"},
      {"{color = 'clRed'}", "<a-box color=\"#0000ff\"></a-box>\n"},
      {"{color = {1, 0.5, 0}}", "<a-box color=\"#ff7f00\"></a-box>\n"},
      {"{color = {1, 2}}", "<a-box color=\"#fffe00\"></a-box>\n"},
      {"{radius = 1.25}", "<a-box radius=\"1.25\"></a-box>\n"},
      {"{radius = '2'}", "<a-box></a-box>\n"},
      {"{visible = false}", "<a-box visible=\"false\"></a-box>\n"},
      {"{geometry = 'primitive: box; width: 2'}", "<a-box geometry=\"primitive: box; width: 2\"></a-box>\n"},
      {"{light = 'type: ambient'}", "<a-box light=\"type: ambient\"></a-box>\n"},
      {"{light = 5}", "<a-box></a-box>\n"},
      {"{[1] = 'x'}", "<a-box 1=\"x\"></a-box>\n"},
  };
  for (const TAttributeCase& c : cases) {
    // Keeps Only() from reading the element of the case before if a chunk writes nothing.
    page.Elements.clear();
    Eval(std::string("aFrame.newScene():box(") + c.Table + ") return 0");
    EXPECT_EQ(Only(), c.Element) << c.Table;
  }
}

TEST_F(LuaLibAFrameTest, SeveralAttributesFollowTheTablesTraversal) {
  Eval("aFrame.newScene():box({position = {1, 2, 3}, color = '#FF0000'}) return 0");
  const std::string box = Only();
  // Lua does not fix the order in which a table's named keys are visited, so either order of the
  // two attributes is right.
  const bool positionFirst = box == "<a-box position=\"1 2 3\" color=\"#ff0000\"></a-box>\n";
  const bool colorFirst = box == "<a-box color=\"#ff0000\" position=\"1 2 3\"></a-box>\n";
  EXPECT_TRUE(positionFirst || colorFirst) << box;
  page.Elements.clear();
  Eval("aFrame.newScene():sphere({radius = 1.25, visible = false}) return 0");
  const std::string sphere = Only();
  EXPECT_NE(sphere.find(" radius=\"1.25\""), std::string::npos) << sphere;
  EXPECT_NE(sphere.find(" visible=\"false\""), std::string::npos) << sphere;
}

TEST_F(LuaLibAFrameTest, ErrorsOfCountsObjectsTablesAndColoursWriteNothing) {
  // box called as a plain function counts self as an argument, hence "expected 2". An empty table
  // as self also passes just one argument, yet gets the self error, so self is checked before the
  // count.
  const std::pair<const char*, const char*> cases[] = {
      {"return err(aFrame.open, 1, 2)", "Got 2 arguments expected 0 to 1 (.port=8888)"},
      {"return err(aFrame.close, 1)", "Got 1 arguments expected 0 (.)"},
      {"return err(aFrame.newScene, 1)", "Got 1 arguments expected 0 (.)"},
      {"return err(aFrame.newScene().box, aFrame.newScene())", "Got 1 arguments expected 2 ()"},
      {"return err(aFrame.newScene().box, {})", "First argument must be the class 'self' pointer"},
      {"return err(function() local s = aFrame.newScene() s:box(1) end)",
       "bad argument #1 to 'box' (table expected, got number)"},
      {"return err(function() aFrame.newScene():box({color = 'noColour'}) end)", "'noColour' is not a valid integer value"},
      {"return err(function() aFrame.newScene():box({color = ''}) end)", "'' is not a valid integer value"},
  };
  for (const auto& [chunk, answer] : cases) EXPECT_EQ(Eval(chunk), answer) << chunk;
  EXPECT_TRUE(page.Elements.empty());
}

// Without a registered page the functions do nothing.
TEST(LuaLibAFrameWithoutPage, FunctionsDoNothing) {
  TScopedServices services;
  TLua lua("aFrame test", "", TLua::MaskRestricted);
  lua.AddLibrary(new TLuaLibAFrame, true);
  // The script returns 1 only after its last call, so finding 1 on the stack shows that none of
  // the calls raised an error.
  lua.RunScript("local a = require 'aFrame' a.open() a.newScene():box({}) a.close() return 1", 1);
  EXPECT_EQ(lua_tointeger(lua.State(), -1), 1);
}

}  // namespace
