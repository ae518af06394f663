#pragma once
// The socket modules of scripts: Debian's LuaSocket, linked into the program, its core
// preloaded as "socket.core" and its MIME core as "mime.core", so that require finds
// both without any file on the module path. A state that runs project or library text
// outside a run (a sandboxed state) gets an opener that refuses: such text must not
// reach the network.

#include "Lua/LuaLibrary.h"

class TLuaLibSocket : public TLuaLibrary {
public:
  void Open(lua_State* L) override;
};
