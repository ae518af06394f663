// The error return of the script libraries and its stopOnError rule.
#include "Lua/LuaLib.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

namespace {

// Covers how a library function reports failure. LuaLibReturnError either raises its formatted
// text behind a marker line or pushes nil and the message, depending on the stopOnError field of
// the Lua registry. The fixture gives each test a fresh state in which FailingFunction is the
// global fail, so one test goes through a script's pcall and the other calls the helper directly
// on the stack.
int FailingFunction(lua_State* L) {
  return LuaLibReturnError(L, "Can't open '%s' (%d)", luaL_checkstring(L, 1), 42);
}

class LuaLibTest : public ::testing::Test {
protected:
  void SetUp() override {
    L = luaL_newstate();
    luaL_openlibs(L);
    lua_register(L, "fail", FailingFunction);
  }
  void TearDown() override { lua_close(L); }
  lua_State* L = nullptr;
};

TEST_F(LuaLibTest, ReturnErrorFollowsTheStopOnErrorFlag) {
  // The registry field as Lua code would set it: absent, nil, false, 0 (true in Lua),
  // true; the script either catches the raised text or gets nil and the message.
  const struct {
    const char* Setting;
    bool Raises;
  } cases[] = {
      {"", true},
      {"reg.stopOnError = nil", true},
      {"reg.stopOnError = false", false},
      {"reg.stopOnError = 0", true},
      {"reg.stopOnError = true", true},
      {"reg.stopOnError = 'no'", true},
  };
  for (const auto& c : cases) {
    // The rows share one state, so each starts with the field absent and none depends on the row
    // before.
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, "stopOnError");
    // The first pcall only supplies the result count for slot 1; the second one's results follow
    // from slot 2. A raise gives false and text (2), a plain return gives true, nil and message
    // (3).
    const std::string chunk = std::string("local reg = debug.getregistry() ") + c.Setting +
                              "\nreturn select('#', pcall(fail, 'x.txt')), pcall(fail, 'x.txt')";
    ASSERT_EQ(luaL_dostring(L, chunk.c_str()), LUA_OK) << lua_tostring(L, -1);
    if (c.Raises) {
      EXPECT_EQ(lua_tointeger(L, 1), 2) << c.Setting;
      EXPECT_FALSE(lua_toboolean(L, 2)) << c.Setting;
      EXPECT_STREQ(lua_tostring(L, 3), "[sys.stopOnError == true]\nCan't open 'x.txt' (42)") << c.Setting;
    } else {
      EXPECT_EQ(lua_tointeger(L, 1), 3) << c.Setting;
      EXPECT_TRUE(lua_toboolean(L, 2));
      EXPECT_TRUE(lua_isnil(L, 3));
      EXPECT_STREQ(lua_tostring(L, 4), "Can't open 'x.txt' (42)");
    }
    EXPECT_EQ(LuaLibStopOnError(L), c.Raises);
    lua_settop(L, 0);
  }
}

TEST_F(LuaLibTest, ReturnErrorGivesTwoResultsWhenNotStopping) {
  // This is the boolean false; the number 0 would count as true and raise.
  lua_pushboolean(L, 0);
  lua_setfield(L, LUA_REGISTRYINDEX, "stopOnError");
  lua_pushstring(L, "kept");
  EXPECT_EQ(LuaLibReturnError(L, "%s = %d", "n", 5), 2);
  // Three slots: the caller's string untouched, then nil and the message on top of it.
  ASSERT_EQ(lua_gettop(L), 3);
  EXPECT_STREQ(lua_tostring(L, 1), "kept");
  EXPECT_TRUE(lua_isnil(L, 2));
  EXPECT_STREQ(lua_tostring(L, 3), "n = 5");
}

}  // namespace
