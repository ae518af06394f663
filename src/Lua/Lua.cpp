#include "Lua/Lua.h"

#include "Core/Assert.h"
#include "Core/Error.h"
#include "Core/Services.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibrary.h"
#include "Lua/LuaLoadGuard.h"
#include "Lua/LuaPrivate.h"
#include "Lua/LuaReadable.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <limits>

#include <sys/stat.h>

// ----------------------------------------------------------------------------
// Exception trampoline

namespace {

// Exceptions of C functions that run in bare states wait here: a protected call and
// the functions it calls run on one thread.
struct TThreadParked {
  std::exception_ptr Parked;
  std::string Text;
};
thread_local TThreadParked ThreadParked;

std::exception_ptr& ParkedSlot(lua_State* L) {
  TLuaHostRecord* host = LuaHostRecord(L);
  return host ? host->Parked : ThreadParked.Parked;
}

std::string& ParkedText(lua_State* L) {
  TLuaHostRecord* host = LuaHostRecord(L);
  return host ? host->ParkedText : ThreadParked.Text;
}

bool HasParked(lua_State* L) { return static_cast<bool>(ParkedSlot(L)); }

// A protected call of the host starts with nothing parked: an exception that a
// protected call of other code swallowed stays forgotten.
void ClearParked(lua_State* L) {
  ParkedSlot(L) = nullptr;
  ParkedText(L).clear();
}

}  // namespace

void LuaParkCurrentException(lua_State* L) noexcept {
  try {
    std::exception_ptr& slot = ParkedSlot(L);
    if (slot) return;  // the first one leaves the protected call; later ones are followers
    slot = std::current_exception();
    std::string& text = ParkedText(L);
    try {
      throw;
    } catch (const TError& e) {
      text = e.Message();
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
      text = "Unknown exeption";
    }
  } catch (...) {
  }
}

int LuaRaiseParked(lua_State* L) {
  const std::string& text = ParkedText(L);
  if (HasParked(L))
    lua_pushlstring(L, text.data(), text.size());
  else
    lua_pushliteral(L, "Unknown exeption");
  return lua_error(L);
}

void TLua::ClearParked(lua_State* L) { ::ClearParked(L); }

void TLua::RethrowParked(lua_State* L) {
  std::exception_ptr& slot = ParkedSlot(L);
  if (!slot) return;
  std::exception_ptr parked = std::move(slot);
  slot = nullptr;
  ParkedText(L).clear();
  std::rethrow_exception(parked);
}

namespace {

int UpvalueTrampoline(lua_State* L) {
  try {
    return lua_tocfunction(L, lua_upvalueindex(1))(L);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    LuaParkCurrentException(L);
  }
  return LuaRaiseParked(L);
}

}  // namespace

void LuaPushFunction(lua_State* L, lua_CFunction function) {
  lua_pushcfunction(L, function);
  lua_pushcclosure(L, &UpvalueTrampoline, 1);
}

int LuaPCall(lua_State* L, int nargs, int nresults, int msgh) {
  ClearParked(L);
  const int status = lua_pcall(L, nargs, nresults, msgh);
  if (HasParked(L)) {
    if (status != LUA_OK) lua_pop(L, 1);
    TLua::RethrowParked(L);
  }
  return status;
}

// ----------------------------------------------------------------------------
// Guards that keep scripts from swallowing a parked host exception: the protected
// calls of the script (pcall, xpcall, coroutine.resume) pass it on.

