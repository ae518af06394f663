// The Lua source writer: layout, key and value forms, calls, table dumps and saving.
#include "Core/Error.h"
#include "common/TestSupport.h"
#include "Core/UUID.h"
#include "Core/Generator.h"
#include "Core/KeyOrder.h"
#include "Core/Loader.h"

#include <lua.hpp>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace {

// Fixed value, so that the expected text of a call can be spelled out in full.
TUUID SampleUUID() { return TUUID("12345678-9abc-def0-1234-56789abcdef0"); }

// A full Lua state for running generated code.
struct TState {
  // The standard libraries are needed because the scripts run here use assert, pairs, print and
  // math.
  TState() : L(luaL_newstate()) { luaL_openlibs(L); }
  ~TState() { lua_close(L); }
  void Run(const std::string& code) {
    // A failed ASSERT leaves only Run, not the test that called it; the Lua message and the code
    // go into the failure text because the steps after it may then fail for the same reason.
    ASSERT_EQ(luaL_dostring(L, code.c_str()), LUA_OK) << lua_tostring(L, -1) << "\n" << code;
  }
  lua_State* L;
};

}  // namespace

// The character given to CloseTable follows the closing brace, and 0 writes none. A generator
// constructed with 1 starts at depth 1, which puts "sim" at two spaces and its entries at four.
TEST(Generator, TableLayout) {
  TGenerator generator;
  generator.OpenTable("t");
  generator.WriteInteger("a", 1);
  generator.CloseTable(0);
  EXPECT_EQ(generator.Text(), "t = {\n  a = 1,\n}");

  TGenerator nested(1);
  nested.OpenTable("sim");
  nested.OpenIndex(2);
  nested.IndexBoolean(1, true);
  nested.IndexInteger(2, -7);
  nested.IndexNumber(3, 0.5);
  nested.IndexPoint(4, 1.5, -2);
  nested.CloseTable(',');
  nested.OpenBrace();
  nested.Item("x");
  nested.CloseTable(',');
  nested.WriteBoolean("on", false);
  nested.WriteNumber("rate", 0.01);
  nested.WriteString("name", "Gain");
  nested.CloseTable(0);
  EXPECT_EQ(nested.Text(),
            "  sim = {"
            "\n    [2] = {"
            "\n      [1] = true,"
            "\n      [2] = -7,"
            "\n      [3] = 0.5,"
            "\n      [4] = {1.5, -2},"
            "\n    },"
            "\n    {"
            "\n      'x',"
            "\n    },"
            "\n    on = false,"
            "\n    rate = 0.01,"
            "\n    name = 'Gain',"
            "\n  }");
}

// Depth counts levels of two spaces, and the argument of IndentText is the fill character: depth 2
// with '-' gives four dashes.
TEST(Generator, DepthAndIndentation) {
  TGenerator generator;
  generator.CloseTable(0);  // at depth 0: no indentation, depth back to 0
  EXPECT_EQ(generator.IndentText('.'), "");
  EXPECT_EQ(generator.Depth(), 0);
  generator.Indent(2);
  EXPECT_EQ(generator.IndentText('-'), "----");
  // The change of -1 takes effect before the line is written and stays: depth goes from 2 to 1, so
  // both x and the later y stand at two spaces. The empty line between them gets no indentation.
  generator.IndentLine(-1, "x");
  generator.NewLine();
  generator.Printf("%s = %d", "y", 5);
  EXPECT_EQ(generator.Text(), "}\n  x\n\n  y = 5");
  generator.Clear();
  EXPECT_EQ(generator.Text(), "");
  EXPECT_EQ(generator.Depth(), 0);
}

