// math.solve: extremes found by bisection, the ends when nothing is bracketed, errors.
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaScriptText.h"
#include "Lua/LuaLibs/LuaLibSolve.h"
#include "Lua/LuaLibs/LuaLibSys.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

namespace {

class LuaLibSolveTest : public ::testing::Test {
protected:
  // Only sys is fetched with require; the solver is reached through the global math table.
  LuaLibSolveTest() : lua("Solve test", "", TLua::MaskAll) {
    lua.AddLibrary(new TLuaLibSys, true);
    lua.AddLibrary(new TLuaLibSolve, true);
    // err returns the text of a raised error without the leading chunk name and line number. The
    // parentheses around gsub drop its second result, the number of replacements. A function that
    // returns nil and a message counts as 'no error' here.
    Eval("sys = require('sys')\n"
         "function err(f, ...) local ok, e = pcall(f, ...) if ok then return 'no error' end return (tostring(e):gsub('^.-:%d+: ', '')) end\n"
         "return 0");
  }
  std::string Eval(const std::string& chunk) { return LuaResultText(lua, chunk); }
  // Declared before lua, so the services exist first and are destroyed last.
  TScopedServices services;
  TLua lua;
};

TEST_F(LuaLibSolveTest, FindsExtremesOfKnownFunctions) {
  struct TCase {
    const char* Chunk;
    const char* Result;
  };
  // The flat function shows the bisection at work: a tie moves the left point, 1, 2, 2.5, 2.75,
  // 2.875, 2.9375, and the search ends once the width, 0.0625, is within 0.1. Near 1e10
  // neighbouring doubles lie about 2e-6 apart, so a width of 1e-300 cannot be reached; that row
  // checks only that the search returns a float.
  const TCase cases[] = {
      {"local x, y = math.solve.findMinimum(function(x) return (x - 2)^2 end, 0, 5, 0.001)\n"
       "return tostring(math.abs(x - 2) <= 0.001 and y < 1e-6)", "true"},
      {"local x, y = math.solve.findMaximum(function(x) return -(x + 1)^2 + 3 end, -4, 2, 1e-6)\n"
       "return tostring(math.abs(x + 1) <= 1e-6 and math.abs(y - 3) < 1e-9)", "true"},
      // Monotonic: no bracket, the better end.
      {"local x, y = math.solve.findMinimum(function(x) return x end, 1, 3, 0.1); return x .. ' ' .. y", "1.0 1.0"},
      {"local x, y = math.solve.findMaximum(function(x) return x end, 1, 3, 0.1); return x .. ' ' .. y", "3.0 3.0"},
      // A tie after the search: the left point (a flat function moves it right).
      {"local x = math.solve.findMinimum(function(x) return 5 end, 1, 3, 0.1); return x", "2.9375"},
      // An accuracy below what doubles can resolve there ends instead of looping.
      {"local x = math.solve.findMinimum(function(x) return (x - 1e10)^2 end, 0, 2e10, 1e-300); return math.type(x)", "float"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Eval(c.Chunk), c.Result) << c.Chunk;
}

TEST_F(LuaLibSolveTest, RefusesBadIntervalsByTheRule) {
  struct TCase {
    const char* Chunk;
    const char* Result;
  };
  // The rows share one Lua state, so those that switch stopOnError off switch it on again in the
  // same chunk. A first argument that is no function is raised even with the flag off, as pcall's
  // second result is the message and not nil. Errors inside the callback pass through unchanged. A
  // callback result of the wrong type is reported as #5, the slot after the four arguments.
  const TCase cases[] = {
      {"return err(math.solve.findMinimum, function(x) return x end, 2, 2, 0.1)",
       "[sys.stopOnError == true]\nx2 must be greater then x1"},
      {"return err(math.solve.findMaximum, function(x) return x end, 1, 2, 0)",
       "[sys.stopOnError == true]\nxAccuracy must be greater thenzero"},
      {"sys.setStopOnError(false); local v, e = math.solve.findMinimum(function(x) return x end, 3, 2, 1)\n"
       "sys.setStopOnError(true); return tostring(v) .. ' ' .. e", "nil x2 must be greater then x1"},
      {"sys.setStopOnError(false); local ok, e = pcall(math.solve.findMinimum, 1, 2, 3, 4); sys.setStopOnError(true); return e",
       "First argument must be a function"},
      {"return err(math.solve.findMinimum, function(x) return x end, 1, 2)", "Got 3 arguments expected 4 ()"},
      {"return err(math.solve.findMinimum, function(x) error('inside f') end, 1, 2, 0.1)", "inside f"},
      {"return err(math.solve.findMinimum, function(x) return {} end, 1, 2, 0.1)",
       "bad argument #5 to '?' (number expected, got table)"},
  };
  // The texts are compared letter for letter, so their spelling is part of what scripts see.
  for (const TCase& c : cases) EXPECT_EQ(Eval(c.Chunk), c.Result) << c.Chunk;
}

}  // namespace
