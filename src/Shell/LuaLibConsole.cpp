// The console's global functions and their prelude.
#include "Shell/LuaLibConsole.h"

#include "Core/Tokens.h"
#include "Lua/LuaThread.h"
#include "Lua/MessagePack.h"

#include <QFileInfo>

#include <lua.hpp>

// Gives the console's Lua thread its global functions. Open stores the host's address in the Lua
// registry, registers the entry table and then runs the prelude, so the module that the prelude
// requires finds host and globals in place. The functions get the host back through Host, while
// set and get meet in the token store under a common name prefix. Work with C++ strings sits in
// small helpers, so those strings are gone before the caller goes on to Lua calls that may raise
// an error.
const char* const TLuaLibConsole::Prelude =
    "require 'console' \n \nfunction help() \n  for k, v in pairs(_G) do\n    if type(v) == 'function' then \n"
    "      print(k .. '()') \n    end \n  end \nend \n \nprint('Type help() for console functions') \n";

namespace {

const char WorkspacePrefix[] = ".workspace.";

// The host of the state, kept in the registry under the address of this variable.
char HostKey;

TLuaLibConsoleHost& Host(lua_State* L) {
  // The registry holds a bare address, so the pointer stays usable after the pop. luaL_error does
  // not return, so a null host is not dereferenced.
  lua_rawgetp(L, LUA_REGISTRYINDEX, &HostKey);
  auto* host = static_cast<TLuaLibConsoleHost*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  if (!host) luaL_error(L, "The console library has no host");
  return *host;
}

TTokens& Tokens(lua_State* L) {
  TTokens* tokens = ProgramTokens();
  if (!tokens) luaL_error(L, "The program has no token store");
  return *tokens;
}

int Clr(lua_State* L) {
  LuaLibCheckArgs(L, 0, "");
  Host(L).ClearConsole();
  return 0;
}

int Exist(lua_State* L) {
  const int count = LuaLibCheckArgRange(L, 1, 2, "");
  const char* name = luaL_checkstring(L, 1);
  if (count == 2) {
    luaL_checkstring(L, 2);
    lua_pushinteger(L, 0);
    return 1;
  }
  lua_getglobal(L, name);
  // The test is for nil alone, so a global holding false gives 1. A global also wins over a file
  // of the same name.
  const bool found = !lua_isnil(L, -1);
  lua_pop(L, 1);
  int result = found ? 1 : 0;
  if (!found && QFileInfo::exists(QString::fromUtf8(name))) result = 2;
  lua_pushinteger(L, result);
  return 1;
}

int Who(lua_State* L) {
  const int count = LuaLibCheckArgRange(L, 0, 1, "");
  const char* name = count == 1 ? luaL_checkstring(L, 1) : "_G";
  lua_getglobal(L, name);
  LuaLibPrintTable(L);
  lua_pop(L, 1);
  return 0;
}

void ShowBlockOf(lua_State* L, const char* path) {
  // The lookup runs now, on the calling Lua thread; the work it returns is posted to run later. An
  // unknown path, or a state without a TLuaThread, ends quietly.
  std::function<void()> show = Host(L).FindBlockToShow(path);
  if (!show) return;
  if (TLuaThread* thread = TLuaThread::FromState(L))
    thread->Post(new TLuaThread::TMessageFunction(std::move(show)));
}

int ShowBlock(lua_State* L) {
  LuaLibCheckArgRange(L, 0, 1, ".S");
  const char* path = luaL_checkstring(L, 1);
  ShowBlockOf(L, path);  // C++ objects live only inside; nothing there raises a Lua error
  return 0;
}

void PushWorkspace(lua_State* L, const char* name) {
  const std::string value = Tokens(L).Get(std::string(WorkspacePrefix) + name);
  lua_pushlstring(L, value.data(), value.size());
}

int Get(lua_State* L) {
  LuaLibCheckArgRange(L, 0, 1, ".S");
  const char* name = luaL_checkstring(L, 1);
  const int top = lua_gettop(L);
  PushWorkspace(L, name);
  size_t size = 0;
  const char* data = lua_tolstring(L, -1, &size);
  if (size == 0) return 0;
  // The bytes stay on the stack (below the values) while they are decoded.
  MessagePackDecode(L, data, size, MessagePackAllValues);
  // With two values stored, the stack is name, bytes, first, second: 4 - 1 - 1 = 2 results. The
  // extra 1 is the byte string, which must not be returned.
  return lua_gettop(L) - top - 1;
}

void StoreWorkspace(lua_State* L, const char* name, int count) {
  Tokens(L).Set(std::string(WorkspacePrefix) + name, MessagePackEncode(L, count, 2), false);
}

int Set(lua_State* L) {
  const int count = LuaLibCheckArgRange(L, 1, 65535, ".S{,?}");
  const char* name = luaL_checkstring(L, 1);
  // For set('p', 10, 20) count is 3, so two values are stored, starting at stack index 2. A name
  // alone leaves what was kept before untouched, whereas set('p', nil) stores one nil.
  if (count > 1) StoreWorkspace(L, name, count - 1);
  return 0;
}

int ToClipboard(lua_State* L) {
  LuaLibCheckArgs(L, 1, ".S");
  size_t size = 0;
  const char* text = luaL_checklstring(L, 1, &size);
  Host(L).ToClipboard(std::string(text, size));
  return 0;
}

void PushClipboard(lua_State* L) {
  const std::string text = Host(L).FromClipboard();
  lua_pushlstring(L, text.data(), text.size());
}

int FromClipboard(lua_State* L) {
  LuaLibCheckArgs(L, 1, ".S");
  PushClipboard(L);
  return 1;
}

TLuaLibraryEntry Entries[] = {
    LuaLibHeader(nullptr),
    LuaLibFunction<Clr>("clr", ""),
    LuaLibFunction<Exist>("exist", ""),
    LuaLibFunction<Who>("who", ""),
    LuaLibFunction<ShowBlock>("showBlock", ".S"),
    LuaLibFunction<Get>("get", ".S"),
    LuaLibFunction<Set>("set", ".S{,?}"),
    LuaLibFunction<ToClipboard>("toClipboard", ".S"),
    LuaLibFunction<FromClipboard>("fromClipboard", ".S"),
    LuaLibEnd(),
};

}  // namespace

void TLuaLibConsole::Open(lua_State* L) {
  // What is stored is the address of the host object itself, not of this library, so the host must
  // outlive the Lua state.
  lua_pushlightuserdata(L, &FHost);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &HostKey);
  LuaLibRegisterGlobals(L, Entries);
  LuaDoString(L, Prelude, LUA_MULTRET);
}