namespace {

// The functions of Lua's own libraries that states wrap, which are the same in every
// state. A wrapper that finds Lua's own function stays a light function (no closure,
// no upvalue: thousands of small states each carry a few) and finds the original
// here; one that wraps anything else is a closure with the original as upvalue 1.
enum TOriginal {
  OriginalPcall, OriginalXpcall, OriginalResume, OriginalLoad, OriginalLoadFile, OriginalGetMetatable,
  OriginalSetMetatable, OriginalCount
};
std::atomic<lua_CFunction> Originals[OriginalCount];

// Pushes what the running wrapper wraps: its upvalue 1, or the original of the slot.
void PushOriginal(lua_State* L, int slot) {
  if (lua_type(L, lua_upvalueindex(1)) != LUA_TNONE)
    lua_pushvalue(L, lua_upvalueindex(1));
  else
    lua_pushcfunction(L, Originals[slot].load(std::memory_order_relaxed));
}

// True when the function on top is Lua's own C function of the slot (the first one
// met is taken as such, when it has no upvalues).
bool IsOriginal(lua_State* L, int slot) {
  if (!lua_iscfunction(L, -1)) return false;
  if (lua_getupvalue(L, -1, 1)) {
    lua_pop(L, 1);
    return false;
  }
  lua_CFunction function = lua_tocfunction(L, -1);
  lua_CFunction expected = nullptr;
  return Originals[slot].compare_exchange_strong(expected, function) || expected == function;
}

int PassParkedOn(lua_State* L, int, lua_KContext) {
  if (HasParked(L)) return LuaRaiseParked(L);
  return lua_gettop(L);
}

// which: pcall, xpcall or coroutine.resume, for the argument check that the original
// would make under its own name. Yieldable like the original.
int GuardedCall(lua_State* L, int which) {
  switch (which) {
    case OriginalPcall: luaL_checkany(L, 1); break;
    case OriginalXpcall: luaL_checktype(L, 2, LUA_TFUNCTION); break;
    default: luaL_checktype(L, 1, LUA_TTHREAD); break;
  }
  PushOriginal(L, which);
  lua_insert(L, 1);
  lua_callk(L, lua_gettop(L) - 1, LUA_MULTRET, 0, &PassParkedOn);
  return PassParkedOn(L, LUA_OK, 0);
}

// Upvalue 1: the original function; upvalue 2: which one.
int ProtectedCallGuard(lua_State* L) { return GuardedCall(L, static_cast<int>(lua_tointeger(L, lua_upvalueindex(2)))); }

// The end of a guarded pcall or xpcall, as Lua's own ends one, after a parked host
// exception has passed on: false and the message after an error, else true and the
// results (extra: the slots below them).
int FinishProtectedCall(lua_State* L, int status, lua_KContext extra) {
  if (HasParked(L)) return LuaRaiseParked(L);
  if (status != LUA_OK && status != LUA_YIELD) {
    lua_pushboolean(L, 0);
    lua_pushvalue(L, -2);
    return 2;
  }
  return lua_gettop(L) - static_cast<int>(extra);
}

// In place of Lua's own pcall, xpcall and coroutine.resume. pcall and xpcall make
// their protected call in this frame, laid out as Lua's own (xpcall's message handler
// in slot 2), so that a traceback shows the one frame that Lua's own would; resume
// calls Lua's own.
template <int Which>
int LightProtectedCallGuard(lua_State* L) {
  if constexpr (Which == OriginalPcall) {
    luaL_checkany(L, 1);
    lua_pushboolean(L, 1);
    lua_insert(L, 1);
    return FinishProtectedCall(L, lua_pcallk(L, lua_gettop(L) - 2, LUA_MULTRET, 0, 0, &FinishProtectedCall), 0);
  } else if constexpr (Which == OriginalXpcall) {
    const int n = lua_gettop(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushboolean(L, 1);
    lua_pushvalue(L, 1);
    lua_rotate(L, 3, 2);
    return FinishProtectedCall(L, lua_pcallk(L, n - 2, LUA_MULTRET, 2, 2, &FinishProtectedCall), 2);
  } else {
    return GuardedCall(L, Which);
  }
}

void GuardField(lua_State* L, int table, const char* name, int which) {
  lua_getfield(L, table, name);
  if (IsOriginal(L, which)) {
    lua_pop(L, 1);
    constexpr lua_CFunction light[] = {&LightProtectedCallGuard<OriginalPcall>, &LightProtectedCallGuard<OriginalXpcall>,
                                       &LightProtectedCallGuard<OriginalResume>};
    lua_pushcfunction(L, light[which]);
    lua_setfield(L, table, name);
  } else if (lua_iscfunction(L, -1)) {
    lua_pushinteger(L, which);
    lua_pushcclosure(L, &ProtectedCallGuard, 2);
    lua_setfield(L, table, name);
  } else {
    lua_pop(L, 1);
  }
}

// ---- Message handlers after a limit ----
// Lua's xpcall keeps the message handler in the second slot of its frame while the
// function runs, and an error calls whatever that slot holds then.

int PassMessageOn(lua_State* L) {
  lua_settop(L, 1);
  return 1;
}

// The head of Lua 5.3's CallInfo (every release): the frame's function slot, its top,
// then the links to the calling and the called frame.
struct TCallInfoHead {
  void* Function;
  void* Top;
  TCallInfoHead* Previous;
  TCallInfoHead* Next;
};

// The frame records of L, innermost first, into ar.i_ci one after the other: along
// the links when they read as Lua's own walk does (checked on the first two), else
// by level for the innermost 256 frames. Calls visit(ar) for each.
template <class TVisit>
void WalkFrames(lua_State* L, TVisit visit) {
  lua_Debug ar{};
  if (!lua_getstack(L, 0, &ar)) return;
  lua_Debug caller{};
  auto* const innermost = reinterpret_cast<TCallInfoHead*>(ar.i_ci);
  const bool linked =
      !lua_getstack(L, 1, &caller) || innermost->Previous == reinterpret_cast<TCallInfoHead*>(caller.i_ci);
  if (!linked) {
    for (int level = 0; level < 256 && lua_getstack(L, level, &ar); ++level) visit(ar);
    return;
  }
  // The outermost record (Lua's base frame) is no function's frame and is left out.
  for (TCallInfoHead* frame = innermost; frame && frame->Previous; frame = frame->Previous) {
    ar.i_ci = reinterpret_cast<CallInfo*>(frame);
    visit(ar);
  }
}

}  // namespace

void LuaDisarmMessageHandlers(lua_State* L) {
  // Lua's own xpcall (which a wrapper of another library may still call) and ours.
  const lua_CFunction xpcall = Originals[OriginalXpcall].load(std::memory_order_relaxed);
  if (!lua_checkstack(L, 2)) return;
  WalkFrames(L, [&](lua_Debug& ar) {
    if (!lua_getinfo(L, "f", &ar)) return;
    const lua_CFunction function = lua_tocfunction(L, -1);
    const bool isXpcall = function && (function == xpcall || function == &LightProtectedCallGuard<OriginalXpcall>);
    lua_pop(L, 1);
    if (!isXpcall || !lua_getlocal(L, &ar, 2)) return;
    const bool handler = lua_isfunction(L, -1) && lua_tocfunction(L, -1) != &PassMessageOn;
    lua_pop(L, 1);
    if (!handler) return;
    lua_pushcfunction(L, &PassMessageOn);
    if (!lua_setlocal(L, &ar, 2)) lua_pop(L, 1);
  });
}

namespace {

// print: each argument's text, each "\t" and the final "\n" go as separate pieces to
// the owner (LuaWriteString).
int PrintFunction(lua_State* L) {
  const int n = lua_gettop(L);
  lua_getglobal(L, "tostring");
  for (int i = 1; i <= n; ++i) {
    lua_pushvalue(L, -1);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    size_t length = 0;
    const char* s = lua_tolstring(L, -1, &length);
    if (!s) return luaL_error(L, "'tostring' must return a string to 'print'");
    if (i > 1) LuaWriteString(L, "\t", 1);
    LuaWriteString(L, s, length);
    lua_pop(L, 1);
  }
  LuaWriteString(L, "\n", 1);
  std::fflush(stdout);
  return 0;
}

// The module paths: Lua's own layout around the program folder, the current folder,
// then the Lua modules of the program's Resources folder (the source tree's folder
// "Lua", and "lua" as generated paths name it).
struct TPackagePaths {
  std::string Path;
  std::string CPath;
};

TPackagePaths ProgramPackagePaths() {
  const std::string dir = GetUsul().ProgramFolder().toStdString();
  const std::string resources = GetResourcesPath().toStdString();
  return {dir + "/lua/?.lua;" + dir + "/lua/?/init.lua;" + dir + "/?.lua;" + dir + "/?/init.lua;" + dir +
              "/../share/lua/5.3/?.lua;" + dir + "/../share/lua/5.3/?/init.lua;./?.lua;./?/init.lua;" + resources +
              "/Lua/?.lua;" + resources + "/lua/?.lua",
          dir + "/?.so;" + dir + "/../lib/lua/5.3/?.so;" + dir + "/loadall.so;./?.so"};
}

// A mask that leaves out io, os or debug restricts what scripts may do; such a state
// loads no native code (no package.loadlib, an empty cpath, no C searchers).
bool RestrictedMask(unsigned mask) {
  constexpr unsigned open = TLua::LibIO | TLua::LibOS | TLua::LibDebug;
  return (mask & open) != open;
}

struct TStandardLibrary {
  const char* Name;
  lua_CFunction Open;
};

constexpr TStandardLibrary StandardLibraries[11] = {
    {"_G", luaopen_base},       {"package", luaopen_package}, {"coroutine", luaopen_coroutine},
    {"table", luaopen_table},   {"io", luaopen_io},           {"os", luaopen_os},
    {"string", luaopen_string}, {"math", luaopen_math},       {"utf8", luaopen_utf8},
    {"debug", luaopen_debug},   {"bit32", luaopen_bit32},
};

// ----------------------------------------------------------------------------
// Text-only loading. Lua 5.3 does not verify byte code, and a crafted binary chunk
// crashes the program, so load, loadfile, dofile and require take text only. The one
// exception is the file that the host names (TLua::AllowBinaryFile): the precompiled
// run program that the program wrote itself, loaded by loadfile with mode "b".

const char BinaryFileKey = 0;

bool StateSandboxed(lua_State* L) {
  TLuaHostRecord* host = LuaHostRecord(L);
  return host && host->Lua && host->Lua->Restricted();
}

// Calls what the running wrapper wraps (PushOriginal) with the arguments as they are
// now on the stack.
int CallOriginal(lua_State* L, int slot) {
  PushOriginal(L, slot);
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// Forces the mode argument at index to "t", keeping the arguments after it absent
// when they were.
void ForceTextMode(lua_State* L, int index) {
  if (lua_gettop(L) < index) lua_settop(L, index);
  lua_pushliteral(L, "t");
  lua_replace(L, index);
}

// Files are read only when they are regular files: a pipe or a device would block
// the thread. Pushes the message and returns false for anything else; a file that
// does not exist is left to Lua's own message.
bool CheckRegularFile(lua_State* L, const char* fileName) {
  struct stat info;
  if (::stat(fileName, &info) != 0 || S_ISREG(info.st_mode)) return true;
  lua_pushfstring(L, "cannot read %s: not a regular file", fileName);
  return false;
}

// A restricted state reads only inside the readable folders. Pushes the message and
// returns false for a file outside them.
bool CheckReadable(lua_State* L, const char* fileName) {
  if (!StateSandboxed(L)) return true;
  const std::string refusal = LuaReadRefusal(L, QFile::decodeName(fileName));
  if (refusal.empty()) return true;
  lua_pushlstring(L, refusal.data(), refusal.size());
  return false;
}

bool CheckStandardInput(lua_State* L, const char* function) {
  if (!StateSandboxed(L)) return true;
  lua_pushfstring(L, "%s: standard input is not available outside a run", function);
  return false;
}

// load in a restricted state: as Lua's own, but the text is compiled in pieces within
// the state's limits, a reader function called as the compiler needs its pieces, and a
// text whose goto statements could keep the compiler busy for long is refused
// (LuaLoadGuard.h).
int LoadBoundedText(lua_State* L, TLua* lua) {
  std::size_t size = 0;
  const char* text = lua_tolstring(L, 1, &size);
  const int env = lua_isnone(L, 4) ? 0 : 4;
  int status = LUA_OK;
  if (text) {
    status = LuaLoadBounded(L, lua, text, size, luaL_optstring(L, 2, text));
  } else {
    const char* name = luaL_optstring(L, 2, "=(load)");
    luaL_checktype(L, 1, LUA_TFUNCTION);
    status = LuaLoadBoundedReader(L, lua, 1, name);
  }
  if (status != LUA_OK) {
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
  }
  if (env != 0) {
    lua_pushvalue(L, env);
    if (!lua_setupvalue(L, -2, 1)) lua_pop(L, 1);
  }
  return 1;
}

// load (chunk [, chunkname [, mode [, env]]]): text only, whatever mode asks. The
// arguments are checked first as Lua's own load checks them (a mode that is no string,
// no chunk at all), before the mode is forced.
int LoadText(lua_State* L) {
  luaL_optstring(L, 3, nullptr);
  if (lua_isnone(L, 1)) luaL_checktype(L, 1, LUA_TFUNCTION);
  ForceTextMode(L, 3);
  if (StateSandboxed(L)) return LoadBoundedText(L, LuaHostRecord(L)->Lua);
  return CallOriginal(L, OriginalLoad);
}

// loadfile ([filename [, mode [, env]]]): text only, but for the allowed binary file.
int LoadFileText(lua_State* L) {
  const char* fileName = lua_isstring(L, 1) ? lua_tostring(L, 1) : nullptr;
  bool refused = false;
  if (fileName)
    refused = !CheckReadable(L, fileName) || !CheckRegularFile(L, fileName);
  else if (lua_isnoneornil(L, 1))
    refused = !CheckStandardInput(L, "loadfile");
  if (refused) {  // the message is on top
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
  }
  bool binary = false;
  if (fileName && !StateSandboxed(L) && lua_type(L, 2) == LUA_TSTRING && std::strcmp(lua_tostring(L, 2), "b") == 0) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &BinaryFileKey);
    binary = lua_type(L, -1) == LUA_TSTRING && lua_rawequal(L, -1, 1);
    lua_pop(L, 1);
    // Once only: the run program is loaded at the start, nothing later is binary.
    if (binary) {
      lua_pushnil(L);
      lua_rawsetp(L, LUA_REGISTRYINDEX, &BinaryFileKey);
    }
  }
  if (!binary) ForceTextMode(L, 2);
  return CallOriginal(L, OriginalLoadFile);
}

int DoFileContinue(lua_State* L, int, lua_KContext) { return lua_gettop(L) - 1; }

// dofile ([filename]): as Lua's own, with a text-only load.
int DoFileText(lua_State* L) {
  const char* fileName = luaL_optstring(L, 1, nullptr);
  lua_settop(L, 1);
  if (fileName ? !CheckReadable(L, fileName) || !CheckRegularFile(L, fileName) : !CheckStandardInput(L, "dofile"))
    return lua_error(L);
  if (luaL_loadfilex(L, fileName, "t") != LUA_OK) return lua_error(L);
  lua_callk(L, 0, LUA_MULTRET, 0, &DoFileContinue);
  return DoFileContinue(L, 0, 0);
}

// The searcher for Lua modules along package.path (upvalue 1: the package table), as
// Lua's own, with text-only loads of regular files only. Everything it keeps lives on
// the Lua stack, since an error leaves the frame at once.
int SearchTextModule(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  lua_settop(L, 1);
  lua_getfield(L, lua_upvalueindex(1), "path");  // 2
  const char* path = lua_tostring(L, 2);
  if (!path) return luaL_error(L, "'package.path' must be a string");
  const char* moduleName = luaL_gsub(L, name, ".", "/");  // 3
  lua_pushliteral(L, "");  // 4: the files looked for in vain
  const char* at = path;
  while (*at) {
    const char* end = std::strchr(at, ';');
    if (!end) end = at + std::strlen(at);
    if (end != at) {
      lua_pushlstring(L, at, static_cast<size_t>(end - at));  // 5
      const char* fileName = luaL_gsub(L, lua_tostring(L, 5), "?", moduleName);  // 6
      struct stat info;
      const bool regular = ::stat(fileName, &info) == 0 && S_ISREG(info.st_mode);
      if (regular && CheckReadable(L, fileName)) {
        if (luaL_loadfilex(L, fileName, "t") != LUA_OK)
          return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name, fileName, lua_tostring(L, -1));
        lua_pushvalue(L, 6);
        return 2;
      }
      // A restricted state passes over a module outside the readable folders (the
      // refusal is on top), and says so when no other is found.
      if (regular)
        lua_pushfstring(L, "%s\n\t%s", lua_tostring(L, 4), lua_tostring(L, -1));
      else
        lua_pushfstring(L, "%s\n\tno file '%s'", lua_tostring(L, 4), fileName);
      lua_replace(L, 4);
      lua_settop(L, 4);
    }
    at = *end ? end + 1 : end;
  }
  return 1;
}

