#include "Lua/LuaLibs/LuaLibSysRestricted.h"

#include "Core/Crypto.h"
#include "Core/UUID.h"
#include "Core/Error.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LiveObjects.h"
#include "Lua/LuaLibs/LoopbackReceivers.h"
#include "Lua/LuaLibs/LuaLibSys.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

const char SpaceTag = 0;

// The watchdog is the bound that counts; the instruction limit only catches a state
// whose watchdog could not be set.
constexpr uint64_t InstructionLimit = 2'000'000'000;
constexpr std::size_t MemoryLimit = std::size_t(64) << 20;
// What one UDP datagram can carry.
constexpr std::size_t MaxAnswer = 65000;
// The global through which the host calls its own functions: set again before each
// call, so that what a text put there is never run in its place.
constexpr const char* CallName = "__restrictedCall";

// Made once per space, before any text runs: sys for the text functions (the functions
// that reach outside the program refuse in a restricted state), then no way to load a
// library or a file. The two functions stay in the host's hands: one runs a text and
// writes its answer, the other writes the answer of a failure.
const char Setup[] = R"(sys = require 'sys'
package, require, loadfile, dofile = nil, nil, nil, nil
local load, pcall, toString = load, pcall, sys.toString
local function answer(...)
  local done, text = pcall(toString, ...)
  if done then return text end
  return toString((...))
end
return function(text)
  local chunk, message = load(text, '=remote', 't')
  if not chunk then return toString(false, message) end
  return answer(pcall(chunk))
end, function(message)
  return toString(false, message)
end
)";

struct TSpace {
  std::unique_ptr<TLua> Lua;
  int Run = LUA_NOREF;
  int Fail = LUA_NOREF;
  // With a key, only datagrams that prove it run; the others are counted.
  bool Keyed = false;
  std::string Key;
  lua_Integer Dropped = 0;
  // The highest counter taken of each sender's nonce.
  RestrictedKey::TSenders Senders;
};

constexpr std::size_t KeySize = 64;
constexpr std::size_t NonceSize = 32;
constexpr std::size_t MacSize = 64;
constexpr char ProofHead[] = "--proof ";
constexpr char MacHead[] = "--mac ";
// The counter's digits: 19 decimal digits always fit into 64 bits.
constexpr std::size_t MaxCounterDigits = 19;

// Whether the text is that many lower-case hex digits.
bool IsHex(std::string_view text, std::size_t size) {
  if (text.size() != size) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// How far ahead of the space's clock a nonce's time may lie: a nonce is made before its
// first text leaves, on this computer's clock, so only a made-up time lies ahead; the
// margin keeps such a time from raising the floor for longer than this.
constexpr std::uint64_t AheadNs = 1'000'000'000;

// Nanoseconds of the boot-time clock: one clock for every process of this computer,
// which never goes back (unlike the wall clock) and goes on while it sleeps.
std::uint64_t ClockNs() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return std::uint64_t(now.tv_sec) * 1'000'000'000u + std::uint64_t(now.tv_nsec);
}

// The number that 16 lower-case hex digits write (the time a nonce was made, its first
// 16; its random part, the last 16).
std::uint64_t HexNumber(std::string_view digits) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 16 && i < digits.size(); ++i) {
    const char c = digits[i];
    value = value << 4 | std::uint64_t(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return value;
}

// The key a key file holds: 64 lower-case hex digits (a line end may follow). Read
// without following a link, from a plain file; empty when there is none.
std::string ReadKey(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info {};
  char text[KeySize + 2] = {};
  ssize_t got = -1;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) got = ::read(fd, text, sizeof text);
  ::close(fd);
  if (got < ssize_t(KeySize)) return {};
  for (std::size_t i = 0; i < KeySize; ++i)
    if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return {};
  if (got > ssize_t(KeySize) && text[KeySize] != '\n') return {};
  return std::string(text, KeySize);
}

