#pragma once
// The native objects that script-library tables hold, per process: a library adds an
// object when it makes its table and removes it in the finaliser, and checks it before
// every use. A table a script forged from another object's key (or an object whose
// finaliser a script called by hand) then gives the "self" error instead of reaching
// freed or foreign memory.

struct lua_State;

void LuaLibAddLive(const void* object);
// True when the object was live (the caller may free it now).
bool LuaLibRemoveLive(const void* object);
bool LuaLibIsLive(const void* object);
// LuaLibGetSelf, and the object must be live; raises the "self" error otherwise.
void* LuaLibGetLiveSelf(lua_State* L, const void* classTag);
template <class T>
T* LuaLibGetLiveSelf(lua_State* L, const void* classTag) {
  return static_cast<T*>(LuaLibGetLiveSelf(L, classTag));
}
