// Windows metafiles come from other programs: the record player walks any bytes to an
// end without reading past them, and the Lua drawing code it writes always compiles,
// so that no text of the file can become code.
#include "FuzzSupport.h"

#include "Lua/Lua.h"
#include "Tools/WMFExtractor.h"
#include "Tools/WMFLua.h"


extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TWMFExtractor wmf;
  wmf.LoadBytes(std::string(reinterpret_cast<const char*>(data), size));
  const std::string code = WMFToLua(wmf, "fuzz.wmf");
  static lua_State* L = luaL_newstate();
  const int status = luaL_loadbufferx(L, code.data(), code.size(), "wmf", "t");
  FUZZ_CHECK(status == LUA_OK, lua_tostring(L, -1));
  lua_settop(L, 0);
  return 0;
}