// Calls the function of the reference with one text; its text result. Throws what the
// call throws.
std::string Call(TSpace& space, int reference, const std::string& argument) {
  lua_State* S = space.Lua->State();
  lua_pushglobaltable(S);
  lua_pushstring(S, CallName);
  lua_rawgeti(S, LUA_REGISTRYINDEX, reference);
  lua_rawset(S, -3);
  lua_pop(S, 1);
  const int top = lua_gettop(S);
  lua_pushlstring(S, argument.data(), argument.size());
  space.Lua->CallWithArguments(CallName, 1, false);
  std::size_t length = 0;
  const char* text = lua_gettop(S) > top ? lua_tolstring(S, top + 1, &length) : nullptr;
  std::string result = text ? std::string(text, length) : std::string("false");
  lua_settop(S, top);
  return result;
}

// The answer of a failure, written by the space (so that it reads as every answer).
std::string FailAnswer(TSpace& space, const std::string& message) {
  try {
    return Call(space, space.Fail, message);
  } catch (...) {
    return "false";
  }
}

int Finalise(lua_State* L) {
  void* object = LuaLibGetSelf(L, &SpaceTag);
  if (LuaLibRemoveLive(object)) delete static_cast<TSpace*>(object);
  return 0;
}

TSpace& Self(lua_State* L) { return *LuaLibGetLiveSelf<TSpace>(L, &SpaceTag); }

// space:run(text, seconds): the answer and whether the text succeeded.
int Run(lua_State* L) {
  LuaLibCheckArgs(L, 3, "S,B:text,seconds");
  TSpace& space = Self(L);
  std::size_t length = 0;
  const char* text = luaL_checklstring(L, 2, &length);
  const double seconds = luaL_checknumber(L, 3);
  std::string chunk, nonce;
  std::uint64_t counter = 0;
  if (space.Keyed) {
    if (!RestrictedKey::ReadProof(space.Key, std::string(text, length), nonce, counter, chunk) ||
        !space.Senders.Take(nonce, counter, ClockNs())) {
      ++space.Dropped;
      lua_pushnil(L);
      return 1;
    }
  } else {
    chunk.assign(text, length);
  }
  std::string answer, failure;
  space.Lua->SetWatchdog(new TLua::TWatchdog(seconds));
  try {
    answer = Call(space, space.Run, chunk);
  } catch (const TLuaError& e) {
    failure = e.RawMessage().empty() ? std::string(e.what()) : e.RawMessage();
  } catch (const TError& e) {
    failure = e.Text();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  space.Lua->SetWatchdog(nullptr);
  if (failure.empty() && answer.size() > MaxAnswer)
    failure = "The answer of " + std::to_string(answer.size()) + " bytes does not fit into a datagram";
  const bool ok = failure.empty() && answer.rfind("true", 0) == 0;
  if (!failure.empty()) answer = FailAnswer(space, failure);
  if (space.Keyed) answer = RestrictedKey::Seal(space.Key, nonce, counter, answer);
  lua_pushlstring(L, answer.data(), answer.size());
  lua_pushboolean(L, ok);
  return 2;
}

int Dropped(lua_State* L) {
  LuaLibCheckArgs(L, 1, "I:");
  lua_pushinteger(L, Self(L).Dropped);
  return 1;
}

int Close(lua_State* L) {
  LuaLibCheckArgs(L, 1, ":");
  return Finalise(L);
}

const TLuaLibraryMethod Methods[] = {
    LuaLibMethod<Run>("run"),
    LuaLibMethod<Dropped>("dropped"),
    LuaLibMethod<Close>("close"),
    LuaLibMethodEnd(),
};

void RefuseOutsideRun(lua_State* L) {
  if (TLua::Sandboxed(L))
    throw TError("Lua\\LuaLibSysRestricted", __LINE__, "sys.restricted is not available outside a run");
}

// restricted.key(path [, port]): the key the file holds, or nil; with a port only when
// 127.0.0.1 at that port is this user's alone, else nil and the reason.
int Key(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 2, "S.path,[port]");
  const char* path = luaL_checkstring(L, 1);
  const bool checked = n == 2 && !lua_isnil(L, 2);
  const lua_Integer port = checked ? luaL_checkinteger(L, 2) : 0;
  RefuseOutsideRun(L);
  if (checked && (port < 1 || port > 65535)) luaL_argerror(L, 2, "no port number");
  const std::string key = ReadKey(path);
  if (key.empty()) {
    lua_pushnil(L);
    if (!checked) return 1;
    lua_pushstring(L, "there is no key of an Upload");
    return 2;
  }
  std::string cut;
  if (checked) {
    const std::string refusal = RestrictedKey::LoopbackPortRefusal(std::uint16_t(port), cut);
    if (!refusal.empty()) {
      lua_pushnil(L);
      lua_pushlstring(L, refusal.data(), refusal.size());
      return 2;
    }
  }
  lua_pushlstring(L, key.data(), key.size());
  if (cut.empty()) return 1;
  // The answer was cut: the start goes on, and the console says why.
  LuaWriteString(L, (cut + "\n").c_str(), cut.size() + 1);
  lua_pushlstring(L, cut.data(), cut.size());
  return 2;
}

