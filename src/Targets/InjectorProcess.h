#pragma once
// TLuaLibProcess: the global table "process" of injector states only, so that a target
// script can run the model as a program of its own on this machine (the local targets).
//
//   process.start(argv [, folder [, env [, logFile [, pidFile]]]])
//                                   starts argv[1] with the arguments argv[2..] (each
//                                   passed as it is, never through a shell) detached,
//                                   in folder, with this program's environment plus the
//                                   string fields of env, its output and errors into
//                                   logFile (none: thrown away); the process id, or nil
//                                   and the reason. With a pidFile the program runs as
//                                   the child of a keeper (/bin/sh, the argument vector
//                                   passed as its positional parameters) that writes the
//                                   program's id there and removes the file once the
//                                   program has ended, however it ended (while the file
//                                   still holds that id)
//   process.running(id)             true while a process this program started runs
//   process.stop(id [, graceMs [, folder]])
//                                   ends a process this program started: a request to
//                                   end (SIGTERM), after graceMs (default 3000) the
//                                   kill; true when it is gone. With a folder, also a
//                                   process that an earlier session started, when it is
//                                   this user's and its command line runs the model of
//                                   that folder (the program, "-RunFolder", the folder)
//   process.models(folder)          the ids of this user's processes that run the model
//                                   of the folder
//   process.makeFolder(path)        creates the folder and its parents; true when it exists
//   process.privateFolder(path)     makes the folder (and its missing parents) with mode
//                                   0700, or takes the one there when it is a folder (no
//                                   link) of this user that no one else may write to;
//                                   its clean absolute path, or nil and the reason
//   process.checkFile(folder, path) true when a file may be written at path below the
//                                   folder: no link on the way nor in its place; else
//                                   nil and the reason
//   process.writeFile(folder, path, data [, mode])
//                                   writes the file below the folder without following
//                                   a link, missing folders made with mode 0700, the
//                                   file with mode (default 0600); true, or nil and the
//                                   reason
//   process.randomKey()             32 bytes of the system's random source (getrandom)
//                                   as 64 hex digits
//   process.program()               the vela program beside the Resources folder (or
//                                   this program's own file)
//
// Only processes started through process.start, and this user's models of a named
// folder, can be asked about or ended: a script cannot signal any other process.

#include "Lua/LuaLibrary.h"

// The process with this id runs and is not a zombie waiting for its parent.
bool ProcessAlive(long long pid);

class TLuaLibProcess : public TLuaLibrary {
public:
  void Open(lua_State* L) override;
};
