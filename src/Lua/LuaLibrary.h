#pragma once
// TLuaLibrary: the base of every script library. A host creates a library with new
// and hands it to a Lua state (TLua::AddLibrary), as a rule with ownership; Open
// registers the library's functions and tables in the state.

struct lua_State;

class TLuaLibrary {
public:
  TLuaLibrary() = default;
  TLuaLibrary(const TLuaLibrary&) = delete;
  TLuaLibrary& operator=(const TLuaLibrary&) = delete;
  virtual ~TLuaLibrary() = default;

  // Registers the library in the state.
  virtual void Open(lua_State* L) = 0;
};
