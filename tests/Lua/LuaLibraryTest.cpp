// The script-library base: entry lists published as modules, tables and globals,
// object tables, the argument checks, introduce and the table printer.
#include "Lua/LuaLibrary.h"

#include "Core/Error.h"
#include "Lua/LuaError.h"
#include "common/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <gtest/gtest.h>

#include <QSet>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

// Publishes static entry lists as a module, as globals and as fields of tables, then runs Lua
// chunks against them and compares the text that comes back. The fixture builds one state per test
// with the demo module and the global helpers in it, and Eval is the usual way from a test into
// that state. The small C functions stand for library code: they check their arguments against a
// signature string, which turns up in error messages and, rendered, in the answers of introduce.
// Counter objects add ownership, since a finaliser frees the host object behind a Lua table.
int Add(lua_State* L) {
  LuaLibCheckArgs(L, 2, "N.N,N");
  lua_pushnumber(L, luaL_checknumber(L, 1) + luaL_checknumber(L, 2));
  return 1;
}

// A C++ exception, not a Lua error: it is expected to pass through a script's pcall and come out
// of Eval.
int Throws(lua_State*) { throw TError("Lua\\Test", 7, std::string("disk on fire")); }
int ThrowsStd(lua_State*) { throw std::runtime_error("std failure"); }

int Open(lua_State* L) {
  // The range accepts one argument or more, so the limit of three is the function's own: ('a',
  // 'b') answers true, while four arguments give "Too many: 4" by the stopOnError rule.
  const int n = LuaLibCheckArgRange(L, 1, 65535, "B.S{,?}");
  if (n > 3) return LuaLibReturnError(L, "Too many: %d", n);
  return LuaLibReturnTrue(L);
}

// The array is a template argument in TLuaLibDemo::Open, so it has to keep static storage. The
// names alternatives and readCount reuse Add because only their signatures are looked at, never a
// call.
TLuaLibraryEntry DemoEntries[] = {
    LuaLibHeader("demo"),
    LuaLibFunction<Add>("add", "N.N,N"),
    LuaLibFunction<Throws>("throws", ".S"),
    LuaLibFunction<ThrowsStd>("throwsStd"),
    LuaLibFunction<Open>("open", "B.S{,?}"),
    LuaLibFunction<Add>("alternatives", ".V/.V,range/.V,min,max"),
    LuaLibFunction<Add>("readCount", "I:readCount"),
    LuaLibInteger("answer", 42),
    LuaLibNumber("half", 0.5f),
    LuaLibEnd(),
};

class TLuaLibDemo : public TLuaLibrary {
public:
  void Open(lua_State* L) override { LuaLibPreloadModule<DemoEntries>(L); }
};

// Objects of one class, counted while alive.
int ClassTag = 0;
// The tags are handed over by address, and that address is what tells the classes apart. An object
// made with this tag must be refused by the counter's methods.
int OtherClassTag = 0;
// Raised in NewCounter and lowered in CounterFinalise. It outlives the state of a single test, so
// compare it with an earlier reading instead of zero.
int LiveObjects = 0;

struct TCounter {
  int Value = 0;
};

// The count check comes first, so a call without self gets the "Got 0 arguments" message.
// LuaLibGetSelf then rejects anything that is not a counter before the pointer is used.
int CounterIncrement(lua_State* L) {
  LuaLibCheckArgs(L, 1, ":increment");
  auto* counter = LuaLibGetSelf<TCounter>(L, &ClassTag);
  lua_pushinteger(L, ++counter->Value);
  return 1;
}

// Runs as the object's __gc and holds the one delete that matches the new in NewCounter. The
// global it sets lets a script see that it ran.
int CounterFinalise(lua_State* L) {
  lua_pushstring(L, "__gc seen");
  lua_setglobal(L, "finalised");
  delete LuaLibGetSelf<TCounter>(L, &ClassTag);
  --LiveObjects;
  return 0;
}

const TLuaLibraryMethod CounterMethods[] = {LuaLibMethod<CounterIncrement>("increment"), LuaLibMethodEnd()};

int NewCounter(lua_State* L) {
  ++LiveObjects;
  // From here on the counter belongs to the Lua object; the finaliser given here frees it. The
  // object's table is left on the stack as the single result.
  LuaLibNewObject(L, &ClassTag, new TCounter, &CounterFinalise, CounterMethods);
  return 1;
}

