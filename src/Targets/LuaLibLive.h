#pragma once
// TLuaLibLive: the script library "live", a global table that drives the one live-command
// client of the process (TLive): attach(host) connects to the target's port 8193
// (replacing the client before, which restores its applied changes), detache() lets it
// go, transmit(line) sends a command line and waits for its reply, install(name, set,
// restore) applies a named change once, remove([name]) restores one change or every
// applied one. Without a client transmit, install and remove do nothing.
//
// The client is shared by every state with the library; a lock keeps two threads from
// using it at the same time.

#include "Lua/LuaLibrary.h"

#include <cstdint>

class TLuaLibLive : public TLuaLibrary {
public:
  void Open(lua_State* L) override;
  // The port attach connects to (8193; tests point it at their own server).
  static void SetPort(uint16_t port);
  // Deletes the client (restoring its applied changes); the program's end and tests.
  static void Reset();
};
