// The python library: a test module in a temporary project folder called with
// numbers, strings and tables, the conversions both ways, and Python's errors coming
// back by the stopOnError rule.
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaScriptText.h"
#include "Lua/LuaLibs/Python/LuaLibPython.h"
#include "common/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

namespace {

// Calls a small Python module from Lua and checks what crosses between the two languages. The
// fixture writes the module below to a temporary folder; the tests pass Lua chunks to Eval and
// compare the one result as text. Usually a first chunk keeps the module's handle in the Lua
// global m, and later chunks hand m, a function's name and one argument to python.execute. The Lua
// function err turns a raised error into text, so failures are compared the same way.
constexpr const char* TestModule = R"(
def add(pair):
    return pair[0] + pair[1]

def twice(x):
    return x * 2

def describe(value):
    return type(value).__name__

def shout(text):
    return text.upper() + '!'

def keys(table):
    return sorted(table.keys())

def nested(n):
    return {'n': n, 'list': [1, 2.5, 'three', None, True], 'tuple': (n, n), 'empty': [], 'big': 2 ** 70,
            'bytes': b'a\x00b', 'other': complex(1, 2)}

def fail(message):
    raise ValueError(message)

def identity(value):
    return value

not_callable = 5
)";

class PythonTest : public ::testing::Test {
protected:
  PythonTest() : lua("Python test", "", TLua::MaskAll) {
    // The stream is a temporary that closes at the end of the statement, so the whole module is on
    // disk before a test imports it.
    std::ofstream(folder.filePath("vela_test_module.py").toStdString()) << TestModule;
    // This file is found but does not compile, which keeps a syntax error apart from a missing
    // module.
    std::ofstream(folder.filePath("vela_broken_module.py").toStdString()) << "def broken(:\n";
    lua.AddLibrary(new TLuaLibPython, true);
    // python and err are globals, since a local would be gone when the next Eval runs its own
    // chunk.
    Eval("package.path = '" + folder.path().toStdString() + R"(/?.lua'
      python = require 'python')" + LuaErrFunction + R"(
      return 0)");
  }

  std::string Eval(const std::string& chunk) { return LuaResultText(lua, chunk); }

  // Members are built in this order and destroyed in reverse: the folder exists before the
  // constructor writes to it, and the Lua state goes before the services and the folder.
  QTemporaryDir folder;
  TScopedServices services;
  TLua lua;
};

}  // namespace

TEST_F(PythonTest, TheModuleNamesItselfAndTheInterpreter) {
  EXPECT_EQ(Eval("return type(python.import) .. type(python.execute) .. type(python.free)"),
            "functionfunctionfunction");
  EXPECT_EQ(Eval("return python:introduce('import')"), "[\"handle|nil, error=phyton.import(string)\"]");
  // Only the start is compared, so the minor version is left open.
  EXPECT_EQ(std::string(TLuaLibPython::InterpreterText()).rfind("CPython 3.", 0), 0u);
}

