// The sv module from Lua: pools and handles, their error texts and the stopOnError rule.
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaScriptText.h"
#include "Lua/LuaLibs/LuaLibSys.h"
#include "Lua/LuaLibs/SV/LuaLibSV.h"
#include "Lua/LuaError.h"
#include "common/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Drives shared-variable pools through Lua chunks and compares each chunk's one result as text.
// The constructor opens a pool on a file in a fresh temporary folder and leaves sv, sys, err and
// pool as Lua globals. Values and handles stay in that state from one Eval to the next, so the
// order of the checks within a test matters. This err strips the stopOnError line from a message,
// so the expected texts do not have it.
class LuaLibSVTest : public ::testing::Test {
protected:
  LuaLibSVTest() : lua("SV test", "", TLua::MaskAll) {
    lua.AddLibrary(new TLuaLibSys, true);
    lua.AddLibrary(new TLuaLibSV, true);
    Eval("sv = require('sv'); sys = require('sys')\n"
         "function err(f, ...) local ok, e = pcall(f, ...) if ok then return 'no error' end return (tostring(e):gsub('^%[sys.stopOnError == true%]\\n', '')) end\n"
         "pool = sv.new(); pool:open('" + dir.filePath("pool.sv").toStdString() + "')\nreturn 0");
  }
  std::string Eval(const std::string& chunk) { return LuaResultText(lua, chunk); }
  // The folder is declared before the Lua state, so it outlives the state that holds the pool on
  // its file.
  QTemporaryDir dir;
  TScopedServices services;
  TLua lua;
};

TEST_F(LuaLibSVTest, AFreshPoolIsEmpty) {
  EXPECT_EQ(Eval("return pool:isOpen()"), "true");
  EXPECT_EQ(Eval("return #pool:getNames()"), "0");
  // The method is passed as a plain function, so pool has to be given again as its self argument.
  // A missing name raises in get, while getType just answers None.
  EXPECT_EQ(Eval("return err(pool.get, pool, 'x')"), "Variable 'x' not found");
  EXPECT_EQ(Eval("return pool:getType('x')"), "None");
  EXPECT_EQ(Eval("return pool:getUnigueName()"), dir.filePath("pool.sv").toStdString());
}

