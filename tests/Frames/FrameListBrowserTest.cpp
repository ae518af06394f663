// The Lua value browser: item limits, the bounds of its whole work (node limit, cycles,
// metamethods), texts of keys and values, file links, find and highlights.
#include "Frames/FrameListBrowser.h"


#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>

namespace {

// Checks the tree that lists Lua values against a real Lua state. A chunk's result is pushed onto
// the stack, ShowTopState builds the rows from it, and Root and Child find those rows again by
// their shown text. Settings such as the node limit or the metamethod switch belong to the
// fixture's frame, so they hold for later listings in the same test but not for the next test.
struct TStateCloser {
  void operator()(lua_State* L) const { lua_close(L); }
};

class FrameListBrowserTest : public ::testing::Test {
protected:
  void SetUp() override {
    L.reset(luaL_newstate());
    luaL_openlibs(L.get());
  }
  // Runs the chunk and leaves its one result on the stack.
  void Push(const char* chunk, const char* name = "=chunk") {
    // An ASSERT here returns from Push alone, not from the test that called it. The leading '=' in
    // the default name makes Lua use the rest as it stands, which is why a function from such a
    // chunk is reported at chunk:1.
    ASSERT_EQ(luaL_loadbuffer(L.get(), chunk, std::strlen(chunk), name), LUA_OK) << lua_tostring(L.get(), -1);
    ASSERT_EQ(lua_pcall(L.get(), 0, 1, 0), LUA_OK) << lua_tostring(L.get(), -1);
  }
  QTreeWidgetItem* Root() { return Frame.TreeList()->topLevelItem(0); }
  // Takes a null parent and returns null for it, so lookups can be nested without a check between
  // them. The name is compared with the shown text, so an escaped key must be given in its escaped
  // form.
  static QTreeWidgetItem* Child(QTreeWidgetItem* node, const QString& name) {
    for (int i = 0; node && i < node->childCount(); ++i)
      if (node->child(i)->text(TFrameListBrowser::ColumnName) == name) return node->child(i);
    return nullptr;
  }

  // Declared before Frame and so destroyed after it: the frame is gone before lua_close frees the
  // values it listed.
  std::unique_ptr<lua_State, TStateCloser> L;
  TFrameListBrowser Frame;
};

TEST_F(FrameListBrowserTest, EachTableShowsAtMostTheItemLimitAndTheStackStaysAsItWas) {
  // With a limit of 100, a table of 150 gives 100 rows plus the '...' row, 101 in all. Exactly 100
  // entries are cut the same way, so 99 is the largest table listed without the mark.
  const struct {
    int Entries;
    int Children;
    bool Cut;
  } cases[] = {{150, 101, true}, {100, 101, true}, {99, 99, false}, {0, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Entries);
    const std::string chunk = "local t = {} for i = 1, " + std::to_string(c.Entries) + " do t[i] = i end return t";
    Push(chunk.c_str());
    const int top = lua_gettop(L.get());
    Frame.ShowTopState(L.get(), QString(), 100, 5);
    EXPECT_EQ(lua_gettop(L.get()), top);
    ASSERT_NE(Root(), nullptr);
    EXPECT_EQ(Root()->text(0), "Top");
    EXPECT_EQ(Root()->childCount(), c.Children);
    EXPECT_EQ(Child(Root(), "...") != nullptr, c.Cut);
    lua_settop(L.get(), 0);
  }
  // A value that is not a table shows only the root.
  lua_pushinteger(L.get(), 5);
  Frame.ShowTopState(L.get(), QString(), 100, 5);
  EXPECT_EQ(Root()->childCount(), 0);
}

// The whole work is bounded: a table that holds itself is a reference, not a new level.
TEST_F(FrameListBrowserTest, ASelfReferencingTableIsShownAsAReference) {
  Push("local t = {name = 'me'} t.self = t t.inner = {back = t} setmetatable(t, t) return t");
  Frame.ShowTopState(L.get(), QString(), 100, 5);
  QTreeWidgetItem* self = Child(Root(), "self");
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->text(TFrameListBrowser::ColumnContens), "-> Top");
  // Its only row is its metatable, itself again: a reference too.
  ASSERT_EQ(self->childCount(), 1);
  EXPECT_EQ(self->child(0)->text(TFrameListBrowser::ColumnName), "<meta>");
  EXPECT_EQ(self->child(0)->text(TFrameListBrowser::ColumnContens), "-> Top");
  EXPECT_EQ(self->child(0)->childCount(), 0);
  QTreeWidgetItem* back = Child(Child(Root(), "inner"), "back");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->text(TFrameListBrowser::ColumnContens), "-> Top");
  EXPECT_LT(Frame.NodeCount(), 30);
}