// Replaces a global function by the wrapper (table at index): the light function for
// Lua's own function of the slot, else a closure with the original as its upvalue.
void WrapField(lua_State* L, int table, const char* name, lua_CFunction wrapper, int slot) {
  lua_getfield(L, table, name);
  if (IsOriginal(L, slot)) {
    lua_pop(L, 1);
    lua_pushcfunction(L, wrapper);
    lua_setfield(L, table, name);
  } else if (lua_isfunction(L, -1)) {
    lua_pushcclosure(L, wrapper, 1);
    lua_setfield(L, table, name);
  } else {
    lua_pop(L, 1);
  }
}

// The module paths of a package library that opens on first use, kept per thread (a
// Lua error may leave the frame that pushes them at any time); null without memory.
const TPackagePaths* ThreadPackagePaths() {
  thread_local TPackagePaths paths;
  thread_local bool made = false;
  if (!made) {
    try {
      paths = ProgramPackagePaths();
      made = true;
    } catch (...) {
      return nullptr;
    }
  }
  return &paths;
}

// Opens standard library bit (its table left on the stack) with the program's changes.
// Without paths (package on first use) it takes the program's own.
void OpenStandardLibrary(lua_State* L, int bit, unsigned mask, const TPackagePaths* paths) {
  const TStandardLibrary& library = StandardLibraries[bit];
  luaL_requiref(L, library.Name, library.Open, 1);
  switch (bit) {
    case 0:  // base: host print, guarded protected calls
      LuaPushFunction<PrintFunction>(L);
      lua_setfield(L, -2, "print");
      GuardField(L, lua_gettop(L), "pcall", OriginalPcall);
      GuardField(L, lua_gettop(L), "xpcall", OriginalXpcall);
      WrapField(L, lua_gettop(L), "load", &LoadText, OriginalLoad);
      WrapField(L, lua_gettop(L), "loadfile", &LoadFileText, OriginalLoadFile);
      lua_pushcfunction(L, &DoFileText);
      lua_setfield(L, -2, "dofile");
      break;
    case 1:
      if (!paths && !(paths = ThreadPackagePaths())) luaL_error(L, "not enough memory");
      lua_pushlstring(L, paths->Path.data(), paths->Path.size());
      lua_setfield(L, -2, "path");
      if (RestrictedMask(mask))
        lua_pushliteral(L, "");
      else
        lua_pushlstring(L, paths->CPath.data(), paths->CPath.size());
      lua_setfield(L, -2, "cpath");
      // A restricted state that opens package on first use: the guard of Restrict.
      if (StateSandboxed(L)) {
        lua_pushnil(L);
        lua_setfield(L, -2, "searchpath");
      }
      // Lua modules are read as text only.
      if (lua_getfield(L, -1, "searchers") == LUA_TTABLE) {
        lua_pushvalue(L, -2);
        lua_pushcclosure(L, &SearchTextModule, 1);
        lua_rawseti(L, -2, 2);
      }
      lua_pop(L, 1);
      if (RestrictedMask(mask)) {
        // Native code would undo the restriction: no loadlib, and require finds
        // only preloaded and Lua modules (the searchers for C libraries go).
        lua_pushnil(L);
        lua_setfield(L, -2, "loadlib");
        if (lua_getfield(L, -1, "searchers") == LUA_TTABLE) {
          lua_pushnil(L);
          lua_rawseti(L, -2, 4);
          lua_pushnil(L);
          lua_rawseti(L, -2, 3);
        }
        lua_pop(L, 1);
      }
      break;
    case 2:
      GuardField(L, lua_gettop(L), "resume", OriginalResume);
      break;
    case 3:  // table: loops over a range that count against a watched state's limits
      LuaBoundTableLibrary(L, lua_gettop(L));
      break;
    case 6:  // string: counted work in watched states, and patterns with a bounded
             // worst case in restricted states (the guard wraps the counted gsub)
      LuaBoundStringLibrary(L, lua_gettop(L));
      if (StateSandboxed(L)) LuaGuardStringLibrary(L, lua_gettop(L));
      break;
    default:
      break;
  }
}

