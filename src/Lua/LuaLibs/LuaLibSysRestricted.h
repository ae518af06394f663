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
// without following a link. The key never leaves this user's processes: a sender
// proves each text with a digest under the key instead of sending the key. A space made
// with a key file takes datagrams instead of bare texts:
//
//   "--proof " + nonce + " " + counter + " " + digest + "\n" + text
//
// nonce: 32 lower-case hex digits that the sender made for its run (or its socket) with
// restricted.nonce: the time it was made, then random digits; counter: a decimal number
// from 1 on, without leading zeros, at most 19 digits, that grows with every text of
// that nonce; digest: the HMAC-SHA256 under the key (its 64 hex digits, as they stand
// in the file, are the HMAC's key) of the datagram without its digest field, that is of
// "--proof " + nonce + " " + counter + "\n" + text, written as 64 lower-case hex
// digits. run runs the text only when the digest is right and the counter is above
// every counter it took of that nonce (so no datagram runs twice); it answers nil,
// running nothing, for any other datagram, which dropped counts. The space keeps the
// highest counter of each of the last 65,536 nonces it took (RestrictedKey::TSenders:
// far more senders than a run has, so that every sender of a run keeps its counter
// however many take turns; the one not heard from longest leaves first). A nonce it
// does not keep runs a text only when it was made after every nonce that left, and not
// more than a second ahead of the space's clock: a nonce that left never runs a text
// again, and a sender whose nonce may have left (a text without an answer) makes a new
// one. Digests are compared in constant time. A space whose key file is missing or
// malformed drops everything.
//
// Keyed answers: a space made with a key file seals each answer for the text it
// answers, as "--mac " + nonce + " " + counter + " " + digest + "\n" + answer, with the
// text's nonce and counter and the HMAC-SHA256 under the key of "--mac " + nonce + " "
// + counter + "\n" + answer. A sealed answer thus serves only its own text, and no text
// serves as an answer. The sender's side:
//
//   local key, reason = restricted.key(path [, port])
//   local nonce = restricted.nonce()
//   local datagram = restricted.prove(key, nonce, counter, text)
//   local answer, why = restricted.answer(key, datagram, nonce, counter)
//
// key gives the key of a file, or nil; with a port only when a datagram sent to
// 127.0.0.1 at that port reaches this user's own sockets alone (a model of the local
// target listens there), otherwise nil and the reason. When the system's answer which
// sockets receive there could not be had whole within its two seconds, and the part it
// gave shows no other account's receiver, key gives the key and, second, a line that
// says so (also printed on the console): the model's own bind of the port, which no
// other account's receiver there lets succeed, tells whether it was free. nonce gives 32 hex digits: 16 of
// the boot-time clock in nanoseconds (one clock for every process of the computer,
// which never goes back), then 16 of the system's random source. prove writes a text as
// a keyed space takes it. answer gives the answer a datagram carries when it is sealed
// under the key for that nonce and counter; otherwise nil and why: "stale" for an
// answer sealed under the key for another text (a late answer), "forged" for a datagram
// that does not prove the key.
//
// Not available in a restricted state itself.

#include "Lua/LuaLibs/LoopbackReceivers.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

// The opener of the module (package.preload["sys.restricted"]).
int LuaOpenSysRestricted(lua_State* L);

namespace RestrictedKey {

// The key a key file holds (64 lower-case hex digits, read without following a link),
// empty when there is none.
std::string Read(const std::string& path);
// 32 hex digits for the nonce of a sender: 16 of the boot-time clock in nanoseconds,
// then 16 of the system's random source.
std::string Nonce();
// The text as a keyed space takes it: the proof line, then the text. The key has 64
// hex digits, the nonce 32 lower-case ones, the counter is at least 1.
std::string Prove(const std::string& key, const std::string& nonce, std::uint64_t counter, const std::string& text);
// Whether the datagram is a text proved under the key: its nonce, counter and text.
bool ReadProof(const std::string& key, const std::string& datagram, std::string& nonce, std::uint64_t& counter,
               std::string& text);
// The answer to the text of that nonce and counter as a keyed space sends it: the
// seal line, then the answer.
std::string Seal(const std::string& key, const std::string& nonce, std::uint64_t counter, const std::string& answer);
// What a datagram is to the sender of the text of that nonce and counter.
enum class TOpened {
  Taken,   // the answer to that text, sealed under the key; answer gets it
  Stale,   // an answer sealed under the key for another text
  Forged,  // no answer sealed under the key
};
TOpened Open(const std::string& key, const std::string& datagram, const std::string& nonce, std::uint64_t counter,
             std::string& answer);
// Why a text with the key must not go to 127.0.0.1 at the port: a socket of another
// user would receive it there (bound to that address, to every address, or an IPv6
// socket bound to every address, unless it takes IPv6 alone, or to the mapped loopback
// address), or none of this user's sockets listens there. Empty when only this user's
// sockets receive there, and when the answer was cut before it showed another user's
// receiver: cut then tells why, in a line for the console (otherwise it is cleared).
// bounds narrow the question (the tests make a cut answer so); without them, those of
// LoopbackReceivers::Defaults.
std::string LoopbackPortRefusal(std::uint16_t port);
std::string LoopbackPortRefusal(std::uint16_t port, std::string& cut);
std::string LoopbackPortRefusal(std::uint16_t port, std::string& cut, const LoopbackReceivers::TBounds& bounds);

// The senders a keyed space has taken texts of: the highest counter taken of each nonce,
// for at most capacity nonces (a fixed cap on memory: some 40 bytes each). A nonce not
// kept is taken only when it was made after every nonce that left, and not more than a
// second ahead of now (the boot-time clock in nanoseconds); the one not heard from
// longest leaves when a new one comes to a full table, and its time becomes the floor.
// So no nonce and counter is taken twice, whatever came between.
class TSenders {
public:
  static constexpr std::size_t DefaultCapacity = 65536;
  explicit TSenders(std::size_t capacity = DefaultCapacity);
  // Whether a text of the nonce (32 lower-case hex digits) and counter may run; takes
  // it when so, and the sender becomes the one heard from last.
  bool Take(std::string_view nonce, std::uint64_t counter, std::uint64_t now);
  // The latest time of a nonce that left (0: none left yet).
  std::uint64_t Floor() const { return FFloor; }
  std::size_t Size() const { return FSlots.size(); }

private:
  struct TSlot {
    std::uint64_t Time = 0, Random = 0;  // the nonce: its time, then its random digits
    std::uint64_t Highest = 0;
    std::uint32_t Older = None, Newer = None;
  };
  static constexpr std::uint32_t None = 0xFFFFFFFFu;
  std::size_t Home(std::uint64_t time, std::uint64_t random) const;
  std::uint32_t Find(std::uint64_t time, std::uint64_t random) const;
  void Index(std::uint32_t slot);
  void Place(std::uint32_t slot);
  void Unindex(std::uint32_t slot);
  void Unlink(std::uint32_t slot);
  void LinkNewest(std::uint32_t slot);

  std::size_t FCapacity;
  std::uint64_t FSeed = 0;
  std::uint64_t FFloor = 0;
  std::vector<TSlot> FSlots;
  // Open addressing with linear probing: slot + 1, 0 for an empty place; at most half full.
  std::vector<std::uint32_t> FIndex;
  std::uint32_t FOldest = None, FNewest = None;
};

}  // namespace RestrictedKey