TEST_F(FrameListBrowserTest, TheNodeLimitBoundsAWideAndDeepTree) {
  // 50 x 50 x 50 tables: far more rows than the browser makes.
  Push("local t = {} for i = 1, 50 do local a = {} t[i] = a for j = 1, 50 do local b = {} a[j] = b "
       "for k = 1, 50 do b[k] = k end end end return t");
  // The chunk makes 50 + 2500 + 125000 = 127550 entries. No table passes the item limit of 100 and
  // the nesting is within 5 levels, so only the node limit can stop the listing.
  Frame.SetNodeLimit(2000);
  Frame.ShowTopState(L.get(), QString(), 100, 5);
  EXPECT_LE(Frame.NodeCount(), 2000 + 3 * 1);
  // The lower bound makes sure the limit is really used up, as a listing that stopped early would
  // also pass the check above.
  EXPECT_GT(Frame.NodeCount(), 1900);
}

// Browsing runs no script code: no __index, no __gc, and __tostring only when allowed,
// under an instruction limit.
TEST_F(FrameListBrowserTest, MetamethodsRunOnlyWhenAllowedAndUnderALimit) {
  Push("calls = 0 "
       "local mt = {__index = function() calls = calls + 1 return 1 end, "
       "            __tostring = function() calls = calls + 1 return 'shown' end} "
       "local loop = {__tostring = function() while true do end end} "
       "local fail = {__tostring = function() error('broken') end} "
       "return {a = setmetatable({}, mt), b = setmetatable({}, loop), c = setmetatable({}, fail), "
       "        __intrinsic = 1}");
  Frame.ShowTopState(L.get(), QString(), 100, 5);
  lua_getglobal(L.get(), "calls");
  EXPECT_EQ(lua_tointeger(L.get(), -1), 0);
  // Popping the counter puts the table back on top, where the second ShowTopState looks for it.
  lua_pop(L.get(), 1);
  EXPECT_EQ(Child(Root(), "a")->text(TFrameListBrowser::ColumnContens), "");
  EXPECT_TRUE(Child(Root(), "a")->text(TFrameListBrowser::ColumnMetatable).startsWith("0x"));
  EXPECT_NE(Child(Child(Root(), "a"), "<meta>"), nullptr);

  Frame.SetRunMetamethods(true);
  Frame.ShowTopState(L.get(), QString(), 100, 5);
  EXPECT_EQ(Child(Root(), "a")->text(TFrameListBrowser::ColumnContens), "shown");
  // This __tostring never returns by itself, so the test gets here only because the call was cut
  // off.
  EXPECT_TRUE(Child(Root(), "b")->text(TFrameListBrowser::ColumnContens).contains("ran too long"));
  EXPECT_TRUE(Child(Root(), "c")->text(TFrameListBrowser::ColumnContens).contains("broken"));
  lua_getglobal(L.get(), "calls");
  // Exactly one call: __tostring of a ran once, and __index still did not run.
  EXPECT_EQ(lua_tointeger(L.get(), -1), 1);
  lua_pop(L.get(), 1);
  // The state's collector runs again afterwards.
  EXPECT_NE(lua_gc(L.get(), LUA_GCISRUNNING, 0), 0);
}

TEST_F(FrameListBrowserTest, TheMetatableColumnShowsAWholeAddress) {
  Push("return {a = setmetatable({}, {})}");
  Frame.ShowTopState(L.get(), QString(), 100, 5);
  QTreeWidgetItem* a = Child(Root(), "a");
  ASSERT_NE(a, nullptr);
  QTreeWidget* tree = a->treeWidget();
  const QString shown = a->text(TFrameListBrowser::ColumnMetatable);
  ASSERT_TRUE(shown.startsWith("0x"));
  // The width of '0x' and two hex digits for each byte of a pointer: 2 + 2 * 8 = 18 characters
  // where pointers have 8 bytes.
  const int needed = QFontMetrics(tree->font()).horizontalAdvance(QString(2 + 2 * sizeof(void*), QLatin1Char('F')));
  EXPECT_GE(tree->header()->sectionSize(TFrameListBrowser::ColumnMetatable), needed + 8) << shown.toStdString();
}

