/*
 * Gives Lua scripts archive objects that each wrap a TZipFile. New creates the C++ object, enters
 * it in the live list and ties it to a Lua object with the method table; the methods get it back
 * through Self and pass their arguments on. Opening catches the archive's TError and reports it by
 * the stopOnError rule, while the other methods let it leave the function. ZipFinalise takes the
 * object off the live list and deletes it.
 */
#include "Lua/LuaLibs/LuaLibZip.h"

#include "Core/Error.h"
#include "Lua/LuaLibs/LiveObjects.h"
#include "Lua/LuaLibs/ZipFile.h"

#include <string>

namespace {

// Only the address matters: New marks its objects with it, and Self and ZipFinalise look them up
// by it.
int ZipTag = 0;

TZipFile* Self(lua_State* L) { return LuaLibGetLiveSelf<TZipFile>(L, &ZipTag); }

// The view points into Lua's own string, so it holds only while that value stays on the stack. The
// length comes from Lua, which keeps zero bytes inside file data.
std::string_view Text(lua_State* L, int index) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, index, &length);
  return {text, length};
}

// The mode's archive mode; Closed for a text that is none of "r", "w" and "rw".
TZipFile::TMode Mode(std::string_view text) {
  if (text == "r") return TZipFile::TMode::Read;
  if (text == "w") return TZipFile::TMode::Write;
  if (text == "rw") return TZipFile::TMode::ReadWrite;
  return TZipFile::TMode::Closed;
}

// Opens; the message of a TError (empty when none) in message.
void OpenArchive(TZipFile& zip, const std::string& path, std::string_view mode, std::string& message) {
  try {
    const TZipFile::TMode m = Mode(mode);
    if (m == TZipFile::TMode::Closed) {
      message = "Unknown open mode '" + std::string(mode) + "'";
      return;
    }
    zip.Open(path, m);
  } catch (const TError& e) {
    message = e.Message();
  }
}

int ZipOpen(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 2, 3, nullptr);
  TZipFile* zip = Self(L);
  const std::string_view path = Text(L, 2);
  // The object itself is argument 1, so a call with only a path has n == 2 and opens with "rw".
  const std::string_view mode = n >= 3 ? Text(L, 3) : std::string_view("rw");
  bool failed = false;
  {
    std::string message;
    OpenArchive(*zip, std::string(path), mode, message);
    // The text moves to the Lua stack and the std::string ends with this block, because
    // LuaLibReturnError may raise and no C++ object should be alive then.
    if (!message.empty()) {
      failed = true;
      lua_pushlstring(L, message.data(), message.size());
    }
  }
  if (failed) return LuaLibReturnError(L, "Can't load zip file: %s", lua_tostring(L, -1));
  return LuaLibReturnTrue(L);
}

int ZipClose(lua_State* L) {
  LuaLibCheckArgs(L, 1, nullptr);
  Self(L)->Close();
  return 0;
}

int ZipFileList(lua_State* L) {
  LuaLibCheckArgs(L, 1, nullptr);
  const std::vector<std::string> names = Self(L)->FileList();
  lua_createtable(L, static_cast<int>(names.size()), 0);
  for (size_t i = 0; i < names.size(); ++i) {
    lua_pushlstring(L, names[i].data(), names[i].size());
    // Lua lists start at 1, so names[0] goes to index 1. The call pops the name and leaves the
    // table on top.
    lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
  }
  return 1;
}

int ZipAdd(lua_State* L) {
  LuaLibCheckArgs(L, 3, nullptr);
  TZipFile* zip = Self(L);
  const std::string_view name = Text(L, 2);
  const std::string_view data = Text(L, 3);
  zip->Add(name, data);
  return 0;
}

int ZipAddFile(lua_State* L) {
  LuaLibCheckArgs(L, 3, nullptr);
  TZipFile* zip = Self(L);
  const std::string_view name = Text(L, 2);
  const std::string_view path = Text(L, 3);
  zip->AddFile(name, std::string(path));
  return 0;
}

int ZipExtract(lua_State* L) {
  LuaLibCheckArgs(L, 2, nullptr);
  TZipFile* zip = Self(L);
  const std::string data = zip->Extract(Text(L, 2));
  lua_pushlstring(L, data.data(), data.size());
  return 1;
}

int ZipExtractFile(lua_State* L) {
  LuaLibCheckArgs(L, 3, nullptr);
  TZipFile* zip = Self(L);
  const std::string_view name = Text(L, 2);
  const std::string_view folder = Text(L, 3);
  zip->ExtractFile(name, std::string(folder));
  return 0;
}

int ZipExtractAllFiles(lua_State* L) {
  LuaLibCheckArgs(L, 3, nullptr);
  TZipFile* zip = Self(L);
  // Argument 3 is counted by the check above but not read.
  zip->ExtractAllFiles(std::string(Text(L, 2)));
  return 0;
}

int ZipFinalise(lua_State* L) {
  void* object = LuaLibGetSelf(L, &ZipTag);
  // Deletes only if the object could still be taken off the live list, so a repeated call does not
  // delete it twice.
  if (LuaLibRemoveLive(object)) delete static_cast<TZipFile*>(object);  // discards what cannot be written
  return 0;
}

const TLuaLibraryMethod Methods[] = {
    LuaLibMethod<ZipOpen>("open"),
    LuaLibMethod<ZipClose>("close"),
    LuaLibMethod<ZipFileList>("fileList"),
    LuaLibMethod<ZipAdd>("add"),
    LuaLibMethod<ZipAddFile>("addFile"),
    LuaLibMethod<ZipExtract>("extract"),
    LuaLibMethod<ZipExtractFile>("extractFile"),
    LuaLibMethod<ZipExtractAllFiles>("extractAllFiles"),
    LuaLibMethodEnd(),
};

int New(lua_State* L) {
  LuaLibCheckArgs(L, 0, ".");
  if (TLua::Sandboxed(L)) {
    lua_pushliteral(L, "zip.new is not available outside a run");
    return lua_error(L);
  }
  auto* zip = new TZipFile;
  LuaLibAddLive(zip);
  LuaLibNewObject(L, &ZipTag, zip, &ZipFinalise, Methods);
  return 1;
}

TLuaLibraryEntry Entries[] = {
    LuaLibHeader("zip"),
    LuaLibFunction<New>("new", "."),
    LuaLibEnd(),
};

}  // namespace

void TLuaLibZip::Open(lua_State* L) { LuaLibPreloadModule<Entries>(L); }
