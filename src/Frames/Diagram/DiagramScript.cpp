#include "Frames/Diagram/DiagramScript.h"

#include "Avatar/Avatar.h"
#include "Avatar/LuaLibAvatar.h"
#include "Core/Error.h"
#include "Frames/Diagram/BlockInfos.h"
#include "Frames/Diagram/DiagramChunk.h"
#include "Frames/Diagram/DiagramOrder.h"
#include "Frames/Diagram/DiagramPictures.h"
#include "Frames/Diagram/DiagramReads.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LuaLibBASE64.h"
#include "Lua/LuaLibs/LuaLibDraw.h"
#include "Lua/LuaLibs/LuaLibMessagePack.h"
#include "Lua/LuaLibs/LuaLibToken.h"

#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr const char* SourceName = "DiagramFrm";
constexpr int SlotDraw = 6;

// The frame's own helpers, kept in the registry (no script can replace them): the keys
// of the avatars table, and the pins and name of one avatar, as the chunk's
// onGetBlockInfos gathers them.
const char* const KeysHelper =
    "local keys = {}\n"
    "for uuid in pairs(avatars) do keys[#keys + 1] = uuid end\n"
    "return keys\n";
const char* const AvatarHelper =
    "local uuid = ...\n"
    "local avatar = avatars[uuid]\n"
    "local pins = avatar.onGetPinInfos and avatar:onGetPinInfos() or {}\n"
    "return pins, avatar.name\n";
// The drawing order of onDraw: largest area first, as the chunk's onDraw sorts.
const char* const OrderHelper =
    "local t = {}\n"
    "for uuid, avatar2 in pairs(avatars) do\n"
    "  avatar.find(uuid)\n"
    "  local _, _, w, h = avatar.getRect()\n"
    "  table.insert(t, {area = w * h, avatar = avatar2, uuid = uuid})\n"
    "end\n"
    "table.sort(t, function (a, b) return a.area > b.area end)\n"
    "return t\n";
// One entry of that order drawn as the chunk's onDraw draws it: the avatar, or its
// fallback (a circle and the two error texts) when it fails.
const char* const DrawHelper =
    "local item = ...\n"
    "local ok, message = pcall(item.avatar.onDraw, item.avatar)\n"
    "if ok then return true end\n"
    "avatar.find(item.uuid)\n"
    "local x, y, w, h = avatar.getRect()\n"
    "draw.setOrgin(x, y)\n"
    "draw.setColorA(1.0, 0.5, 0.5)\n"
    "local r = w > h and w or h\n"
    "draw.circle(w / 2, h / 2, r / 1.9, 3)\n"
    "draw.setColorA(1.0, 0.0, 0.0)\n"
    "draw.text(0, -30, w, 0, 'avatars[\\'' .. item.uuid .. '\\'].onDraw()', 1)\n"
    "draw.text(0, -15, w, 0, message, 1)\n"
    "return false\n";

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string ErrorText(lua_State* L, int index) {
  size_t length = 0;
  if (const char* text = lua_tolstring(L, index, &length)) return std::string(text, length);
  return std::string("(error object is a ") + luaL_typename(L, index) + " value)";
}

// avatars[key].name read raw (no script runs), or empty.
std::string RawAvatarName(lua_State* L, const std::string& key) {
  const int top = lua_gettop(L);
  std::string name;
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushliteral(L, "avatars");
  if (lua_rawget(L, -2) == LUA_TTABLE) {
    lua_pushlstring(L, key.data(), key.size());
    if (lua_rawget(L, -2) == LUA_TTABLE) {
      lua_pushliteral(L, "name");
      if (lua_rawget(L, -2) == LUA_TSTRING) {
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        name.assign(text, length);
      }
    }
  }
  lua_settop(L, top);
  return name;
}

// Replaces avatars[key] (argument 1) by a stub that keeps only the avatar's name, pins
// and drag handles: what the avatar object held is released.
int ReplaceByStub(lua_State* L) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushliteral(L, "avatars");
  if (lua_rawget(L, -2) != LUA_TTABLE) return 0;
  const int avatars = lua_gettop(L);
  lua_pushvalue(L, 1);
  if (lua_rawget(L, avatars) != LUA_TTABLE) return 0;
  const int old = lua_gettop(L);
  lua_createtable(L, 0, 3);
  for (const char* field : {"name", "onGetPinInfos", "onGetDragInfo"}) {
    lua_pushstring(L, field);
    lua_pushvalue(L, -1);
    lua_rawget(L, old);
    lua_rawset(L, -3);
  }
  lua_pushvalue(L, 1);
  lua_insert(L, -2);
  lua_rawset(L, avatars);
  return 0;
}

