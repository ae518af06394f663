#pragma once
// A Lua state with the codec libraries, and helpers that give results as text.
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaLibBASE64.h"
#include "Lua/LuaLibs/LuaLibMessagePack.h"
#include "Lua/LuaLibs/LuaLibPack.h"
#include "Lua/LuaLibs/LuaLibStruct.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

class LuaLibsTest : public ::testing::Test {
protected:
  LuaLibsTest() : lua("Codec test", "", TLua::MaskAll) {
    lua.AddLibrary(new TLuaLibMessagePack, true);
    lua.AddLibrary(new TLuaLibPack, true);
    lua.AddLibrary(new TLuaLibStruct, true);
    lua.AddLibrary(new TLuaLibBASE64, true);
    // hex(s): the bytes as upper-case hex; all(...): every value as text, strings quoted;
    // err(f, ...): the error message of a call without a position, or "no error".
    Eval(R"(
      messagePack = require('messagePack')
      base64 = require('base64')
      function hex(s) return (s:gsub('.', function(c) return string.format('%02X', c:byte()) end)) end
      function unhex(h) return (h:gsub('%s', ''):gsub('..', function(x) return string.char(tonumber(x, 16)) end)) end
      function all(...)
        local t = table.pack(...)
        local out = {}
        for i = 1, t.n do
          local v = t[i]
          if type(v) == 'string' then out[#out + 1] = "'" .. v .. "'"
          else out[#out + 1] = tostring(v) end
        end
        return table.concat(out, ' ')
      end
      function err(f, ...)
        local ok, e = pcall(f, ...)
        if ok then return 'no error' end
        -- Errors raised with a Lua caller carry its position; the tests compare the text.
        return (tostring(e):gsub('^%[string ".-"%]:%d+: ', ''))
      end
      return 0)");
  }

  // Runs the chunk and gives its one result as text ("nil" for nil).
  std::string Eval(const std::string& chunk) {
    lua_State* L = lua.State();
    lua.RunScript(chunk, 1);
    std::size_t length = 0;
    const char* text = lua_isnil(L, -1) ? "nil" : luaL_tolstring(L, -1, &length);
    const std::string result = lua_isnil(L, -1) ? std::string("nil") : std::string(text, length);
    lua_settop(L, 0);
    return result;
  }

  TScopedServices services;
  TLua lua;
};
