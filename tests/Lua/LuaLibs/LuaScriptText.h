#pragma once
// What tests of script libraries share: a chunk's result as text, a text as a Lua string
// literal, and the Lua function err(f, ...) that gives the error message of a call
// without its position.
#include "Lua/Lua.h"

#include <cstddef>
#include <string>

// Runs the chunk and gives its one result as text ("nil" for nil); empties the stack.
inline std::string LuaResultText(TLua& lua, const std::string& chunk) {
  lua_State* L = lua.State();
  lua.RunScript(chunk, 1);
  std::size_t length = 0;
  const bool isNil = lua_isnil(L, -1);
  const char* text = isNil ? "nil" : luaL_tolstring(L, -1, &length);
  const std::string result = isNil ? std::string("nil") : std::string(text, length);
  lua_settop(L, 0);
  return result;
}

// The text as a single-quoted Lua string literal: quotes and backslashes escaped, line
// ends written as \n.
inline std::string LuaQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "'";
}

// err(f, ...): the error message of a call, or "no error". Errors raised with a Lua caller
// carry its position ([string "..."]:n:); the tests compare the text without it.
inline const std::string LuaErrFunction = R"(
      function err(f, ...)
        local ok, e = pcall(f, ...)
        if ok then return 'no error' end
        return (tostring(e):gsub('^%[string ".-"%]:%d+: ', ''))
      end
)";