// ---- Libraries opened on first use ----
// The registry holds, under PendingKey, an integer: the bits of the standard libraries
// not yet opened, and PendingRestricted for a restricted mask (package then opens
// without native code); under DeferredKey the table name -> script library (light userdata)
// of the script libraries that open when a script first reaches the global name (a
// library that adds to a pending standard library, such as math.solve, waits for that
// library's name); under LazyGlobalsKey the metatable that _G and package.loaded (where
// require looks first) carry while something waits. Opening one removes it from its
// table; once both are empty the metatable comes off both again.

const char PendingKey = 0;
constexpr unsigned LazyLibraries = TLua::LibPackage | TLua::LibCoroutine | TLua::LibTable | TLua::LibString |
                                   TLua::LibMath | TLua::LibUTF8 | TLua::LibBit32;
const char DeferredKey = 0;
const char LazyGlobalsKey = 0;

constexpr lua_Integer PendingRestricted = lua_Integer(1) << 16;
constexpr lua_Integer PendingLibraries = (lua_Integer(1) << 11) - 1;

lua_Integer PendingBits(lua_State* L) {
  const lua_Integer bits = lua_rawgetp(L, LUA_REGISTRYINDEX, &PendingKey) == LUA_TNUMBER ? lua_tointeger(L, -1) : 0;
  lua_pop(L, 1);
  return bits;
}

// The bit of the pending standard library that name opens, taken off the pending
// set; -1 for none. The global require opens package.
int TakePending(lua_State* L, const char* name, bool globals) {
  const lua_Integer bits = PendingBits(L);
  if (!(bits & PendingLibraries)) return -1;
  int bit = -1;
  if (globals && std::strcmp(name, "require") == 0) {
    bit = 1;
  } else {
    for (int b = 1; b < 11; ++b)
      if (std::strcmp(name, StandardLibraries[b].Name) == 0) bit = b;
  }
  if (bit < 0 || !(bits & (lua_Integer(1) << bit))) return -1;
  // The key is there already: replacing its value needs no memory.
  lua_pushinteger(L, bits & ~(lua_Integer(1) << bit));
  lua_rawsetp(L, LUA_REGISTRYINDEX, &PendingKey);
  return bit;
}

// Removes name from the registry table under key; pushes its value (nil when none) and
// returns its type.
int TakeWaiting(lua_State* L, const char* key, const char* name) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, key) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_pushnil(L);
    return LUA_TNIL;
  }
  const int type = lua_getfield(L, -1, name);
  if (type != LUA_TNIL) {
    lua_pushnil(L);
    lua_setfield(L, -3, name);
  }
  lua_remove(L, -2);
  return type;
}

// True while a standard library is pending or a script library deferred.
bool AnythingWaits(lua_State* L) {
  if (PendingBits(L) & PendingLibraries) return true;
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &DeferredKey) == LUA_TTABLE) {
    lua_pushnil(L);
    if (lua_next(L, -2) != 0) {
      lua_pop(L, 3);
      return true;
    }
  }
  lua_pop(L, 1);
  return false;
}

// Takes the lazy metatable off _G and package.loaded once nothing waits any more.
void DropLazyMetatables(lua_State* L) {
  if (AnythingWaits(L)) return;
  const int top = lua_gettop(L);
  lua_pushnil(L);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &PendingKey);
  lua_pushnil(L);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &DeferredKey);
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
  for (int table : {top + 1, top + 2}) {
    if (!lua_istable(L, table) || !lua_getmetatable(L, table)) continue;
    lua_rawgetp(L, LUA_REGISTRYINDEX, &LazyGlobalsKey);
    if (lua_rawequal(L, -1, -2)) {
      lua_pushnil(L);
      lua_setmetatable(L, table);
    }
    lua_pop(L, 2);
  }
  lua_settop(L, top);
}

// Opens the package library that waited (its table left on the stack). Globals named
// package or require that the script set meanwhile stay as the script set them.
void OpenPendingPackage(lua_State* L, unsigned mask) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  const int globals = lua_gettop(L);
  lua_pushliteral(L, "package");
  lua_rawget(L, globals);
  lua_pushliteral(L, "require");
  lua_rawget(L, globals);
  LuaFillWaitingPreloads(L);
  OpenStandardLibrary(L, 1, mask, nullptr);
  for (int own : {globals + 1, globals + 2}) {
    if (lua_isnil(L, own)) continue;
    lua_pushstring(L, own == globals + 1 ? "package" : "require");
    lua_pushvalue(L, own);
    lua_rawset(L, globals);
  }
  lua_replace(L, globals);
  lua_settop(L, globals);
}

// Opens what waits for name: its standard library when pending, and, when reached
// through _G (globals) or when that library opened, the script library deferred to it.
// The library's table (or the global name) on the stack, or nothing (returns false).
bool OpenPending(lua_State* L, const char* name, bool globals) {
  const int top = lua_gettop(L);
  bool opened = false;
  const lua_Integer restricted = PendingBits(L) & PendingRestricted;
  const unsigned mask = restricted ? TLua::MaskRestricted : TLua::MaskAll;
  if (const int bit = TakePending(L, name, globals); bit >= 0) {
    // Package opens with the first other library at the latest: once those a script
    // named are open, _G holds what an eagerly opened state's holds.
    if (bit != 1 && TakePending(L, "package", false) == 1) {
      OpenPendingPackage(L, mask);
      lua_pop(L, 1);
    }
    if (bit == 1)
      OpenPendingPackage(L, mask);
    else
      OpenStandardLibrary(L, bit, mask, nullptr);  // its table stays: the result
    if (bit == 1 && std::strcmp(name, "require") == 0) {
      lua_pop(L, 1);
      lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
      lua_pushliteral(L, "require");
      lua_rawget(L, -2);
      lua_remove(L, -2);
      DropLazyMetatables(L);
      return true;
    }
    opened = true;
  }
  if (globals || opened) {
    if (TakeWaiting(L, &DeferredKey, name) == LUA_TLIGHTUSERDATA) {
      auto* library = static_cast<TLuaLibrary*>(lua_touserdata(L, -1));
      lua_pop(L, 1);
      LuaLibOpenInCall(L, *library);
      if (!opened) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
        lua_getfield(L, -1, name);
        lua_remove(L, -2);
      }
      opened = true;
    } else {
      lua_pop(L, 1);
    }
  }
  if (!opened) {
    lua_settop(L, top);
    return false;
  }
  DropLazyMetatables(L);
  return true;
}