TEST(Generator, KeysAndQuotes) {
  // A key stays bare only if Lua would read it as a name, so the reserved word "end" and the
  // digits "12" go into brackets. Texts take single quotes, double quotes if they contain a single
  // one, and long brackets if they contain both. Long brackets need an equals sign when the text
  // contains "]]" or ends in "]", which would close them early. The spaces in "[ [[" keep Lua from
  // reading "[[[" as the start of a long string.
  const struct {
    const char* Key;
    const char* Value;
    const char* Line;
  } cases[] = {
      {"end", "x", "['end'] = 'x',"},
      {"my key", "x", "['my key'] = 'x',"},
      {"it's", "x", "[\"it's\"] = 'x',"},
      {"12", "x", "['12'] = 'x',"},
      {"v", "' \" ]]", "v = [=[' \" ]]]=],"},
      {"v", "a\\b\n", "v = 'a\\\\b\\n',"},
      {"v", "' \" ]", "v = [=[' \" ]]=],"},
      {"a'\"", "x", "[ [[a'\"]] ] = 'x',"},
  };
  for (const auto& c : cases) {
    TGenerator generator;
    generator.WriteString(c.Key, c.Value);
    EXPECT_EQ(generator.Text(), c.Line) << c.Key;
  }
}

// Letters of the format pair with the arguments in order and decide how each is written: 0 under
// 'b' becomes false. The seven letters before '>' use up the seven arguments; what follows it
// takes none.
TEST(Generator, Calls) {
  TGenerator generator;
  generator.Call("f", "Ub", SampleUUID(), true);
  EXPECT_EQ(generator.Text(), "return f('12345678-9abc-def0-1234-56789abcdef0', true)");

  TGenerator all;
  all.Call("g", "biIDdsA>s", 0, -5, 1LL << 40, 2.5, 0.5f, "it's", std::string("a'\"\n"));
  EXPECT_EQ(all.Text(), "return g(false, -5, 1099511627776, 2.5, 0.5, \"it's\", [[a'\"\n]])");

  // Lua has no literals for infinity and NaN, so they are written as divisions that yield them.
  TGenerator special;
  special.Call("h", "DDD", std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
               std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(special.Text(), "return h(1/0, -1/0, 0/0)");
}

TEST(Generator, CallFormatErrorsAppendNothing) {
  TGenerator generator;
  // Text from before the failing calls, to show at the end that none of them left a partial call
  // behind.
  generator.Line("keep");
  try {
    generator.Call("f", "x", 1);
    FAIL();
  } catch (const TError& e) {
    EXPECT_EQ(e.Message(), "Wrong input argument: format char 'x' unknown");
    // The line number carried by the error must lead to a source line that contains __LINE__.
    EXPECT_NE(OwnSourceLine("Core/Generator.cpp", e.Line()).find("__LINE__"), std::string::npos);
  }
  // Wrong type for 'U', 2^40 too large for 'i' (though 'I' takes it above), a number for 's', one
  // argument too few and one too many.
  EXPECT_THROW(generator.Call("f", "U", "not a uuid"), TError);
  EXPECT_THROW(generator.Call("f", "i", 1LL << 40), TError);
  EXPECT_THROW(generator.Call("f", "s", 1.5), TError);
  EXPECT_THROW(generator.Call("f", "ss", "one"), TError);
  EXPECT_THROW(generator.Call("f", "", "extra"), TError);
  EXPECT_EQ(generator.Text(), "keep");
}

TEST(Generator, CallArgumentsCannotBecomeCode) {
  // Each text contains something that would end or upset one of the quoting forms: quotes, long
  // brackets, a line break or a backslash.
  const std::string hostile[] = {"'); os.exit(1); x = ('", "]] os.exit(1) [[", "a\nb", "\\", "' \" ]]", "' \" ]"};
  TState state;
  state.Run("function echo(x) return x end");
  for (const std::string& text : hostile) {
    TGenerator generator;
    generator.Call("echo", "A", text);
    // The generated text begins with "return", so running it leaves the result of echo on the
    // stack.
    ASSERT_EQ(luaL_dostring(state.L, generator.Text().c_str()), LUA_OK) << generator.Text();
    std::size_t length = 0;
    const char* result = lua_tolstring(state.L, -1, &length);
    // Copied with its length while the string is still on the stack; Lua may free it once
    // lua_settop has dropped it.
    EXPECT_EQ(std::string(result, length), text);
    lua_settop(state.L, 0);
  }
}

TEST(Generator, DumpTable) {
  TState state;
  state.Run("t = {1, 2, x = true}");
  lua_getglobal(state.L, "t");
  TGenerator generator;
  generator.DumpTable(state.L, '\n');
  EXPECT_EQ(generator.Text(), "[1] = 1,\n[2] = 2,\nx = true,");
  // DumpTable reads the table at the top of the stack and leaves it there, so the caller has to
  // pop it.
  EXPECT_EQ(lua_gettop(state.L), 1);

  // print is a function and has no source form, so its entry is left out of the dump. 2.0 keeps
  // its fraction, otherwise it would read back as an integer.
  state.Run("u = { f = print, s = \"it's\", n = 2.0, ['my key'] = { deep = { 0.5 } } }");
  lua_getglobal(state.L, "u");
  TGenerator nested;
  nested.DumpTable(state.L, '\n');
  lua_pop(state.L, 1);
  // lua_next order is not fixed: check the lines, then that the text reads back.
  const std::string text = nested.Text();
  EXPECT_NE(text.find("s = \"it's\","), std::string::npos) << text;
  EXPECT_NE(text.find("n = 2.0,"), std::string::npos) << text;
  EXPECT_NE(text.find("['my key'] = {\n  deep = {\n    [1] = 0.5,\n  },\n},"), std::string::npos) << text;
  EXPECT_EQ(text.find("f ="), std::string::npos) << text;

  TGenerator line;
  state.Run("v = { a = 1 }");
  lua_getglobal(state.L, "v");
  // A blank as separator is written before the first entry too, while '\n' is left out at the
  // start of an empty text.
  line.DumpTable(state.L, ' ');
  EXPECT_EQ(line.Text(), " a = 1,");
}

// Saving a table that did not change writes the text it came from: Lua walks string keys
// in an order its hash seed picks anew for every state.
TEST(Generator, DumpTableWritesTheKeysInTheOrderReadAndNewKeysAfterThem) {
  const std::string fields =
      "\nzeta = 1,\nalpha = 'a',\n[2] = 2,\nmid = {\n  y = 1,\n  x = 2,\n},\n[1] = 1,\n['not a name'] = true,";
  // Keys are kept as they are spelled in the text, brackets and quotes included, and a nested
  // table has its own order under its key.
  const TKeyOrder order = TKeyOrder::OfFields(fields);
  EXPECT_EQ(order.Keys, (std::vector<std::string>{"zeta", "alpha", "[2]", "mid", "[1]", "['not a name']"}));
  ASSERT_EQ(order.Tables.count("mid"), 1u);
  EXPECT_EQ(order.Tables.at("mid").Keys, (std::vector<std::string>{"y", "x"}));
  std::set<std::string> texts;
  for (int i = 0; i < 12; ++i) {
    TState state;  // a fresh seed each time
    state.Run("t = {" + fields + "\n}");
    // Keys unknown to the order come last: the integer 7 before the float 3.5, then new1 before
    // new2 although new2 was set first. In mid, w follows y and x in the same way.
    state.Run("t.new2 = 5 t.new1 = 4 t[7] = 'seven' t[3.5] = 0 t.mid.w = 0");
    lua_getglobal(state.L, "t");
    TGenerator generator;
    generator.DumpTable(state.L, '\n', &order);
    EXPECT_EQ(generator.Text(),
              "zeta = 1,\nalpha = 'a',\n[2] = 2,\nmid = {\n  y = 1,\n  x = 2,\n  w = 0,\n},\n[1] = 1,\n"
              "['not a name'] = true,\n[7] = 'seven',\n[3.5] = 0,\nnew1 = 4,\nnew2 = 5,");
    // Without an order the keys are sorted, the same in every state as well.
    TGenerator sorted;
    sorted.DumpTable(state.L, '\n');
    texts.insert(sorted.Text());
  }
  // A set keeps equal texts once, so a size of 1 means that the twelve states gave the same dump.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts.begin()->substr(0, 26), "[1] = 1,\n[2] = 2,\n[7] = 's");
  // Text that is no plain table text has no order.
  for (const char* text : {"a = 1 + 2,", "a = f(),", "a = {", "return 1"})
    EXPECT_TRUE(TKeyOrder::OfFields(text).Empty()) << text;
}

TEST(Generator, DumpTableKeepsHostileContentReadable) {
  TState state;
  // Seven entries with quotes, brackets, a zero byte, a reserved word and non-finite numbers. Lua
  // turns the float key 2^53 into an integer key, as its value is integral.
  state.Run("t = { ['a\\'b'] = 'x\\0y', [\"q\\\"\"] = ']]', [1.5] = 1/0, [2^53] = -1/0, nan = 0/0, "
            "[\"'\\\"]\"] = \"'\\\"]\", [ [[end]] ] = 'k' }");
  lua_getglobal(state.L, "t");
  TGenerator generator;
  generator.OpenTable("t");
  generator.DumpTable(state.L, '\n');
  generator.CloseTable(0);
  lua_pop(state.L, 1);

  TLoader loader(generator.Text(), TLoader::TFromText{});
  auto t = loader.GetTable("t");
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->Find("a'b"));
  EXPECT_EQ(t->AsString(), std::string("x\0y", 3));
  ASSERT_TRUE(t->Find("q\""));
  EXPECT_EQ(t->AsString(), "]]");
  ASSERT_TRUE(t->Find("'\"]"));
  EXPECT_EQ(t->AsString(), "'\"]");
  ASSERT_TRUE(t->Find("end"));
  EXPECT_EQ(t->AsString(), "k");
  ASSERT_TRUE(t->Find("nan"));
  EXPECT_TRUE(std::isnan(t->AsNumber()));
  std::size_t entries = 0;
  // Released before the table is asked for again; a plain assignment would hold both handles for a
  // moment. The new one starts its walk afresh, not where the last Find left off.
  t.reset();
  t = loader.GetTable("t");
  while (t->Next()) ++entries;
  EXPECT_EQ(entries, 7u);
}

