// The Lua string escapes and quotes on arbitrary bytes: unescaping never fails,
// unescaping an escaped text gives the text back, and every quoted literal reads back
// in Lua as exactly the bytes that went in.
#include "FuzzSupport.h"

#include "Core/LuaText.h"
#include "Lua/Lua.h"

#include <QString>

#include <lua.hpp>

namespace {

lua_State* State() {
  static lua_State* L = [] {
    lua_State* s = LuaNewBareState();
    luaL_openlibs(s);
    return s;
  }();
  return L;
}

// The bytes that Lua reads from the literal, or a failure.
void ExpectLuaReads(const std::string& literal, const std::string& text) {
  lua_State* L = State();
  lua_settop(L, 0);
  const std::string chunk = "return " + literal;
  if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=literal") != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK)
    FuzzFail("the literal loads", chunk + "\n" + lua_tostring(L, -1));
  size_t length = 0;
  const char* s = lua_tolstring(L, -1, &length);
  FUZZ_CHECK(s && std::string(s, length) == text, literal);
  lua_settop(L, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput in(data, size);
  const int level = in.Byte() % 5;
  const std::string text = in.Rest();
  UnescapeLuaString(text);
  UnescapeLuaStringToUnicode(text);
  const std::string escaped = EscapeLuaString(text);
  FUZZ_CHECK(UnescapeLuaString(escaped) == text, escaped);
  ExpectLuaReads(LuaQuoteString(text, level), text);
  ExpectLuaReads(LuaLongString(text, level + 2), text);
  // The key form names the text itself, or (a decimal number) the number it reads as.
  const std::string key = LuaTableKey(text);
  const bool numberKey = key.size() > 2 && key[0] == '[' && key[1] != '\'' && key[1] != '"' && key[1] != '[' &&
                         key[1] != ' ';
  if (numberKey)
    ExpectLuaReads("(function() local k = next({" + key + " = 1}) return tostring(math.type(k) and k == tonumber('" +
                       text + "')) end)()",
                   "true");
  else
    ExpectLuaReads("(function() local k = next({" + key + " = 1}) return k end)()", text);
  return 0;
}