void OpenAllPending(lua_State* L) {
  for (const char* name : {"package", "coroutine", "table", "string", "math", "utf8", "bit32"})
    if (OpenPending(L, name, true)) lua_pop(L, 1);
  // The deferred script libraries, one at a time (opening one changes the table); each
  // name stays on the stack while it opens.
  for (;;) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &DeferredKey) != LUA_TTABLE) break;
    lua_pushnil(L);
    if (lua_next(L, -2) == 0) break;
    lua_pop(L, 1);
    if (OpenPending(L, lua_tostring(L, -1), true)) lua_pop(L, 1);
    lua_pop(L, 2);
  }
  lua_pop(L, 1);
}

// __index of _G and package.loaded while libraries are pending (table, key).
int LazyGlobal(lua_State* L) {
  const char* name = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  const bool globals = lua_rawequal(L, 1, -1);
  lua_pop(L, 1);
  if (!name || !OpenPending(L, name, globals)) lua_pushnil(L);
  return 1;
}

// __index of the strings' metatable until string opens (its own metatable replaces this).
int LazyStringMethod(lua_State* L) {
  if (!OpenPending(L, "string", false)) return 0;
  lua_pushvalue(L, 2);
  lua_gettable(L, -2);
  return 1;
}

// Argument 1 the library (light userdata), argument 2 the global name it waits for.
// Leaves true when it waits, false when it must open at once (nothing opens on first
// use in this state, or the name is a global already, or another library waits for it).
int DeferLibraryProtected(lua_State* L) {
  const char* name = lua_tostring(L, 2);
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  const int globals = lua_gettop(L);
  bool lazy = false;
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &LazyGlobalsKey) == LUA_TTABLE && lua_getmetatable(L, globals))
    lazy = lua_rawequal(L, -1, -2);
  lua_settop(L, globals);
  lua_pushvalue(L, 2);
  const bool taken = lua_rawget(L, globals) != LUA_TNIL;  // a pending standard library is not
  lua_settop(L, globals);
  if (!lazy || taken) {
    lua_pushboolean(L, 0);
    return 1;
  }
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &DeferredKey) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &DeferredKey);
  }
  if (lua_getfield(L, -1, name) != LUA_TNIL) {
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pop(L, 1);
  lua_pushvalue(L, 1);
  lua_setfield(L, -2, name);
  lua_pushboolean(L, 1);
  return 1;
}

// _G or package.loaded.
bool IsLazyTable(lua_State* L, int index) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
  const bool same = lua_rawequal(L, index, -1) || lua_rawequal(L, index, -2);
  lua_pop(L, 2);
  return same;
}

// getmetatable while libraries are pending: _G and package.loaded show none of their
// own, and a string shows the string library's.
int LazyGetMetatable(lua_State* L) {
  if (lua_type(L, 1) == LUA_TSTRING && OpenPending(L, "string", false)) lua_pop(L, 1);
  if (IsLazyTable(L, 1) && lua_getmetatable(L, 1)) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &LazyGlobalsKey);
    if (lua_rawequal(L, -1, -2)) {
      lua_pushnil(L);
      return 1;
    }
    lua_pop(L, 2);
  }
  return CallOriginal(L, OriginalGetMetatable);
}

// setmetatable: a script's own metatable on _G or package.loaded takes the place of
// the lazy one, so every library opens first.
int LazySetMetatable(lua_State* L) {
  if (IsLazyTable(L, 1)) OpenAllPending(L);
  return CallOriginal(L, OriginalSetMetatable);
}

void MakePending(lua_State* L, unsigned mask) {
  const lua_Integer bits = mask & LazyLibraries;
  if (!bits) return;
  lua_pushinteger(L, bits | (RestrictedMask(mask) ? PendingRestricted : 0));
  lua_rawsetp(L, LUA_REGISTRYINDEX, &PendingKey);
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, &LazyGlobal);
  lua_setfield(L, -2, "__index");
  lua_pushvalue(L, -1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &LazyGlobalsKey);
  if (lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE) == LUA_TTABLE) {
    lua_pushvalue(L, -2);
    lua_setmetatable(L, -2);
  }
  lua_pop(L, 1);
  lua_setmetatable(L, -2);
  WrapField(L, lua_gettop(L), "getmetatable", &LazyGetMetatable, OriginalGetMetatable);
  WrapField(L, lua_gettop(L), "setmetatable", &LazySetMetatable, OriginalSetMetatable);
  lua_pop(L, 1);
  if (mask & TLua::LibString) {
    lua_pushliteral(L, "");
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, &LazyStringMethod);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
  }
}

// Argument 1 the mask, argument 2 the package paths (light userdata, owned by the
// caller, so that nothing of C++ lives in this frame when Lua raises), argument 3 true
// to open the libraries that can wait on their first use.
int OpenLibrariesProtected(lua_State* L) {
  const unsigned mask = static_cast<unsigned>(lua_tointeger(L, 1));
  const auto* paths = static_cast<const TPackagePaths*>(lua_touserdata(L, 2));
  // Lazy opening needs the base library (its globals) and package (its loaded table,
  // where require looks first).
  const bool lazy = lua_toboolean(L, 3) && (mask & TLua::LibBase) && (mask & TLua::LibPackage);
  for (int bit = 0; bit < 11; ++bit) {
    if (!(mask & (1u << bit)) || (lazy && (LazyLibraries & (1u << bit)))) continue;
    OpenStandardLibrary(L, bit, mask, paths);
    lua_pop(L, 1);
  }
  if (lazy) MakePending(L, mask);
  return 0;
}

