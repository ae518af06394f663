#pragma once
// The module "sys.restricted" of run states (preloaded with sys): a Lua state of its
// own for texts that come from outside the run, such as the Lua texts that a command
// loop on a target gets over UDP. The texts share that state's globals from one text to
// the next, and nothing else of the run:
//
//   local restricted = require 'sys.restricted'
//   local space = restricted.new([keyFile])
//   local answer, ok = space:run(text, seconds)
//   local count = space:dropped()
//   space:close()
//   local key = restricted.key(path)
//
// The state is restricted (TLua::Sandbox): the standard libraries base, coroutine,
// table, string, math, utf8 and bit32, and sys, whose functions that reach outside the
// program (execute, the watchdog, the clipboard, sleep and idle, ...) refuse; no io, os,
// debug, package, require, loadfile or dofile; load takes text only; no finalizers;
// string patterns with a bounded worst case; at most 64 MB while a text runs.
//
// run loads the text as one chunk ("remote") and runs it under a watchdog of the given
// seconds that the text cannot change or clear: once it expires, every hook event of
// the text raises its error, which no pcall of the text can hold. The answer is the
// text that sys.toString writes of true and the chunk's results (results without a
// text form are left out), or of false and the message of the failure (a syntax error,
// a run-time error, the watchdog, a refused function, no memory, an answer longer than
// a datagram holds); ok is true for a success. The state stays usable after a failure.
//
// Keys: a key file holds 64 lower-case hex digits (a line end may follow); it is read
// without following a link. A space made with a key file takes datagrams instead of
// bare texts: run runs only a datagram that begins with the line "--key " + the key +
// "\n" (the rest is the text) and answers nil, running nothing, for any other one,
// which dropped counts. The key is compared in constant time. A space whose key file is
// missing or malformed drops everything. restricted.key gives the key of a file, or nil,
// for the sender's side.
//
// Not available in a restricted state itself.

struct lua_State;

// The opener of the module (package.preload["sys.restricted"]).
int LuaOpenSysRestricted(lua_State* L);
