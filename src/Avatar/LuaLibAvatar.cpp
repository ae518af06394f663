// The script library "avatar". Each function checks its argument count against its
// signature first; errors are raised from frames that hold no C++ object.

#include "Avatar/LuaLibAvatar.h"

#include "Avatar/Avatar.h"
#include "Core/Services.h"
#include "Core/UUID.h"
#include "Lua/Lua.h"

#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace {

TAvatarReads* Watch(lua_State* L) { return static_cast<TAvatarReads*>(LuaGetSlot(L, TLuaLibAvatar::SlotWatch)); }

void Note(lua_State* L, TAvatarReads::TKind kind, const TAvatar* avatar, bool flag) {
  if (TAvatarReads* watch = Watch(L)) {
    TAvatarReads::TRead read;
    read.Kind = kind;
    read.Flag = flag;
    read.Avatar = avatar;
    if (avatar) {
      read.Uuid = avatar->GetUUID();
      read.Rect = avatar->GetRect();
    }
    watch->Add(read);
  }
}

TAvatar* CurrentOrRaise(lua_State* L) {
  auto* avatar = static_cast<TAvatar*>(LuaGetSlot(L, TLuaLibAvatar::SlotAvatar));
  if (!avatar) luaL_error(L, "No current avatar");
  return avatar;
}

// A number argument truncated toward zero into 32 bits; NaN and values beyond the
// range raise an argument error.
int TruncatedArg(lua_State* L, int index) {
  const lua_Number value = luaL_checknumber(L, index);
  const double t = std::trunc(value);
  if (!(t >= std::numeric_limits<int>::min() && t <= std::numeric_limits<int>::max()))
    luaL_argerror(L, index, "number out of range");
  return static_cast<int>(t);
}

// The UUIDs of the texts that find was given last. Avatars ask for the same texts on
// every paint, and Lua keeps a single copy of each short string, so a text is found
// again by its address; its bytes are compared as well, since an address may be taken by
// another text once the first is collected.
struct TParsedTexts {
  static constexpr std::size_t Size = 2048;
  struct TEntry {
    const char* Address = nullptr;
    char Text[36] = {};
    TUUID Uuid{TUUID::Nil};
  };
  TEntry Entries[Size];

  TEntry& Slot(const char* address) {
    return Entries[(reinterpret_cast<std::uintptr_t>(address) >> 4) * 0x9E3779B97F4A7C15ull >> 53];
  }
};

// The UUID of the text (36 characters); raises "Invalid UUID: ..." as ParseUUIDString does.
void ParseCached(TUUID& uuid, const char* text, size_t length) {
  static_assert(TParsedTexts::Size == 2048);  // the slot takes the top 11 bits
  thread_local std::unique_ptr<TParsedTexts> cache;
  if (length != 36) {
    ParseUUIDString(uuid, std::string_view(text, length));
    return;
  }
  if (!cache) cache = std::make_unique<TParsedTexts>();
  TParsedTexts::TEntry& entry = cache->Slot(text);
  if (entry.Address == text && std::memcmp(entry.Text, text, 36) == 0) {
    uuid = entry.Uuid;
    return;
  }
  ParseUUIDString(uuid, std::string_view(text, length));
  entry.Address = text;
  std::memcpy(entry.Text, text, 36);
  entry.Uuid = uuid;
}

int Find(lua_State* L) {
  LuaLibCheckArgs(L, 1, "B.N");
  size_t length = 0;
  const char* text = luaL_checklstring(L, 1, &length);
  TUUID uuid(TUUID::Nil);
  ParseCached(uuid, text, length);  // raises "Invalid UUID: ..."
  TAvatar* found = nullptr;
  if (auto* pool = static_cast<TAvatarPool*>(LuaGetSlot(L, TLuaLibAvatar::SlotAvatarPool)))
    if ((found = pool->FindByUUID(uuid))) LuaSetSlot(L, TLuaLibAvatar::SlotAvatar, found);
  if (TAvatarReads* watch = Watch(L)) {
    TAvatarReads::TRead read;
    read.Avatar = found;
    read.Uuid = uuid;
    watch->Add(read);
  }
  lua_pushboolean(L, LuaGetSlot(L, TLuaLibAvatar::SlotAvatar) != nullptr);
  return 1;
}

int GetRect(lua_State* L) {
  LuaLibCheckArgs(L, 0, "x,y,w,h.");
  const TAvatar* avatar = CurrentOrRaise(L);
  Note(L, TAvatarReads::Rect, avatar, false);
  const TRect& r = avatar->GetRect();
  lua_pushinteger(L, r.Left);
  lua_pushinteger(L, r.Top);
  lua_pushinteger(L, lua_Integer(r.Right) - r.Left);
  lua_pushinteger(L, lua_Integer(r.Bottom) - r.Top);
  return 4;
}

int SetRect(lua_State* L) {
  LuaLibCheckArgs(L, 4, ".x,y,w,h");
  const int x = TruncatedArg(L, 1);
  const int y = TruncatedArg(L, 2);
  const int w = TruncatedArg(L, 3);
  const int h = TruncatedArg(L, 4);
  TAvatar* avatar = CurrentOrRaise(L);
  if (TAvatarReads* watch = Watch(L)) watch->Wrote = true;
  // Right and bottom wrap in 32 bits, as the stored rectangle does for hostile sizes.
  avatar->SetRect({x, y, static_cast<int>(static_cast<unsigned>(x) + static_cast<unsigned>(w)),
                   static_cast<int>(static_cast<unsigned>(y) + static_cast<unsigned>(h))});
  return 0;
}

int IsSelected(lua_State* L) {
  LuaLibCheckArgs(L, 0, "B.");
  const TAvatar* avatar = CurrentOrRaise(L);
  Note(L, TAvatarReads::Selected, avatar, avatar->IsSelected());
  lua_pushboolean(L, avatar->IsSelected());
  return 1;
}

int IsScheduledToCut(lua_State* L) {
  LuaLibCheckArgs(L, 0, "B.");
  const TAvatar* avatar = CurrentOrRaise(L);
  Note(L, TAvatarReads::ScheduledToCut, avatar, avatar->IsScheduledToCut());
  lua_pushboolean(L, avatar->IsScheduledToCut());
  return 1;
}

int IsSimulationRunning(lua_State* L) {
  LuaLibCheckArgs(L, 0, "B.");
  const bool running = Services::ShellState().IsSimulationRunning();
  Note(L, TAvatarReads::SimulationRunning, nullptr, running);
  lua_pushboolean(L, running);
  return 1;
}

const TLuaLibraryEntry Entries[] = {
    LuaLibHeader("avatar"),
    LuaLibFunction<Find>("find", "B.N"),
    LuaLibFunction<GetRect>("getRect", "x,y,w,h."),
    LuaLibFunction<SetRect>("setRect", ".x,y,w,h"),
    LuaLibFunction<IsSelected>("isSelected", "B."),
    LuaLibFunction<IsScheduledToCut>("isScheduledToCut", "B."),
    LuaLibFunction<IsSimulationRunning>("isSimulationRunning", "B."),
    LuaLibEnd(),
};

}  // namespace

void TLuaLibAvatar::Open(lua_State* L) { LuaLibRegisterTable(L, nullptr, "avatar", Entries, nullptr); }