// Calls a helper function of the registry (no arguments, one result) under the state's
// limits. A failure restores the stack to top and raises TError with Lua's message and,
// when given, the context line. (A template: the state's class is private to the script.)
template <class TLimitedState>
void CallHelper(TLimitedState& state, lua_State* L, int ref, int top, const char* context) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  int status;
  try {
    typename TLimitedState::TArmed armed(state);
    status = LuaPCall(L, 0, 1, 0);
  } catch (...) {
    lua_settop(L, top);
    throw;
  }
  if (status != LUA_OK) {
    TError error(SourceName, __LINE__, ErrorText(L, -1));
    lua_settop(L, top);
    if (context) error.AddLine(context);
    throw error;
  }
}

}  // namespace

// The state with its step and time limits. Once the chunk has run, the state's line hook
// (which keeps the trace of executed lines) gives way to a count hook that wakes every
// HookInterval VM instructions: avatar scripts run on every paint, and the line hook
// costs them about a third of their time. While a call of the frame is armed, the hook
// counts the instructions and watches the clock; once a limit is hit every further wake
// raises again, through the host's parked exception, which pcall inside the script passes
// on instead of catching.
class TDiagramScript::TState : public TLua {
public:
  static constexpr int HookInterval = 1000;

  TState(const std::string& script, const TLimits& limits)
      : TLua(QStringLiteral("TFrameDiagram"), script, TLua::MaskRestricted), FLimits(limits) {
    ExtendHook();
    // Avatar scripts come with the project or a library: no finalizers (they run
    // without hooks), no files outside the readable folders, no runaway patterns.
    Restrict();
  }

  void UseCountHook() { lua_sethook(State(), &CountHook, LUA_MASKCOUNT, HookInterval); }

  void Arm() {
    FLeft = FLimits.Steps;
    FDeadline = SteadySeconds() + FLimits.Seconds;
    FHit = false;
    FArmed = true;
  }
  void Disarm() { FArmed = false; }
  bool Hit() const { return FHit; }

  // Arms the limits for one call.
  struct TArmed {
    explicit TArmed(TState& state) : State(state) { State.Arm(); }
    ~TArmed() { State.Disarm(); }
    TState& State;
  };

  // True when the running call has gone beyond a limit.
  bool Tick() {
    if (!FArmed) return false;
    if (!FHit) {
      FLeft = FLeft > std::uint64_t(HookInterval) ? FLeft - HookInterval : 0;
      if (FLeft != 0 && SteadySeconds() < FDeadline) return false;
      FHit = true;
    }
    return true;
  }

  // Also the line hook's slow path while the chunk runs.
  void DoHook(lua_State*, lua_Debug*) override {
    if (++FLineEvents % HookInterval == 0 && Tick()) ThrowLimit();
  }

  [[noreturn]] void ThrowLimit() const {
    char text[160];
    std::snprintf(text, sizeof text, "Avatar script stopped: it ran longer than %llu steps or %g seconds",
                  static_cast<unsigned long long>(FLimits.Steps), FLimits.Seconds);
    throw TError(SourceName, __LINE__, text);
  }

private:
  static void CountHook(lua_State* L, lua_Debug*) {
    auto* state = static_cast<TState*>(TLua::FromState(L));
    if (!state->Tick()) return;
    try {
      state->ThrowLimit();
    } catch (...) {
      LuaParkCurrentException(L);
    }
    LuaRaiseParked(L);
  }

  TLimits FLimits;
  std::uint64_t FLeft = 0;
  std::uint64_t FLineEvents = 0;
  double FDeadline = 0;
  bool FArmed = false;
  bool FHit = false;
};

// The state's allocator: growth beyond the cap is refused (Lua then raises a memory
// error); shrinking and freeing always pass. Small blocks, which avatar scripts make and
// drop by the thousand on every paint, come from free lists of 16-byte size classes
// carved from 64 KB slabs, which the state keeps until it is closed; larger ones go to
// the inner allocator.
struct TDiagramScript::TMemoryCap {
  static constexpr std::size_t Granule = 16;
  static constexpr std::size_t Classes = 32;  // blocks up to 512 bytes
  static constexpr std::size_t SlabSize = 64 * 1024;