TEST(Generator, DumpTableOfATableThatHoldsItself) {
  TState state;
  state.Run("t = { a = { } } t.a.back = t");
  // A value below the table, so that the stack check after the throw also shows that DumpTable
  // removed what it had pushed and nothing more.
  lua_pushinteger(state.L, 42);
  lua_getglobal(state.L, "t");
  TGenerator generator;
  EXPECT_THROW(generator.DumpTable(state.L, '\n'), TError);
  EXPECT_EQ(lua_gettop(state.L), 2);
  EXPECT_TRUE(lua_istable(state.L, -1));

  // The same table twice side by side is no cycle.
  state.Run("s = { 1 } u = { a = s, b = s }");
  lua_getglobal(state.L, "u");
  TGenerator shared;
  shared.DumpTable(state.L, '\n');
  EXPECT_NE(shared.Text().find("a = {\n  [1] = 1,\n},"), std::string::npos) << shared.Text();
  EXPECT_NE(shared.Text().find("b = {\n  [1] = 1,\n},"), std::string::npos) << shared.Text();
}

// Line starts a new line only if there is text already, whereas NewLine breaks even in an empty
// text.
TEST(Generator, TextAppendReplace) {
  TGenerator control;
  control.NewLine();
  control.NewLine();
  EXPECT_EQ(control.Text(), "\n\n");
  TGenerator one;
  one.Line("x");
  EXPECT_EQ(one.Text(), "x");

  TGenerator inner;
  inner.Line("a = 1");
  inner.OpenTable("b");
  inner.Line("c");
  inner.CloseTable(',');
  TGenerator outer;
  outer.Line("do");
  outer.Indent(1);
  // Lines of the inner text are shifted by the outer depth: c moves from two spaces to four.
  // Appending an empty generator adds nothing, not even a line break.
  outer.Append(inner);
  outer.Append(TGenerator());
  outer.IndentLine(-1, "end");
  EXPECT_EQ(outer.Text(), "do\n  a = 1\n  b = {\n    c\n  },\nend");

  // Four spaces become two tabs. An empty search text and one that does not occur change nothing.
  outer.Replace("  ", "\t");
  outer.Replace("", "x");
  outer.Replace("aa", "a");
  EXPECT_EQ(outer.Text(), "do\n\ta = 1\n\tb = {\n\t\tc\n\t},\nend");
  TGenerator overlap;
  overlap.Line("aaa");
  // One pass from left to right: the first two letters become "a" and the third stays. Scanning
  // the result again would give "a".
  overlap.Replace("aa", "a");
  EXPECT_EQ(overlap.Text(), "aa");
}