TEST_F(LuaLibSVTest, SetChoosesTheTypeByTheValue) {
  struct TCase {
    const char* Chunk;
    const char* Result;
  };
  // The rows run in order on one pool, and the last lists what the earlier ones made. The third
  // argument true creates a missing variable; without it 'unknown' gives false and is not listed.
  // The first set makes n an Int, so 2.7 is cut to 2 and '12' is read as a number. Asking isModify
  // clears the mark, hence true, then false. Nine characters do not fit the size 8 given for s, so
  // abc stays.
  const TCase cases[] = {
      {"pool:set('n', 3, true); return math.type(pool:get('n')) .. pool:get('n') .. pool:getType('n')", "integer3Int"},
      {"pool:set('n', 2.7); return pool:get('n')", "2"},
      {"pool:set('n', '12'); return pool:get('n')", "12"},
      {"pool:set('flag', true, true); return tostring(pool:isModify('flag')) .. tostring(pool:isModify('flag'))", "truefalse"},
      {"pool:set('r', 0.5, true); return math.type(pool:get('r')) .. pool:getType('r')", "float" "Real"},
      {"pool:set('s', 'abc', true, 8); return tostring(pool:set('s', '123456789')) .. pool:get('s')", "falseabc"},
      {"return err(pool.set, pool, 't', {})", "Type not supported"},
      {"return tostring(pool:set('unknown', 1))", "false"},
      {"return table.concat(pool:getNames(), ',')", "n,flag,r,s"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Eval(c.Chunk), c.Result) << c.Chunk;
}

TEST_F(LuaLibSVTest, HandlesGiveFastAccess) {
  Eval("pool:set('n', 1, true); h = pool:getHandle('n'); return 0");
  // A text that is no number leaves the Int at 1 and raises nothing.
  EXPECT_EQ(Eval("h:set('hello'); return pool:get('n')"), "1");
  EXPECT_EQ(Eval("h:set(41); return h:get() + 1"), "42");
  EXPECT_EQ(Eval("return tostring(h:isValid()) .. h:getType()"), "trueInt");
  EXPECT_EQ(Eval("return tostring(h:isModify(2)) .. tostring(h:isModify(2))"), "truefalse");
  // A handle to a missing variable is no error: it is invalid, and get returns the default it was
  // given.
  EXPECT_EQ(Eval("local m = pool:getHandle('missing'); return tostring(m:isValid()) .. tostring(m:get('d'))"), "falsed");
  // This has to come before openModifyEvent below, while the variable has no event yet.
  EXPECT_EQ(Eval("return tostring(h:hasModifyEvent())"), "false");
  // The event's name is the pool's path in lower case with _n.modify added for the variable n.
  EXPECT_EQ(Eval("local name, ev = h:openModifyEvent(); return name .. type(ev)"),
            dir.filePath("pool.sv").toLower().toStdString() + "_n.modifyuserdata");
}

TEST_F(LuaLibSVTest, AWaitWithoutSignalTimesOut) {
  Eval("pool:set('n', 1, true); h = pool:getHandle('n'); h:openModifyEvent(); return 0");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Eval("return err(h.waitModifyEvent, h, 0.01)"), "TIMEOUT");
  // Only the lower bound is checked, since a busy machine may stretch the wait.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
  // The set through a second handle comes before the wait begins, so the signal must last until h
  // waits for it.
  EXPECT_EQ(Eval("local w = pool:getHandle('n'); w:openModifyEvent(); w:set(5); return h:waitModifyEvent(1)"), "true");
  // This handle never opened its event, so the wait fails at once instead of timing out.
  EXPECT_EQ(Eval("local m = pool:getHandle('n'); return err(m.waitModifyEvent, m, 0)"), "FAILED");
}

TEST_F(LuaLibSVTest, ErrorsFollowStopOnError) {
  // The flag is set back within the same chunk, because the checks below expect errors to be
  // raised again.
  EXPECT_EQ(Eval("sys.setStopOnError(false); local v, e = pool:get('missing'); sys.setStopOnError(true); return tostring(v) .. ' ' .. e"),
            "nil Variable 'missing' not found");
  // Opening in a folder that does not exist does not raise here; the pool stays closed, and clear
  // then reports it.
  EXPECT_EQ(Eval("local p = sv.new(); p:open('/nonexistent-folder/x.sv'); return tostring(p:isOpen()) .. ' ' .. err(p.clear, p)"),
            "false Not open");
  EXPECT_EQ(Eval("return err(sv.new, 1)"), "Got 1 arguments expected 0 (.)");
  EXPECT_EQ(Eval("return err(pool.get, {}, 'x')"), "First argument must be the class 'self' pointer");
}

TEST_F(LuaLibSVTest, AForgedOrFinalisedObjectIsRefused) {
  // A table made from a handle's key, with the event's address in it, is no pool; a
  // pool whose finaliser a script calls by hand is gone.
  EXPECT_EQ(Eval("pool:set('n', 1, true); local h = pool:getHandle('n'); local _, ev = h:openModifyEvent()\n"
                 "local fake = {}; for k, v in pairs(pool) do if type(v) == 'userdata' then fake[k] = ev end end\n"
                 "return err(pool.get, fake, 'n')"),
            "First argument must be the class 'self' pointer");
  // The finaliser has to bear a second call by hand, and Lua runs it once more when p is
  // collected.
  EXPECT_EQ(Eval("local p = sv.new(); getmetatable(p).__gc(p); getmetatable(p).__gc(p); return err(p.isOpen, p)"),
            "First argument must be the class 'self' pointer");
}

}  // namespace