  lua_Alloc Inner = nullptr;
  void* InnerData = nullptr;
  std::size_t Used = 0;
  std::size_t Limit = 0;
  void* Free[Classes] = {};
  std::vector<std::uintptr_t> Slabs;  // sorted; slabs are aligned to their size

  ~TMemoryCap() {
    for (std::uintptr_t slab : Slabs) std::free(reinterpret_cast<void*>(slab));
  }

  // Blocks made before the state got this allocator came from the inner one.
  bool FromSlab(const void* block) const {
    const auto base = reinterpret_cast<std::uintptr_t>(block) & ~std::uintptr_t(SlabSize - 1);
    return std::binary_search(Slabs.begin(), Slabs.end(), base);
  }

  static std::size_t ClassOf(std::size_t size) { return size == 0 ? Classes : (size - 1) / Granule; }

  void* Take(std::size_t cls) {
    if (!Free[cls]) {
      const std::size_t blockSize = (cls + 1) * Granule;
      auto* slab = static_cast<char*>(std::aligned_alloc(SlabSize, SlabSize));
      if (!slab) return nullptr;
      const auto base = reinterpret_cast<std::uintptr_t>(slab);
      Slabs.insert(std::upper_bound(Slabs.begin(), Slabs.end(), base), base);
      for (std::size_t offset = 0; offset + blockSize <= SlabSize; offset += blockSize) {
        *reinterpret_cast<void**>(slab + offset) = Free[cls];
        Free[cls] = slab + offset;
      }
    }
    void* block = Free[cls];
    Free[cls] = *static_cast<void**>(block);
    // The next block of the class is read on the next request of its size: fetching its
    // link now hides the cache miss of walking a free list that the collector filled in
    // its own order.
    __builtin_prefetch(Free[cls], 1);
    return block;
  }
  void Give(void* block, std::size_t cls) {
    *static_cast<void**>(block) = Free[cls];
    Free[cls] = block;
  }

  void* Resize(void* block, std::size_t oldSize, std::size_t newSize) {
    const std::size_t oldClass = block && FromSlab(block) ? ClassOf(oldSize) : Classes;
    const std::size_t newClass = ClassOf(newSize);
    if (newSize == 0) {
      if (oldClass < Classes)
        Give(block, oldClass);
      else if (block)
        Inner(InnerData, block, oldSize, 0);
      return nullptr;
    }
    if (block && oldClass == newClass && oldClass < Classes) return block;
    if (oldClass >= Classes && newClass >= Classes) return Inner(InnerData, block, oldSize, newSize);
    if (block && oldClass >= Classes && newSize <= oldSize) return Inner(InnerData, block, oldSize, newSize);
    void* fresh = newClass < Classes ? Take(newClass) : Inner(InnerData, nullptr, 0, newSize);
    if (!fresh) return nullptr;
    if (block) {
      std::memcpy(fresh, block, oldSize < newSize ? oldSize : newSize);
      if (oldClass < Classes)
        Give(block, oldClass);
      else
        Inner(InnerData, block, oldSize, 0);
    }
    return fresh;
  }

  static void* Allocate(void* data, void* block, std::size_t oldSize, std::size_t newSize) {
    auto* cap = static_cast<TMemoryCap*>(data);
    const std::size_t old = block ? oldSize : 0;
    if (newSize > old && cap->Used - old + newSize > cap->Limit) return nullptr;
    void* result = cap->Resize(block, old, newSize);
    if (result || newSize == 0) cap->Used = cap->Used - old + newSize;
    return result;
  }
};

// The pins of each avatar as its last call gave them, with the object that gave them and
// what the call read; and the keys of the last call in their order.
struct TDiagramScript::TKeptInfos {
  struct TKept {
    const void* Object = nullptr;
    TBlockInfo Block;
    TKeptReads Reads;
  };
  std::unordered_map<std::string, TKept> Blocks;
  std::vector<std::string> Keys;  // the blocks infos holds, in its order
  TAvatarReads Watch;
};

