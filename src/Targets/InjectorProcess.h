#pragma once
// TLuaLibProcess: the global table "process" of injector states only, so that a target
// script can run the model as a program of its own on this machine (the local targets).
//
//   process.start(argv [, folder [, env [, logFile]]])
//                                   starts argv[1] with the arguments argv[2..] (each
//                                   passed as it is, never through a shell) detached,
//                                   in folder, with this program's environment plus the
//                                   string fields of env, its output and errors into
//                                   logFile (none: thrown away); the process id, or nil
//                                   and the reason
//   process.running(id)             true while a process this program started runs
//   process.stop(id [, graceMs])    ends a process this program started: a request to
//                                   end (SIGTERM), after graceMs (default 3000) the
//                                   kill; true when it is gone
//   process.makeFolder(path)        creates the folder and its parents; true when it exists
//   process.program()               the vela program beside the Resources folder (or
//                                   this program's own file)
//
// Only processes started through process.start can be asked about or ended: a script
// cannot signal any other process.

#include "Lua/LuaLibrary.h"

// The process with this id runs and is not a zombie waiting for its parent.
bool ProcessAlive(long long pid);

class TLuaLibProcess : public TLuaLibrary {
public:
  void Open(lua_State* L) override;
};
