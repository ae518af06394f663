// The kept drawing order of the diagram's script state (see DiagramOrder.h).
#include "Frames/Diagram/DiagramOrder.h"

#include "Avatar/Avatar.h"
#include "Avatar/LuaLibAvatar.h"
#include "Core/Error.h"
#include "Core/UUID.h"
#include "Lua/Lua.h"

#include <cstring>

namespace {

// The area the helper computes from avatar.getRect: w * h in Lua's wrapping integers.
lua_Integer AreaOf(const TAvatar& avatar) {
  // Widens before subtracting, so the sides cannot overflow, and multiplies unsigned because
  // signed overflow is undefined in C++. A block of 60 by 30 gives 1800 wherever it stands, so
  // moving it does not change its area.
  const TRect& r = avatar.GetRect();
  const lua_Integer w = lua_Integer(r.Right) - r.Left, h = lua_Integer(r.Bottom) - r.Top;
  return lua_Integer(lua_Unsigned(w) * lua_Unsigned(h));
}

// A field of the table at index read raw and pushed.
int RawField(lua_State* L, int index, const char* name) {
  // Pushing the name moves a relative index down by one, so -1 must become -2, while an absolute
  // index stays. The value is left on the stack even when it is nil.
  lua_pushstring(L, name);
  return lua_rawget(L, index < 0 ? index - 1 : index);
}

// The avatars table and the functions the helper calls by name, or false when one is
// missing (the helper would then look further than a raw read does).
bool ReadNames(lua_State* L, const void*& table, const void* functions[DiagramOrderNames]) {
  const int top = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  const int globals = lua_gettop(L);
  // A metatable is refused because it could change what pairs walks.
  bool ok = RawField(L, globals, "avatars") == LUA_TTABLE && !lua_getmetatable(L, -1);
  table = ok ? lua_topointer(L, -1) : nullptr;
  int n = 0;
  const auto function = [&](int index, const char* name) {
    ok = ok && RawField(L, index, name) != LUA_TNIL;
    functions[n++] = ok ? lua_topointer(L, -1) : nullptr;
  };
  function(globals, "pairs");
  ok = ok && RawField(L, globals, "table") == LUA_TTABLE;
  const int tableLib = lua_gettop(L);
  if (ok) {
    functions[n++] = lua_topointer(L, tableLib);
    function(tableLib, "insert");
    function(tableLib, "sort");
  }
  ok = ok && RawField(L, globals, "avatar") == LUA_TTABLE;
  const int avatarLib = lua_gettop(L);
  if (ok) {
    functions[n++] = lua_topointer(L, avatarLib);
    function(avatarLib, "find");
    function(avatarLib, "getRect");
  }
  // Drops everything pushed above, so the failing paths need no popping of their own.
  lua_settop(L, top);
  return ok && n == DiagramOrderNames;
}

}  // namespace

void TDiagramScript::DropOrder() {
  if (FOrder->Ref != LUA_NOREF && FLua) luaL_unref(State(), LUA_REGISTRYINDEX, FOrder->Ref);
  // Reset even when FLua is not set, so a second call frees nothing.
  FOrder->Ref = LUA_NOREF;
}

// Goes from cheap to costly: the pool and its counters, the function pointers, the areas, and last
// a full walk of the avatars table. One difference is enough for false.
bool TDiagramScript::OrderHolds() {
  TOrder& o = *FOrder;
  if (o.Ref == LUA_NOREF) return false;
  lua_State* L = State();
  const auto* pool = static_cast<const TAvatarPool*>(LuaGetSlot(L, TLuaLibAvatar::SlotAvatarPool));
  if (!pool || pool != o.Pool || pool->Version() != o.PoolVersion || TAvatar::UUIDGeneration() != o.UuidGeneration)
    return false;
  const void* table = nullptr;
  const void* functions[TOrder::Names] = {};
  if (!ReadNames(L, table, functions) || table != o.Table || std::memcmp(functions, o.Functions, sizeof functions))
    return false;
  // The kept avatar pointers are dereferenced only here, after the pool and its version have
  // matched.
  for (std::size_t i = 0; i < o.Avatars.size(); ++i)
    if (AreaOf(*o.Avatars[i]) != o.Areas[i]) return false;
  // The same keys and objects in the same order of pairs.
  const int top = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  RawField(L, -1, "avatars");
  const int avatars = lua_gettop(L);
  std::size_t i = 0;
  bool same = true;
  lua_pushnil(L);
  while (same && lua_next(L, avatars)) {
    size_t length = 0;
    // lua_tolstring would turn a number key into a string in place and upset lua_next, so the type
    // is tested first.
    const char* key = lua_type(L, -2) == LUA_TSTRING ? lua_tolstring(L, -2, &length) : nullptr;
    same = key && i < o.Keys.size() && o.Keys[i].size() == length && std::memcmp(o.Keys[i].data(), key, length) == 0 &&
           lua_topointer(L, -1) == o.Objects[i];
    ++i;
    lua_pop(L, 1);
  }
  lua_settop(L, top);
  // The size test inside the loop catches added entries, this one missing ones.
  return same && i == o.Keys.size();
}

// Takes the stack index of the sorted table. Ref is set only after the checks, so a return before
// that leaves no kept order and OrderHolds answers false.
void TDiagramScript::KeepOrder(int order) {
  DropOrder();
  TOrder& o = *FOrder;
  lua_State* L = State();
  o.Pool = static_cast<const TAvatarPool*>(LuaGetSlot(L, TLuaLibAvatar::SlotAvatarPool));
  if (!o.Pool || !ReadNames(L, o.Table, o.Functions)) return;
  o.PoolVersion = o.Pool->Version();
  o.UuidGeneration = TAvatar::UUIDGeneration();
  o.Keys.clear();
  o.Objects.clear();
  o.Avatars.clear();
  o.Areas.clear();
  const int top = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  RawField(L, -1, "avatars");
  const int avatars = lua_gettop(L);
  bool found = true;
  lua_pushnil(L);
  while (found && lua_next(L, avatars)) {
    size_t length = 0;
    const char* key = lua_type(L, -2) == LUA_TSTRING ? lua_tolstring(L, -2, &length) : nullptr;
    const TAvatar* avatar = nullptr;
    if (key && lua_type(L, -1) == LUA_TTABLE) {
      TUUID uuid(TUUID::Nil);
      try {
        ParseUUIDString(uuid, std::string_view(key, length));
        avatar = o.Pool->FindByUUID(uuid);
      } catch (const TError&) {
      }
    }
    // One entry whose key is no UUID or finds no avatar, or whose value is no table, ends the walk
    // and gives up the whole order.
    found = avatar != nullptr;
    if (found) {
      o.Keys.emplace_back(key, length);
      o.Objects.push_back(lua_topointer(L, -1));
      o.Avatars.push_back(avatar);
      o.Areas.push_back(AreaOf(*avatar));
    }
    lua_pop(L, 1);
  }
  lua_settop(L, top);
  // The sorted table must have as many entries as the avatars table had keys.
  if (!found || lua_rawlen(L, order) != o.Keys.size()) return;
  // luaL_ref pops what it stores, so it gets a copy and the caller's stack stays as it was.
  lua_pushvalue(L, order);
  o.Ref = luaL_ref(L, LUA_REGISTRYINDEX);
  o.Current = LuaGetSlot(L, TLuaLibAvatar::SlotAvatar);
}
