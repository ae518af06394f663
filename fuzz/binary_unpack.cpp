// The unpackers on arbitrary formats and data: string.unpack of the binary packer and
// struct.unpack / struct.size. The first byte chooses the function and the length of
// the format; the format follows, the data is the rest. Either gives values or a Lua
// error, never a crash or a read outside the data; a string.unpack position never lies
// beyond the data's end plus one.
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaLibPack.h"
#include "Lua/LuaLibs/LuaLibStruct.h"

#include <lua.hpp>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

TLua& State() {
  static TLua* lua = [] {
    auto* l = new TLua("Fuzz", "", TLua::MaskAll);
    l->AddLibrary(new TLuaLibPack, true);
    l->AddLibrary(new TLuaLibStruct, true);
    l->RunScript(R"(
      function probe(which, format, data, init)
        if which == 0 then
          local r = table.pack(pcall(string.unpack, data, format, init))
          if r[1] then
            assert(math.type(r[2]) == 'float' and r[2] >= 1 and r[2] <= #data + 1, 'position')
            local again = table.pack(pcall(string.pack, format, table.unpack(r, 3, r.n)))
          end
        elseif which == 1 then
          local r = table.pack(pcall(struct.unpack, format, data, init))
          if r[1] then
            assert(math.type(r[r.n]) == 'integer' and r[r.n] <= #data + 1, 'next position')
            pcall(struct.pack, format, table.unpack(r, 2, r.n - 1))
          end
        else
          local ok, size = pcall(struct.size, format)
          if ok then
            local ok2, packed = pcall(struct.pack, format, 0, 0, 0, 0, 0, 0, 0, 0)
          end
        end
        return 0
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
  if (size < 2) return 0;
  const int which = data[0] % 3;
  const int initChoice = (data[0] >> 2) % 4;  // default, 0, 2, beyond the end
  std::size_t formatLength = data[1] % 32;
  if (formatLength > size - 2) formatLength = size - 2;
  const char* format = reinterpret_cast<const char*>(data + 2);
  const char* rest = format + formatLength;
  const std::size_t restLength = size - 2 - formatLength;

  TLua& lua = State();
  lua_State* L = lua.State();
  lua_settop(L, 0);
  lua_getglobal(L, "probe");
  lua_pushinteger(L, which);
  lua_pushlstring(L, format, formatLength);
  lua_pushlstring(L, rest, restLength);
  if (initChoice == 0) lua_pushnil(L);
  else if (initChoice == 1) lua_pushinteger(L, 0);
  else if (initChoice == 2) lua_pushinteger(L, 2);
  else lua_pushinteger(L, static_cast<lua_Integer>(restLength) + 5);
  const int status = LuaPCall(L, 4, 1, 0);
  if (status != LUA_OK) {
    std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    std::abort();
  }
  lua_settop(L, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}