// All objects made here point to one static counter, so there is no finaliser: nothing may delete
// it. Without a method list they serve only as objects of a foreign class.
int NewOther(lua_State* L) {
  static TCounter shared;
  LuaLibNewObject(L, &OtherClassTag, &shared, nullptr, nullptr);
  return 1;
}

// Hands the return value of the printer to the script, so that a test can check it: the Lua type
// number of the argument.
int PrintTop(lua_State* L) {
  lua_pushinteger(L, LuaLibPrintTable(L));
  return 1;
}

TLuaLibraryEntry GlobalEntries[] = {
    LuaLibHeader(nullptr),
    LuaLibFunction<NewCounter>("newCounter"),
    LuaLibFunction<NewOther>("newOther"),
    LuaLibFunction<PrintTop>("printTable"),
    LuaLibInteger("MB_ABORT", 3),
    LuaLibEnd(),
};

class LuaLibraryTest : public ::testing::Test {
protected:
  LuaLibraryTest() : lua("Library test", "", TLua::MaskAll) {
    lua.AddLibrary(new TLuaLibDemo, true);
    LuaLibRegisterGlobals(lua.State(), GlobalEntries);
  }

  // Runs the chunk and gives its one result as text ("nil" for nil).
  std::string Eval(const std::string& chunk) {
    lua_State* L = lua.State();
    lua.RunScript(chunk, 1);
    // luaL_tolstring pushes the text as a new value, and its pointer holds only while that value
    // is on the stack. The copy into result must therefore come before lua_settop clears
    // everything.
    const std::string result = lua_isnil(L, -1) ? "nil" : luaL_tolstring(L, -1, nullptr);
    lua_settop(L, 0);
    return result;
  }

  // Declared before lua, so it is constructed first and destroyed last, and the services are in
  // place for the state's whole life.
  TScopedServices services;
  TLua lua;
};

TEST_F(LuaLibraryTest, EntryListBecomesAModuleThatRequireFinds) {
  // Add pushes a lua_Number, so even whole sums come back as floats: 2 + 3 reads "5.0". The
  // integer entry keeps its subtype and reads "42".
  EXPECT_EQ(Eval("return require('demo').add(2, 3)"), "5.0");
  EXPECT_EQ(Eval("return require('demo').answer"), "42");
  EXPECT_EQ(Eval("return math.type(require('demo').answer)"), "integer");
  EXPECT_EQ(Eval("return require('demo').half"), "0.5");
  // The second require is answered from package.loaded, so both calls give the same table.
  EXPECT_EQ(Eval("return require('demo') == require('demo')"), "true");
  EXPECT_EQ(Eval("return type(require('demo').__intrinsic)"), "userdata");
  EXPECT_EQ(Eval("return MB_ABORT"), "3");
}

TEST_F(LuaLibraryTest, HostExceptionsOfLibraryFunctionsReachTheCallerUnchanged) {
  // A script cannot swallow them with pcall either.
  try {
    // Were pcall to swallow the exception, the chunk would go on to return 1 and FAIL would be
    // reached.
    Eval("pcall(require('demo').throws, 'x') return 1");
    FAIL() << "no exception";
  } catch (const TError& e) {
    EXPECT_EQ(e.Message(), "disk on fire");
  }
  EXPECT_THROW(Eval("return require('demo').throwsStd()"), std::runtime_error);
  // The state stays usable.
  EXPECT_EQ(Eval("return require('demo').add(1, 1)"), "2.0");
}

TEST_F(LuaLibraryTest, ArgumentCountErrorsCarryTheRawSignatureWithoutPosition) {
  const struct {
    const char* Call;
    const char* Message;
  } cases[] = {
      {"demo.add(1)", "Got 1 arguments expected 2 (N.N,N)"},
      {"demo.add(1, 2, 3)", "Got 3 arguments expected 2 (N.N,N)"},
      {"demo.open()", "Got 0 arguments expected 1 to 65535 (B.S{,?})"},
      {"demo.introduce()", "Got 0 arguments expected 1 to 2 (J:[FN]/J.@[,FN])"},
      {"demo.introduce(demo, 'a', 'b')", "Got 3 arguments expected 1 to 2 (J:[FN]/J.@[,FN])"},
  };
  // The message is compared whole, so a chunk name or line number in front of it would fail the
  // row. For introduce the count includes self, which is why demo.introduce() has none.
  for (const auto& c : cases) {
    const std::string chunk =
        std::string("local demo = require('demo') local ok, e = pcall(function() return ") + c.Call +
        " end) return e";
    EXPECT_EQ(Eval(chunk), c.Message) << c.Call;
  }
  EXPECT_EQ(Eval("return require('demo').open('a', 'b')"), "true");
}

