// The guards of restricted states: no finalizers, reads only inside the readable
// folders, and string patterns whose worst case is bounded.

#include "Core/Error.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaReadable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

namespace {

std::string FailureOf(TLua& lua, const std::string& chunk) {
  try {
    lua.DoString(chunk);
  } catch (const TLuaError& e) {
    return e.RawMessage();
  } catch (const TError& e) {
    return e.Message();
  }
  return {};
}

std::string Quoted(const QString& text) {
  std::string out = "'";
  for (char c : text.toStdString()) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

}  // namespace

// A state restricted without the sandbox's limits (the diagram's) refuses finalizers
// too: Lua runs them without hooks, so an endless one would hang the window.
TEST(LuaRestrict, ARestrictedStateRefusesFinalizersAndKeepsOtherMetatables) {
  TLua lua("Restricted", "", TLua::MaskRestricted);
  lua.Restrict();
  EXPECT_TRUE(lua.Restricted());
  EXPECT_FALSE(lua.Sandboxed());
  EXPECT_TRUE(TLua::Sandboxed(lua.State()));
  const std::string message =
      FailureOf(lua, "setmetatable({}, { __gc = function() while true do end end }) collectgarbage()");
  EXPECT_NE(message.find("finalizers (__gc) are not available outside a run"), std::string::npos) << message;
  EXPECT_EQ(FailureOf(lua, "assert(getmetatable(setmetatable({}, { __index = {} })))"), "");
  EXPECT_EQ(FailureOf(lua, "assert(package.searchpath == nil)"), "");
  // Restricting again changes nothing.
  lua.Restrict();
  EXPECT_EQ(FailureOf(lua, "assert(getmetatable(setmetatable({}, { __index = {} })))"), "");
}

// Project text outside a run reads only inside the project, library and Resources
// folders, however the path is written; a run state reads anywhere.
TEST(LuaRestrict, FilesAreReadOnlyInsideTheReadableFolders) {
  QTemporaryDir project, outside;
  ASSERT_TRUE(project.isValid() && outside.isValid());
  const QString secret = outside.filePath("secret.lua");
  WriteFile(secret, "return 'secret'");
  WriteFile(project.filePath("inside.lua"), "return 'inside'");
  ASSERT_TRUE(QDir(project.path()).mkdir("modules"));
  WriteFile(project.filePath("modules/helper.lua"), "return { answer = 42 }");
  ASSERT_TRUE(QFile::link(secret, project.filePath("link.lua")));
  ASSERT_TRUE(QFile::link(outside.path(), project.filePath("linkedFolder")));
  const QString dotted = project.path() + "/modules/../" + QDir(project.path()).relativeFilePath(secret);

  TLuaReadableFolder readable(project.path());
  TLua lua("Restricted", "", TLua::MaskRestricted);
  lua.Sandbox(10'000'000, 64 << 20);
  TLua run("Run", "", TLua::MaskRestricted);

  EXPECT_EQ(FailureOf(lua, "assert(dofile(" + Quoted(project.filePath("inside.lua")) + ") == 'inside')"), "");
  EXPECT_EQ(FailureOf(lua, "assert(loadfile(" + Quoted(project.filePath("inside.lua")) + ")() == 'inside')"), "");
  for (const QString& path : {secret, project.filePath("link.lua"), project.filePath("linkedFolder/secret.lua"), dotted,
                              QStringLiteral("/etc/passwd")}) {
    SCOPED_TRACE(path.toStdString());
    const std::string refusal = "cannot read '" + path.toStdString() + "': outside a run";
    std::string message = FailureOf(lua, "dofile(" + Quoted(path) + ")");
    EXPECT_NE(message.find(refusal), std::string::npos) << message;
    EXPECT_EQ(FailureOf(lua, "local f, m = loadfile(" + Quoted(path) + ") assert(f == nil) error(m, 0)"),
              refusal + ", scripts read only inside the project, library and Resources folders");
    // A run state is not restricted.
    if (path != QStringLiteral("/etc/passwd")) {
      EXPECT_EQ(FailureOf(run, "assert(dofile(" + Quoted(path) + ") == 'secret')"), "");
    }
  }
  // require finds modules inside, and names a module outside that it passed over.
  EXPECT_EQ(FailureOf(lua, "package.path = " + Quoted(project.path() + "/?.lua") +
                               " assert(require('modules.helper').answer == 42)"),
            "");
  const std::string message = FailureOf(lua, "package.path = " + Quoted(outside.path() + "/?.lua") + " require('secret')");
  EXPECT_NE(message.find("module 'secret' not found"), std::string::npos) << message;
  EXPECT_NE(message.find("cannot read '" + secret.toStdString() + "'"), std::string::npos) << message;
  EXPECT_NE(FailureOf(lua, "package.path = " +
                               Quoted(project.path() + "/" + QDir(project.path()).relativeFilePath(outside.path()) +
                                      "/?.lua") +
                               " require('secret')")
                .find("outside a run"),
            std::string::npos);
  // Once the folder is no longer readable (the project closed), its files are refused.
  {
    TLuaReadableFolder other(outside.path());
    EXPECT_EQ(FailureOf(lua, "assert(dofile(" + Quoted(secret) + ") == 'secret')"), "");
  }
  EXPECT_NE(FailureOf(lua, "dofile(" + Quoted(secret) + ")").find("cannot read"), std::string::npos);
  EXPECT_EQ(LuaReadRefusal(run.State(), secret), "");
  EXPECT_NE(LuaReadRefusal(lua.State(), secret), "");
}

// One call of Lua's pattern matcher raises no hook event: a restricted state counts the
// matcher's work as it runs, so that a call that would backtrack for long ends at the
// instruction limit, and ordinary ones run.
TEST(LuaRestrict, PatternCallsThatBacktrackForLongEndAtTheInstructionLimit) {
  TLua lua("Restricted", "", TLua::MaskRestricted);
  lua.Sandbox(5'000'000, 256 << 20);
  TLua run("Run", "", TLua::MaskRestricted);
  const std::string setUp =
      "local a = ('a'):rep(100000) "
      "local text = ('key = value with some words, and numbers 12345\\n'):rep(4000) ";
  const struct {
    const char* Call;
    bool Limited;
  } cases[] = {
      {"a:find('a*a*a*b')", true},
      {"a:match('.-b')", true},
      {"a:find('^a*a*a*b')", true},
      {"for w in a:gmatch('a*b') do end", true},
      {"a:gsub('a-a-b', '')", true},
      {"assert(not a:find('%b()'))", false},
      {"local _ = ('('):rep(100000):find('%b()')", true},
      {"local t = ('a'):rep(30) t:find(('a?'):rep(30) .. ('a'):rep(30))", true},
      {"assert(a:find(('a'):rep(5000)))", false},
      {"assert(a:find(('a'):rep(5000), 1, true))", false},
      // A match that ends at its first position costs what it is.
      {"assert(a:match(('a'):rep(4000)))", false},
      {"assert(a:find(('a?'):rep(30) .. ('a'):rep(30)))", false},
      {"assert(a:find('a+'))", false},
      {"local big = ('a'):rep(10000000) big:find(('a'):rep(2000) .. 'b', 1, true)", true},
      {"assert(not ('x'):match(('x'):rep(4097)))", false},
      // A set costs its items at every position it is tried (a million positions).
      {"a:rep(10):find('[' .. ('%d'):rep(2000) .. ']')", true},
      {"a:rep(10):match('[' .. ('%d'):rep(2000) .. ']')", true},
      {"for w in a:rep(10):gmatch('[' .. ('%d'):rep(1000) .. ']') do end", true},
      {"a:rep(10):gsub('[' .. ('0-9'):rep(1000) .. ']', '')", true},
      {"a:rep(10):gsub('[' .. ('x'):rep(1000) .. ']', function() end)", true},
      {"a:rep(10):gsub('[' .. ('x'):rep(1000) .. ']', {})", true},
      {"a:rep(10):find('%f[' .. ('%d'):rep(300) .. ']')", true},
      {"a:rep(10):find('[' .. ('%d'):rep(1000) .. ']*b')", true},
      {"a:rep(10):find('b?[' .. ('%d'):rep(1000) .. ']')", true},
      {"assert(not a:find('[' .. ('%d'):rep(100) .. ']'))", false},
      {"assert(not a:find('^[' .. ('%d'):rep(2000) .. ']'))", false},
      // What scripts do every day.
      {"for line in text:gmatch('[^\\n]*') do end", false},
      {"for k, v in text:gmatch('(%w+)%s*=%s*([^\\n]*)') do end", false},
      {"assert(text:match('^%s*(.-)%s*$'))", false},
      {"assert(text:gsub('%s+', ' '))", false},
      {"assert(text:find('%s*=', 1))", false},
      {"assert(text:find('12345\\n', 1, true))", false},
      {"assert(text:find('numbers%s+%d+'))", false},
      {"assert(text:find('%d+\\n'))", false},
      {"assert(('abc'):find('.*c$'))", false},
      {"assert(not a:find('b'))", false},
      {"assert(('x = 1'):match('^(%w+)%s*=%s*(.-)%s*$'))", false},
      {"assert(string.find(12345, '3'))", false},
      {"assert(text:gsub('[%w_]+', 'x'))", false},
      {"assert(text:find('=%s*[%d%a,]+'))", false},
      {"assert(text:gsub('%f[%a][%a%d_]*', {key = 'k'}))", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Call);
    const std::string message = FailureOf(lua, setUp + c.Call);
    if (c.Limited)
      EXPECT_NE(message.find("instruction limit reached"), std::string::npos) << message;
    else
      EXPECT_EQ(message, "");
  }
  // The same answers as Lua's own functions, which a run state keeps.
  const std::string compare =
      "local t = {} "
      "t[#t + 1] = select('#', text:gsub('%s+', ' ')) "
      "for k, v in text:gmatch('(%w+)%s*=%s*([^\\n]*)') do t[#t + 1] = k .. v end "
      "t[#t + 1] = table.concat({text:find('numbers%s+(%d+)', 100)}, ',') "
      "t[#t + 1] = table.concat({('a,b,,c'):match('^(%a*),(%a*),(%a*),(%a*)$')}, ';') "
      "t[#t + 1] = (('hello world'):gsub('o', {o = '0'})) "
      "t[#t + 1] = (('hello world'):gsub('%w+', function(w) return w:upper() end)) "
      "t[#t + 1] = tostring(('f(a(b)c)'):find('%b()')) "
      "result = table.concat(t, '|')";
  ASSERT_EQ(FailureOf(lua, setUp + compare), "");
  ASSERT_EQ(FailureOf(run, setUp + compare), "");
  lua_getglobal(lua.State(), "result");
  lua_getglobal(run.State(), "result");
  EXPECT_EQ(std::string(lua_tostring(lua.State(), -1)), std::string(lua_tostring(run.State(), -1)));
  lua_pop(lua.State(), 1);
  lua_pop(run.State(), 1);
  // Lua's own messages for wrong arguments and malformed patterns stay.
  EXPECT_NE(FailureOf(lua, "('x'):find('[a')").find("malformed pattern"), std::string::npos);
  EXPECT_NE(FailureOf(lua, "string.find({}, 'x')").find("bad argument #1 to 'find'"), std::string::npos);
  EXPECT_NE(FailureOf(lua, "string.gsub('x', 'x', true)").find("bad argument #3 to 'gsub'"), std::string::npos);
  EXPECT_NE(FailureOf(lua, "('x'):gsub('x', true)").find("bad argument #2 to 'gsub'"), std::string::npos);
  EXPECT_NE(FailureOf(lua, "('x'):gsub('x', '%2')").find(":1: invalid capture index %2"), std::string::npos);
  // Errors of a replacement function pass through unchanged.
  EXPECT_EQ(FailureOf(lua, "local ok, e = pcall(string.gsub, 'x', 'x', function() error({42}) end) "
                           "assert(type(e) == 'table' and e[1] == 42)"),
            "");
  // A run state keeps Lua's own functions and their limits.
  EXPECT_EQ(FailureOf(run, "assert(not ('x'):match(('x'):rep(4097)))"), "");
}

// Restricted states run their own matcher: it gives Lua's own results (captures,
// positions, gsub's text and count, gmatch's matches) and Lua's own errors, word for
// word with their position, and argument errors name the function as Lua's do.
TEST(LuaRestrict, PatternCallsGiveLuasOwnResultsAndErrors) {
  TLua lua("Restricted", "", TLua::MaskRestricted);
  lua.Sandbox(50'000'000, 64 << 20);
  lua_State* own = luaL_newstate();
  luaL_openlibs(own);
  const auto answer = [](lua_State* L, const std::string& chunk) {
    const int top = lua_gettop(L);
    std::string text = luaL_loadbuffer(L, chunk.data(), chunk.size(), "=calls") == LUA_OK &&
                               lua_pcall(L, 0, LUA_MULTRET, 0) == LUA_OK
                           ? "ok"
                           : "error";
    const int last = lua_gettop(L);
    for (int i = top + 1; i <= last; ++i) {
      text += std::string("|") + luaL_tolstring(L, i, nullptr);
      lua_pop(L, 1);
    }
    lua_settop(L, top);
    return text;
  };
  const char* const chunks[] = {
      "return ('hello world'):find('o w')",
      "return ('hello world'):find('(o)%s(w)')",
      "return ('hello'):find('()ll()')",
      "return ('hello'):match('()')",
      "return ('key = value'):match('^(%w+)%s*=%s*(.-)%s*$')",
      "return ('abc'):find('b', -1)",
      "return ('abc'):find('', 10)",
      "return ('abc'):find('', 4)",
      "return ('a.b'):find('.', 1, true)",
      "return ('a+b'):find('+', 1, true)",
      "return ('a\\0b'):find('%z')",
      "return ('a\\0b'):find('\\0b')",
      "return ('f(a(b)c)'):match('%b()')",
      "return ('THE (quick) fox'):find('%f[%a]%a+', 5)",
      "return ('say \"hi\" or \\'yo\\''):match('([\"\\'])(.-)%1')",
      "return ('x-y],abc'):match('[%]a-c-]+')",
      "return ('aaa'):match('^(a-)(a*)$')",
      "local t = {} for a, b in ('k=v, x=y'):gmatch('(%w+)=(%w+)') do t[#t + 1] = a .. b end "
      "return table.concat(t, ',')",
      "local t = {} for p in ('abab'):gmatch('()b') do t[#t + 1] = p end return table.concat(t, ',')",
      "local t = {} for w in ('baaac'):gmatch('a*') do t[#t + 1] = '<' .. w .. '>' end return table.concat(t)",
      "return ('abc'):gsub('', '-')",
      "return ('abc'):gsub('%w', '%0%0', 2)",
      "return ('abc'):gsub('^a', 1.5)",
      "return ('hello world'):gsub('(%w+) (%w+)', '%2 %1 %%')",
      "return ('abc'):gsub('()', '%1')",
      "return ('abcd'):gsub('%w', {a = 'A', b = false, c = 7})",
      "return ('abc'):gsub('(%w)(%w?)', function(x, y) return y ~= '' and y .. x or nil end)",
      "return ('x'):find('%')",
      "return ('x'):find('[a')",
      "return ('x'):find('[a%')",
      "return ('x'):match('(()')",
      "return ('x'):match('x)')",
      "return ('x'):find('%1')",
      "return ('x'):find('%fx')",
      "return ('x'):find('%b')",
      "return ('x'):gsub('x', '%2')",
      "return ('x'):gsub('x', '%a')",
      "return ('x'):gsub('(x)', 'y%')",
      "return ('x'):gsub('(x', '%1')",
      "return ('x'):gsub('x', {x = {}})",
      "return ('x'):gsub('x', function() return true end)",
      "return ('a'):rep(40):find(('(a'):rep(33))",
      "return ('a'):rep(210):match(('a?'):rep(210))",
      "return string.find()",
      "return ('x'):find('x', 'y')",
      "return string.match('x', {})",
      "return string.gsub('x', 'x', true)",
      "return ('x'):gsub('x')",
      "return ('x'):gsub('x', 'y', 'z')",
      "return string.gmatch()",
      "local f = ('x'):gmatch('%') return f()",
      "local find = string.find return find(nil, 'x')",
  };
  for (const char* chunk : chunks) {
    SCOPED_TRACE(chunk);
    const std::string expected = answer(own, chunk);
    EXPECT_EQ(answer(lua.State(), chunk), expected);
  }
  lua_close(own);
}

// A state that opens its libraries on first use (a generic block's) guards the string
// library when a script first reaches it, through a string method too.
TEST(LuaRestrict, AStringLibraryOpenedOnFirstUseIsGuarded) {
  for (const char* chunk : {"local s = ('a'):rep(100000) return s:find('a*a*b')",
                            "local s = string.rep('a', 100000) return string.find(s, 'a*a*b')"}) {
    SCOPED_TRACE(chunk);
    TLua lua("Lazy", "", TLua::MaskRestricted, TLua::TOpening::OnFirstUse);
    lua.Sandbox(10'000'000, 64 << 20);
    const std::string message = FailureOf(lua, chunk);
    EXPECT_NE(message.find("instruction limit reached"), std::string::npos) << message;
  }
}