TDiagramScript::TDiagramScript(TAvatarPool* avatars, TDraw* draw, const std::string& packagePath)
    : TDiagramScript(avatars, draw, packagePath, TLimits()) {}

TDiagramScript::TDiagramScript(TAvatarPool* avatars, TDraw* draw, const std::string& packagePath,
                               const TLimits& limits)
    : FLimits(limits),
      FCap(std::make_unique<TMemoryCap>()),
      FLua(std::make_unique<TState>(DiagramChunk(), limits)),
      FPictures(std::make_unique<TDiagramPictures>()),
      FOrder(std::make_unique<TOrder>()),
      FInfos(std::make_unique<TKeptInfos>()) {
  lua_State* L = FLua->State();
  FCap->Inner = lua_getallocf(L, &FCap->InnerData);
  FCap->Used = std::size_t(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + std::size_t(lua_gc(L, LUA_GCCOUNTB, 0));
  FCap->Limit = limits.Memory;
  lua_setallocf(L, &TMemoryCap::Allocate, FCap.get());
  Init(avatars, draw, packagePath);
}

TDiagramScript::~TDiagramScript() {
  FOrder.reset();  // its reference goes with the state
  FLua.reset();
}

lua_State* TDiagramScript::State() const { return FLua->State(); }

TLua& TDiagramScript::Lua() { return *FLua; }

void TDiagramScript::Init(TAvatarPool* avatars, TDraw* draw, const std::string& packagePath) {
  FDraw = draw;
  FLua->SetSlot(SlotDraw, draw);
  FLua->SetSlot(TLuaLibAvatar::SlotAvatarPool, avatars);
  FLua->SetPackagePath(packagePath);
  FLua->AddLibrary(new TLuaLibDraw, true);
  FLua->AddLibrary(new TLuaLibAvatar, true);
  FLua->AddLibrary(new TLuaLibToken, true);
  FLua->AddLibrary(new TLuaLibBASE64, true);
  FLua->AddLibrary(new TLuaLibMessagePack, true);
  {
    TState::TArmed armed(*FLua);
    FLua->Run(0);
  }
  FLua->UseCountHook();
  lua_State* L = State();
  for (auto [text, ref] : {std::pair{KeysHelper, &FKeysFunction}, std::pair{AvatarHelper, &FAvatarFunction},
                           std::pair{OrderHelper, &FOrderFunction}, std::pair{DrawHelper, &FDrawFunction}}) {
    if (luaL_loadbuffer(L, text, std::strlen(text), "=TFrameDiagram") != LUA_OK) {
      const std::string message = ErrorText(L, -1);
      lua_pop(L, 1);
      throw TError(SourceName, __LINE__, message);
    }
    *ref = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  // The base library's pairs, before any avatar source ran.
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushliteral(L, "pairs");
  lua_rawget(L, -2);
  FPairs = lua_topointer(L, -1);
  lua_pop(L, 2);
}

void TDiagramScript::Forget(const std::string& key) {
  FReported.erase(key);
  FStopped.erase(key);
  FDrawStopped.erase(key);
  FPictures->Forget(key);
  FInfos->Blocks.erase(key);
  FInfos->Keys.clear();
  FPaintKept = false;
  DropOrder();
}

void TDiagramScript::SetPaintedRows(std::vector<std::pair<int, int>> rows) { FPictures->SetPaintedRows(std::move(rows)); }

void TDiagramScript::ForgetPictures() {
  FPictures->Clear();
  FPaintKept = false;
  DropOrder();
}

bool TDiagramScript::Attach(const TUUID& uuid, const std::string& source, std::string& message) {
  Forget(UUIDToString(uuid));
  bool ok = false;
  message.clear();
  TState::TArmed armed(*FLua);
  FLua->CallFormat("attach", "UA>bA", uuid, source, &ok, &message);
  return ok;
}

void TDiagramScript::Detach(const TUUID& uuid) {
  Forget(UUIDToString(uuid));
  bool ok = false;
  TState::TArmed armed(*FLua);
  FLua->CallFormat("detach", "U>b", uuid, &ok);
}

int TDiagramScript::Draw() {
  std::vector<TFailure> failed;
  return Draw(failed);
}

// The chunk's onDraw, avatar by avatar: each avatar's call runs under limits of its own,
// so one that loops, exhausts the memory or breaks even its fallback drawing fails alone
// and is handed back for a placeholder; the others draw as before. One that ran into a
// limit is not run again until it is attached again.
int TDiagramScript::Draw(std::vector<TFailure>& failed) { return Draw(failed, false); }

int TDiagramScript::DrawKept(std::vector<TFailure>& failed) { return Draw(failed, true); }

int TDiagramScript::Draw(std::vector<TFailure>& failed, bool keep) {
  failed.clear();
  FPaintKept = false;
  bool allKept = keep;
  lua_State* L = State();
  const int top = lua_gettop(L);
  if (!lua_checkstack(L, 16)) throw TError(SourceName, __LINE__, "Lua stack overflow");

  // A source that replaced the entry point breaks the diagram, as a call of it would.
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushliteral(L, "onDraw");
  const bool isFunction = lua_rawget(L, -2) == LUA_TFUNCTION;
  lua_settop(L, top);
  if (!isFunction) throw TError(SourceName, __LINE__, "'onDraw' is not a function");

  // The order of the last paint while nothing it was made from changed (DiagramOrder.cpp).
  if (keep && OrderHolds()) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, FOrder->Ref);
    LuaSetSlot(L, TLuaLibAvatar::SlotAvatar, FOrder->Current);
  } else {
    CallHelper(*FLua, L, FOrderFunction, top, nullptr);
    if (keep) KeepOrder(lua_gettop(L));
  }
  const int order = lua_gettop(L);
  // The kept pictures are bound for this paint only, whatever way it ends.
  struct TPaint {
    TDiagramPictures* Pictures = nullptr;
    ~TPaint() {
      if (Pictures) Pictures->End();
    }
  } paint;
  if (keep && FDraw && FPictures->Begin(*FDraw, L)) paint.Pictures = FPictures.get();
  int count = 0;
  for (lua_Integer i = 1; lua_rawgeti(L, order, i) == LUA_TTABLE; ++i) {
    const int item = lua_gettop(L);
    std::string key;
    lua_pushliteral(L, "uuid");
    if (lua_rawget(L, item) == LUA_TSTRING) {
      size_t length = 0;
      const char* text = lua_tolstring(L, -1, &length);
      key.assign(text, length);
    }
    lua_settop(L, item);
    if (const auto stopped = FDrawStopped.find(key); stopped != FDrawStopped.end()) {
      allKept = false;
      failed.push_back({key, RawAvatarName(L, key), stopped->second});
      lua_settop(L, order);
      continue;
    }
    const void* object = nullptr;
    if (paint.Pictures) {
      lua_pushliteral(L, "avatar");
      lua_rawget(L, item);
      object = lua_topointer(L, -1);
      lua_settop(L, item);
      if (paint.Pictures->Replay(key, object)) {
        ++count;
        lua_settop(L, order);
        continue;
      }
      paint.Pictures->Record(key, object);
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, FDrawFunction);
    lua_pushvalue(L, item);
    std::string message;
    bool drawn = false;
    int status = LUA_OK;
    try {
      TState::TArmed armed(*FLua);
      status = LuaPCall(L, 1, 1, 0);
      if (status == LUA_OK)
        drawn = lua_toboolean(L, -1);
      else
        message = ErrorText(L, -1);
    } catch (const std::exception& e) {
      message = e.what();
      if (const auto* error = dynamic_cast<const TError*>(&e)) message = error->Message();
      status = -1;
    }
    if (!paint.Pictures || !paint.Pictures->Recorded(status == LUA_OK && drawn && !FLua->Hit())) allKept = false;
    if (status == LUA_OK) {
      count += drawn ? 1 : 0;
    } else {
      const bool memory = status == LUA_ERRMEM || message.find("not enough memory") != std::string::npos;
      if (FLua->Hit() || memory) FDrawStopped[key] = message;
      failed.push_back({key, RawAvatarName(L, key), message});
      if (memory) {
        // The memory is shared by all avatars: what this one holds is let go (it keeps
        // its name, pins and handles), so that the next ones have room to draw.
        DropOrder();  // its entry changes
        lua_settop(L, order);
        lua_rawgeti(L, order, i);  // the drawing order holds the object too
        lua_pushliteral(L, "avatar");
        lua_pushnil(L);
        lua_rawset(L, -3);
        lua_settop(L, order);
        lua_pushcfunction(L, &ReplaceByStub);
        lua_pushlstring(L, key.data(), key.size());
        lua_gc(L, LUA_GCCOLLECT, 0);
        if (lua_pcall(L, 1, 0, 0) != LUA_OK) lua_pop(L, 1);
        lua_gc(L, LUA_GCCOLLECT, 0);
      }
    }
    lua_settop(L, order);
  }
  lua_settop(L, top);
  if (paint.Pictures) {
    paint.Pictures->End();
    paint.Pictures = nullptr;
    FPaintKept = allKept && failed.empty() && FOrder->Ref != LUA_NOREF;
  }
  return count;
}

