// The parallel module: instances started, polled, waited for and ended, and the end of
// every instance when the state that made them closes.
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaScriptText.h"
#include "Lua/LuaLibs/LuaLibParallel.h"
#include "Lua/LuaLibs/LuaLibSys.h"
#include "Lua/LuaThreadPool.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

// Sets up the parent state the tests share. The libraries are added first, because the script then
// calls require on them and stores parallel, sys, err and final as globals for later chunks. err
// cuts the stopOnError prefix, so tests compare the bare message; the extra parentheses around
// gsub drop its second result, the match count. final gives up after 1000 polls and returns 'still
// running', so an instance that hangs fails the comparison.
std::unique_ptr<TLua> MakeState() {
  auto lua = std::make_unique<TLua>("Parallel test", "", TLua::MaskAll);
  lua->AddLibrary(new TLuaLibSys, true);
  lua->AddLibrary(new TLuaLibParallel, true);
  lua->RunScript("parallel = require('parallel'); sys = require('sys')\n"
                 "function err(f, ...) local ok, e = pcall(f, ...) if ok then return 'no error' end return (tostring(e):gsub('^%[sys.stopOnError == true%]\\n', '')) end\n"
                 "-- polls until the instance reports its end, at most about 10 s\n"
                 "function final(p) for i = 1, 1000 do local s = p:getState() if s ~= 'fresh' and s ~= 'running' and s ~= 'idle' then return s end end return 'still running' end\n",
                 0);
  return lua;
}

// The services are declared before the state, so they are built first and destroyed last: the
// state still has them while it closes.
class LuaLibParallelTest : public ::testing::Test {
protected:
  std::string Eval(const std::string& chunk) { return LuaResultText(*lua, chunk); }
  TScopedServices services;
  std::unique_ptr<TLua> lua = MakeState();
};

TEST_F(LuaLibParallelTest, ANewInstanceIsEmpty) {
  // The bars make an empty result visible: state "empty", a bar, nothing, a bar. A nil result
  // would raise an error in the concatenation instead.
  EXPECT_EQ(Eval("local p = parallel.new('a'); return p:getState() .. '|' .. p:getResult() .. '|'"), "empty||");
  EXPECT_EQ(Eval("return math.type(parallel.getCPUCount()) .. tostring(parallel.getCPUCount() >= 1)"), "integertrue");
}

TEST_F(LuaLibParallelTest, AnInstanceHandsBackItsResultOnce) {
  // The end state is handed out once: final consumes "finished", so the next getState says
  // "empty", while the result can still be read after that. The parameter travels as the string
  // '21' and comes back as "42".
  EXPECT_EQ(Eval("local p = parallel.new('a'); p:setParameter('21'); p:start('result = tostring(tonumber(parameter) * 2)')\n"
                 "return final(p) .. ' ' .. p:getState() .. ' ' .. p:getResult()"),
            "finished empty 42");
  // A result set before the error survives it. The first 7 characters of the state are "error: "
  // with its space, and the message follows them.
  EXPECT_EQ(Eval("local p = parallel.new('b'); p:start('result = 7; error(\"broken\")')\n"
                 "local s = final(p); return s:sub(1, 7) .. tostring(s:find('broken') ~= nil) .. ' ' .. p:getResult()"),
            "error: true 7");
  EXPECT_EQ(Eval("local p = parallel.new('c'); p:start('error(\"x\")'); final(p); return '[' .. p:getResult() .. ']'"), "[]");
}

TEST_F(LuaLibParallelTest, TheResultCanBeReadWhileRunning) {
  // The script never ends by itself, so "partial" can only have been read from a live instance.
  // The state is taken before finish, which ends the loop and leaves the instance "empty".
  EXPECT_EQ(Eval("local p = parallel.new('live'); p:start('local sys = require(\"sys\") result = \"partial\"; while true do sys.sleep(0.01) end')\n"
                 "local r = ''; for i = 1, 500 do r = p:getResult() if r == 'partial' then break end end\n"
                 "local s = p:getState(); p:finish(); return r .. ' ' .. s .. ' ' .. p:getState()"),
            "partial running empty");
}

TEST_F(LuaLibParallelTest, WhatAnInstancePrintsReachesTheParent) {
  // Waiting with final matters here: without it the check could run before the instance has
  // printed anything.
  lua->RunScript("local p = parallel.new('talk'); p:start('print(\"from the instance\")'); final(p)", 0);
  // Without a Lua thread the parent's output is the console service.
  EXPECT_NE(services.Console.Printed.find("from the instance\n"), std::string::npos) << services.Console.Printed;
}

TEST_F(LuaLibParallelTest, WaitReturnsWhenAllHaveEnded) {
  // The two sleeps differ, so a wait that returned at the first end would find b still running.
  // Unlike getState, wait does not consume the end state: both instances still report "finished"
  // afterwards.
  EXPECT_EQ(Eval("local a, b = parallel.new('a'), parallel.new('b')\n"
                 "a:start('require(\"sys\").sleep(0.05) result = \"a\"'); b:start('require(\"sys\").sleep(0.1) result = \"b\"')\n"
                 "local ok = parallel.wait(a, b)\n"
                 "return tostring(ok) .. ' ' .. a:getState() .. ' ' .. b:getState() .. ' ' .. a:getResult() .. b:getResult()"),
            "true finished finished ab");
  EXPECT_EQ(Eval("local a = parallel.new('a'); return err(parallel.wait, a, 5)"), "Argument 2 must be a parallel instance");
  EXPECT_EQ(Eval("return err(parallel.wait, {})"), "Argument 1 must be a parallel instance");
}

TEST_F(LuaLibParallelTest, PollingIsPaced) {
  // p is a global, so it lives on into the next chunks. This first poll stays outside the measured
  // time, which then covers two repeated polls. Only a lower bound is checked, so a slow machine
  // cannot fail it.
  Eval("p = parallel.new('slow'); p:start('while true do require(\"sys\").sleep(0.01) end'); p:getState(); return 0");
  const auto start = std::chrono::steady_clock::now();
  Eval("p:getState(); p:getState(); return 0");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_EQ(Eval("p:finish(); return p:getState()"), "empty");
}

TEST_F(LuaLibParallelTest, StartReplacesARunningThread) {
  // The first script loops forever, so "finished" can only come from the second one.
  EXPECT_EQ(Eval("local p = parallel.new('r'); p:start('while true do require(\"sys\").sleep(0.01) end')\n"
                 "p:start('result = \"second\"'); return final(p) .. ' ' .. p:getResult()"),
            "finished second");
}

TEST(LuaLibParallelLifetime, InstancesEndWithTheStateThatMadeThem) {
  TScopedServices services;
  // Counted relative to what the pool already holds, so instances left from elsewhere do not
  // disturb the test.
  const size_t before = TLuaThreadPool::Instance().Count();
  {
    auto lua = MakeState();
    // These loops never sleep and never end by themselves, so the count can only fall back if
    // closing the state stops them.
    lua->RunScript("for i = 1, 3 do parallel.new('loop' .. i):start('while true do end') end", 0);
    EXPECT_EQ(TLuaThreadPool::Instance().Count(), before + 3);
  }
  // Closing the state asked every instance to end and freed it.
  EXPECT_EQ(TLuaThreadPool::Instance().Count(), before);
}

}  // namespace
