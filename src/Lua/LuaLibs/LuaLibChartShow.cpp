#include "Lua/LuaLibs/LuaLibChartShow.h"

#include "Lua/LuaLibs/ShowSinks.h"

#include <memory>

namespace {

// Runs f on the live chart block of the id; false when there is none. The block is held
// only inside this frame, so that the callers may raise a Lua error afterwards.
template <class F>
bool WithSink(lua_Integer id, F f) {
  const std::shared_ptr<TChartShowSink> sink = ShowSinks::FindChart(id);
  if (!sink) return false;
  f(*sink);
  return true;
}

int UnknownId(lua_State* L, lua_Integer id) {
  return luaL_error(L, "chartShow: no chart block has the id %I", (LUAI_UACINT)id);
}

// The argument checks; they raise before any C++ object exists in the caller's frame.
lua_Integer CheckId(lua_State* L, int minimum, int maximum) {
  if (minimum == maximum)
    LuaLibCheckArgs(L, minimum, "");
  else
    LuaLibCheckArgRange(L, minimum, maximum, "");
  return luaL_checkinteger(L, 1);
}

int Start(lua_State* L) {
  const lua_Integer id = CheckId(L, 1, 1);
  if (!WithSink(id, [](TChartShowSink& sink) { sink.Start(); })) return UnknownId(L, id);
  return 0;
}

int Stop(lua_State* L) {
  const lua_Integer id = CheckId(L, 1, 1);
  if (!WithSink(id, [](TChartShowSink& sink) { sink.Stop(); })) return UnknownId(L, id);
  return 0;
}

// The block sees its values as the whole stack: the id is removed first.
int Set(lua_State* L) {
  const lua_Integer id = CheckId(L, 1, 254);
  if (!WithSink(id, [L](TChartShowSink& sink) {
        lua_remove(L, 1);
        sink.Set(L);
      }))
    return UnknownId(L, id);
  return 0;
}

int Add(lua_State* L) {
  const lua_Integer id = CheckId(L, 1, 254);
  if (!WithSink(id, [L](TChartShowSink& sink) {
        lua_remove(L, 1);
        sink.Add(L);
      }))
    return UnknownId(L, id);
  return 0;
}

// Values after the id are ignored.
int Clear(lua_State* L) {
  const lua_Integer id = CheckId(L, 1, 254);
  if (!WithSink(id, [](TChartShowSink& sink) { sink.Clear(); })) return UnknownId(L, id);
  return 0;
}

int Reset(lua_State* L) {
  const lua_Integer id = CheckId(L, 1, 254);
  if (!WithSink(id, [](TChartShowSink& sink) { sink.Reset(); })) return UnknownId(L, id);
  return 0;
}

TLuaLibraryEntry Entries[] = {
    LuaLibHeader("chartShow"),
    LuaLibFunction<Start>("start", ""),
    LuaLibFunction<Stop>("stop", ""),
    LuaLibFunction<Set>("set", ""),
    LuaLibFunction<Add>("add", ""),
    LuaLibFunction<Clear>("clear", ""),
    LuaLibFunction<Reset>("reset", ""),
    LuaLibEnd(),
};

}  // namespace

void TLuaLibChartShow::Open(lua_State* L) { LuaLibPreloadModule<Entries>(L); }