bool TDiagramScript::PaintHolds() {
  if (!FPaintKept || !FDraw || !FDrawStopped.empty()) return false;
  lua_State* L = State();
  const int top = lua_gettop(L);
  if (!lua_checkstack(L, 16)) return false;
  // The entry point as Draw finds it.
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushliteral(L, "onDraw");
  const bool isFunction = lua_rawget(L, -2) == LUA_TFUNCTION;
  lua_settop(L, top);
  if (!isFunction || !OrderHolds()) return false;
  // The current avatar as the kept order puts it back before the first replay.
  void* const current = LuaGetSlot(L, TLuaLibAvatar::SlotAvatar);
  LuaSetSlot(L, TLuaLibAvatar::SlotAvatar, FOrder->Current);
  bool holds = FPictures->StartHolds(*FDraw, L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, FOrder->Ref);
  const int order = lua_gettop(L);
  for (lua_Integer i = 1; holds && lua_rawgeti(L, order, i) == LUA_TTABLE; ++i) {
    const int item = lua_gettop(L);
    holds = false;
    lua_pushliteral(L, "uuid");
    if (lua_rawget(L, item) == LUA_TSTRING) {
      size_t length = 0;
      const char* text = lua_tolstring(L, -1, &length);  // held by the item while it is read
      lua_pushliteral(L, "avatar");
      lua_rawget(L, item);
      holds = FPictures->Holds(std::string_view(text, length), lua_topointer(L, -1), L);
    }
    lua_settop(L, order);
  }
  lua_settop(L, top);
  LuaSetSlot(L, TLuaLibAvatar::SlotAvatar, current);
  return holds;
}