TEST_F(LuaLibraryTest, ErrorReturnRaisesOrAnswersNilAndMessageByStopOnError) {
  const std::string call = "local ok, a, b = pcall(require('demo').open, 1, 2, 3, 4) return ";
  EXPECT_EQ(Eval(call + "tostring(ok) .. '|' .. tostring(a)"), "false|[sys.stopOnError == true]\nToo many: 4");
  EXPECT_EQ(Eval("debug.getregistry().stopOnError = false " + call + "tostring(ok) .. '|' .. tostring(a) .. '|' .. b"),
            "true|nil|Too many: 4");
  // The field is still false from the line above, so introduce's own error also arrives as nil and
  // a message.
  EXPECT_EQ(Eval("local a, b = require('demo').introduce(5) return tostring(a) .. '|' .. b"), "nil|Not a table");
}

// Strings are kept as they are and objects are written again in compact form, so comparisons do
// not depend on spacing. Text that does not parse is reported and gives an empty list.
QStringList JsonList(const std::string& text) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
  QStringList items;
  for (const QJsonValue& v : document.array()) {
    if (v.isString())
      items << v.toString();
    else
      items << QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
  }
  return items;
}

TEST_F(LuaLibraryTest, IntroduceListsValuesThenFunctionsThenTables) {
  const std::string text = Eval("return require('demo'):introduce()");
  const QStringList items = JsonList(text);
  // Three values and seven functions, introduce itself among them. The assertion also guards the
  // iterator arithmetic below, which needs at least three items.
  ASSERT_EQ(items.size(), 10) << text;
  // Pass 1 (values), then pass 2 (functions); no tables here. Within a pass the order
  // is Lua's traversal order.
  EXPECT_EQ(QSet<QString>(items.begin(), items.begin() + 3),
            (QSet<QString>{"__intrinsic", R"({"answer":42})", R"({"half":0.5})"}));
  EXPECT_EQ(QSet<QString>(items.begin() + 3, items.end()),
            (QSet<QString>{"add()", "throws()", "throwsStd()", "open()", "alternatives()", "readCount()",
                           "introduce()"}));
}

TEST_F(LuaLibraryTest, IntroduceWritesValidJsonForAnyKeyAndNumber) {
  // Keys with quotes, backslashes and control bytes are escaped; numbers without a
  // JSON form become null; tables come last.
  const std::string text = Eval(
      "local t = {['say \"hi\"\\\\'] = true, ['a\\nb'] = 1/0, sub = {}, [3] = 2.5}\n"
      "return require('demo').introduce(t)");
  // Four keys give four items: three values from the first pass, then the table, shown by its name
  // and ".*".
  const QStringList items = JsonList(text);
  ASSERT_EQ(items.size(), 4) << text;
  EXPECT_EQ(items.last(), "sub.*");
  // The key is escaped at each level: four backslashes in the C++ literal reach Lua as two, which
  // make one in the key, and JSON writes that one as two again.
  EXPECT_TRUE(items.contains(R"({"say \"hi\"\\":true})")) << text;
  EXPECT_TRUE(items.contains(R"({"a\nb":null})")) << text;
  EXPECT_TRUE(items.contains(R"({"3":2.5})")) << text;
}

TEST_F(LuaLibraryTest, IntroduceOfOneFunction) {
  const struct {
    const char* Name;
    const char* Answer;
  } cases[] = {
      {"introduce", R"j(["json-string=demo:introduce([functionname])","json-string=demo.introduce(self[,functionname])"])j"},
      {"add", R"j(["name=demo.add(name,name)"])j"},
      {"open", R"j(["bool=demo.open(string{,?})"])j"},
      // Alternative forms without results start with the library's name.
      {"alternatives", R"j(["demo.alternatives(value)","demo.alternatives(value,range)","demo.alternatives(value,min,max)"])j"},
      // Capitals inside words are replaced too.
      {"readCount", R"j(["integer=demo:readCount(readchannelount)"])j"},
      {"throwsStd", R"j(["demo.throwsStd()"])j"},
      {"answer", "<unknown>"},
      {"nothing", "<unknown>"},
      {"luaFunction", R"j(["demo.luaFunction(a,b,...)"])j"},
      {"luaVararg", R"j(["demo.luaVararg(...)"])j"},
      {"luaPlain", R"j(["demo.luaPlain()"])j"},
  };
  // These functions have no signature string, so their parameter names must come from the Lua
  // functions themselves. They stay visible to the later chunks because require returns the same
  // module table each time.
  Eval("local demo = require('demo') demo.luaFunction = function(a, b, ...) end "
       "demo.luaVararg = function(...) end demo.luaPlain = function() end");
  for (const auto& c : cases)
    EXPECT_EQ(Eval(std::string("return require('demo'):introduce('") + c.Name + "')"), c.Answer) << c.Name;
}