// Replaces the (empty) global table of a new state by one with room for the globals
// of the standard libraries and a script's own few. Argument 1 true for a state that
// opens libraries on first use: its package.loaded starts with room for _G alone, the
// one library that opens at once (thousands of such states each hold one).
int PresizeGlobalsProtected(lua_State* L) {
  const bool lazy = lua_toboolean(L, 1);
  const bool packageLater = lua_toboolean(L, 2);
  lua_createtable(L, 0, 32);
  lua_rawseti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  // package.loaded and package.preload likewise (the package library takes them as
  // it finds them). A package library that opens on first use makes its preload table
  // then (LuaFillWaitingPreloads).
  lua_createtable(L, 0, lazy ? 1 : 16);
  lua_setfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
  if (!packageLater) {
    lua_createtable(L, 0, 8);
    lua_setfield(L, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
  }
  return 0;
}

// Loads a prepared script as a string chunk named by its own text. Lua shows at most
// the first 45 characters of such a name and the trace keeps 79, so the name is cut
// after 80 characters: every message and trace stays the same, and the hook's source
// look-up does not measure the whole script each time. (A name that starts with "@"
// is shown from its end and stays whole.)
int LoadScript(lua_State* L, const std::string& prepared) {
  const std::string name =
      prepared.size() > 80 && prepared[0] != '@' ? prepared.substr(0, 80) : prepared;
  return LuaLoadTextCached(L, prepared, name.c_str());
}

// The script with LF line ends. The states of one library's blocks load the same
// interned script one after another: the text last converted on this thread is kept
// (its holder keeps the very copy alive), so that opening thousands of such blocks
// converts it once.
const std::string& PreparedScript(const TSharedText& script) {
  thread_local TSharedText last;
  thread_local std::string prepared = CRLFToLF(last.Str());
  if (!last.SharesWith(script)) {
    prepared = CRLFToLF(script.Str());
    last = script;
  }
  return prepared;
}

// The registry key of a chunk compiled ahead (TLua::Preload).
char PreloadedKey;

// Argument 1 the prepared script text (light userdata): leaves true when its chunk is
// compiled and kept under PreloadedKey.
int PreloadProtected(lua_State* L) {
  const auto* prepared = static_cast<const std::string*>(lua_touserdata(L, 1));
  if (LoadScript(L, *prepared) != LUA_OK) {
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_rawsetp(L, LUA_REGISTRYINDEX, &PreloadedKey);
  lua_pushboolean(L, 1);
  return 1;
}

int CollectProtected(lua_State* L) {
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}

std::string StackText(lua_State* L, int index) {
  size_t length = 0;
  const char* s = lua_type(L, index) == LUA_TSTRING || lua_type(L, index) == LUA_TNUMBER
                      ? lua_tolstring(L, index, &length)
                      : nullptr;
  return s ? std::string(s, length) : std::string();
}

}  // namespace

// ----------------------------------------------------------------------------
// Free functions

lua_State* LuaNewBareState() {
  lua_State* L = luaL_newstate();
  if (!L) throw TError("Lua\\Lua", __LINE__, std::string("Not enough memory for a Lua state"));
  *static_cast<TLuaHostRecord**>(lua_getextraspace(L)) = nullptr;
  return L;
}

void LuaSetSlot(lua_State* L, int slot, void* pointer) {
  TLuaHostRecord* host = LuaHostRecord(L);
  if (host && slot >= 0 && slot < TLuaHostRecord::SlotCount) host->Slots[slot] = pointer;
}

void* LuaGetSlot(lua_State* L, int slot) {
  TLuaHostRecord* host = LuaHostRecord(L);
  if (!host) return nullptr;
  if (slot == -2) return host->Lua;
  if (slot == -1) return host->UserData ? static_cast<void*>(host->UserData) : nullptr;
  if (slot >= 0 && slot < TLuaHostRecord::SlotCount) return host->Slots[slot];
  return nullptr;
}

namespace {

// Raw look-ups only: nothing of the script runs outside a protected call. A package
// library that waits for its first use gives the paths it will open with.
std::string PackageField(lua_State* L, const char* field) {
  const int top = lua_gettop(L);
  std::string result;
  bool pending = false;
  lua_Integer bits = 0;
  if (lua_checkstack(L, 3)) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushliteral(L, "package");
    if (lua_rawget(L, -2) == LUA_TTABLE) {
      lua_pushstring(L, field);
      if (lua_rawget(L, -2) == LUA_TSTRING) result = StackText(L, -1);
    } else {
      bits = PendingBits(L);
      pending = bits & (lua_Integer(1) << 1);
    }
  }
  lua_settop(L, top);
  if (pending) {
    const TPackagePaths paths = ProgramPackagePaths();
    if (std::strcmp(field, "path") == 0) result = paths.Path;
    else if (!(bits & PendingRestricted)) result = paths.CPath;
  }
  return result;
}

}  // namespace

bool LuaPackagePending(lua_State* L) { return PendingBits(L) & (lua_Integer(1) << 1); }

namespace {

// Opens a package library that waits for its first use.
int OpenPackageProtected(lua_State* L) {
  OpenPending(L, "package", false);
  return 0;
}

}  // namespace

std::string LuaGetPackagePath(lua_State* L) { return PackageField(L, "path"); }
std::string LuaGetPackageCPath(lua_State* L) { return PackageField(L, "cpath"); }

int LuaDoString(lua_State* L, const std::string& chunk, int results) {
  const int top = lua_gettop(L);
  ClearParked(L);
  const std::string prepared = CRLFToLF(chunk);
  int status = LoadScript(L, prepared);
  if (status == LUA_OK) status = LuaPCall(L, 0, results, 0);
  if (status != LUA_OK) {
    TLuaError error(L, status, chunk, StackText(L, -1));
    lua_settop(L, top);
    throw error;
  }
  return lua_gettop(L) - top;
}

void LuaWriteString(lua_State* L, const char* text, size_t length) {
  TLuaHostRecord* host = LuaHostRecord(L);
  if (host && host->Lua)
    host->Lua->Print(L, text, length);
  else
    Services::Console().Print(std::string_view(text, length));
}


// ----------------------------------------------------------------------------
// Stack check

TLua::TStackCheck::TStackCheck(lua_State* L, int expectedChange)
    : FState(L), FTop(0), FExpectedChange(expectedChange) {
  VELA_ASSERT_AT(L != nullptr, "Lua\\LuaThread", __LINE__);
  FTop = lua_gettop(L);
}

bool TLua::TStackCheck::Holds() const { return lua_gettop(FState) == FTop + FExpectedChange; }

// ----------------------------------------------------------------------------
// TAny

bool TLua::TAny::Push(lua_State* L) const {
  auto pushNumber = [L](double value) {
    if (value >= -9223372036854775808.0 && value < 9223372036854775808.0 &&
        static_cast<double>(static_cast<int64_t>(value)) == value)
      lua_pushinteger(L, static_cast<lua_Integer>(value));
    else
      lua_pushnumber(L, value);
  };
  switch (Type) {
    case TypeBoolean:
      lua_pushboolean(L, Bool);
      return true;
    case TypeNumber:
      pushNumber(Double);
      return true;
    case TypeString:
      lua_pushlstring(L, Text.data(), Text.size());
      return true;
    case TypePair:
      lua_createtable(L, 2, 0);
      pushNumber(Pair[0]);
      lua_rawseti(L, -2, 1);
      pushNumber(Pair[1]);
      lua_rawseti(L, -2, 2);
      return true;
    default:
      return false;
  }
}

bool TLua::TAny::Get(lua_State* L, int index) {
  Type = lua_type(L, index);
  switch (Type) {
    case LUA_TBOOLEAN:
      Bool = lua_toboolean(L, index);
      return true;
    case LUA_TNUMBER:
      Double = lua_tonumber(L, index);
      return true;
    case LUA_TSTRING: {
      size_t length = 0;
      const char* s = lua_tolstring(L, index, &length);
      Text.assign(s, length);
      return true;
    }
    default:
      return false;
  }
}

// ----------------------------------------------------------------------------
// Sandbox

// The state's own allocator with the cap in front; shrinking and freeing never fail.
void* TLua::SandboxAllocate(void* data, void* block, std::size_t oldSize, std::size_t newSize) {
  auto* limits = static_cast<TSandboxLimits*>(data);
  const std::size_t old = block ? oldSize : 0;
  if (newSize > old && newSize - old > limits->Cap - std::min(limits->Used, limits->Cap)) {
    limits->MemoryHit = true;
    return nullptr;
  }
  void* result = limits->BaseAllocate(limits->BaseData, block, oldSize, newSize);
  if (result || newSize == 0) limits->Used = limits->Used - old + newSize;
  return result;
}

namespace {

constexpr const char* InstructionLimitText =
    "instruction limit reached: a script may run at most %I instructions per call outside a run";

std::string MemoryLimitMessage(std::size_t limit) {
  return "memory limit reached: a script may hold at most " + std::to_string(limit / (1024 * 1024)) +
         " MB outside a run";
}

}  // namespace

