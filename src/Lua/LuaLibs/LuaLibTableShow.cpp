#include "Lua/LuaLibs/LuaLibTableShow.h"

#include "Lua/LuaLibs/ShowSinks.h"

#include <memory>

namespace {

// Runs f on the live table-show block of the id; false when there is none. The block is
// held only inside this frame, so that the callers may raise a Lua error afterwards.
template <class F>
bool WithSink(lua_Integer id, F f) {
  const std::shared_ptr<TTableShowSink> sink = ShowSinks::FindTable(id);
  if (!sink) return false;
  f(*sink);
  return true;
}

int UnknownId(lua_State* L, lua_Integer id) {
  return luaL_error(L, "tableShow: no table-show block has the id %I", (LUAI_UACINT)id);
}

int Start(lua_State* L) {
  LuaLibCheckArgs(L, 1, "");
  const lua_Integer id = luaL_checkinteger(L, 1);
  if (!WithSink(id, [](TTableShowSink& sink) { sink.Start(); })) return UnknownId(L, id);
  return 0;
}

int Stop(lua_State* L) {
  LuaLibCheckArgs(L, 1, "");
  const lua_Integer id = luaL_checkinteger(L, 1);
  if (!WithSink(id, [](TTableShowSink& sink) { sink.Stop(); })) return UnknownId(L, id);
  return 0;
}

// The block sees its values as the whole stack: the id is removed first.
int Add(lua_State* L) {
  LuaLibCheckArgRange(L, 1, 254, "");
  const lua_Integer id = luaL_checkinteger(L, 1);
  if (!WithSink(id, [L](TTableShowSink& sink) {
        lua_remove(L, 1);
        sink.Add(L);
      }))
    return UnknownId(L, id);
  return 0;
}

TLuaLibraryEntry Entries[] = {
    LuaLibHeader("tableShow"),
    LuaLibFunction<Start>("start", ""),
    LuaLibFunction<Stop>("stop", ""),
    LuaLibFunction<Add>("add", ""),
    LuaLibEnd(),
};

}  // namespace

void TLuaLibTableShow::Open(lua_State* L) { LuaLibPreloadModule<Entries>(L); }
