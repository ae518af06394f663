#pragma once
// Where a restricted state (TLua::Restrict: text of a project or a library run outside a
// run) may read files: below the program's Resources folder, the Library folder and the
// folders of the live TLuaReadableFolder objects (the open project's folder, a library
// folder that a window lists), and the module folders that the host gave the state
// (TLua::SetPackagePath). A path counts by where it really leads: relative to the
// current folder, with "." and ".." taken out and every symbolic link followed.
// loadfile, dofile, require and the file readers of the script libraries ask here
// before they open a file in such a state; states of a run read anywhere.

#include <QString>

#include <string>

struct lua_State;

// Makes a folder readable for restricted states while the object lives.
class TLuaReadableFolder {
public:
  explicit TLuaReadableFolder(const QString& folder);
  ~TLuaReadableFolder();
  TLuaReadableFolder(const TLuaReadableFolder&) = delete;
  TLuaReadableFolder& operator=(const TLuaReadableFolder&) = delete;

private:
  QString FFolder;
};

// Empty when a restricted state may read the file; else the message that refuses it,
// which names the file as given.
std::string LuaReadRefusal(const QString& fileName);
// The same for L: always empty when L belongs to no restricted state; the folders
// that its host named in package.path (TLua::SetPackagePath) are readable as well.
std::string LuaReadRefusal(lua_State* L, const QString& fileName);