TEST_F(FrameListBrowserTest, KeysAreEscapedValuesAreNotAndFunctionsNameTheirSource) {
  const char* file = "function fromFile()\n  return 1\nend\nreturn fromFile";
  // The '@' tells Lua that the chunk name is a file name, which the link checks on f below rely
  // on.
  ASSERT_EQ(luaL_loadbuffer(L.get(), file, std::strlen(file), "@/tmp/some/script.lua"), LUA_OK);
  ASSERT_EQ(lua_pcall(L.get(), 0, 1, 0), LUA_OK);
  lua_setglobal(L.get(), "f");
  // The doubled backslashes reach Lua as escapes, so key and value both hold a real line break;
  // only the key is then shown with a backslash and an n.
  Push("return {['two\\nlines'] = 'a\\nb', [true] = 1.5, [7] = false, f = f, g = function() end}");
  Frame.ShowTopState(L.get(), QString(), 100, 5);
  QTreeWidgetItem* key = Child(Root(), "two\\nlines");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->text(TFrameListBrowser::ColumnContens), "a\nb");
  EXPECT_EQ(key->text(TFrameListBrowser::ColumnType), "string");
  EXPECT_EQ(Child(Root(), "true")->text(TFrameListBrowser::ColumnContens), "1.5");
  EXPECT_EQ(Child(Root(), "7")->text(TFrameListBrowser::ColumnContens), "false");
  QTreeWidgetItem* f = Child(Root(), "f");
  EXPECT_EQ(TFrameListBrowser::ContensText(f), "@/tmp/some/script.lua:1");
  EXPECT_EQ(f->text(TFrameListBrowser::ColumnContens), "/tmp/some/script.lua:1");
  EXPECT_TRUE(f->font(TFrameListBrowser::ColumnContens).underline());
  EXPECT_EQ(Child(Root(), "g")->text(TFrameListBrowser::ColumnContens), "chunk:1");
  // A double click opens the file at the line.
  QString opened;
  int line = -1;
  Frame.SetOpenFile([&](const QString& name, int at) {
    opened = name;
    line = at;
  });
  // TreeListDblClick takes no item and works on the current one, so f must be made current first.
  Frame.TreeList()->setCurrentItem(f);
  Frame.TreeListDblClick();
  EXPECT_EQ(opened, "/tmp/some/script.lua");
  EXPECT_EQ(line, 1);
}

TEST_F(FrameListBrowserTest, FindMarksNamesAndContentsAndHighlightsMarkTypes) {
  Push("return {Counter = 1, other = 'the COUNT is', plain = 2, t = {}, fn = print}");
  // The pattern matches without regard to case: it finds Counter in a name and COUNT in a value.
  Frame.ShowTopState(L.get(), "*count*", 100, 5);
  EXPECT_TRUE(Frame.IsMarked(Child(Root(), "Counter"), TFrameListBrowser::ColumnName));
  EXPECT_TRUE(Frame.IsMarked(Child(Root(), "other"), TFrameListBrowser::ColumnContens));
  EXPECT_FALSE(Frame.IsMarked(Child(Root(), "plain"), TFrameListBrowser::ColumnName));
  EXPECT_TRUE(Child(Root(), "Counter")->font(TFrameListBrowser::ColumnName).bold());
  Frame.ButtonSearchResetClick();
  EXPECT_FALSE(Frame.IsMarked(Child(Root(), "Counter"), TFrameListBrowser::ColumnName));
  // One bit for each Lua type number; print is a C function and still falls under LUA_TFUNCTION.
  Frame.SetHighlightTypes((1u << LUA_TTABLE) | (1u << LUA_TFUNCTION));
  EXPECT_TRUE(Frame.IsMarked(Child(Root(), "t"), TFrameListBrowser::ColumnType));
  EXPECT_TRUE(Frame.IsMarked(Child(Root(), "fn"), TFrameListBrowser::ColumnType));
  EXPECT_FALSE(Frame.IsMarked(Child(Root(), "plain"), TFrameListBrowser::ColumnType));
}

TEST_F(FrameListBrowserTest, TheGlobalsAreShownUnderGlobal) {
  luaL_dostring(L.get(), "answer = 42");
  Frame.ShowGlobalsState(L.get(), QString(), 100, 1);
  EXPECT_EQ(Root()->text(0), "Global");
  ASSERT_NE(Child(Root(), "answer"), nullptr);
  // _G holds the globals table itself, which is already the root, so it appears as a reference.
  EXPECT_EQ(Child(Root(), "_G")->text(TFrameListBrowser::ColumnContens), "-> Global");
  EXPECT_EQ(lua_gettop(L.get()), 0);
}

}  // namespace
