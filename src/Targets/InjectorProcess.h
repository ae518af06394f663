#pragma once
// TLuaLibProcess: the global table "process" of injector states only, so that a target
// script can run the model as a program of its own on this machine (the local targets).
//
//   process.privateFolder(path)     the folder object of the target folder: made (and its
//                                   missing parents) with mode 0700, or taken when it is
//                                   a folder (no link) of this user that no one else may
//                                   write to, below folders that only root and this user
//                                   may change (another user's folder, or one others may
//                                   write to without the sticky bit, is refused; group
//                                   write counts as another user's), reached through no
//                                   link another user owns or may replace, and on no
//                                   file system whose owners are a server's word (FUSE
//                                   unless this user mounted it, NFS, CIFS, ...). The
//                                   object holds the folder open: every later call given
//                                   the object works in that folder, even when its path
//                                   names another one by then. folder.path is its
//                                   absolute path (links above it resolved), tostring
//                                   gives the same, folder:close() lets it go. Nil and
//                                   the reason when the folder may not be used
//   process.checkFile(folder, path) true when a file may be written at path below the
//                                   folder (an object or a path): no link on the way nor
//                                   in its place, nothing but a plain file there; else
//                                   nil and the reason
//   process.writeFile(folder, path, data [, mode])
//                                   writes the file below the folder as a new file (made
//                                   under a name of its own and renamed into place, so
//                                   no other name of a file there changes), never
//                                   through a link, missing folders made with mode 0700,
//                                   the file with mode (default 0600); true, or nil and
//                                   the reason
//   process.removeFile(folder, path) removes the file below the folder (a link itself,
//                                   never what it leads to); true when it is gone
//   process.start(argv [, folder [, env [, logFile [, pidFile]]]])
//                                   starts argv[1] with the arguments argv[2..] (each
//                                   passed as it is, never through a shell) detached,
//                                   in folder (an object: that very folder), with this
//                                   program's environment plus the string fields of env,
//                                   its output and errors into logFile (relative: below
//                                   the folder; a plain file of this user's alone; none:
//                                   thrown away); the process id, or nil and the reason.
//                                   A folder object whose path names another folder by
//                                   then is refused. With a pidFile (relative: below the
//                                   folder) the program runs as the child of a keeper
//                                   (/bin/sh, the argument vector passed as its
//                                   positional parameters) that writes the program's id
//                                   there and removes the file once the program has
//                                   ended, however it ended (while the file still holds
//                                   that id); a program that ends before its id is read
//                                   gives the last line of its log as the reason
//   process.waitReady(id, folder, log, mark [, ms])
//                                   waits until the started program wrote the line mark
//                                   to its log below the folder (true), it still runs
//                                   after ms (default 30000; true) or it ended before
//                                   (false and the last line of its log)
//   process.running(id)             true while a process this program started runs
//   process.stop(id [, graceMs [, folder, program]])
//                                   ends a process this program started: a request to
//                                   end (SIGTERM), after graceMs (default 3000) the
//                                   kill; true when it is gone. With a folder and the
//                                   program, also a process that an earlier session
//                                   started, when it runs the model of that folder (see
//                                   process.models). Signals go through the process's
//                                   descriptor (pidfd), taken when the process was
//                                   started or checked, never to an id read again
//   process.started(path)           the ids of the processes this program started in a
//                                   folder object that privateFolder made for path (as
//                                   given, links not resolved) and that still run: found
//                                   by the descriptors this program holds, whatever the
//                                   path names by now, and ended by process.stop
//   process.portHolder(port)        who holds the UDP port at 127.0.0.1, in words: "'<name>'
//                                   (process <id>) of this user", "a program of this
//                                   user" or "another account (uid <n>)"; nil when
//                                   nothing holds it or the system does not tell
//   process.models(folder, program) the ids of this user's processes that run the model
//                                   of the folder: the program itself (its file), whose
//                                   command line names the folder (by what it is, not
//                                   how it is written) with the run-folder switch in any
//                                   form the program accepts
//   process.makeFolder(path)        creates the folder and its parents; true when it exists
//   process.randomKey()             32 bytes of the system's random source (getrandom)
//                                   as 64 hex digits
//   process.program()               the vela program beside the Resources folder (or
//                                   this program's own file)
//
// Only processes started through process.start, and this user's models of a named
// folder, can be asked about or ended: a script cannot signal any other process.
//
// The local target (Remote/Local/Folder.lua) keeps these files in its folder, and in
// the project's remote folder the key and the target folder's path.

#include "Lua/LuaLibrary.h"

#include <string>

inline constexpr const char* LocalTargetPidName = ".vela-target.pid";
inline constexpr const char* LocalTargetKeyName = ".vela-target.key";
inline constexpr const char* LocalTargetFolderName = ".vela-target.folder";

// The process with this id runs and is not a zombie waiting for its parent.
bool ProcessAlive(long long pid);

// Whether a model runs in the local target's folder: the process its pid file names
// is this user's and its command line runs that folder.
bool LocalFolderModelRuns(const std::string& folder);

// Whether the model that the last Upload of a project to the local target started
// still runs, given the project's remote folder (where that Upload left the key and
// the target folder's path): a model runs in that folder and holds the same key. When
// not, reason says why ("no model runs in '<folder>'", ...).
bool LocalTargetModelRuns(const std::string& remoteFolder, std::string& reason);

class TLuaLibProcess : public TLuaLibrary {
public:
  void Open(lua_State* L) override;
};
