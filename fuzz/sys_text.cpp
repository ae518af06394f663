// The text functions of the sys script library on arbitrary bytes. The first byte
// chooses: even bytes read the rest with sys.fromString, odd ones format it with
// sys.format and a few values of every kind. Neither may crash; a text that
// fromString reads completely is written with sys.toString and must read back as the
// same strings, booleans and nils, and as numbers of the same count.
//
// Wired in fuzz/CMakeLists.txt with: vela_fuzzer(sys_text DEPS LuaLibs)
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaLibSys.h"

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

TLua& State() {
  static TLua* lua = [] {
    std::setlocale(LC_NUMERIC, "C");
    auto* l = new TLua("Fuzz", "", TLua::MaskAll);
    l->AddLibrary(new TLuaLibSys, true);
    l->DoString("sys = require('sys')");
    return l;
  }();
  return *lua;
}

// Calls sys.<name> with the values from index first to the top; true when it returned.
bool CallSys(lua_State* L, const char* name, int first) {
  const int count = lua_gettop(L) - first + 1;
  lua_getglobal(L, "sys");
  lua_getfield(L, -1, name);
  lua_remove(L, -2);
  lua_insert(L, first);
  return LuaPCall(L, count, LUA_MULTRET, 0) == LUA_OK;
}

void Fail(const char* what, const uint8_t* data, size_t size) {
  std::fprintf(stderr, "%s for %zu input bytes\n", what, size);
  std::fwrite(data, 1, size, stderr);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  lua_State* L = State().State();
  lua_settop(L, 0);
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  if (data[0] & 1) {
    lua_pushlstring(L, text, length);
    lua_pushinteger(L, -42);
    lua_pushnumber(L, 2.5e-7);
    lua_pushstring(L, "text");
    lua_pushboolean(L, 1);
    lua_newtable(L);
    lua_pushinteger(L, 0x7FFFFFFFFFFFFFFF);
    lua_pushnumber(L, -1e300);
    CallSys(L, "format", 1);
    lua_settop(L, 0);
    return 0;
  }
  lua_pushlstring(L, text, length);
  if (!CallSys(L, "fromString", 1)) {
    lua_settop(L, 0);
    return 0;
  }
  const int count = lua_gettop(L);
  if (!lua_checkstack(L, count + 4)) return 0;
  // A copy of the values, written and read again above them.
  for (int i = 1; i <= count; ++i) lua_pushvalue(L, i);
  if (!CallSys(L, "toString", count + 1)) Fail("toString failed", data, size);
  if (!CallSys(L, "fromString", count + 1)) Fail("written text does not read back", data, size);
  if (lua_gettop(L) - count != count) Fail("value count changed", data, size);
  for (int i = 1; i <= count; ++i) {
    const int a = lua_type(L, i);
    const int b = lua_type(L, count + i);
    if (a != b) Fail("value type changed", data, size);
    if (a == LUA_TSTRING || a == LUA_TBOOLEAN) {
      if (!lua_rawequal(L, i, count + i)) Fail("value changed", data, size);
    }
  }
  lua_settop(L, 0);
  return 0;
}
