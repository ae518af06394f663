/*
 * Turns a script's call into a message for another thread: New checks the two strings,
 * PostNewBlock queues them on the calling state's thread, and the script gets its answer without
 * waiting for the outcome.
 */
#include "Lua/LuaLibs/LuaLibProject.h"

namespace {

// Posts the request; false when the state has no thread to post to.
bool PostNewBlock(lua_State* L, const char* className, size_t classLength, const char* name, size_t nameLength) {
  TLuaThread* thread = TLuaThread::FromState(L);
  if (!thread) return false;
  // The strings are built with their lengths, so the message owns copies that stay valid after Lua
  // collects the originals.
  thread->Post(new TMessageProject(std::string(className, classLength), std::string(name, nameLength)));
  return true;
}

int New(lua_State* L) {
  LuaLibCheckArgs(L, 2, "");
  size_t classLength = 0, nameLength = 0;
  const char* className = luaL_checklstring(L, 1, &classLength);
  const char* name = luaL_checklstring(L, 2, &nameLength);
  if (!PostNewBlock(L, className, classLength, name, nameLength))
    return LuaLibReturnError(L, "project.new needs a Lua thread");
  return LuaLibReturnTrue(L);
}

TLuaLibraryEntry Entries[] = {
    LuaLibHeader("project"),
    LuaLibFunction<New>("new", ""),
    LuaLibEnd(),
};

}  // namespace

void TLuaLibProject::Open(lua_State* L) { LuaLibRegisterTable(L, nullptr, "project", Entries, nullptr); }