// Names are compared without regard to case, so "gain" is refused after "Gain" and the count stays
// 1.
TEST(Generator, Names) {
  TGenerator generator;
  EXPECT_TRUE(generator.Names().Add("Gain"));
  EXPECT_FALSE(generator.Names().Add("gain"));
  EXPECT_TRUE(generator.Names().Contains("GAIN"));
  EXPECT_FALSE(generator.Names().Contains("Gain1"));
  EXPECT_EQ(generator.Names().Count(), 1);
}

// A name may run past the width: beta still joins although the line reaches 11 characters, and
// gamma then starts a new one.
TEST(Generator, AppendWrapped) {
  std::string list;
  AppendWrapped(list, "alpha", 10);
  AppendWrapped(list, "beta", 10);
  AppendWrapped(list, "gamma", 10);
  AppendWrapped(list, "d", 10);
  EXPECT_EQ(list, "alpha, beta, \ngamma, d");
}

TEST(Generator, SaveToFile) {
  QTemporaryDir folder;
  const QString path = folder.filePath("startup.lua");
  TGenerator empty;
  // The file gets a final line break that Text() does not have, so an empty generator saves as a
  // single one.
  empty.SaveToFile(path);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("\n"));
  file.close();

  TGenerator generator;
  generator.OpenTable("t");
  generator.WriteInteger("a", 1);
  generator.CloseTable(0);
  generator.SaveToFile(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("t = {\n  a = 1,\n}\n"));
  file.close();
  EXPECT_EQ(generator.Text(), "t = {\n  a = 1,\n}");

  generator.SaveToFile(QString());  // nothing
  EXPECT_THROW(generator.SaveToFile(folder.filePath("no/such/folder/x.lua")), TError);
}