// The library is loaded for the whole process to see: the compiled modules of Python's
// own library (lib-dynload) take CPython's functions from it.
TEST_F(PythonTest, ACompiledModuleOfPythonsOwnLibraryImportsAndIsCalled) {
  EXPECT_EQ(Eval(R"x(return python.execute(python.import('_json'), 'encode_basestring_ascii', 'a"b'))x"),
            R"x("a\"b")x");
}

TEST_F(PythonTest, FunctionsOfAProjectModuleAreCalledWithNumbersStringsAndTables) {
  Eval("m = python.import('vela_test_module') return 0");
  // Lua's {40, 2} arrives with 40 at Python's index 0, so add gives 42. An empty table becomes a
  // list, while the key x makes {1, 2, x = 3} a dict. The string with bytes 0 and 255 is compared
  // inside Lua: it is not valid UTF-8 and must still come back unchanged.
  const struct {
    const char* Call;
    const char* Result;
  } cases[] = {
      {"python.execute(m, 'twice', 21)", "42"},
      {"math.type(python.execute(m, 'twice', 21))", "integer"},
      {"python.execute(m, 'twice', 1.25)", "2.5"},
      {"python.execute(m, 'add', {40, 2})", "42"},
      {"python.execute(m, 'shout', 'grüß')", "GRÜSS!"},
      {"python.execute(m, 'twice', 'ab')", "abab"},
      {"python.execute(m, 'describe', nil)", "NoneType"},
      {"python.execute(m, 'describe', true)", "bool"},
      {"python.execute(m, 'describe', {})", "list"},
      {"python.execute(m, 'describe', {1, 2, x = 3})", "dict"},
      {"table.concat(python.execute(m, 'keys', {b = 1, a = 2, c = {1}}), ',')", "a,b,c"},
      {"python.execute(m, 'identity', 'a\\0\\255b') == 'a\\0\\255b'", "true"},
      {"python.execute(m, 'identity', {1, {2, {3}}})[2][2][1]", "3"},
      {"python.execute(m, 'identity', {[1.5] = 'x'})[1.5]", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(std::string("return ") + c.Call), c.Result) << c.Call;
  // None leaves a hole at list[4], where Lua's # may give 3 or 5; the test expects 5. 2 ** 70 does
  // not fit a 64-bit integer and arrives as a float, the zero byte counts among the 3 bytes, and
  // the complex number arrives as its text.
  EXPECT_EQ(Eval("local r = python.execute(m, 'nested', 7) "
                 "return r.n .. ' ' .. #r.list .. ' ' .. r.list[2] .. ' ' .. r.list[3] .. ' ' .. tostring(r.list[4]) .. "
                 "' ' .. tostring(r.list[5]) .. ' ' .. r.tuple[2] .. ' ' .. #r.empty .. ' ' .. r.big .. ' ' .. "
                 "#r.bytes .. ' ' .. r.other"),
            "7 5 2.5 three nil true 7 0 1.1805916207174e+21 3 (1+2j)");
  // The same module again gives the same handle.
  EXPECT_EQ(Eval("return python.import('vela_test_module') == m"), "true");
  EXPECT_EQ(Eval("return err(python.free, m)"), "no error");
}

TEST_F(PythonTest, ErrorsComeBackByTheStopOnErrorRule) {
  Eval("m = python.import('vela_test_module') return 0");
  // Call is the argument list of err: the function comes first and its arguments follow, so that
  // pcall makes the call.
  const struct {
    const char* Call;
    const char* Message;
  } cases[] = {
      {"python.execute, m, 'fail', 'broken'", "ValueError: broken"},
      {"python.execute, m, 'add', 5", "TypeError: 'int' object is not subscriptable"},
      {"python.execute, m, 'missing', 1", "AttributeError: module 'vela_test_module' has no attribute 'missing'"},
      {"python.execute, m, 'not_callable', 1", "'not_callable' of module 'vela_test_module' is not a function"},
      {"python.execute, m, 'identity', print", "can't pass a function value to Python"},
      {"python.execute, 'm', 'identity', 1", "Invalid module handle"},
  };
  // err strips only a leading [string "..."]:n: position, so the stopOnError line stays in the
  // expected text.
  for (const auto& c : cases)
    EXPECT_EQ(Eval(std::string("return err(") + c.Call + ")"), std::string("[sys.stopOnError == true]\n") + c.Message)
        << c.Call;
  EXPECT_EQ(Eval("return err(python.import, 'no_such_module_here')"),
            "[sys.stopOnError == true]\ncan't import module 'no_such_module_here'\n"
            "ModuleNotFoundError: No module named 'no_such_module_here'");
  // Only the start is compared, which leaves the rest of Python's own wording open.
  EXPECT_EQ(Eval("return err(python.import, 'vela_broken_module')")
                .rfind("[sys.stopOnError == true]\ncan't import module 'vela_broken_module'\nSyntaxError", 0),
            0u);
  // The table contains itself, so converting it would never end without a limit on the depth.
  EXPECT_EQ(Eval("local t = {} t[1] = t return err(python.execute, m, 'identity', t)"),
            "[sys.stopOnError == true]\ntable nested too deep for Python");
  // From here to the end of the test the flag is false: a failing Python call returns nil and the
  // message. The raising cases above therefore have to come first.
  lua_pushboolean(lua.State(), 0);
  lua_setfield(lua.State(), LUA_REGISTRYINDEX, "stopOnError");
  EXPECT_EQ(Eval("local r, e = python.execute(m, 'fail', 'soft') return tostring(r) .. '|' .. e"),
            "nil|ValueError: soft");
  // A wrong number of arguments still raises with the flag off, and its message has no stopOnError
  // line.
  EXPECT_EQ(Eval("return err(python.execute, m, 'fail')"), "Got 2 arguments expected 3 ()");
  EXPECT_EQ(Eval("return err(python.import)"), "Got 0 arguments expected 1 (handle|E.S)");
  EXPECT_EQ(Eval("return err(python.free)"), "Got 0 arguments expected 1 ()");
}

TEST_F(PythonTest, ModulesAreFoundInTheRunsProjectFolder) {
  QTemporaryDir project;
  std::ofstream(project.filePath("vela_project_module.py").toStdString())
      << "def hello(name):\n    return 'hi ' + name\n";
  // This import must fail first: it shows that the module is not found without the sim table, and
  // that a failed import does not block the later one.
  EXPECT_EQ(Eval("return err(python.import, 'vela_project_module')")
                .rfind("[sys.stopOnError == true]\ncan't import module 'vela_project_module'", 0),
            0u);
  // Only projectDirectory holds the module; directory names the fixture's folder, which lacks it.
  Eval("sim = {directory = '" + folder.path().toStdString() + "', projectDirectory = '" + project.path().toStdString() +
       "'} return 0");
  EXPECT_EQ(Eval("return python.execute(python.import('vela_project_module'), 'hello', 'vela')"), "hi vela");
}

TEST_F(PythonTest, AnotherThreadCallsTheSameInterpreter) {
  // This thread uses Python first. If it kept the interpreter's global lock afterwards, the other
  // thread would wait for the lock while join waits for the thread.
  Eval("m = python.import('vela_test_module') return 0");
  std::string result;
  std::thread other([&] {
    // This state is never told the fixture's folder, so its import relies on what the first
    // state's import left in the interpreter.
    TLua second("Python thread", "", TLua::MaskAll);
    second.AddLibrary(new TLuaLibPython, true);
    lua_State* L = second.State();
    second.RunScript("local p = require 'python' local h = p.import('vela_test_module') "
                     "return p.execute(h, 'twice', 'x')",
                     1);
    // The text is copied here because the second state ends with the lambda; join then makes the
    // copy visible to the check.
    result = lua_tostring(L, -1);
  });
  other.join();
  EXPECT_EQ(result, "xx");
}
