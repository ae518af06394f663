// string.find, match, gmatch and gsub of a restricted state run the counted matcher,
// which must give what Lua's own give for any pattern, subject, start, replacement and
// count: the same results (captures, positions, gsub's text and count, every match of
// gmatch) and the same errors, word for word with their position. The restricted state
// is sandboxed: a call whose count reaches its instruction limit (what Lua's own would
// run for long) is not run in Lua's own.
//
// The input: a byte that selects the function and its arguments (bits 0-1: find, match,
// gmatch, gsub; 2-3: the replacement as text, table, function or number; 4: plain find;
// 5: a start; 6: gsub's most replacements), the start or count (a signed byte), the
// pattern's and the replacement's lengths (a byte each), the pattern, the replacement,
// and the subject (the rest).
#include "FuzzSupport.h"

#include "Lua/Lua.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

namespace {

TLua* Restricted = nullptr;
lua_State* Own = nullptr;

// The call as the script makes it, its results (or its error) as one text.
constexpr const char* CallChunk = R"(
local replacements = {a = 'A', b = false, c = 7, d = {}, ['1'] = 'one', [''] = 'empty'}
local function replace(...)
  local n = select('#', ...)
  local first = ...
  if first == 'e' then return {} end
  if first == 'f' then return false end
  return tostring(first) .. n
end
local function text(t)
  for i = 1, t.n do t[i] = type(t[i]) .. ':' .. tostring(t[i]) end
  return table.concat(t, '|', 1, t.n)
end
function call(use, s, p, r, kind, start, plain, most)
  local ok, result = pcall(function()
    if kind == 1 then r = replacements elseif kind == 2 then r = replace elseif kind == 3 then r = tonumber(#r) end
    if use == 0 then return text(table.pack(s:find(p, start, plain))) end
    if use == 1 then return text(table.pack(string.match(s, p, start))) end
    if use == 2 then
      local all, f = {}, s:gmatch(p)
      for i = 1, 200 do
        local t = table.pack(f())
        if t[1] == nil then break end
        all[i] = text(t)
      end
      return table.concat(all, '/')
    end
    return text(table.pack(s:gsub(p, r, most)))
  end)
  return tostring(ok) .. ' ' .. tostring(result)
end
)";

// The result of the call in the state, as text; false where the state's limit ended it.
bool Run(lua_State* L, TLua* lua, const std::string& subject, const std::string& pattern,
         const std::string& replacement, int selector, int number, std::string& result) {
  const int top = lua_gettop(L);
  lua_getglobal(L, "call");
  lua_pushinteger(L, selector & 3);
  lua_pushlstring(L, subject.data(), subject.size());
  lua_pushlstring(L, pattern.data(), pattern.size());
  lua_pushlstring(L, replacement.data(), replacement.size());
  lua_pushinteger(L, (selector >> 2) & 3);
  if (selector & 0x20)
    lua_pushinteger(L, number);
  else
    lua_pushnil(L);
  lua_pushboolean(L, selector & 0x10);
  if (selector & 0x40)
    lua_pushinteger(L, number);
  else
    lua_pushnil(L);
  if (lua) {
    lua_remove(L, top + 1);
    try {
      lua->CallWithArguments("call", 8, false);
    } catch (const std::exception&) {
      lua_settop(L, top);
      return false;
    }
  } else if (lua_pcall(L, 8, 1, 0) != LUA_OK) {
    lua_settop(L, top);
    return false;
  }
  result = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
  lua_settop(L, top);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  Restricted = new TLua(QStringLiteral("fuzz"), std::string(), TLua::MaskRestricted);
  Restricted->Sandbox(4'000'000, std::size_t(64) << 20);
  Own = luaL_newstate();
  luaL_openlibs(Own);
  // The restricted state's find is the counted matcher (a closure), not Lua's own.
  lua_State* R = Restricted->State();
  lua_getglobal(R, "string");
  lua_getfield(R, -1, "find");
  const bool counted = lua_iscfunction(R, -1) && lua_getupvalue(R, -1, 1) != nullptr;
  lua_settop(R, 0);
  FUZZ_CHECK(counted, "the restricted state runs the counted matcher");
  for (lua_State* L : {Restricted->State(), Own}) {
    FUZZ_CHECK(luaL_loadbuffer(L, CallChunk, std::char_traits<char>::length(CallChunk), "=fuzz") == LUA_OK &&
                   lua_pcall(L, 0, 0, 0) == LUA_OK,
               "the calling function is defined");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int selector = data[0];
  const int number = static_cast<signed char>(data[1]);
  const std::size_t patternLength = std::min<std::size_t>(data[2], size - 4);
  const std::size_t replacementLength = std::min<std::size_t>(data[3], size - 4 - patternLength);
  const char* text = reinterpret_cast<const char*>(data) + 4;
  const std::string pattern(text, patternLength);
  const std::string replacement(text + patternLength, replacementLength);
  const std::string subject(text + patternLength + replacementLength, size - 4 - patternLength - replacementLength);
  std::string counted, own;
  if (!Run(Restricted->State(), Restricted, subject, pattern, replacement, selector, number, counted)) return 0;
  FUZZ_CHECK(Run(Own, nullptr, subject, pattern, replacement, selector, number, own), "Lua's own call returns");
  if (counted != own) {
    std::fprintf(stderr, "counted: %s\nLua's own: %s\n", counted.c_str(), own.c_str());
    FUZZ_CHECK(false, "the counted matcher gives what Lua's own gives");
  }
  lua_gc(Restricted->State(), LUA_GCSTEP, 0);
  lua_gc(Own, LUA_GCSTEP, 0);
  return 0;
}
