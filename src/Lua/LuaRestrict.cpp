// The guards of a restricted state (TLua::Restrict): no finalizers, reads only inside
// the readable folders, and string patterns whose work is counted as it runs (LuaPatternGuard.cpp).

#include "Core/Error.h"
#include "Core/Usul.h"
#include "Lua/Lua.h"
#include "Lua/LuaPrivate.h"
#include "Lua/LuaReadable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <lua.hpp>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

// ----------------------------------------------------------------------------
// Readable folders

namespace {

std::mutex ReadableMutex;
std::vector<QString>& ReadableFolders() {
  static std::vector<QString> folders;
  return folders;
}

// The path made absolute against the current folder (as fopen takes it), cleaned, with
// every symbolic link that leads somewhere followed; parts that do not exist stay as
// written. Empty when the system cannot say.
QString RealPath(const QString& path) {
  const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(fs::path(QFile::encodeName(absolute).toStdString()), ec);
  if (ec) return {};
  return QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(resolved.string())));
}

bool IsBelow(const QString& path, const QString& folder) {
  if (folder.isEmpty()) return false;
  if (path == folder) return true;
  if (folder == QLatin1String("/")) return path.startsWith(u'/');
  return path.startsWith(folder) && path.size() > folder.size() && path[folder.size()] == u'/';
}

}  // namespace

TLuaReadableFolder::TLuaReadableFolder(const QString& folder) : FFolder(folder) {
  const std::lock_guard<std::mutex> lock(ReadableMutex);
  ReadableFolders().push_back(FFolder);
}

TLuaReadableFolder::~TLuaReadableFolder() {
  const std::lock_guard<std::mutex> lock(ReadableMutex);
  auto& folders = ReadableFolders();
  for (auto it = folders.begin(); it != folders.end(); ++it)
    if (*it == FFolder) {
      folders.erase(it);
      break;
    }
}

namespace {

std::string ReadRefusal(const QString& fileName, const std::vector<QString>* moreFolders) {
  std::vector<QString> folders{GetResourcesPath(), GetLibraryPath()};
  {
    const std::lock_guard<std::mutex> lock(ReadableMutex);
    folders.insert(folders.end(), ReadableFolders().begin(), ReadableFolders().end());
  }
  if (moreFolders) folders.insert(folders.end(), moreFolders->begin(), moreFolders->end());
  const QString real = fileName.isEmpty() ? QString() : RealPath(fileName);
  if (!real.isEmpty())
    for (const QString& folder : folders)
      if (!folder.isEmpty() && IsBelow(real, RealPath(folder))) return {};
  return "cannot read '" + fileName.toStdString() +
         "': outside a run, scripts read only inside the project, library and Resources folders";
}

}  // namespace

std::string LuaReadRefusal(const QString& fileName) { return ReadRefusal(fileName, nullptr); }

std::string LuaReadRefusal(lua_State* L, const QString& fileName) {
  if (!TLua::Sandboxed(L)) return {};
  return ReadRefusal(fileName, &TLua::FromState(L)->ModuleFolders());
}

// ----------------------------------------------------------------------------
// Installing the guards

namespace {

// setmetatable (table, metatable) that refuses a finalizer: Lua runs __gc without
// hooks, where no limit could stop it. Upvalue 1: the original.
int SetMetatableWithoutFinalizer(lua_State* L) {
  if (lua_type(L, 2) == LUA_TTABLE) {
    lua_pushliteral(L, "__gc");
    if (lua_rawget(L, 2) != LUA_TNIL)
      return luaL_error(L, "setmetatable: finalizers (__gc) are not available outside a run");
    lua_pop(L, 1);
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

int InstallRestrictGuards(lua_State* L) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  const int globals = lua_gettop(L);
  if (lua_getfield(L, globals, "setmetatable") == LUA_TFUNCTION) {
    lua_pushcclosure(L, &SetMetatableWithoutFinalizer, 1);
    lua_setfield(L, globals, "setmetatable");
  } else {
    lua_pop(L, 1);
  }
  // package.searchpath opens every candidate to see whether it is readable (opening a
  // pipe blocks, and it reads anywhere); require looks for regular files only.
  lua_pushliteral(L, "package");
  if (lua_rawget(L, globals) == LUA_TTABLE) {
    lua_pushnil(L);
    lua_setfield(L, -2, "searchpath");
  }
  lua_pop(L, 1);
  // The string library, when it is open already (a state that opens it on first use
  // guards it then).
  lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
  lua_pushliteral(L, "string");
  if (lua_rawget(L, -2) == LUA_TTABLE) LuaGuardStringLibrary(L, lua_gettop(L));
  lua_pop(L, 2);
  return 0;
}

}  // namespace

void TLua::Restrict() {
  if (FRestricted) return;
  FRestricted = true;
  const int top = lua_gettop(FState);
  lua_pushcfunction(FState, &InstallRestrictGuards);
  if (lua_pcall(FState, 0, 0, 0) != LUA_OK) {
    size_t length = 0;
    const char* text = lua_tolstring(FState, -1, &length);
    const std::string message = text ? std::string(text, length) : std::string("(no message)");
    lua_settop(FState, top);
    throw TError("Lua\\Lua", __LINE__, "Can't restrict the Lua state: " + message);
  }
}
