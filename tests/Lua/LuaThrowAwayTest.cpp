// Throw-away states: bytecode sizes, compiling files and the sandboxed expression types.
#include "Lua/LuaThrowAway.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>
#include <vector>

namespace {

// A file that cannot be opened reads as "<missing>" and not as an empty string, so a comparison of
// contents does not mistake it for an empty file. No text mode is asked for, so line ends come
// back byte for byte.
std::string ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<missing>";
  return file.readAll().toStdString();
}

// ASSERT_TRUE leaves only the function it stands in and needs that function to return void. When
// the open fails, the test is marked as failed, but the calling test body goes on.
void WriteAll(const QString& path, const std::string& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// The 101 further down is the space and the hundred 'c' by which the two texts differ. A Lua
// comment compiles to nothing, so only the stored source name grows with it.
TEST(LuaBytecodeTest, SizesOfCompilingAndFailingTexts) {
  const int empty = LuaBytecodeSize("", false);
  // Even an empty text compiles to a chunk with a header and a main function, so its size is above
  // zero and cannot be confused with the -1 of a text that fails to compile.
  EXPECT_GT(empty, 0);
  EXPECT_LT(LuaBytecodeSize("", true), empty);
  EXPECT_EQ(LuaBytecodeSize("x =", false), -1);
  EXPECT_EQ(LuaBytecodeSize("x =", true), -1);

  for (const std::string text : {"", "return 1", "local a = 1\nlocal function f(x) return x * a end\nreturn f(2)",
                                 "x = 'a\\0b'"}) {
    const TLuaCodeSizes sizes = LuaBytecodeSizes(text);
    EXPECT_GT(sizes.Stripped, 0) << text;
    EXPECT_LT(sizes.Stripped, sizes.Unstripped) << text;
    EXPECT_EQ(sizes.Unstripped, LuaBytecodeSize(text, false));
    EXPECT_EQ(sizes.Stripped, LuaBytecodeSize(text, true));
  }
  // The unstripped form carries the text as its source name.
  EXPECT_EQ(LuaBytecodeSize("return 1 -- " + std::string(100, 'c'), false) - LuaBytecodeSize("return 1 --", false),
            101);
  const TLuaCodeSizes failing = LuaBytecodeSizes("if then");
  EXPECT_EQ(failing.Unstripped, -1);
  EXPECT_EQ(failing.Stripped, -1);
}

TEST(LuaBytecodeTest, BytecodeSizesDoNotRunTheText) {
  // If the text ran, this call would not come back, and the os.exit in the next one could end the
  // whole test program.
  EXPECT_GT(LuaBytecodeSize("while true do end", true), 0);
  EXPECT_GT(LuaBytecodeSize("os.exit(1)", true), 0);
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own empty
// folder, which QTemporaryDir removes again at the end.
class LuaCompileFileTest : public ::testing::Test {
protected:
  QString Path(const char* name) const { return Dir.filePath(QString::fromUtf8(name)); }
  static std::string Narrow(const QString& path) { return path.toStdString(); }
  QTemporaryDir Dir;
};

TEST_F(LuaCompileFileTest, CompilesIntoTheTargetAndOverTheSource) {
  // The CRLF line ends make the later comparison with the source notice any rewriting of the text,
  // not just a lost file.
  const std::string source = "local t = {}\r\nfor i = 1, 3 do t[i] = i * i end\r\nreturn t[3]\r\n";
  WriteAll(Path("a.lua"), source);
  ASSERT_TRUE(LuaCompileFile(Narrow(Path("a.lua")), Narrow(Path("a.luac")), false));
  ASSERT_TRUE(LuaCompileFile(Narrow(Path("a.lua")), Narrow(Path("s.luac")), true));
  const std::string full = ReadAll(Path("a.luac"));
  const std::string stripped = ReadAll(Path("s.luac"));
  EXPECT_EQ(full.substr(0, 4), "\x1bLua");
  EXPECT_LT(stripped.size(), full.size());
  EXPECT_EQ(ReadAll(Path("a.lua")), source);

  // The same name for source and target: the bytecode replaces the text, and it runs.
  ASSERT_TRUE(LuaCompileFile(Narrow(Path("a.lua")), Narrow(Path("a.lua")), true));
  // Byte equality with the earlier stripped output shows that the result depends neither on the
  // target's name nor on the target being the source itself.
  EXPECT_EQ(ReadAll(Path("a.lua")), stripped);
  lua_State* L = luaL_newstate();
  ASSERT_EQ(luaL_dofile(L, Narrow(Path("a.lua")).c_str()), LUA_OK);
  // The loop fills t with squares, so t[3] is 3 * 3 = 9. The script calls no library function,
  // which is why a bare state without opened libraries can run it.
  EXPECT_EQ(lua_tointeger(L, -1), 9);
  lua_close(L);
  // Only text compiles: Lua does not verify byte code, so none is loaded again.
  EXPECT_FALSE(LuaCompileFile(Narrow(Path("a.lua")), Narrow(Path("b.luac")), true));
  EXPECT_FALSE(QFile::exists(Path("b.luac")));
}

TEST_F(LuaCompileFileTest, FailuresLeaveTheTargetAsItWas) {
  EXPECT_FALSE(LuaCompileFile(Narrow(Path("missing.lua")), Narrow(Path("out.luac")), false));
  EXPECT_FALSE(QFile::exists(Path("out.luac")));

  WriteAll(Path("bad.lua"), "x = = 1");
  // The old content is there to reveal a target that gets emptied or overwritten before the source
  // is known to compile.
  WriteAll(Path("out.luac"), "old");
  EXPECT_FALSE(LuaCompileFile(Narrow(Path("bad.lua")), Narrow(Path("out.luac")), false));
  EXPECT_EQ(ReadAll(Path("out.luac")), "old");
  // With one name for both, opening the target too early would destroy the only copy of the
  // source.
  EXPECT_FALSE(LuaCompileFile(Narrow(Path("bad.lua")), Narrow(Path("bad.lua")), false));
  EXPECT_EQ(ReadAll(Path("bad.lua")), "x = = 1");

  WriteAll(Path("good.lua"), "return 1");
  EXPECT_FALSE(LuaCompileFile(Narrow(Path("good.lua")), Narrow(Path("no/such/folder/out.luac")), false));
  EXPECT_FALSE(QDir(Path("no")).exists());
}

TEST(LuaExpressionTypeTest, TypesOfExpressions) {
  // -1 stands for a text that does not compile as well as for one that raises an error when run.
  // With several values the first one decides, so "1, 'a'" is a number, and no value at all counts
  // as nil. "math.pi" fails where "print" is merely nil, because it indexes a nil global.
  const struct {
    const char* Expression;
    int Type;
  } cases[] = {
      {"42", LUA_TNUMBER},
      {"1.5e3", LUA_TNUMBER},
      {"'x'", LUA_TSTRING},
      {"'a' .. 1", LUA_TSTRING},
      {"{}", LUA_TTABLE},
      {"{1, {2}}", LUA_TTABLE},
      {"nil", LUA_TNIL},
      {"", LUA_TNIL},
      {"true", LUA_TBOOLEAN},
      {"1 < 2", LUA_TBOOLEAN},
      {"function() end", LUA_TFUNCTION},
      {"(function() return 2 ^ 10 end)()", LUA_TNUMBER},
      {"1, 'a'", LUA_TNUMBER},
      {"1 +", -1},
      {"error('x')", -1},
      {"undefined.field", -1},
      // No standard library in the sandbox: library names are nil, calls fail.
      {"print", LUA_TNIL},
      {"math.pi", -1},
      {"os.exit()", -1},
      {"io.open('/tmp/x', 'w')", -1},
      {"require('os')", -1},
      {"load('return 1')", -1},
      {"string.rep('x', 1e10)", -1},
      {"('x'):rep(1e10)", -1},
      {"_G", LUA_TNIL},
  };
  for (const auto& c : cases) EXPECT_EQ(LuaExpressionType(c.Expression), c.Type) << c.Expression;
}

TEST(LuaExpressionTypeTest, HostileExpressionsEndQuicklyWithAnError) {
  // The cases need different limits: endless loops and tail calls use no growing memory, so only a
  // bound on running time stops them, while the doubling string and the big tables run into
  // memory.
  const char* const hostile[] = {
      "while true do end",                                                  // no expression at all
      "(function() while true do end end)()",                               // endless loop
      "(function() local n = 0 repeat n = n + 1 until false end)()",
      "(function() local function f() return f() end return f() end)()",  // endless tail calls
      "(function() local function f() return 1 + f() end return f() end)()",  // endless recursion
      "(function() local s = 'x' for i = 1, 40 do s = s .. s end return s end)()",  // 1 TiB of text
      "(function() local t = {} for i = 1, 1e9 do t[i] = i end return t end)()",
      "(function() local t = {} for i = 1, 1e7 do t[i] = {} end end)()",
  };
  for (const char* expression : hostile) {
    EXPECT_EQ(LuaExpressionType(expression), -1) << expression;
    EXPECT_TRUE(LuaExpressionTypes(expression).empty()) << expression;
  }
  // A small honest computation stays within the limits.
  EXPECT_EQ(LuaExpressionType("(function() local s = 0 for i = 1, 10000 do s = s + i end return s end)()"),
            LUA_TNUMBER);
}

TEST(LuaExpressionTypeTest, TypesOfAllValues) {
  EXPECT_EQ(LuaExpressionTypes("1, 'a', true"), (std::vector<int>{LUA_TNUMBER, LUA_TSTRING, LUA_TBOOLEAN}));
  // A nil value still takes a place in the list, whereas an empty text gives no entries, although
  // LuaExpressionType answers LUA_TNIL for both. Errors give an empty list too, so emptiness alone
  // does not tell the two apart.
  EXPECT_EQ(LuaExpressionTypes("nil"), (std::vector<int>{LUA_TNIL}));
  EXPECT_EQ(LuaExpressionTypes("{}, nil, function() end"), (std::vector<int>{LUA_TTABLE, LUA_TNIL, LUA_TFUNCTION}));
  EXPECT_TRUE(LuaExpressionTypes("").empty());
  EXPECT_TRUE(LuaExpressionTypes("1 +").empty());
  EXPECT_TRUE(LuaExpressionTypes("error('x')").empty());
  EXPECT_TRUE(LuaExpressionTypes("os.exit()").empty());
}

}  // namespace

TEST(LuaExpressionTyperTest, OneSandboxAnswersAsAFreshStateDoes) {
  const char* const expressions[] = {
      "42", "'x'", "{1, {2}}", "nil", "", "1 < 2", "function() end", "1, 'a'", "1 +", "error('x')",
      "undefined.field", "print", "math.pi", "_G", "('x'):rep(1e10)",
      "(function() while true do end end)()",
      "(function() local s = 'x' for i = 1, 40 do s = s .. s end return s end)()",
      "(function() local t = {} for i = 1, 1e7 do t[i] = {} end end)()", "42", "1 +",
  };
  // The typer lives outside both loops on purpose: in the second round even the first expressions
  // run after the ones that hit the limits, and each answer must still match that of a fresh call.
  TLuaExpressionTyper typer;
  for (int round = 0; round < 2; ++round)
    for (const char* expression : expressions)
      EXPECT_EQ(typer.Type(expression), LuaExpressionType(expression)) << expression;
}

TEST(LuaExpressionTyperTest, TextsDoNotSeeWhatEarlierTextsLeft) {
  TLuaExpressionTyper typer;
  EXPECT_EQ(typer.Type("(function() x = 'set' ; return 1 end)()"), LUA_TNUMBER);
  EXPECT_EQ(typer.Type("x"), LUA_TNIL);
  // Within one text the global y can be read back after being set through _ENV; the next line
  // shows that it is gone for the following text.
  EXPECT_EQ(typer.Type("(function() _ENV.y = {} return y end)()"), LUA_TTABLE);
  EXPECT_EQ(typer.Type("y"), LUA_TNIL);
  // After a text that exhausted the memory cap, the next one has its full budget.
  EXPECT_EQ(typer.Type("(function() local t = {} for i = 1, 1e9 do t[i] = i end return t end)()"), -1);
  EXPECT_EQ(typer.Type("(function() local t = {} for i = 1, 100000 do t[i] = i end return t end)()"), LUA_TTABLE);
}