// The arguments are checked before any C++ object of the function lives: a Lua error
// leaves the function by a long jump, past every destructor.

// The hex argument at the index (the key: 64 lower-case hex digits, the nonce: 32), as
// bytes that the Lua state holds.
std::string_view HexArgument(lua_State* L, int index, std::size_t size, const char* message) {
  std::size_t length = 0;
  const char* text = luaL_checklstring(L, index, &length);
  if (!IsHex(std::string_view(text, length), size)) luaL_argerror(L, index, message);
  return std::string_view(text, length);
}

std::string_view KeyArgument(lua_State* L, int index) {
  return HexArgument(L, index, KeySize, "no key of 64 hex digits");
}

std::string_view NonceArgument(lua_State* L, int index) {
  return HexArgument(L, index, NonceSize, "no nonce of 32 hex digits");
}

std::uint64_t CounterArgument(lua_State* L, int index) {
  const lua_Integer counter = luaL_checkinteger(L, index);
  if (counter < 1) luaL_argerror(L, index, "no counter from 1 on");
  return std::uint64_t(counter);
}

// restricted.nonce(): 32 random hex digits.
int Nonce(lua_State* L) {
  LuaLibCheckArgs(L, 0, "S.");
  RefuseOutsideRun(L);
  const std::string nonce = RestrictedKey::Nonce();
  lua_pushlstring(L, nonce.data(), nonce.size());
  return 1;
}

// restricted.prove(key, nonce, counter, text): the datagram a keyed space runs.
int Prove(lua_State* L) {
  LuaLibCheckArgs(L, 4, "S.key,nonce,counter,text");
  RefuseOutsideRun(L);
  const std::string_view key = KeyArgument(L, 1);
  const std::string_view nonce = NonceArgument(L, 2);
  const std::uint64_t counter = CounterArgument(L, 3);
  std::size_t length = 0;
  const char* text = luaL_checklstring(L, 4, &length);
  const std::string datagram =
      RestrictedKey::Prove(std::string(key), std::string(nonce), counter, std::string(text, length));
  lua_pushlstring(L, datagram.data(), datagram.size());
  return 1;
}

// restricted.answer(key, datagram, nonce, counter): the answer to the text of that nonce
// and counter, or nil and "stale" or "forged".
int Answer(lua_State* L) {
  LuaLibCheckArgs(L, 4, "S.key,datagram,nonce,counter");
  RefuseOutsideRun(L);
  const std::string_view key = KeyArgument(L, 1);
  std::size_t length = 0;
  const char* datagram = luaL_checklstring(L, 2, &length);
  const std::string_view nonce = NonceArgument(L, 3);
  const std::uint64_t counter = CounterArgument(L, 4);
  std::string answer;
  switch (RestrictedKey::Open(std::string(key), std::string(datagram, length), std::string(nonce), counter, answer)) {
    case RestrictedKey::TOpened::Taken:
      lua_pushlstring(L, answer.data(), answer.size());
      return 1;
    case RestrictedKey::TOpened::Stale:
      lua_pushnil(L);
      lua_pushstring(L, "stale");
      return 2;
    case RestrictedKey::TOpened::Forged:
      break;
  }
  lua_pushnil(L);
  lua_pushstring(L, "forged");
  return 2;
}