// A signature has results before the dot and arguments after it, and a slash parts alternative
// forms, each of which becomes a string of the JSON array. Single capitals turn into words, so
// "I|nil,E.T" gives "integer|nil,nil, error=" in front of the call and "thread" as its argument.
TEST(LuaLibrarySignature, RendersEveryFormAndEscapesForJson) {
  const struct {
    const char* Signature;
    const char* Rendered;
  } cases[] = {
      {".S", R"j(["console.showBlock(string)"])j"},
      // An empty signature reads as a call without arguments.
      {"", R"j(["console.showBlock()"])j"},
      {".port=8888", R"j(["console.showBlock(port=8888)"])j"},
      {"N|I|S|nil,E.component[,property]/I|nil,E.T",
       R"j(["name|integer|string|nil,nil, error=console.showBlock(component[,property])","integer|nil,nil, error=console.showBlock(thread)"])j"},
      {".\"quoted\"\\", R"j(["console.showBlock(\"quoted\"\\)"])j"},
      {".@,L,C,F,B", R"j(["console.showBlock(self,list,channel,function,bool)"])j"},
  };
  for (const auto& c : cases) {
    std::string out;
    LuaLibRenderSignature(out, c.Signature, "console", "showBlock");
    EXPECT_EQ(out, c.Rendered) << c.Signature;
  }
  std::string none;
  // Without a library name the dot before the function name stays.
  LuaLibRenderSignature(none, ".S", nullptr, "f");
  EXPECT_EQ(none, R"j([".f(string)"])j");
}

TEST_F(LuaLibraryTest, TablesArePublishedAsGlobalsFieldsAndLoadedModules) {
  lua_State* L = lua.State();
  // A null parent makes the table a global, and the last argument also enters it among the loaded
  // modules, where require finds it.
  LuaLibRegisterTable(L, nullptr, "demoGlobal", DemoEntries, "demo.loaded");
  EXPECT_EQ(Eval("return demoGlobal.answer"), "42");
  EXPECT_EQ(Eval("return require('demo.loaded') == demoGlobal"), "true");
  LuaLibRegisterTable(L, "math", "demo", DemoEntries, nullptr);
  EXPECT_EQ(Eval("return math.demo.add(1, 2)"), "3.0");
  // A parent that is no table publishes nothing and leaves the stack as it was.
  Eval("notATable = 5");
  // Eval empties the stack when it ends, so the top has to be read after it and right before the
  // call under test.
  const int top = lua_gettop(L);
  LuaLibRegisterTable(L, "notATable", "demo", DemoEntries, nullptr);
  EXPECT_EQ(lua_gettop(L), top);
  EXPECT_EQ(Eval("return notATable"), "5");
  EXPECT_EQ(Eval("return missingParent"), "nil");
}

TEST_F(LuaLibraryTest, ObjectsCarryTheirMethodsAndCheckTheirClass) {
  EXPECT_EQ(Eval("local c = newCounter() c:increment() return c:increment()"), "2");
  const std::string selfError = "First argument must be the class 'self' pointer";
  EXPECT_EQ(Eval("local c = newCounter() local ok, e = pcall(c.increment) return e"),
            "Got 0 arguments expected 1 (:increment)");
  EXPECT_EQ(Eval("local c = newCounter() local ok, e = pcall(c.increment, {}) return e"), selfError);
  // The argument is a real library object, but its class tag differs, so being a table with a host
  // pointer is not enough.
  EXPECT_EQ(Eval("local c = newCounter() local ok, e = pcall(c.increment, newOther()) return e"), selfError);
  EXPECT_EQ(Eval("local c = newCounter() local ok, e = pcall(c.increment, 5) return e"), selfError);
  // introduce on an object table answers nil for a name, and lists the object's key.
  EXPECT_EQ(Eval("return newCounter():introduce('increment')"), "nil");
  EXPECT_NE(Eval("return newCounter():introduce()").find("\"increment()\""), std::string::npos);
}

