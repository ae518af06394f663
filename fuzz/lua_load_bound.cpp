// A text handed to load in a restricted state (scripts build such texts from what they
// receive): compiled in pieces, it gives what Lua's own compile of the whole text gives
// (a function, or the same message), unless it is refused with the words of a bound
// ("chunk refused: ..."), which happens only to texts whose goto statements could keep
// the compiler busy or whose compile runs past its half second.
#include "FuzzSupport.h"

#include "Lua/Lua.h"
#include "Lua/LuaLoadGuard.h"

#include <lua.hpp>

#include <string>

namespace {

TLua* Restricted = nullptr;
lua_State* Own = nullptr;

// The status of the compile and its message (empty for a function); the stack as it was.
std::string Compiled(lua_State* L, int status) {
  std::string message = status == LUA_OK ? std::string() : std::string(lua_tostring(L, -1));
  lua_pop(L, 1);
  return message;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  Restricted = new TLua(QStringLiteral("fuzz"), std::string(), TLua::MaskRestricted);
  Restricted->Restrict();
  Own = LuaNewBareState();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  lua_State* L = Restricted->State();
  const int top = lua_gettop(L);
  lua_pushlstring(L, text, size);  // alive while it is compiled
  const int status = LuaLoadBounded(L, Restricted, lua_tostring(L, -1), size, "=fuzz");
  const std::string bounded = Compiled(L, status);
  lua_settop(L, top);
  const int ownStatus = luaL_loadbufferx(Own, text, size, "=fuzz", "t");
  const std::string own = Compiled(Own, ownStatus);
  if (bounded.rfind("chunk refused: ", 0) == 0) return 0;
  FUZZ_CHECK(status == ownStatus, "a text compiles in pieces as Lua compiles it whole");
  FUZZ_CHECK(bounded == own, "the message of a text that does not compile is Lua's own");
  lua_gc(L, LUA_GCSTEP, 0);
  lua_gc(Own, LUA_GCSTEP, 0);
  return 0;
}
