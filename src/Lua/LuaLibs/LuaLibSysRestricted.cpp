#include "Lua/LuaLibs/LuaLibSysRestricted.h"

#include "Core/Error.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LiveObjects.h"
#include "Lua/LuaLibs/LuaLibSys.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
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
  // With a key, only datagrams that begin with its line run; the others are counted.
  bool Keyed = false;
  std::string Key;
  lua_Integer Dropped = 0;
};

constexpr std::size_t KeySize = 64;
constexpr char KeyHead[] = "--key ";
constexpr std::size_t KeyHeadSize = sizeof KeyHead - 1;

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

// Whether the datagram begins with the key line; the key is compared in full whatever
// differs, so the time taken tells nothing of it.
bool CarriesKey(const std::string& key, const char* datagram, std::size_t length) {
  if (key.size() != KeySize || length < KeyHeadSize + KeySize + 1) return false;
  if (std::memcmp(datagram, KeyHead, KeyHeadSize) != 0) return false;
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < KeySize; ++i)
    difference = difference | static_cast<unsigned char>(datagram[KeyHeadSize + i] ^ key[i]);
  return difference == 0 && datagram[KeyHeadSize + KeySize] == '\n';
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
  if (space.Keyed) {
    if (!CarriesKey(space.Key, text, length)) {
      ++space.Dropped;
      lua_pushnil(L);
      return 1;
    }
    text += KeyHeadSize + KeySize + 1;
    length -= KeyHeadSize + KeySize + 1;
  }
  const std::string chunk(text, length);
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

// restricted.key(path): the key the file holds, or nil.
int Key(lua_State* L) {
  LuaLibCheckArgs(L, 1, "S.path");
  const char* path = luaL_checkstring(L, 1);
  RefuseOutsideRun(L);
  const std::string key = ReadKey(path);
  if (key.empty()) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushlstring(L, key.data(), key.size());
  return 1;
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
    LuaLibFunction<Key>("key", "S.path"),
    LuaLibEnd(),
};

}  // namespace

int LuaOpenSysRestricted(lua_State* L) { return LuaLibNewTable(L, Entries); }
