// The script libraries the shell makes: the same factory serves runs and the own state
// of every generic block while the registration lives.
#include "Shell/ScriptLibraries.h"

#include "Blocks/Generic.h"
#include "Lua/Lua.h"
#include "Lua/LuaLibrary.h"
#include "Model/RunServices.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Runs expressions inside a generic block's own Lua state and compares the results as strings, to
// show which libraries a state gets with and without a TRunLibraryRegistration. Evaluate wraps the
// expression in tostring, so tables, functions and nil can all be compared as text. It copies the
// result before restoring the stack top, because Lua owns the characters only as long as the value
// is reachable.
std::string Evaluate(TBlockGeneric& block, const std::string& expression) {
  lua_State* L = block.Lua()->State();
  const int top = lua_gettop(L);
  LuaDoString(L, "return tostring(" + expression + ")", 1);
  std::string text = lua_tostring(L, -1);
  lua_settop(L, top);
  return text;
}

TEST(ScriptLibraries, AGenericBlockStateGetsTheLibrariesOfThisBuildWhileRegistered) {
  std::unique_ptr<TBlockGeneric> block;
  {
    // The registration ends with this scope, before the block is queried, so the checks below also
    // show that a state keeps the libraries it was given.
    TRunLibraryRegistration registration;
    block = std::make_unique<TBlockGeneric>("S", "s", "", "generic = {}\nfunction generic:init() end");
    std::unique_ptr<TLuaLibrary> run(RunServices::Libraries().CreateLibrary("Token"));
    EXPECT_NE(run, nullptr);
    std::unique_ptr<TLuaLibrary> m1(RunServices::Libraries().CreateLibrary("M1COM"));
    EXPECT_NE(m1, nullptr);
  }
  ASSERT_NE(block->Lua(), nullptr);
  EXPECT_EQ(Evaluate(*block, "type(require('sys'))"), "table");
  EXPECT_EQ(Evaluate(*block, "type(require('token').set)"), "function");
  // Three bytes 'vel' encode to dmVs and the single byte left over to YQ==, so this covers the
  // padding too.
  EXPECT_EQ(Evaluate(*block, "require('base64').encode('vela')"), "dmVsYQ==");
  EXPECT_EQ(Evaluate(*block, "type(require('messagePack'))"), "table");
  EXPECT_EQ(Evaluate(*block, "gui.orderedInputName(2)"), "b");
  EXPECT_EQ(Evaluate(*block, "type(require('tinkerForge').new)"), "function");
  // The inner function puts both the require and the field access under pcall, so an error from
  // either is caught; select(2, ...) skips the status flag and leaves the message.
  EXPECT_NE(Evaluate(*block, "select(2, pcall(function() return require('winFACT').x end))").find("Library 'winFACT' is not available in this build"),
            std::string::npos);
  // Once the registration is gone, new states get the stand-ins only.
  TBlockGeneric later("S", "t", "", "generic = {}\nfunction generic:init() end");
  ASSERT_NE(later.Lua(), nullptr);
  EXPECT_NE(Evaluate(later, "select(2, pcall(require, 'token'))").find("not available in this build"), std::string::npos);
  EXPECT_EQ(RunServices::Libraries().CreateLibrary("Token"), nullptr);
}

TEST(ScriptLibraries, TheBridgesToOtherProgramsAreMadeForRunsOnly) {
  TRunLibraryRegistration registration;
  for (const char* name : {"Simulink", "Python", "Word"}) {
    std::unique_ptr<TLuaLibrary> run(RunServices::Libraries().CreateLibrary(name));
    EXPECT_NE(run, nullptr) << name;
    // The same names give a library through the run factory above but null here.
    EXPECT_EQ(CreateScriptLibrary(name), nullptr) << name;
  }
}

}  // namespace
