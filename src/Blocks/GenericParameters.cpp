// The generic block's note of its source's parameter defaults and the check that names
// the parameters whose kept value differs from them.
#include "Blocks/Generic.h"

#include "Blocks/Issues.h"
#include "Lua/Lua.h"

#include <lua.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace {

// Top-level booleans, numbers and strings of generic.parameter as Lua text, read raw.
std::map<std::string, std::string> ScalarParameters(TLua* lua) {
  std::map<std::string, std::string> values;
  if (!lua) return values;
  lua_State* L = lua->State();
  const int top = lua_gettop(L);
  if (!lua_checkstack(L, 6)) return values;
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushliteral(L, "generic");
  if (lua_rawget(L, -2) == LUA_TTABLE) {
    lua_pushliteral(L, "parameter");
    if (lua_rawget(L, -2) == LUA_TTABLE) {
      lua_pushnil(L);
      while (lua_next(L, -2) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING) {
          std::string key(lua_tostring(L, -2));
          switch (lua_type(L, -1)) {
            case LUA_TBOOLEAN: values[key] = lua_toboolean(L, -1) ? "true" : "false"; break;
            case LUA_TNUMBER: {
              // Lua's own text of the number ("2.0", "3"); a copy, so the key stays.
              lua_pushvalue(L, -1);
              values[key] = lua_tostring(L, -1);
              lua_pop(L, 1);
              break;
            }
            case LUA_TSTRING: values[key] = "'" + std::string(lua_tostring(L, -1)) + "'"; break;
            default: break;
          }
        }
        lua_pop(L, 1);
      }
    }
  }
  lua_settop(L, top);
  return values;
}

}  // namespace

void TBlockGeneric::NoteParameterDefaults() {
  std::map<std::string, std::string> values = ScalarParameters(FLua.get());
  if (values.empty()) {
    FParameterDefaults.reset();
    return;
  }
  // The values noted last are shared while some block holds them.
  static std::mutex mutex;
  static std::weak_ptr<const std::map<std::string, std::string>> last;
  std::lock_guard<std::mutex> lock(mutex);
  std::shared_ptr<const std::map<std::string, std::string>> shared = last.lock();
  if (!shared || *shared != values) {
    shared = std::shared_ptr<const std::map<std::string, std::string>>(
        new std::map<std::string, std::string>(std::move(values)));
    last = shared;
  }
  FParameterDefaults = std::move(shared);
}

void TBlockGeneric::CheckParameterDefaults(TIssues* issues) {
  if (!issues || !FLua) return;
  for (const auto& [key, value] : ScalarParameters(FLua.get())) {
    if (!FParameterDefaults) break;
    const auto found = FParameterDefaults->find(key);
    if (found == FParameterDefaults->end() || found->second == value) continue;
    // Saving the source keeps the block's parameters: a changed default in the source
    // applies to new blocks and to "Reset", not to this one.
    issues->AddIssue(this,
                     "Parameter '" + key + "' keeps the block's value " + value + "; its source gives " +
                         found->second + ". The block keeps its own parameters when its source is saved; "
                         "'Content... Reset' in the block window takes the source's values.",
                     1);
  }
}
