// The console's global functions: workspace, exist, who, clipboard, showBlock, the prelude.
#include "Shell/LuaLibConsole.h"

#include "Core/Tokens.h"
#include "Core/Usul.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <lua.hpp>

namespace {

// Stands in for the program's side of the console and records what the library asks for. The
// clipboard is a plain string, so the tests leave the desktop's clipboard alone.
class TFakeHost : public TLuaLibConsoleHost {
public:
  void ClearConsole() override { ++Clears; }
  void ToClipboard(const std::string& text) override { Clipboard = text; }
  std::string FromClipboard() override { return Clipboard; }
  std::function<void()> FindBlockToShow(const std::string& path) override {
    Asked.push_back(path);
    // An empty function: the fake finds no block, and the test looks only at the path that was
    // asked for.
    return {};
  }
  int Clears = 0;
  std::string Clipboard;
  std::vector<std::string> Asked;
};

class LuaLibConsoleTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FTemp.isValid());
    const QString program = FTemp.filePath("prog");
    QDir().mkpath(program + "/Resources/Lua");
    // The module is copied into the temporary folder, so a test can delete it without touching the
    // source tree.
    ASSERT_TRUE(QFile::copy(TestDataPath("../../resources/Lua/console.lua"), program + "/Resources/Lua/console.lua"));
    FUsul = std::make_unique<TUsul>(program + "/vela", FTemp.filePath("user"), FTemp.filePath("docs"));
    SetUsul(FUsul.get());
    // The previous tokens are kept for TearDown, which puts them back so that later tests do not
    // see this fixture's FTokens.
    FPrevious = ProgramTokens();
    SetProgramTokens(&FTokens);
    FLua = std::make_unique<TLua>(QStringLiteral("Main"), std::string(), 0xFFFFu);
    FLua->AddLibrary(new TLuaLibConsole(FHost), true);
  }
  void TearDown() override {
    // The Lua state goes first, while the tokens and the TUsul it was made with are still in
    // place.
    FLua.reset();
    SetProgramTokens(FPrevious);
    SetUsul(nullptr);
  }

  // Runs a chunk and returns what it returns, as text joined by ",".
  std::string Eval(const std::string& chunk) {
    lua_State* L = FLua->State();
    const int results = LuaDoString(L, chunk, LUA_MULTRET);
    std::string out;
    // Index -i reaches the results from first to last: with three results it reads -3, -2, -1.
    // luaL_tolstring pushes its text on top, so that one must be popped before the next index is
    // right.
    for (int i = results; i >= 1; --i) {
      if (!out.empty()) out += ",";
      out += luaL_tolstring(L, -i, nullptr);
      lua_pop(L, 1);
    }
    lua_pop(L, results);
    return out;
  }
  // Only a TLuaError becomes text. A chunk that succeeds gives "no error", which matches none of
  // the expected messages and so fails the check.
  std::string ErrorOf(const std::string& chunk) {
    try {
      Eval(chunk);
    } catch (const TLuaError& e) {
      return e.what();
    }
    return "no error";
  }

  QTemporaryDir FTemp;
  std::unique_ptr<TUsul> FUsul;
  TTokens FTokens;
  TTokens* FPrevious = nullptr;
  TScopedServices FServices;
  TFakeHost FHost;
  std::unique_ptr<TLua> FLua;
};

TEST_F(LuaLibConsoleTest, ThePreludeLoadsTheConsoleModuleAndDefinesHelp) {
  EXPECT_NE(FServices.Console.Printed.find("Type help() for console functions\n"), std::string::npos);
  EXPECT_EQ(Eval("return type(package.loaded.console), type(help)"), "table,function");
  // Drops what the start printed, so the searches below see only the output of help().
  FServices.Console.Printed.clear();
  Eval("help()");
  EXPECT_NE(FServices.Console.Printed.find("showBlock()\n"), std::string::npos);
  EXPECT_NE(FServices.Console.Printed.find("print()\n"), std::string::npos);
}

