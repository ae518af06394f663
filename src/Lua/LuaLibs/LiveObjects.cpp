/*
 * Keeps a mutex-guarded, process-wide set of object addresses, against which LuaLibGetLiveSelf
 * tests the pointer from LuaLibGetSelf before returning it.
 */
#include "Lua/LuaLibs/LiveObjects.h"

#include "Lua/LuaLibrary.h"

#include <mutex>
#include <unordered_set>

namespace {

std::mutex LiveMutex;
std::unordered_set<const void*>& Live() {
  static auto* live = new std::unordered_set<const void*>;  // outlives every state
  return *live;
}

}  // namespace

void LuaLibAddLive(const void* object) {
  std::lock_guard lock(LiveMutex);
  Live().insert(object);
}

bool LuaLibRemoveLive(const void* object) {
  std::lock_guard lock(LiveMutex);
  // Erase counts what it removed, so a second call for the same address gives false.
  return Live().erase(object) != 0;
}

bool LuaLibIsLive(const void* object) {
  std::lock_guard lock(LiveMutex);
  return Live().count(object) != 0;
}

void* LuaLibGetLiveSelf(lua_State* L, const void* classTag) {
  void* object = LuaLibGetSelf(L, classTag);
  // Compares the address without dereferencing it, so a stale pointer can be tested.
  if (!LuaLibIsLive(object)) {
    lua_pushliteral(L, "First argument must be the class 'self' pointer");
    // Does not return, so only a live object reaches the return below.
    lua_error(L);
  }
  return object;
}