void LuaRaiseInstructionLimit(lua_State* L, uint64_t limit) {
  LuaDisarmMessageHandlers(L);
  luaL_error(L, InstructionLimitText, static_cast<lua_Integer>(limit));
}

void TLua::Sandbox(uint64_t instructionLimit, std::size_t memoryLimit) {
  if (FSandbox) return;
  auto limits = std::make_unique<TSandboxLimits>();
  limits->InstructionLimit = std::max<uint64_t>(instructionLimit, 1);
  limits->MemoryLimit = memoryLimit;
  limits->BaseAllocate = lua_getallocf(FState, &limits->BaseData);
  // Lua counts every byte it holds: the allocator takes over from that count.
  limits->Used = static_cast<std::size_t>(lua_gc(FState, LUA_GCCOUNT, 0)) * 1024 +
                 static_cast<std::size_t>(lua_gc(FState, LUA_GCCOUNTB, 0));
  lua_setallocf(FState, &SandboxAllocate, limits.get());
  FSandbox = std::move(limits);
  Restrict();
  InstallHook();
}

bool TLua::Sandboxed(lua_State* L) { return L && StateSandboxed(L); }

bool TLua::InstructionLimitHit() const { return FSandbox && FSandbox->InstructionHit; }
bool TLua::MemoryLimitHit() const { return FSandbox && FSandbox->MemoryHit; }

void TLua::AllowBinaryFile(const std::string& fileName) {
  lua_pushlstring(FState, fileName.data(), fileName.size());
  lua_rawsetp(FState, LUA_REGISTRYINDEX, &BinaryFileKey);
}

int TLua::LimitedCall(int nargs, int nresults) {
  TSandboxLimits* limits = FSandbox.get();
  if (!limits) return lua_pcall(FState, nargs, nresults, 0);
  const bool outermost = limits->Depth == 0;
  if (outermost) {
    limits->InstructionsLeft =
        static_cast<int64_t>(std::min<uint64_t>(limits->InstructionLimit, std::numeric_limits<int64_t>::max()));
    limits->InstructionHit = false;
    limits->MemoryHit = false;
    limits->Cap = limits->MemoryLimit;
    FRequests.fetch_and(~LimitReached, std::memory_order_relaxed);
  }
  ++limits->Depth;
  int status = lua_pcall(FState, nargs, nresults, 0);
  --limits->Depth;
  if (outermost) {
    limits->Cap = TSandboxLimits::NoCap;
    FRequests.fetch_and(~LimitReached, std::memory_order_relaxed);
    // The stop is named in the error, whatever the script made of it on its way out.
    if (status != LUA_OK && !HasParked(FState)) {
      if (limits->InstructionHit) {
        lua_pop(FState, 1);
        lua_pushfstring(FState, InstructionLimitText, static_cast<lua_Integer>(limits->InstructionLimit));
      } else if (limits->MemoryHit &&
                 (status == LUA_ERRMEM || StackText(FState, -1).find("not enough memory") != std::string::npos)) {
        lua_pop(FState, 1);
        const std::string message = MemoryLimitMessage(limits->MemoryLimit);
        lua_pushlstring(FState, message.data(), message.size());
        status = LUA_ERRRUN;
      }
    }
  }
  return status;
}

void TLua::CountInstructions(lua_State* L) {
  TSandboxLimits* limits = FSandbox.get();
  if (!limits || limits->Depth == 0) return;
  if (limits->InstructionsLeft > TSandboxLimits::HookInterval) {
    limits->InstructionsLeft -= TSandboxLimits::HookInterval;
    return;
  }
  limits->InstructionsLeft = 0;
  limits->InstructionHit = true;
  // From now on every hook event of the call raises again.
  FRequests.fetch_or(LimitReached, std::memory_order_relaxed);
  LuaRaiseInstructionLimit(L, limits->InstructionLimit);
}

// ----------------------------------------------------------------------------
// TLua

namespace {

// What luaL_newstate's states do on an error outside any protected call.
int Panic(lua_State* L) {
  const char* message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "error object is not a string";
  std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", message);
  std::fflush(stderr);
  return 0;
}

}  // namespace

TLua::TLua(const QString& name, const std::string& script, TLuaRunner* userData, unsigned mask, TOpening opening)
    : FName(name), FScript(TSharedText::Intern(script)) {
  if (opening == TOpening::OnFirstUse) {
    FCollectAfterRun = true;
    FState = lua_newstate(&LuaPoolAllocate, nullptr);
    if (FState) {
      lua_atpanic(FState, &Panic);
      // A new state's collector would run a cycle each time the state doubled while its
      // libraries open, each through the whole state; what they leave behind is little
      // and goes with the first collection after the script's first run.
      lua_gc(FState, LUA_GCSTOP, 0);
    }
  } else {
    FState = luaL_newstate();
  }
  if (!FState) throw TError("Lua\\Lua", __LINE__, std::string("Not enough memory for a Lua state"));
  FHost.Lua = this;
  FHost.UserData = userData;
  *static_cast<TLuaHostRecord**>(lua_getextraspace(FState)) = &FHost;
  try {
    // The functions of the hook's source cache stay referenced from a table in this
    // registry slot while they are cached, so that no other function can take over
    // their address.
    lua_pushboolean(FState, 0);
    FFunctionPins = luaL_ref(FState, LUA_REGISTRYINDEX);
    // Small at first (every block's state has one); it grows with the functions a
    // script runs.
    MakeFunctionCache(FState, 1);
    if (!FFunctionCache) throw std::bad_alloc();
    // A fresh state's global table starts empty and would grow five times while the
    // libraries fill it; the replacement is made once at the size they need.
    lua_pushcfunction(FState, &PresizeGlobalsProtected);
    lua_pushboolean(FState, opening == TOpening::OnFirstUse);
    lua_pushboolean(FState, opening == TOpening::OnFirstUse && (mask & LibBase) && (mask & LibPackage));
    if (lua_pcall(FState, 2, 0, 0) != LUA_OK) throw std::bad_alloc();  // only memory can fail
    OpenLibraries(FState, mask, opening);
    lua_gc(FState, LUA_GCRESTART, 0);
  } catch (...) {
    lua_close(FState);
    throw;
  }
}

TLua::TLua(const QString& name, const std::string& script, unsigned mask, TOpening opening)
    : TLua(name, script, nullptr, mask, opening) {}

TLua::~TLua() {
  LuaForgetWatchdog(this);
  FWatchdog.reset();  // finalisers run unwatched while the state closes
  FLibraries.clear();
  lua_sethook(FState, nullptr, 0, 0);
  lua_close(FState);
  FState = nullptr;
}

lua_State* TLua::State() const {
  VELA_ASSERT_AT(FState != nullptr, "Lua\\LuaThread", __LINE__);
  return FState;
}

TLua* TLua::FromState(lua_State* L) {
  TLuaHostRecord* host = L ? LuaHostRecord(L) : nullptr;
  VELA_ASSERT_AT(host && host->Lua, "Lua\\LuaThread", __LINE__);
  return host->Lua;
}

void TLua::SetSlot(int slot, void* pointer) { LuaSetSlot(FState, slot, pointer); }