void TDiagramScript::SkipPaint() {
  if (FDraw) FPictures->ApplyEnd(*FDraw, State());
}

int TDiagramScript::DragInfo(const TUUID& uuid) {
  std::int32_t mask = 0x1FF;
  TState::TArmed armed(*FLua);
  FLua->CallFormat("onGetDragInfo", "U>i", uuid, &mask);
  return mask;
}

bool TDiagramScript::ReadBlockInfos(TBlockInfos& infos, std::vector<TFailure>& failures) {
  lua_State* L = State();
  const int top = lua_gettop(L);
  if (!lua_checkstack(L, 16)) throw TError(SourceName, __LINE__, "Lua stack overflow");

  // The entry point must still be there: a source that replaced it breaks the diagram.
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushliteral(L, "onGetBlockInfos");
  const bool isFunction = lua_rawget(L, -2) == LUA_TFUNCTION;
  lua_settop(L, top);
  if (!isFunction) {
    infos.Clear();
    FInfos->Keys.clear();
    TError error(SourceName, __LINE__, "'onGetBlockInfos' is not a function");
    error.AddLine("Error in calling 'onGetBlockInfos'");
    throw error;
  }

  // The helper reaches each avatar as avatars[uuid] and lists them with pairs: while the
  // avatars table has no metatable and pairs is the one of the base library, a walk with
  // lua_next lists the same keys in the same order, and a raw read finds the same
  // objects. Only then are kept pins used.
  std::vector<std::string> keys;
  std::vector<const void*> objects;
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  const int globals = lua_gettop(L);
  lua_pushliteral(L, "pairs");
  bool plain = lua_rawget(L, globals) == LUA_TFUNCTION && lua_topointer(L, -1) == FPairs;
  lua_pushliteral(L, "avatars");
  plain = lua_rawget(L, globals) == LUA_TTABLE && !lua_getmetatable(L, -1) && plain;
  if (plain) {
    const int avatars = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, avatars)) {
      // The helper's list is read up to its first key that is no text.
      if (lua_type(L, -2) != LUA_TSTRING) break;
      size_t length = 0;
      const char* text = lua_tolstring(L, -2, &length);
      keys.emplace_back(text, length);
      objects.push_back(lua_type(L, -1) == LUA_TTABLE ? lua_topointer(L, -1) : nullptr);
      lua_pop(L, 1);
    }
  }
  lua_settop(L, top);
  if (!plain) {
    FInfos->Blocks.clear();
    try {
      CallHelper(*FLua, L, FKeysFunction, top, "Error in calling 'onGetBlockInfos'");
    } catch (...) {
      infos.Clear();
      FInfos->Keys.clear();
      throw;
    }
    if (lua_type(L, -1) == LUA_TTABLE) {
      for (lua_Integer i = 1; lua_rawgeti(L, -1, i) == LUA_TSTRING; ++i) {
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        keys.emplace_back(text, length);
        lua_pop(L, 1);
      }
    }
    lua_settop(L, top);
    objects.assign(keys.size(), nullptr);
  }

  const auto fail = [&](const std::string& key, const std::string& name, const std::string& message) {
    if (FReported.insert(key).second) failures.push_back({key, name, message});
  };

  // The blocks of this call: kept ones by reference, read ones in fresh.
  std::vector<std::string> included;
  std::vector<TBlockInfo> fresh;
  std::vector<const TBlockInfo*> blocks;
  fresh.reserve(keys.size());
  included.reserve(keys.size());
  blocks.reserve(keys.size());
  bool same = true;
  TAvatarReads& watch = FInfos->Watch;
  for (std::size_t index = 0; index < keys.size(); ++index) {
    const std::string& key = keys[index];
    if (FStopped.count(key)) continue;
    const void* object = objects[index];
    if (plain) {
      const auto kept = FInfos->Blocks.find(key);
      if (kept != FInfos->Blocks.end()) {
        if (object && kept->second.Object == object && kept->second.Reads.Hold(L)) {
          included.push_back(key);
          blocks.push_back(&kept->second.Block);
          continue;
        }
        FInfos->Blocks.erase(kept);
      }
    }
    same = false;
    TBlockInfo block;
    try {
      ParseUUIDString(block.Uuid, key);
    } catch (const TError& e) {
      fail(key, {}, e.Message());
      continue;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, FAvatarFunction);
    lua_pushlstring(L, key.data(), key.size());
    int status = LUA_OK;
    std::string thrown;
    watch.Clear();
    TKeptReads reads;
    reads.Start(L);
    LuaSetSlot(L, TLuaLibAvatar::SlotWatch, &watch);
    try {
      TState::TArmed armed(*FLua);
      status = LuaPCall(L, 1, 2, 0);
    } catch (const std::exception& e) {
      thrown = e.what();
      if (const auto* error = dynamic_cast<const TError*>(&e)) thrown = error->Message();
      status = -1;
    }
    LuaSetSlot(L, TLuaLibAvatar::SlotWatch, nullptr);
    if (status != LUA_OK) {
      const std::string message = status == -1 ? thrown : ErrorText(L, -1);
      if (FLua->Hit()) FStopped.insert(key);
      lua_settop(L, top);
      fail(key, RawAvatarName(L, key), message);
      continue;
    }
    if (lua_type(L, -1) == LUA_TSTRING) {
      size_t length = 0;
      const char* text = lua_tolstring(L, -1, &length);
      block.Name.assign(text, length);
    }
    std::string message;
    const bool read = TBlockInfos::ReadBlock(L, -2, key, block, message);
    if (!read) fail(key, block.Name, message);
    lua_settop(L, top);
    if (plain && read && object && !watch.Wrote && !watch.Overflowed) {
      // Kept: asked again only when something it read or its object changed.
      TKeptInfos::TKept& kept = FInfos->Blocks[key];
      kept.Object = object;
      kept.Block = block;
      reads.Reads = watch.Reads;
      kept.Reads = std::move(reads);
    }
    included.push_back(key);
    fresh.push_back(std::move(block));
    blocks.push_back(&fresh.back());
  }
  if (same && included == FInfos->Keys && infos.Count() == int(included.size())) return false;
  infos.Clear();
  for (const TBlockInfo* block : blocks) infos.Add(*block);
  FInfos->Keys = std::move(included);
  return true;
}
