#pragma once
// A Lua state with the sys and token libraries over a token store of its own, and
// helpers that give results as text.
#include "Core/Tokens.h"
#include "Lua/LuaLibs/LuaScriptText.h"
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaLibSys.h"
#include "Lua/LuaLibs/LuaLibToken.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

class SysTokenTest : public ::testing::Test {
protected:
  SysTokenTest() : lua("Sys test", "", TLua::MaskAll) {
    SetProgramTokens(&tokens);
    AddLibraries(lua);
    Eval(Helpers());
  }
  ~SysTokenTest() override { SetProgramTokens(nullptr); }

  static void AddLibraries(TLua& state) {
    state.AddLibrary(new TLuaLibSys, true);
    state.AddLibrary(new TLuaLibToken, true);
  }

  // all(...): every value as text, strings quoted with their type kept visible
  // (integers plain, floats with "f"); err(f, ...): the error message of a call
  // without a position, or "no error".
  static std::string Helpers() {
    return R"(
      sys = require('sys')
      token = require('token')
      function all(...)
        local t = table.pack(...)
        local out = {}
        for i = 1, t.n do
          local v = t[i]
          if type(v) == 'string' then out[#out + 1] = "'" .. v .. "'"
          elseif math.type(v) == 'float' then out[#out + 1] = tostring(v) .. 'f'
          else out[#out + 1] = tostring(v) end
        end
        return table.concat(out, ' ')
      end)" + LuaErrFunction + R"(
      return 0)";
  }

  // Runs the chunk and gives its one result as text ("nil" for nil).
  std::string Eval(const std::string& chunk) { return Eval(lua, chunk); }
  static std::string Eval(TLua& state, const std::string& chunk) { return LuaResultText(state, chunk); }

  TScopedServices services;
  TTokens tokens;
  TLua lua;
};