TEST_F(LuaLibConsoleTest, AMissingConsoleModuleFailsTheOpen) {
  QFile::remove(GetResourcesPath() + "/Lua/console.lua");
  // A second state is needed because the fixture's own has already loaded the module.
  TLua lua(QStringLiteral("Other"), std::string(), 0xFFFFu);
  EXPECT_THROW(lua.AddLibrary(new TLuaLibConsole(FHost), true), TLuaError);
}

TEST_F(LuaLibConsoleTest, WorkspaceValuesRoundTripAndStayWithoutNewValues) {
  Eval("set('a', 1, 'x', true)");
  EXPECT_EQ(Eval("return get('a')"), "1,x,true");
  // A name without values leaves the stored ones alone, so the next get still gives all three.
  Eval("set('a')");
  EXPECT_EQ(Eval("return get('a')"), "1,x,true");
  // Counting with select tells no value at all from a single nil.
  EXPECT_EQ(Eval("return select('#', get('b'))"), "0");
  // The nil in the middle must keep its place, or 3 would come back as the second value.
  Eval("set('t', {k = 2.5}, nil, 3)");
  EXPECT_EQ(Eval("local t, n, three = get('t') return t.k, n, three"), "2.5,nil,3");
  // Kept as a token that is not volatile, so a run start does not remove it.
  FTokens.RemoveVolatile();
  EXPECT_EQ(Eval("return get('a')"), "1,x,true");
}

TEST_F(LuaLibConsoleTest, FunctionsCheckTheirArguments) {
  struct TCase {
    const char* Chunk;
    const char* Expected;
  };
  const TCase cases[] = {
      {"fromClipboard()", "Got 0 arguments expected 1 (.S)"},
      {"clr(1)", "Got 1 arguments expected 0 ()"},
      {"exist()", "Got 0 arguments expected 1 to 2 ()"},
      {"set()", "Got 0 arguments expected 1 to 65535 (.S{,?})"},
      {"exist(nil)", "bad argument #1 to 'exist'"},
      {"get({})", "bad argument #1 to 'get'"},
  };
  // The text after << is evaluated only when the check fails, so the chunk normally runs once.
  for (const TCase& c : cases) EXPECT_NE(ErrorOf(c.Chunk).find(c.Expected), std::string::npos) << c.Chunk << ": " << ErrorOf(c.Chunk);
}

TEST_F(LuaLibConsoleTest, ExistWhoClipboardClearAndShowBlock) {
  // A global gives 1 and an unknown name 0; with 'x' as second argument even print gives 0. The
  // path of an existing file gives 2 below.
  EXPECT_EQ(Eval("return exist('print'), exist('print', 'x'), exist('nothing')"), "1,0,0");
  EXPECT_EQ(Eval("return exist('" + GetResourcesPath().toStdString() + "/Lua/console.lua')"), "2");

  FServices.Console.Printed.clear();
  Eval("who('nothing')");
  EXPECT_EQ(FServices.Console.Printed, "");
  Eval("who('math')");
  EXPECT_NE(FServices.Console.Printed.find("sqrt"), std::string::npos);

  Eval("toClipboard('a\\0b')");
  // The length 3 is given because a plain C string would end at the zero byte after "a". The whole
  // text must arrive, zero byte included.
  EXPECT_EQ(FHost.Clipboard, std::string("a\0b", 3));
  EXPECT_EQ(Eval("return #fromClipboard(0)"), "3");
  Eval("clr()");
  EXPECT_EQ(FHost.Clears, 1);
  Eval("showBlock('Level.Gain--k')");
  // An assertion and not an expectation, since the next line reads element 0.
  ASSERT_EQ(FHost.Asked.size(), 1u);
  EXPECT_EQ(FHost.Asked[0], "Level.Gain--k");
}

}  // namespace
