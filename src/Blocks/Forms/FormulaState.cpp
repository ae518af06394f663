#include "Blocks/Forms/FormulaState.h"

#include "Lua/Lua.h"

#include <lua.hpp>

namespace {

// Replaces the global os by a table with only the time functions of the real one.
int OpenTimeOnlyOs(lua_State* L) {
  luaL_requiref(L, "os", luaopen_os, 0);
  lua_createtable(L, 0, 3);
  for (const char* name : {"time", "date", "clock"}) {
    lua_getfield(L, -2, name);
    lua_setfield(L, -2, name);
  }
  lua_setglobal(L, "os");
  lua_pop(L, 1);
  // Nothing can reach the full table through require either.
  lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
  lua_pushnil(L);
  lua_setfield(L, -2, "os");
  lua_pop(L, 1);
  return 0;
}

}  // namespace

TFormulaState::TFormulaState(const QString& name, const std::string& source, bool withTime) {
  const unsigned mask = TLua::LibBase | TLua::LibTable | TLua::LibString | TLua::LibMath | TLua::LibUTF8 |
                        TLua::LibBit32 | TLua::LibCoroutine;
  FLua = std::make_unique<TLua>(name, source, mask);
  FLua->Sandbox(InstructionLimit, MemoryLimit);
  if (withTime) {
    lua_State* L = FLua->State();
    lua_pushcfunction(L, &OpenTimeOnlyOs);
    // Opening can fail only for want of memory; the state is then simply without os.
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) lua_pop(L, 1);
  }
  FLua->Run(0);
}

TFormulaState::~TFormulaState() = default;

std::string TFormulaState::Convert(int col, int row, double time) {
  std::string text;
  FLua->CallFormat("convert", "iiD>A", col, row, time, &text);
  return text;
}

std::string TFormulaState::Convert(int row) {
  std::string text;
  FLua->CallFormat("convert", "i>A", row, &text);
  return text;
}
