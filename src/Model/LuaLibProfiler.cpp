#include "Model/LuaLibProfiler.h"

#include "Lua/Lua.h"
#include "Model/Profiler.h"
#include "Model/RunnableModel.h"

namespace {

// The model rides in the module table's functions as their first upvalue.
TProfiler* Profiler(lua_State* L) {
  auto* model = static_cast<TRunnableModel*>(lua_touserdata(L, lua_upvalueindex(1)));
  return model ? model->GetProfiler() : nullptr;
}

int Start(lua_State* L) {
  LuaLibCheckArgs(L, 0, "");
  if (TProfiler* profiler = Profiler(L)) profiler->Start();
  return 0;
}

int Stop(lua_State* L) {
  LuaLibCheckArgs(L, 0, "");
  if (TProfiler* profiler = Profiler(L)) profiler->Stop();
  return 0;
}

int Enter(lua_State* L) {
  LuaLibCheckArgs(L, 1, "");
  size_t length = 0;
  const char* name = luaL_checklstring(L, 1, &length);
  if (TProfiler* profiler = Profiler(L)) profiler->Enter(std::string_view(name, length));
  return 0;
}

int Exit(lua_State* L) {
  LuaLibCheckArgs(L, 1, "");
  size_t length = 0;
  const char* name = luaL_checklstring(L, 1, &length);
  if (TProfiler* profiler = Profiler(L)) profiler->Exit(std::string_view(name, length));
  return 0;
}

TLuaLibraryEntry Entries[] = {
    LuaLibHeader("profiler"),
    LuaLibFunction<Start>("start", ""),
    LuaLibFunction<Stop>("stop", ""),
    LuaLibFunction<Enter>("enter", ""),
    LuaLibFunction<Exit>("exit", ""),
    LuaLibEnd(),
};

// The module's open function: the library table, then the model as the upvalue of
// each of its functions.
int OpenProfiler(lua_State* L) {
  void* model = lua_touserdata(L, lua_upvalueindex(1));
  LuaLibNewTable(L, Entries);
  for (const TLuaLibraryEntry* entry = Entries + 1; entry->Kind; ++entry) {
    lua_pushlightuserdata(L, model);
    lua_pushcclosure(L, entry->Value.Function, 1);
    lua_setfield(L, -2, entry->Name);
  }
  return 1;
}

}  // namespace

void TLuaLibProfiler::Open(lua_State* L) {
  // A state without the package library (a run whose security settings leave it out)
  // has no module to preload.
  const int top = lua_gettop(L);
  lua_getglobal(L, "package");
  if (!lua_istable(L, -1)) {
    lua_settop(L, top);
    return;
  }
  lua_getfield(L, -1, "preload");
  if (!lua_istable(L, -1)) {
    lua_settop(L, top);
    return;
  }
  lua_pushlightuserdata(L, FModel);
  LuaPushClosure<OpenProfiler>(L, 1);
  lua_setfield(L, -2, "profiler");
  lua_pop(L, 2);
}
