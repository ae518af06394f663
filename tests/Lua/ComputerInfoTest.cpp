// Computer information: one instance, paths through its areas, errors of bad paths.
#include "Core/Error.h"
#include "common/TestSupport.h"
#include "Lua/ComputerInfo.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

namespace {

// Each test gets a bare state from luaL_newstate, without the standard libraries, since the state
// only has to receive pushed values. lua_close frees whatever a test leaves on the stack.
class ComputerInfoTest : public ::testing::Test {
protected:
  void SetUp() override { L = luaL_newstate(); }
  void TearDown() override { lua_close(L); }
  lua_State* L = nullptr;
};

}  // namespace

TEST_F(ComputerInfoTest, OneInstanceForEveryCaller) {
  TComputerInfo* first = CreateComputerInfo();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(CreateComputerInfo(), first);
  EXPECT_EQ(CreateComputerInfo()->Component(), first->Component());
}

TEST_F(ComputerInfoTest, PathsGiveValuesOfTheirKind) {
  const struct {
    const char* Path;
    int Type;
  } cases[] = {
      {"CPU.ProcessorCount", LUA_TNUMBER},      {"CPU.Architecture", LUA_TSTRING},
      {"Memory.PhysicalMemory", LUA_TNUMBER},   {"Memory.MemoryLoad", LUA_TNUMBER},
      {"OS.KernelType", LUA_TSTRING},           {"OS.IsWine", LUA_TBOOLEAN},
      {"OS.UpTime", LUA_TNUMBER},               {"Identification.LocalComputerName", LUA_TSTRING},
  };
  for (const auto& c : cases) {
    // PushProperty leaves its value on top of the stack. It is popped in each round so that index
    // -1 is the new value the next time.
    CreateComputerInfo()->PushProperty(L, c.Path);
    EXPECT_EQ(lua_type(L, -1), c.Type) << c.Path;
    lua_pop(L, 1);
  }
  CreateComputerInfo()->PushProperty(L, "CPU.ProcessorCount");
  EXPECT_GE(lua_tointeger(L, -1), 1);
  CreateComputerInfo()->PushProperty(L, "OS.KernelType");
  EXPECT_STREQ(lua_tostring(L, -1), "linux");
  CreateComputerInfo()->PushProperty(L, "Memory.PhysicalMemory");
  // The three values read since the loop are still stacked here, hence the pop of 3 below.
  EXPECT_GT(lua_tointeger(L, -1), 1 << 20);
  lua_pop(L, 3);
}

TEST_F(ComputerInfoTest, UnknownSegmentsAreNamed) {
  // "CPU" alone stops at an area, so the segment reported as not found is the empty one: "Can't
  // find property ''".
  for (const auto& [path, segment] : {std::pair{"Nope", "Nope"}, {"CPU.Nope", "Nope"}, {"CPU", ""}}) {
    try {
      CreateComputerInfo()->PushProperty(L, path);
      ADD_FAILURE() << path;
    } catch (const TError& e) {
      EXPECT_EQ(e.Message(), std::string("Can't find property '") + segment + "'");
      // The line number in the error must lead to a line that holds __LINE__, which ties it to the
      // place that raised it without fixing a number here.
      EXPECT_NE(OwnSourceLine("Lua/LuaUtils.cpp", e.Line()).find("__LINE__"), std::string::npos);
    }
  }
  EXPECT_EQ(lua_gettop(L), 0);
}
