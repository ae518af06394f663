#pragma once
// The parts of the injector library that live in their own files.

#include "Lua/LuaLibrary.h"

#include <string>
#include <string_view>

class TError;

namespace InjectorLib {

// Runs work; a TError (or std::exception) leaves its message on the Lua stack and
// gives false. Raise afterwards with Failed, from a frame without C++ objects.
template <class F>
bool Guarded(lua_State* L, F&& work);
int Failed(lua_State* L);
// In a restricted state (text of a project outside a run) the functions that reach
// outside the program refuse: raises "injector.<name> is not available outside a run".
void RefuseRestricted(lua_State* L, const char* name);
void PushText(lua_State* L, std::string_view text);
std::string_view Bytes(lua_State* L, int index);

int NewFTP(lua_State* L);
int NewTFTPServer(lua_State* L);
// Closes every TFTP server that a target script opened and left offering its file.
void DiscardTFTPOffers();
int NewFatFs(lua_State* L);
int UdpSend(lua_State* L);
int UdpReceive(lua_State* L);
int TcpRequest(lua_State* L);
int TftpGet(lua_State* L);
int Adb(lua_State* L);

}  // namespace InjectorLib

#include "Core/Error.h"

#include <exception>

template <class F>
bool InjectorLib::Guarded(lua_State* L, F&& work) {
  try {
    work();
    return true;
  } catch (const TError& e) {
    PushText(L, e.Message());
  } catch (const std::exception& e) {
    PushText(L, e.what());
  }
  return false;
}