void TLua::OpenLibraries(lua_State* L, unsigned mask, TOpening opening) {
  const int top = lua_gettop(L);
  // A package library that opens on first use takes the paths then.
  const bool packageLater = opening == TOpening::OnFirstUse && (mask & LibBase) && (mask & LibPackage);
  TPackagePaths paths = (mask & LibPackage) && !packageLater ? ProgramPackagePaths() : TPackagePaths();
  if (RestrictedMask(mask)) paths.CPath.clear();
  lua_pushcfunction(L, &OpenLibrariesProtected);
  lua_pushinteger(L, mask & 0x7FF);
  lua_pushlightuserdata(L, const_cast<TPackagePaths*>(&paths));
  lua_pushboolean(L, opening == TOpening::OnFirstUse);
  const int status = lua_pcall(L, 3, 0, 0);
  if (status != LUA_OK) {
    const std::string message = StackText(L, -1);
    lua_settop(L, top);
    throw TError("Lua\\Lua", __LINE__, "Can't open the Lua standard libraries: " + message);
  }
}

void TLua::AddLibrary(TLuaLibrary* library, bool owned, const char* firstUse) {
  if (!library) return;
  std::unique_ptr<TLuaLibrary> keep(owned ? library : nullptr);
  bool deferred = false;
  if (firstUse) {
    const int top = lua_gettop(FState);
    lua_pushcfunction(FState, &DeferLibraryProtected);
    lua_pushlightuserdata(FState, library);
    lua_pushstring(FState, firstUse);
    deferred = lua_pcall(FState, 2, 1, 0) == LUA_OK && lua_toboolean(FState, -1);
    lua_settop(FState, top);
  }
  if (!deferred) LuaLibOpen(FState, *library);
  if (keep) FLibraries.push_back(std::move(keep));
}

void TLua::Register(const char* name, lua_CFunction function) {
  LuaPushFunction(FState, function);
  lua_setglobal(FState, name);
}

void TLua::SetPackagePath(const std::string& path) {
  const int top = lua_gettop(FState);
  if (LuaPackagePending(FState)) {
    lua_pushcfunction(FState, &OpenPackageProtected);
    if (lua_pcall(FState, 0, 0, 0) != LUA_OK) {
      const std::string message = StackText(FState, -1);
      lua_settop(FState, top);
      throw TError("Lua\\Lua", __LINE__, "Can't open the Lua standard libraries: " + message);
    }
  }
  lua_rawgeti(FState, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushliteral(FState, "package");
  if (lua_rawget(FState, -2) == LUA_TTABLE) {
    lua_pushliteral(FState, "path");
    lua_pushlstring(FState, path.data(), path.size());
    lua_rawset(FState, -3);
  }
  lua_settop(FState, top);
  FModuleFolders.clear();
  for (const QString& pattern : QString::fromStdString(path).split(u';', Qt::SkipEmptyParts)) {
    const qsizetype mark = pattern.indexOf(u'?');
    const qsizetype slash = pattern.lastIndexOf(u'/', mark < 0 ? -1 : mark);
    if (pattern.startsWith(u'/') && slash > 0) FModuleFolders.push_back(pattern.left(slash));
  }
}

void TLua::Error(const char* text) { Error(FState, text); }

void TLua::Error(lua_State* L, const char* text) {
  luaL_error(L, "%s", text);
  std::abort();  // luaL_error does not return
}

QStringList TLua::StandardLibraryNames() {
  QStringList names;
  for (const TStandardLibrary& library : StandardLibraries) names << QString::fromLatin1(library.Name);
  return names;
}

void TLua::ThrowAndRestore(int status, const std::string& text, int top) {
  TLuaError error(*this, status, text);
  lua_settop(FState, top);
  throw error;
}

void TLua::CallOrThrow(int nargs, int nresults, int restoreTop, const std::string* functionName) {
  const int status = LimitedCall(nargs, nresults);
  if (HasParked(FState)) {
    lua_settop(FState, restoreTop);
    RethrowParked(FState);
  }
  if (status != LUA_OK)
    ThrowAndRestore(status, functionName ? "Try to call function '" + *functionName + "'" : std::string(), restoreTop);
}

void TLua::Check() {
  const std::string prepared = CRLFToLF(FScript.Str());
  const int status = LoadScript(FState, prepared);
  if (status != LUA_OK) {
    TLuaError error(FState, status, FScript.Str(), StackText(FState, -1));
    lua_pop(FState, 1);
    throw error;
  }
}

void TLua::Preload(const TSharedText& script) {
  const int top = lua_gettop(FState);
  const std::string prepared = CRLFToLF(script.Str());
  lua_pushcfunction(FState, &PreloadProtected);
  lua_pushlightuserdata(FState, const_cast<std::string*>(&prepared));
  // Protected: keeping the chunk may need memory. A text that does not compile is
  // compiled again by Run, which reports it.
  FHasPreloaded = lua_pcall(FState, 1, 1, 0) == LUA_OK && lua_toboolean(FState, -1);
  if (FHasPreloaded) FPreloaded = script;
  lua_settop(FState, top);
}

int TLua::Run(int results) {
  const int top = lua_gettop(FState);
  ClearParked(FState);
  InstallHook();
  int status = LUA_OK;
  if (FHasPreloaded && FPreloaded.SharesWith(FScript)) {
    lua_rawgetp(FState, LUA_REGISTRYINDEX, &PreloadedKey);
  } else {
    status = LoadScript(FState, PreparedScript(FScript));
  }
  if (FHasPreloaded) {
    // Setting an existing key to nil needs no memory.
    lua_pushnil(FState);
    lua_rawsetp(FState, LUA_REGISTRYINDEX, &PreloadedKey);
    FHasPreloaded = false;
    FPreloaded = TSharedText();
  }
  if (status != LUA_OK) ThrowAndRestore(status, std::string(), top);
  const void* chunk = lua_topointer(FState, -1);
  CallOrThrow(0, results, top, nullptr);
  ForgetFunction(chunk);
  if (FCollectAfterRun) {
    FCollectAfterRun = false;
    // In a protected call, so that nothing a finalizer does can leave it.
    if (lua_checkstack(FState, 1)) {
      lua_pushcfunction(FState, &CollectProtected);
      if (lua_pcall(FState, 0, 0, 0) != LUA_OK) lua_pop(FState, 1);
    }
  }
  return lua_gettop(FState) - top;
}

int TLua::RunScript(const std::string& script, int results) {
  FScript = TSharedText::Intern(script);
  return Run(results);
}

void TLua::DoString(const std::string& chunk) {
  const int top = lua_gettop(FState);
  ClearParked(FState);
  ForgetCurrentFunction();
  const std::string prepared = CRLFToLF(chunk);
  int status = LoadScript(FState, prepared);
  if (status == LUA_OK) {
    const void* loaded = lua_topointer(FState, -1);
    status = LimitedCall(0, 0);
    ForgetFunction(loaded);
    if (HasParked(FState)) {
      lua_settop(FState, top);
      RethrowParked(FState);
    }
  }
  if (status != LUA_OK) ThrowAndRestore(status, chunk, top);
}

void TLua::Print(lua_State* L, const char* text, size_t length) {
  if (FHost.UserData)
    FHost.UserData->RunnerPrint(L, text, length);
  else
    DoPrint(L, text, length);
}

void TLua::DoHook(lua_State*, lua_Debug*) {}

void TLua::DoPrint(lua_State*, const char* text, size_t length) {
  Services::Console().Print(std::string_view(text, length));
}

// ----------------------------------------------------------------------------
// Expression evaluation

double EvaluateNumber(const QString& label, const std::string& expression) {
  TLua lua("Evaluate " + label, "return " + expression, TLua::MaskEvaluate);
  lua.Run(1);
  lua_State* L = lua.State();
  if (!lua_isnumber(L, -1)) throw TError("Evaluate", __LINE__, label + ": Evaluation gives not a number");
  return lua_tonumber(L, -1);
}
