// A block shared object for the tests, built in three variants:
//   TestBlockGood       all ten entries; the block multiplies its input by 3 and counts
//                       its steps; Wrapper hands out a generic block that runs it.
//   TestBlockThrowing   Init throws std::runtime_error("x"), Avatar and Step are
//                       missing, Start throws something that is no std::exception.
//   TestBlockNoInstance New returns null.
// Each New writes "<file>.loaded" beside the object, so a test sees whether it ran.
#include "Lua/LuaLibs/DLLBlockABI.h"

#include <lua.hpp>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {
struct TInstance {
  std::string File;
  int Steps = 0;
  int Starts = 0;
};
}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT void* New(const char* fileName) {
  if (FILE* marker = std::fopen((std::string(fileName) + ".loaded").c_str(), "a")) {
    std::fputs("New\n", marker);
    std::fclose(marker);
  }
#ifdef TEST_BLOCK_NoInstance
  return nullptr;
#else
  auto* instance = new TInstance;
  instance->File = fileName;
  return instance;
#endif
}

EXPORT int Wrapper(void* instance, lua_State* L) {
  auto* self = static_cast<TInstance*>(instance);
  std::string path;
  for (char c : self->File) {
    if (c == '\\' || c == '\'') path += '\\';
    path += c;
  }
  const std::string source =
      "generic = { parameter = {} }\n"
      "function generic:init()\n"
      "  block.setInputsPinCount(1)\n  block.setInputPinName(1, 'in')\n"
      "  block.setOutputsPinCount(1)\n  block.setOutputPinName(1, 'out')\n"
      "end\n"
      "function generic:generate(target)\n"
      "  return [[\nlocal block = {}\nlocal dll = require('dllBlock').new('" + path + "', true)\n"
      "block.start = function() dll:start() end\n"
      "block.step = function(u) return dll:step(u or 0) end\n"
      "block.stop = function() print('dll steps', dll:stop()) dll:close() end\n"
      "return block]]\nend\n";
  lua_pushlstring(L, source.data(), source.size());
  return 1;
}

EXPORT int Init(void*, lua_State* L) {
#ifdef TEST_BLOCK_Throwing
  (void)L;
  throw std::runtime_error("x");
#else
  lua_pushstring(L, "init ok");
  lua_pushinteger(L, lua_gettop(L) - 1);  // the arguments it got, the object included
  return 2;
#endif
}

EXPORT int Dialog(void*, lua_State* L, void* window) {
  lua_pushboolean(L, window != nullptr);
  return 1;
}

#ifndef TEST_BLOCK_Throwing
EXPORT int Avatar(void*, lua_State* L) {
  lua_pushstring(L, "avatar");
  return 1;
}

EXPORT int Step(void* instance, lua_State* L) {
  auto* self = static_cast<TInstance*>(instance);
  ++self->Steps;
  lua_pushnumber(L, 3 * luaL_checknumber(L, 2));
  return 1;
}
#endif

EXPORT int Start(void* instance, lua_State* L) {
#ifdef TEST_BLOCK_Throwing
  (void)instance;
  (void)L;
  throw 42;
#else
  ++static_cast<TInstance*>(instance)->Starts;
  return 0;
#endif
}

EXPORT int StepFirst(void*, lua_State* L) {
  lua_pushstring(L, "first");
  return 1;
}

EXPORT int StepLast(void*, lua_State* L) {
  lua_pushstring(L, "last");
  return 1;
}

EXPORT int Stop(void* instance, lua_State* L) {
  lua_pushinteger(L, static_cast<TInstance*>(instance)->Steps);
  return 1;
}
