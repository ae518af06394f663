#pragma once
// A Lua state with the codec libraries, and helpers that give results as text.
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaScriptText.h"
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
      end)" + LuaErrFunction + R"(
      return 0)");
  }

  // Runs the chunk and gives its one result as text ("nil" for nil).
  std::string Eval(const std::string& chunk) { return LuaResultText(lua, chunk); }

  TScopedServices services;
  TLua lua;
};
