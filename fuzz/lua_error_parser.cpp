// The parser of Lua error messages on arbitrary message texts and statuses (messages
// carry file names, module names and texts of scripts): it fills its fields without a
// crash and leaves the message on the stack.
#include "FuzzSupport.h"

#include "Lua/Lua.h"
#include "Lua/LuaError.h"

#include <lua.hpp>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static lua_State* L = LuaNewBareState();
  TFuzzInput in(data, size);
  const int status = static_cast<int>(in.Byte() % 8) - 1;  // -1 (host exception) to 6
  const bool asNumber = in.Byte() == 'n';
  const std::string script = in.Text(300);
  const std::string message = in.Rest();
  lua_settop(L, 0);
  if (asNumber)
    lua_pushnumber(L, static_cast<lua_Number>(message.size()) / 3);
  else
    lua_pushlstring(L, message.data(), message.size());
  TLuaError error(L, status, script, message);
  FUZZ_CHECK(lua_gettop(L) == 1, "the message stays on the stack");
  FUZZ_CHECK(error.what() != nullptr, message);
  error.Message();
  error.File();
  error.Line();
  lua_settop(L, 0);
  return 0;
}
