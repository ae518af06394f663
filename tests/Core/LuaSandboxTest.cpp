// The restricted Lua state: nothing but the language, its memory cap and the
// instruction limit of a protected call.
#include "Core/LuaSandbox.h"

#include <lua.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

// Loads a chunk and runs it under the instruction limit; the error text or "".
std::string RunChunk(TLuaSandbox& sandbox, const std::string& chunk, std::uint64_t instructionLimit = 1000000,
                int* status = nullptr) {
  lua_State* L = sandbox.L();
  int result = luaL_loadbufferx(L, chunk.data(), chunk.size(), "=chunk", "t");
  if (result == LUA_OK) result = sandbox.ProtectedCall(0, 0, instructionLimit, "stopped");
  if (status) *status = result;
  if (result == LUA_OK) return {};
  const char* message = lua_tostring(L, -1);
  std::string text = message ? message : "(no text)";
  lua_pop(L, 1);
  return text;
}

lua_Integer GlobalInteger(lua_State* L, const char* name) {
  lua_getglobal(L, name);
  const lua_Integer value = lua_tointeger(L, -1);
  lua_pop(L, 1);
  return value;
}

TEST(LuaSandbox, StateHasNoLibraryAndNoHostRecord) {
  TLuaSandbox sandbox;
  lua_State* L = sandbox.L();
  ASSERT_NE(L, nullptr);
  EXPECT_EQ(*static_cast<void**>(lua_getextraspace(L)), nullptr);

  // The global table is empty: no print, os, io, string, load, require, _G ...
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushnil(L);
  EXPECT_EQ(lua_next(L, -2), 0) << "a global exists";
  lua_pop(L, 1);
  for (const char* name : {"print", "os", "io", "string", "load", "require", "pcall", "_G", "setmetatable"}) {
    EXPECT_EQ(lua_getglobal(L, name), LUA_TNIL) << name;
    lua_pop(L, 1);
  }
  // Library tables are not even loaded, and strings have no methods.
  EXPECT_EQ(lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE), LUA_TNIL);
  lua_pop(L, 1);
  EXPECT_NE(RunChunk(sandbox, "x = ('x'):rep(3)").find("attempt to index a string value"), std::string::npos);
  EXPECT_NE(RunChunk(sandbox, "os.execute('true')").find("global 'os'"), std::string::npos);
  EXPECT_EQ(RunChunk(sandbox, "x = #'abc' + 1"), "");
  EXPECT_EQ(GlobalInteger(L, "x"), 4);
}

TEST(LuaSandbox, MemoryCapRefusesGrowthAndCanBeLifted) {
  TLuaSandbox sandbox;
  ASSERT_NE(sandbox.L(), nullptr);
  EXPECT_EQ(sandbox.MemoryLimit(), TLuaSandbox::NoMemoryLimit);
  const std::string grow = "local s = 'xxxxxxxxxxxxxxxx' for i = 1, 16 do s = s .. s end size = #s";  // 1 MiB

  const std::size_t limit = sandbox.MemoryUsed() + 256 * 1024;
  sandbox.SetMemoryLimit(limit);
  int status = LUA_OK;
  RunChunk(sandbox, grow, 1000000, &status);
  EXPECT_EQ(status, LUA_ERRMEM);
  EXPECT_TRUE(sandbox.MemoryLimitHit());
  EXPECT_FALSE(sandbox.InstructionLimitHit());
  EXPECT_LE(sandbox.MemoryUsed(), limit);
  EXPECT_EQ(sandbox.MemoryLimit(), limit);

  // Lifting forgets the refusal, and the same chunk runs.
  sandbox.LiftMemoryLimit();
  EXPECT_FALSE(sandbox.MemoryLimitHit());
  EXPECT_EQ(RunChunk(sandbox, grow), "");
  EXPECT_EQ(GlobalInteger(sandbox.L(), "size"), 1 << 20);
  EXPECT_FALSE(sandbox.MemoryLimitHit());
  EXPECT_GT(sandbox.MemoryUsed(), std::size_t(1) << 20);

  // A cap below what is in use refuses all growth; freeing still works.
  sandbox.SetMemoryLimit(sandbox.MemoryUsed() / 2);
  RunChunk(sandbox, "t = {} for i = 1, 100000 do t[i] = i end", 1000000, &status);
  EXPECT_EQ(status, LUA_ERRMEM);
  EXPECT_TRUE(sandbox.MemoryLimitHit());
  const std::size_t before = sandbox.MemoryUsed();
  lua_pushnil(sandbox.L());
  lua_setglobal(sandbox.L(), "size");
  lua_gc(sandbox.L(), LUA_GCCOLLECT, 0);
  EXPECT_LT(sandbox.MemoryUsed(), before);
}