TEST_F(LuaLibraryTest, FinaliserFreesTheObjectWhenTheTableIsCollected) {
  const int before = LiveObjects;
  // The do block ends the life of c, so nothing in the chunk refers to it when the collector runs.
  // Lua calls the finaliser of an unreachable object in one cycle and frees its memory in a later
  // one.
  Eval("do local c = newCounter() c:increment() end collectgarbage() collectgarbage()");
  EXPECT_EQ(LiveObjects, before);
  EXPECT_EQ(Eval("return finalised"), "__gc seen");
  // All objects of a class share one metatable.
  EXPECT_EQ(Eval("return getmetatable(newCounter()) == getmetatable(newCounter())"), "true");
  Eval("collectgarbage()");
}

// Each table has one field at most, so the expected text does not hang on Lua's traversal order.
// String keys and values are quoted, numbers and booleans are not, and a nested table is named but
// not entered.
TEST_F(LuaLibraryTest, PrintTableWritesOneLinePerField) {
  const struct {
    const char* Table;
    const char* Printed;
  } cases[] = {
      {"{}", ""},
      {"{true}", " [1]=true\n"},
      {"{x = 'a b'}", " ['x']='a b'\n"},
      {"{[2.5] = 1.5}", " [2.5]=1.5\n"},
      {"{[true] = false}", " [true]=false\n"},
      {"{f = print}", " ['f']=<function>\n"},
      {"{t = {}}", " ['t']=<table>\n"},
  };
  for (const auto& c : cases) {
    // The console collects the output of all rows, so it is emptied before each.
    services.Console.Printed.clear();
    // 5 is LUA_TTABLE, the type of the argument; the number 7 further down gives 3, LUA_TNUMBER.
    EXPECT_EQ(Eval(std::string("return printTable(") + c.Table + ")"), "5") << c.Table;
    EXPECT_EQ(services.Console.Printed, c.Printed) << c.Table;
  }
  services.Console.Printed.clear();
  EXPECT_EQ(Eval("return printTable(7)"), "3");  // no table: its type, nothing printed
  EXPECT_EQ(services.Console.Printed, "");
}

TEST_F(LuaLibraryTest, PrintTableStopsAfterAThousandFields) {
  for (const int size : {999, 1000, 1500}) {
    services.Console.Printed.clear();
    Eval("local t = {} for i = 1, " + std::to_string(size) + " do t[i] = i end printTable(t)");
    const std::string& printed = services.Console.Printed;
    const auto lines = std::count(printed.begin(), printed.end(), '\n');
    // 999 fields print 999 lines and no mark. Both 1000 and 1500 print 1000 field lines and a
    // closing " ..." line, 1001 in all.
    if (size < 1000) {
      EXPECT_EQ(lines, size);
      EXPECT_EQ(printed.find("..."), std::string::npos);
    } else {
      // A table of exactly 1000 fields is cut too: the walk stops before it learns
      // that nothing follows.
      EXPECT_EQ(lines, 1001) << size;
      EXPECT_TRUE(printed.ends_with(" ...\n")) << size;
    }
  }
}

class TThrowingLibrary : public TLuaLibrary {
public:
  void Open(lua_State*) override { throw TError("Lua\\Test", 3, std::string("can't open")); }
};

TEST_F(LuaLibraryTest, OpeningFailuresLeaveAsTheyWereThrown) {
  // A library that throws while it opens must leave the stack at this height, and the modules
  // added earlier must still work.
  const int top = lua_gettop(lua.State());
  try {
    lua.AddLibrary(new TThrowingLibrary, true);
    FAIL() << "no exception";
  } catch (const TError& e) {
    EXPECT_EQ(e.Message(), "can't open");
  }
  EXPECT_EQ(lua_gettop(lua.State()), top);
  EXPECT_EQ(Eval("return require('demo').answer"), "42");
}

TEST_F(LuaLibraryTest, UnavailableLibraryFailsOnUse) {
  TLuaLibUnavailable python("python");
  // Adding the library succeeds; the error comes only from require. It is a Lua error that pcall
  // catches, unlike the host exceptions above. The object lives on the test's stack and is added
  // with false, where those made with new are added with true.
  lua.AddLibrary(&python, false);
  EXPECT_EQ(Eval("local ok, e = pcall(require, 'python') return e"),
            "Library 'python' is not available in this build");
}

}  // namespace