int New(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 0, 1, "T.[keyFile]");
  const bool keyed = n == 1 && !lua_isnil(L, 1);
  const std::string keyFile = keyed ? luaL_checkstring(L, 1) : "";
  RefuseOutsideRun(L);
  auto space = std::make_unique<TSpace>();
  space->Keyed = keyed;
  if (keyed) space->Key = ReadKey(keyFile);
  space->Lua = std::make_unique<TLua>(QStringLiteral("remote"), std::string(Setup), TLua::MaskRestricted);
  space->Lua->Sandbox(InstructionLimit, MemoryLimit);
  space->Lua->AddLibrary(new TLuaLibSys, true);
  lua_State* S = space->Lua->State();
  const int top = lua_gettop(S);
  space->Lua->Run(2);
  space->Fail = luaL_ref(S, LUA_REGISTRYINDEX);
  space->Run = luaL_ref(S, LUA_REGISTRYINDEX);
  lua_settop(S, top);
  TSpace* object = space.release();
  LuaLibAddLive(object);
  LuaLibNewObject(L, &SpaceTag, object, &Finalise, Methods);
  return 1;
}

TLuaLibraryEntry Entries[] = {
    LuaLibHeader("sys.restricted"),
    LuaLibFunction<New>("new", "T.[keyFile]"),
    LuaLibFunction<Key>("key", "S.path,[port]"),
    LuaLibFunction<Nonce>("nonce", "S."),
    LuaLibFunction<Prove>("prove", "S.key,nonce,counter,text"),
    LuaLibFunction<Answer>("answer", "S.key,datagram,nonce,counter"),
    LuaLibEnd(),
};

}  // namespace

int LuaOpenSysRestricted(lua_State* L) { return LuaLibNewTable(L, Entries); }

// --- Proofs and seals ------------------------------------------------------------------

