// A text handed to load in a restricted state (scripts build such texts from what they
// receive): compiled in pieces, it gives what Lua's own compile of the whole text gives
// (a function, or the same message), unless it is refused with the words of a bound
// ("chunk refused: ..."), which happens only to texts whose goto statements could keep
// the compiler busy or whose compile runs past its half second. The same text handed
// by a reader function, in pieces of 1 to 113 bytes (the text's length picks the size),
// to the restricted state's load and to Lua's own (mode "t"): the same result and message after
// the same number of calls of the reader. The goto work, followed as the pieces come,
// refuses a text that the compiler reads to its end exactly when the goto work of the
// whole text, followed at once, passes the limit.
#include "FuzzSupport.h"

#include "Lua/Lua.h"
#include "Lua/LuaLoadGuard.h"

#include <lua.hpp>

#include <algorithm>
#include <string>

namespace {

TLua* Restricted = nullptr;
lua_State* Own = nullptr;

// The status of the compile and its message (empty for a function); the stack as it was.
std::string Compiled(lua_State* L, int status) {
  std::string message = status == LUA_OK ? std::string() : std::string(lua_tostring(L, -1));
  lua_pop(L, 1);
  return message;
}

bool Refused(const std::string& message) { return message.rfind("chunk refused: ", 0) == 0; }
bool RefusedForGotos(const std::string& message) {
  return message.rfind("chunk refused: its goto, break and label statements", 0) == 0;
}

// What the reader of a text in pieces gave so far, and how often it was called.
struct TPieces {
  const char* Text;
  size_t Size;
  size_t Piece;
  size_t At = 0;
  int Calls = 0;
};

// The reader function (upvalue 1: its TPieces): the next piece, nothing at the end.
int GivePiece(lua_State* L) {
  auto* pieces = static_cast<TPieces*>(lua_touserdata(L, lua_upvalueindex(1)));
  ++pieces->Calls;
  const size_t n = std::min(pieces->Piece, pieces->Size - pieces->At);
  if (n == 0) return 0;
  lua_pushlstring(L, pieces->Text + pieces->At, n);
  pieces->At += n;
  return 1;
}

// load(reader, nil, "t") by the state's global load: its message (empty for a function), and
// the reader's calls into calls.
std::string LoadByReader(lua_State* L, const char* text, size_t size, int& calls) {
  const int top = lua_gettop(L);
  TPieces pieces{text, size, 1 + size % 113};
  lua_getglobal(L, "load");
  lua_pushlightuserdata(L, &pieces);
  lua_pushcclosure(L, &GivePiece, 1);
  lua_pushnil(L);
  lua_pushliteral(L, "t");
  std::string message;
  if (lua_pcall(L, 3, 2, 0) != LUA_OK)
    message = "error: " + std::string(lua_tostring(L, -1));
  else if (lua_isnil(L, -2))
    message = lua_tostring(L, -1);
  lua_settop(L, top);
  calls = pieces.Calls;
  return message;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  Restricted = new TLua(QStringLiteral("fuzz"), std::string(), TLua::MaskRestricted);
  Restricted->Restrict();
  Own = LuaNewBareState();
  luaL_requiref(Own, "_G", luaopen_base, 1);
  lua_pop(Own, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  lua_State* L = Restricted->State();
  const int top = lua_gettop(L);
  lua_pushlstring(L, text, size);  // alive while it is compiled
  const int status = LuaLoadBounded(L, Restricted, lua_tostring(L, -1), size, "=fuzz");
  const std::string bounded = Compiled(L, status);
  lua_settop(L, top);
  const int ownStatus = luaL_loadbufferx(Own, text, size, "=fuzz", "t");
  const std::string own = Compiled(Own, ownStatus);
  int calls = 0, ownCalls = 0;
  const std::string byReader = LoadByReader(L, text, size, calls);
  const std::string ownByReader = LoadByReader(Own, text, size, ownCalls);
  // A compile read to its end has seen every goto word; it is refused for them as the
  // whole text's model says.
  const bool tooManyGotos = !LuaGotoRefusal(text, size).empty();
  if (RefusedForGotos(bounded)) FUZZ_CHECK(tooManyGotos, "a text refused for its gotos as it comes is refused whole");
  if (status == LUA_OK) FUZZ_CHECK(!tooManyGotos, "a text compiled to its end is not refused whole");
  if (RefusedForGotos(byReader)) FUZZ_CHECK(tooManyGotos, "a reader's text refused for its gotos is refused whole");
  if (byReader.empty()) FUZZ_CHECK(!tooManyGotos, "a reader's text compiled to its end is not refused whole");
  if (!Refused(byReader)) {
    FUZZ_CHECK(byReader == ownByReader, "a reader's text gives what Lua's own load gives");
    FUZZ_CHECK(calls == ownCalls, "the reader is called as often as Lua's own load calls it");
  }
  lua_gc(L, LUA_GCSTEP, 0);
  lua_gc(Own, LUA_GCSTEP, 0);
  if (Refused(bounded)) return 0;
  FUZZ_CHECK(status == ownStatus, "a text compiles in pieces as Lua compiles it whole");
  FUZZ_CHECK(bounded == own, "the message of a text that does not compile is Lua's own");
  return 0;
}
