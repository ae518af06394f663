// The messagePack library as scripts call it, on arbitrary bytes: unpack returns values
// or nil and a message (stopOnError off) or raises the message (on); never more, but
// for the table assignment's error of a nil or NaN map key. Values it returns pack
// again and unpack to the same count.
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaLibMessagePack.h"

#include <lua.hpp>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

TLua& State() {
  static TLua* lua = [] {
    auto* l = new TLua("Fuzz", "", TLua::MaskAll);
    l->AddLibrary(new TLuaLibMessagePack, true);
    l->RunScript(R"(
      local mp = require('messagePack')
      function probe(data, stop)
        debug.getregistry().stopOnError = stop
        local r = table.pack(pcall(mp.unpack, data))
        if not r[1] then
          -- A map key that decodes to nil or NaN fails with the table assignment's error.
          if r[2] == 'table index is nil' or r[2] == 'table index is NaN' then return -3 end
          assert(stop, 'raised with stopOnError off')
          assert(type(r[2]) == 'string' and r[2]:find('^%[sys.stopOnError == true%]\n'), 'raised text')
          return -1
        end
        if r.n == 3 and r[2] == nil and type(r[3]) == 'string' and not stop then return -2 end
        local n = r.n - 1
        if n > 0 and n <= 65535 then
          local again = table.pack(mp.unpack(mp.pack(table.unpack(r, 2, r.n))))
          assert(again.n == n, 'round trip keeps the count')
        end
        return n
      end
      return 0)",
                 0);
    return l;
  }();
  return *lua;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::setlocale(LC_ALL, "C");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLua& lua = State();
  lua_State* L = lua.State();
  lua_settop(L, 0);
  for (int stop = 0; stop < 2; ++stop) {
    lua_getglobal(L, "probe");
    lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
    lua_pushboolean(L, stop);
    // A failing assertion of the probe is a finding; a host exception is one too.
    const int status = LuaPCall(L, 2, 1, 0);
    if (status != LUA_OK) std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    Check(status == LUA_OK, "the probe runs");
    lua_settop(L, 0);
  }
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}
