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
// Keyed answers: a space made with a key file writes each answer it gives as the line
// "--mac " + the HMAC-SHA256 of the answer under the key (the key's 64 hex digits, as
// they stand in the file, are the HMAC's key) written as 64 lower-case hex digits +
// "\n", followed by the answer itself. The sender takes an answer only when that digest
// proves the key:
//
//   local key, reason = restricted.key(path, port)
//   local answer = restricted.answer(key, datagram)
//
// With a port, key gives the key only when a datagram sent to 127.0.0.1 at that port
// reaches this user's own sockets alone (a model of the local target listens there);
// otherwise nil and the reason. answer gives the answer a datagram carries when its
// digest is right, else nil.
//
// Not available in a restricted state itself.

#include <cstdint>
#include <string>

struct lua_State;

// The opener of the module (package.preload["sys.restricted"]).
int LuaOpenSysRestricted(lua_State* L);

namespace RestrictedKey {

// The key a key file holds (64 lower-case hex digits, read without following a link),
// empty when there is none.
std::string Read(const std::string& path);
// The answer as a keyed space sends it: the digest line, then the answer.
std::string Seal(const std::string& key, const std::string& answer);
// Whether the datagram is an answer sealed under the key; answer gets the answer.
bool Open(const std::string& key, const std::string& datagram, std::string& answer);
// Why a text with the key must not go to 127.0.0.1 at the port: a socket of another
// user would receive it there (bound to that address, to every address, or an IPv6
// socket bound to every address or to the mapped loopback address), or none of this
// user's sockets listens there. Empty when only this user's sockets receive there.
std::string LoopbackPortRefusal(std::uint16_t port);

}  // namespace RestrictedKey
