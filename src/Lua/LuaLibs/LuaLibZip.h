#pragma once
// The module "zip": zip archives for scripts. zip.new makes a closed archive object
// with open(path, mode = "rw"), close, fileList, add(name, data), addFile(name, path),
// extract(name), extractFile(name, folder) and extractAllFiles(folder, ignored). The
// archive work is TZipFile's (libzip), including its refusals: entry names that lead
// outside the target folder and entries beyond its size bounds. A failing open reports
// "Can't load zip file: <reason>" by the stopOnError rule; other failures of the archive
// raise. Collecting the object closes its archive (changes that cannot be written are
// dropped then).

#include "Lua/LuaLibrary.h"

class TLuaLibZip : public TLuaLibrary {
public:
  // Puts "zip" into package.preload.
  void Open(lua_State* L) override;
};
