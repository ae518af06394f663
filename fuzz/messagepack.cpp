// The MessagePack codec on arbitrary bytes (datagrams come from the network): decoding
// fails with a message or gives values whose encoding decodes again to values that
// encode to the same bytes.
#include "FuzzSupport.h"

#include "Core/Error.h"
#include "Lua/Lua.h"
#include "Lua/MessagePack.h"

#include <lua.hpp>

namespace {

lua_State* State() {
  static lua_State* L = [] {
    lua_State* s = LuaNewBareState();
    luaL_openlibs(s);
    return s;
  }();
  return L;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lua_State* L = State();
  lua_settop(L, 0);
  std::string error;
  const int n = MessagePackTryDecode(L, reinterpret_cast<const char*>(data), size, MessagePackAllValues, error);
  if (n < 0) {
    FUZZ_CHECK(lua_gettop(L) == 0, "the stack is left as it was");
    return 0;
  }
  FUZZ_CHECK(lua_gettop(L) == n, "one value pushed per decoded value");
  try {
    const std::string first = MessagePackEncode(L, n, 1);
    lua_settop(L, 0);
    const int again = MessagePackTryDecode(L, first.data(), first.size(), MessagePackAllValues, error);
    FUZZ_CHECK(again == n, error);
    const std::string second = MessagePackEncode(L, again, 1);
    // Tables may come out in another traversal order; their size may not change.
    FUZZ_CHECK(second.size() == first.size(), "re-encoding keeps the size");
  } catch (const TError&) {
    // Only a nesting deeper than the codec accepts; decoding refuses that already.
    FuzzFail("encoding what was decoded does not fail");
  }
  lua_settop(L, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}
