#include "Lua/LuaLibs/LuaLibToken.h"

#include "Core/Tokens.h"

#include <cmath>
#include <string_view>

namespace {

// The bytes stored for the value at the index. A number's text is pushed and stays on
// the stack until the function returns.
std::string_view ValueText(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(L, index) ? "true" : "false";
    case LUA_TLIGHTUSERDATA: return "lightuserdata";
    case LUA_TNUMBER: {
      lua_pushvalue(L, index);
      size_t length = 0;
      const char* text = lua_tolstring(L, -1, &length);
      return {text, length};
    }
    case LUA_TSTRING: {
      size_t length = 0;
      const char* text = lua_tolstring(L, index, &length);
      return {text, length};
    }
    case LUA_TTABLE: return "table";
    case LUA_TFUNCTION: return "function";
    case LUA_TUSERDATA: return "userdata";
    case LUA_TTHREAD: return "thread";
    default: return "unknown";
  }
}

TTokens* Store(lua_State* L) {
  TTokens* tokens = ProgramTokens();
  if (!tokens) luaL_error(L, "The token store is not available");
  return tokens;
}

std::string_view Name(lua_State* L) {
  size_t length = 0;
  const char* name = luaL_checklstring(L, 1, &length);
  return {name, length};
}

// Stores the value at the index. A number is stored as a number: the run loop writes
// the step number at every step, and the text Lua would make of it is formatted only
// when somebody reads it. A NaN keeps Lua's own text, whose sign the C library decides.
void SetValue(lua_State* L, TTokens& tokens, std::string_view name, int index, bool isVolatile) {
  if (lua_type(L, index) == LUA_TNUMBER) {
    if (lua_isinteger(L, index)) {
      tokens.SetInteger(name, lua_tointeger(L, index), isVolatile);
      return;
    }
    const double value = lua_tonumber(L, index);
    if (!std::isnan(value)) {
      tokens.SetFloat(name, value, isVolatile);
      return;
    }
  }
  tokens.Set(name, ValueText(L, index), isVolatile);
}

int Set(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 2, 3, ".name,value[,volatile]");
  const std::string_view name = Name(L);
  const bool isVolatile = n == 3 && lua_toboolean(L, 3);
  TTokens* tokens = Store(L);
  SetValue(L, *tokens, name, 2, isVolatile);
  return 0;
}

int Append(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 2, 3, ".name,value[,volatile]");
  const std::string_view name = Name(L);
  const bool isVolatile = n == 3 && lua_toboolean(L, 3);
  TTokens* tokens = Store(L);
  tokens->Append(name, ValueText(L, 2), isVolatile);
  return 0;
}

// Pushes the token's value.
void PushValue(lua_State* L, TTokens& tokens, std::string_view name) {
  const std::string value = tokens.Get(name);
  lua_pushlstring(L, value.data(), value.size());
}

// Reads the token and stores the value at the index in one step, so a value another
// thread sets between the two is never lost (a console takes what the user sent).
std::string ExchangeValue(lua_State* L, TTokens& tokens, std::string_view name, int index) {
  if (lua_type(L, index) == LUA_TNUMBER) {
    if (lua_isinteger(L, index)) return tokens.ExchangeInteger(name, lua_tointeger(L, index));
    const double value = lua_tonumber(L, index);
    if (!std::isnan(value)) return tokens.ExchangeFloat(name, value);
  }
  return tokens.Exchange(name, ValueText(L, index));
}

int Get(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 2, "value.name[,setvalue]");
  const std::string_view name = Name(L);
  TTokens* tokens = Store(L);
  if (n == 2) {
    const std::string value = ExchangeValue(L, *tokens, name, 2);
    lua_pushlstring(L, value.data(), value.size());
    return 1;
  }
  PushValue(L, *tokens, name);
  return 1;
}

TLuaLibraryEntry Entries[] = {
    LuaLibHeader("token"),
    LuaLibFunction<Set>("set", ".name,value[,volatile]"),
    LuaLibFunction<Append>("append", ".name,value[,volatile]"),
    LuaLibFunction<Get>("get", "value.name[,setvalue]"),
    LuaLibEnd(),
};

}  // namespace

void TLuaLibToken::Open(lua_State* L) { LuaLibPreloadModule<Entries>(L); }