TEST(LuaSandbox, CapTooSmallForTheStateGivesNoState) {
  TLuaSandbox sandbox(64);
  EXPECT_EQ(sandbox.L(), nullptr);
  EXPECT_TRUE(sandbox.MemoryLimitHit());
  EXPECT_EQ(sandbox.MemoryUsed(), 0u);
}

TEST(LuaSandbox, InstructionLimitStopsEndlessLoops) {
  TLuaSandbox sandbox;
  ASSERT_NE(sandbox.L(), nullptr);
  const struct {
    const char* Chunk;
    const char* Message;
  } cases[] = {
      {"while true do end", "stopped"},
      {"::again:: goto again", "stopped"},
      // Stopped inside a function: the position of its caller comes first.
      {"local function f() while true do end end\nf()", "chunk:2: stopped"},
      {"local function f() return f() end f()", "chunk:1: stopped"},
  };
  for (const auto& c : cases) {
    int status = LUA_OK;
    EXPECT_EQ(RunChunk(sandbox, c.Chunk, 100000, &status), c.Message) << c.Chunk;
    EXPECT_EQ(status, LUA_ERRRUN) << c.Chunk;
    EXPECT_TRUE(sandbox.InstructionLimitHit()) << c.Chunk;
    EXPECT_FALSE(sandbox.MemoryLimitHit()) << c.Chunk;
    EXPECT_EQ(lua_gethook(sandbox.L()), nullptr) << "hook left armed after " << c.Chunk;
  }
  // The next call has its own budget and forgets the earlier stop.
  EXPECT_EQ(RunChunk(sandbox, "x = 1"), "");
  EXPECT_FALSE(sandbox.InstructionLimitHit());
  // Other errors are no limit.
  EXPECT_EQ(RunChunk(sandbox, "x = nil .. 'x'"), "chunk:1: attempt to concatenate a nil value");
  EXPECT_FALSE(sandbox.InstructionLimitHit());
}

TEST(LuaSandbox, InstructionLimitIsExact) {
  // The loop body is four instructions after one to start: n counts the rounds that
  // finished before the limit-th instruction, which does not run.
  TLuaSandbox sandbox;
  ASSERT_NE(sandbox.L(), nullptr);
  const struct {
    std::uint64_t Limit;
    lua_Integer Rounds;
  } cases[] = {{1, 0}, {4, 0}, {5, 1}, {400000, 99999}, {400001, 100000}};
  for (const auto& c : cases) {
    EXPECT_EQ(RunChunk(sandbox, "n = 0 while true do n = n + 1 end", c.Limit), "stopped") << c.Limit;
    EXPECT_EQ(GlobalInteger(sandbox.L(), "n"), c.Rounds) << c.Limit;
  }
  // Limit 0 is taken as 1: nothing runs, not everything.
  EXPECT_EQ(RunChunk(sandbox, "n = 7 while true do end", 0), "stopped");
  EXPECT_NE(GlobalInteger(sandbox.L(), "n"), 7);
}

TEST(LuaSandbox, ProtectedCallPassesArgumentsAndResults) {
  TLuaSandbox sandbox(1 << 20);
  lua_State* L = sandbox.L();
  ASSERT_NE(L, nullptr);
  const std::string chunk = "local a, b = ... return a + b, a * b";
  ASSERT_EQ(luaL_loadbufferx(L, chunk.data(), chunk.size(), "=chunk", "t"), LUA_OK);
  lua_pushinteger(L, 6);
  lua_pushinteger(L, 7);
  ASSERT_EQ(sandbox.ProtectedCall(2, LUA_MULTRET, 1000), LUA_OK);
  ASSERT_EQ(lua_gettop(L), 2);
  EXPECT_EQ(lua_tointeger(L, 1), 13);
  EXPECT_EQ(lua_tointeger(L, 2), 42);
}

TEST(LuaSandboxDeathTest, UnprotectedErrorIsReportedBeforeTheEnd) {
  EXPECT_DEATH(
      {
        TLuaSandbox sandbox;
        lua_pushstring(sandbox.L(), "boom");
        lua_error(sandbox.L());
      },
      "PANIC: unprotected error in call to Lua API \\(boom\\)");
}

}  // namespace
