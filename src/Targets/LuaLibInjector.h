#pragma once
// The script library "injector" of target scripts and start scripts (the injector's
// states) and of the run-program generator's target state: the global table `injector`
// (also what require "injector" gives) with
// - the progress window of the state's item slot 9: debug, log, addLabel, setLabel,
//   appendLabel, addFileList, addFile, addProgressBar, setProgressBar, assert, close,
//   delayedClose (without a window, as for stop and reset, they change nothing;
//   assert still fails);
// - utilities: needVelaVersion, projectHasFlags, projectSetFlags, hash, wrapString,
//   ipPoolAdd, ipPoolWrite, createDirectory, spanLuaConsole, closeLuaConsole,
//   messageBox and the MB_ and MR_ constants;
// - objects: newFTP (FTP, over TLS with verified certificates), newTFTPServer (serves
//   one file from memory), newFatFs (the program's FAT image);
// - transfers: udpSend, udpReceive, tcpRequest, tftpGet, and adb (Debian's adb run with
//   an argument vector, never through a shell).
// Reported errors follow the stopOnError rule.

#include "Lua/LuaLibrary.h"

class TLuaLibInjector : public TLuaLibrary {
public:
  void Open(lua_State* L) override;
};