namespace {

std::string Mac(const std::string& key, const std::string& data) {
  static const char digits[] = "0123456789abcdef";
  const std::array<std::uint8_t, 32> digest = CryptoHmacSha256(key.data(), key.size(), data.data(), data.size());
  std::string text;
  text.reserve(MacSize);
  for (const std::uint8_t b : digest) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Whether the n bytes at a and b are the same, compared in full whatever differs, so
// that the time taken tells nothing of a secret among them.
bool SameBytes(const char* a, const char* b, std::size_t n) {
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < n; ++i) difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// head + nonce + " " + counter + " " + digest + "\n" + body, the digest under the key
// of the datagram without its digest field.
std::string Make(const std::string& key, const char* head, const std::string& nonce, std::uint64_t counter,
                 const std::string& body) {
  const std::string line = head + nonce + " " + std::to_string(counter);
  return line + " " + Mac(key, line + "\n" + body) + "\n" + body;
}

// Reads head + nonce + " " + counter + " " + digest + "\n" + body; whether the datagram
// has that form and its digest proves the key.
bool ReadMade(const std::string& key, const char* head, const std::string& datagram, std::string& nonce,
              std::uint64_t& counter, std::size_t& bodyAt) {
  if (!IsHex(key, KeySize)) return false;
  const std::size_t headSize = std::strlen(head);
  if (datagram.compare(0, headSize, head) != 0) return false;
  std::size_t at = headSize;
  if (datagram.size() < at + NonceSize + 1 || !IsHex(datagram.substr(at, NonceSize), NonceSize) ||
      datagram[at + NonceSize] != ' ')
    return false;
  const std::size_t nonceAt = at;
  at += NonceSize + 1;
  const std::size_t counterAt = at;
  std::uint64_t value = 0;
  while (at < datagram.size() && at - counterAt < MaxCounterDigits && datagram[at] >= '0' && datagram[at] <= '9')
    value = value * 10 + std::uint64_t(datagram[at++] - '0');
  if (at == counterAt || datagram[counterAt] == '0' || at >= datagram.size() || datagram[at] != ' ') return false;
  const std::size_t lineEnd = at;
  at += 1;
  if (datagram.size() < at + MacSize + 1 || datagram[at + MacSize] != '\n') return false;
  const std::string expected =
      Mac(key, datagram.substr(0, lineEnd) + "\n" + datagram.substr(at + MacSize + 1));
  if (!SameBytes(datagram.data() + at, expected.data(), MacSize)) return false;
  nonce = datagram.substr(nonceAt, NonceSize);
  counter = value;
  bodyAt = at + MacSize + 1;
  return true;
}

}  // namespace

std::string RestrictedKey::Read(const std::string& path) { return ReadKey(path); }

std::string RestrictedKey::Nonce() {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  const std::uint64_t now = ClockNs();
  for (int shift = 60; shift >= 0; shift -= 4) text += digits[(now >> shift) & 15];
  unsigned char bytes[NonceSize / 4];
  SystemRandomBytes(bytes, sizeof bytes);
  for (const unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

std::string RestrictedKey::Prove(const std::string& key, const std::string& nonce, std::uint64_t counter,
                                 const std::string& text) {
  return Make(key, ProofHead, nonce, counter, text);
}

bool RestrictedKey::ReadProof(const std::string& key, const std::string& datagram, std::string& nonce,
                              std::uint64_t& counter, std::string& text) {
  std::size_t at = 0;
  if (!ReadMade(key, ProofHead, datagram, nonce, counter, at)) return false;
  text.assign(datagram, at, std::string::npos);
  return true;
}

std::string RestrictedKey::Seal(const std::string& key, const std::string& nonce, std::uint64_t counter,
                                const std::string& answer) {
  return Make(key, MacHead, nonce, counter, answer);
}

RestrictedKey::TOpened RestrictedKey::Open(const std::string& key, const std::string& datagram,
                                           const std::string& nonce, std::uint64_t counter, std::string& answer) {
  std::string sealedNonce;
  std::uint64_t sealedCounter = 0;
  std::size_t at = 0;
  if (!ReadMade(key, MacHead, datagram, sealedNonce, sealedCounter, at)) return TOpened::Forged;
  if (sealedNonce != nonce || sealedCounter != counter) return TOpened::Stale;
  answer.assign(datagram, at, std::string::npos);
  return TOpened::Taken;
}

std::string RestrictedKey::LoopbackPortRefusal(std::uint16_t port) {
  std::string cut;
  return LoopbackPortRefusal(port, cut);
}

std::string RestrictedKey::LoopbackPortRefusal(std::uint16_t port, std::string& cut) {
  return LoopbackPortRefusal(port, cut, LoopbackReceivers::Defaults());
}

std::string RestrictedKey::LoopbackPortRefusal(std::uint16_t port, std::string& cut,
                                               const LoopbackReceivers::TBounds& bounds) {
  cut.clear();
  // The socket diagnostics tell the v6-only sockets, which do not receive there. Another
  // user's receiver refuses the port even in a cut answer (each one named does receive
  // there); a cut answer without one refuses nothing, since the whole answer might not:
  // the model's own bind then tells, for it fails while another user's socket receives
  // at its address and port.
  const LoopbackReceivers::TFound found = LoopbackReceivers::Find(port, bounds);
  int own = 0;
  for (const LoopbackReceivers::TReceiver& receiver : found.Receivers) {
    if (receiver.Uid != ::geteuid())
      return "127.0.0.1 port " + std::to_string(port) + " is held by another user (uid " +
             std::to_string(receiver.Uid) + ")";
    ++own;
  }
  const std::string where = "127.0.0.1 port " + std::to_string(port);
  if (!found.Whole) {
    cut = "The check of who receives at " + where + " was cut (" + found.Reason +
          "): the start goes on, and the model's own bind of the port tells whether it was free";
    return {};
  }
  if (own == 0) return "nothing of this user listens on " + where;
  return {};
}

// --- The senders of a keyed space ------------------------------------------------------

RestrictedKey::TSenders::TSenders(std::size_t capacity)
    : FCapacity(std::clamp<std::size_t>(capacity, 1, std::size_t(1) << 30)) {
  SystemRandomBytes(reinterpret_cast<unsigned char*>(&FSeed), sizeof FSeed);
}

std::size_t RestrictedKey::TSenders::Home(std::uint64_t time, std::uint64_t random) const {
  // A mix of both halves under the space's own seed (splitmix64's finaliser).
  std::uint64_t h = (time ^ FSeed) * 0x9E3779B97F4A7C15ull ^ random;
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
  h ^= h >> 31;
  return std::size_t(h) & (FIndex.size() - 1);
}

std::uint32_t RestrictedKey::TSenders::Find(std::uint64_t time, std::uint64_t random) const {
  if (FIndex.empty()) return None;
  for (std::size_t at = Home(time, random);; at = (at + 1) & (FIndex.size() - 1)) {
    const std::uint32_t entry = FIndex[at];
    if (entry == 0) return None;
    const TSlot& slot = FSlots[entry - 1];
    if (slot.Time == time && slot.Random == random) return entry - 1;
  }
}

void RestrictedKey::TSenders::Index(std::uint32_t slot) {
  // At most half full, so that a search ends soon; the table grows as senders come, up
  // to twice the capacity.
  if (2 * FSlots.size() > FIndex.size()) {
    FIndex.assign(std::max<std::size_t>(64, 2 * FIndex.size()), 0);
    for (std::uint32_t other = FOldest; other != None; other = FSlots[other].Newer) Place(other);
  }
  Place(slot);
}

void RestrictedKey::TSenders::Place(std::uint32_t slot) {
  std::size_t at = Home(FSlots[slot].Time, FSlots[slot].Random);
  while (FIndex[at] != 0) at = (at + 1) & (FIndex.size() - 1);
  FIndex[at] = slot + 1;
}

void RestrictedKey::TSenders::Unindex(std::uint32_t slot) {
  const std::size_t mask = FIndex.size() - 1;
  std::size_t hole = Home(FSlots[slot].Time, FSlots[slot].Random);
  while (FIndex[hole] != slot + 1) hole = (hole + 1) & mask;
  FIndex[hole] = 0;
  // Moves back each entry after the hole that could not be found past it otherwise.
  for (std::size_t at = (hole + 1) & mask; FIndex[at] != 0; at = (at + 1) & mask) {
    const TSlot& moved = FSlots[FIndex[at] - 1];
    const std::size_t home = Home(moved.Time, moved.Random);
    // The entry stays when its home lies cyclically in (hole, at].
    if (((at - home) & mask) < ((at - hole) & mask)) continue;
    FIndex[hole] = FIndex[at];
    FIndex[at] = 0;
    hole = at;
  }
}

void RestrictedKey::TSenders::Unlink(std::uint32_t slot) {
  TSlot& s = FSlots[slot];
  (s.Older == None ? FOldest : FSlots[s.Older].Newer) = s.Newer;
  (s.Newer == None ? FNewest : FSlots[s.Newer].Older) = s.Older;
  s.Older = s.Newer = None;
}

void RestrictedKey::TSenders::LinkNewest(std::uint32_t slot) {
  TSlot& s = FSlots[slot];
  s.Older = FNewest;
  s.Newer = None;
  (FNewest == None ? FOldest : FSlots[FNewest].Newer) = slot;
  FNewest = slot;
}

bool RestrictedKey::TSenders::Take(std::string_view nonce, std::uint64_t counter, std::uint64_t now) {
  if (!IsHex(nonce, NonceSize)) return false;
  const std::uint64_t time = HexNumber(nonce.substr(0, 16)), random = HexNumber(nonce.substr(16));
  const std::uint32_t kept = Find(time, random);
  if (kept != None) {
    if (counter <= FSlots[kept].Highest) return false;
    FSlots[kept].Highest = counter;
    Unlink(kept);
    LinkNewest(kept);
    return true;
  }
  // A nonce not kept: one made after every nonce that left cannot have run a text.
  if (time <= FFloor || time > now + AheadNs) return false;
  std::uint32_t slot = None;
  if (FSlots.size() < FCapacity) {
    slot = std::uint32_t(FSlots.size());
    FSlots.push_back(TSlot{time, random, counter, None, None});
  } else {
    // The one not heard from longest leaves; its time becomes the floor, so that none of
    // its datagrams, nor a nonce made before it, is taken anew.
    slot = FOldest;
    FFloor = std::max(FFloor, FSlots[slot].Time);
    Unindex(slot);
    Unlink(slot);
    FSlots[slot] = TSlot{time, random, counter, None, None};
  }
  Index(slot);
  LinkNewest(slot);
  return true;
}
