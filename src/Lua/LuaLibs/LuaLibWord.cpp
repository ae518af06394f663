#include "Lua/LuaLibs/LuaLibWord.h"

#include "Lua/LuaLibs/OfficeBridge.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {

// LibreOffice may take a while to start and to open a document; other requests are
// quick. Neither waits for ever.
constexpr int AttachTimeoutMs = 150000;
constexpr int RequestTimeoutMs = 60000;
constexpr std::size_t MessageSize = 1024;

std::mutex OfficeLock;
int Users = 0;
TOfficeBridge* Office = nullptr;
bool Connected = false;

// Sends a request; an error drops the connection and fills message. needsConnection:
// fail with "Not connected" unless attached.
bool Send(const char* command, const std::string& argument, bool needsConnection, int timeoutMs, char* message) {
  const std::lock_guard lock(OfficeLock);
  if (needsConnection && !Connected) {
    std::snprintf(message, MessageSize, "Not connected");
    return false;
  }
  if (!Office) {
    std::snprintf(message, MessageSize, "Not connected");
    return false;
  }
  std::string error;
  if (Office->Request(command, argument, timeoutMs, error)) return true;
  Connected = false;
  std::snprintf(message, MessageSize, "%s", error.c_str());
  return false;
}

int Answer(lua_State* L, bool ok, const char* message) {
  if (ok) return LuaLibReturnTrue(L);
  return LuaLibReturnError(L, "%s", message);
}

int Attache(lua_State* L) {
  const int count = LuaLibCheckArgRange(L, 0, 1, ".[name]");
  const char* name = count >= 1 && !lua_isnil(L, 1) ? luaL_checkstring(L, 1) : "";
  char message[MessageSize] = {};
  const bool ok = Send("attach", name, false, AttachTimeoutMs, message);
  if (ok) {
    const std::lock_guard lock(OfficeLock);
    Connected = true;
  }
  return Answer(L, ok, message);
}

int Detache(lua_State* L) {
  LuaLibCheckArgs(L, 0, "");
  bool ok = true;
  char message[MessageSize] = {};
  {
    const std::lock_guard lock(OfficeLock);
    // Nothing attached: nothing to let go.
    if (Connected && Office && Office->Running()) {
      std::string error;
      ok = Office->Request("detach", "", RequestTimeoutMs, error);
      std::snprintf(message, MessageSize, "%s", error.c_str());
    }
    Connected = false;
  }
  return Answer(L, ok, message);
}

int Visible(lua_State* L) {
  LuaLibCheckArgs(L, 1, ".B");
  char message[MessageSize] = {};
  // The argument text ends before a Lua error may be raised.
  const bool ok = Send("visible", lua_toboolean(L, 1) ? "1" : "0", true, RequestTimeoutMs, message);
  return Answer(L, ok, message);
}

int Save(lua_State* L) {
  const int count = LuaLibCheckArgRange(L, 0, 1, ".[S]");
  char message[MessageSize] = {};
  if (count >= 1) {
    // A document number is taken and not used: nothing is saved.
    (void)lua_tointeger(L, 1);
    const std::lock_guard lock(OfficeLock);
    if (!Connected) std::snprintf(message, MessageSize, "Not connected");
  }
  if (count >= 1) return Answer(L, message[0] == 0, message);
  // The argument text ends before a Lua error may be raised.
  const bool ok = Send("save", "", true, RequestTimeoutMs, message);
  return Answer(L, ok, message);
}

int GoToBookmark(lua_State* L) {
  LuaLibCheckArgs(L, 1, ".S");
  const char* name = luaL_checkstring(L, 1);
  char message[MessageSize] = {};
  // The argument text ends before a Lua error may be raised.
  const bool ok = Send("goto", name, true, RequestTimeoutMs, message);
  return Answer(L, ok, message);
}

int TypeText(lua_State* L) {
  LuaLibCheckArgs(L, 1, ".S");
  std::size_t length = 0;
  const char* text = luaL_checklstring(L, 1, &length);
  char message[MessageSize] = {};
  // The argument text ends before a Lua error may be raised.
  const bool ok = Send("type", std::string(text, length), true, RequestTimeoutMs, message);
  return Answer(L, ok, message);
}

TLuaLibraryEntry Entries[] = {
    LuaLibHeader("word"),
    LuaLibFunction<Attache>("attache", ".[name]"),
    LuaLibFunction<Detache>("detache", ""),
    LuaLibFunction<Visible>("visible", ".B"),
    LuaLibFunction<Save>("save", ".[S]"),
    LuaLibFunction<GoToBookmark>("selectionGoToBookmark", ".S"),
    LuaLibFunction<TypeText>("selectionTypeText", ".S"),
    LuaLibEnd(),
};

}  // namespace

TLuaLibWord::TLuaLibWord() {
  const std::lock_guard lock(OfficeLock);
  if (Users++ == 0) Office = new TOfficeBridge;
}

TLuaLibWord::~TLuaLibWord() {
  TOfficeBridge* office = nullptr;
  {
    const std::lock_guard lock(OfficeLock);
    if (--Users == 0) {
      office = Office;
      Office = nullptr;
      Connected = false;
    }
  }
  delete office;  // ends the bridge and the office it started
}

void TLuaLibWord::Open(lua_State* L) { LuaLibPreloadModule<Entries>(L); }