// Integers read back as the same integers (the smallest one included) and floats as the
// same floats, from every writing form of the generator.
TEST(Generator, NumbersReadBackAsTheValuesWritten) {
  // Lua reads the decimal form of this value as a minus applied to 9223372036854775808, which is
  // too large for an integer and becomes a float. It therefore needs another spelling.
  const std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
  TGenerator generator;
  generator.OpenTable("t");
  generator.WriteInteger("a", smallest);
  generator.IndexInteger(1, smallest);
  generator.OpenIndex(smallest);
  generator.CloseTable(',');
  generator.WriteNumber("big", std::numeric_limits<double>::max());
  generator.WriteNumber("third", 1.0 / 3.0);
  generator.CloseTable();
  generator.NewLine();
  // Has to come last, since Call writes a return statement and Lua allows nothing after it in a
  // block.
  generator.Call("f", "I", smallest);

  TState state;
  state.Run("function f(x) called = x end\n" + generator.Text());
  // Comparing values is not enough, because the float -2^63 equals math.mininteger in Lua;
  // math.type tells the two apart.
  state.Run("assert(math.type(t.a) == 'integer' and t.a == math.mininteger)\n"
            "assert(math.type(t[1]) == 'integer' and t[1] == math.mininteger)\n"
            "assert(type(t[math.mininteger]) == 'table')\n"
            "assert(t.big == 1.7976931348623157e308)\n"
            "assert(t.third == 1/3)\n"
            "assert(math.type(called) == 'integer' and called == math.mininteger)");

  // 0.1 + 0.2 differs from 0.3 only in its last digits. Used as a key, it would not be found again
  // if the dump rounded it.
  state.Run("u = { i = math.mininteger, x = 0.1 + 0.2, third = 1/3, two = 2.0, [0.1 + 0.2] = 'key', "
            "big = 1.7976931348623157e308 }");
  lua_getglobal(state.L, "u");
  TGenerator dump;
  dump.DumpTable(state.L, '\n');
  lua_pop(state.L, 1);
  state.Run("v = {" + dump.Text() + "}");
  // The first loop finds lost or changed entries, the second finds entries that the dump added.
  state.Run("for k, x in pairs(u) do\n"
            "  assert(v[k] == x and math.type(v[k]) == math.type(x), tostring(k))\n"
            "end\n"
            "for k in pairs(v) do assert(u[k] ~= nil, tostring(k)) end");
}
