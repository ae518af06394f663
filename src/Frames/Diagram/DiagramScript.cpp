#include "Frames/Diagram/DiagramScript.h"

#include "Avatar/Avatar.h"
#include "Avatar/LuaLibAvatar.h"
#include "Core/Error.h"
#include "Frames/Diagram/BlockInfos.h"
#include "Frames/Diagram/DiagramChunk.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LuaLibBASE64.h"
#include "Lua/LuaLibs/LuaLibDraw.h"
#include "Lua/LuaLibs/LuaLibMessagePack.h"
#include "Lua/LuaLibs/LuaLibToken.h"

#include <lua.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>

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

}  // namespace

// The state with its step and time limits: the hook counts events while a call of the
// frame is armed. Once a limit is hit every further event raises again, so that pcall
// inside the script cannot go on running.
class TDiagramScript::TState : public TLua {
public:
  TState(const std::string& script, const TLimits& limits)
      : TLua(QStringLiteral("TFrameDiagram"), script, TLua::MaskRestricted), FLimits(limits) {
    ExtendHook();
  }

  void Arm() {
    FLeft = FLimits.Steps ? FLimits.Steps : 1;
    FDeadline = SteadySeconds() + FLimits.Seconds;
    FCheck = CheckInterval;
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

protected:
  void DoHook(lua_State*, lua_Debug*) override {
    if (!FArmed) return;
    if (!FHit) {
      if (--FLeft != 0) {
        if (--FCheck != 0) return;
        FCheck = CheckInterval;
        if (SteadySeconds() < FDeadline) return;
      }
      FHit = true;
    }
    char text[160];
    std::snprintf(text, sizeof text, "Avatar script stopped: it ran longer than %llu steps or %g seconds",
                  static_cast<unsigned long long>(FLimits.Steps), FLimits.Seconds);
    throw TError(SourceName, __LINE__, text);
  }

private:
  static constexpr int CheckInterval = 4096;
  TLimits FLimits;
  std::uint64_t FLeft = 0;
  double FDeadline = 0;
  int FCheck = CheckInterval;
  bool FArmed = false;
  bool FHit = false;
};

TDiagramScript::TDiagramScript(TAvatarPool* avatars, TDraw* draw, const std::string& packagePath)
    : TDiagramScript(avatars, draw, packagePath, TLimits()) {}

TDiagramScript::TDiagramScript(TAvatarPool* avatars, TDraw* draw, const std::string& packagePath,
                               const TLimits& limits)
    : FLimits(limits), FLua(std::make_unique<TState>(DiagramChunk(), limits)) {
  Init(avatars, draw, packagePath);
}

TDiagramScript::~TDiagramScript() = default;

lua_State* TDiagramScript::State() const { return FLua->State(); }

TLua& TDiagramScript::Lua() { return *FLua; }

void TDiagramScript::Init(TAvatarPool* avatars, TDraw* draw, const std::string& packagePath) {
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
  lua_State* L = State();
  for (auto [text, ref] : {std::pair{KeysHelper, &FKeysFunction}, std::pair{AvatarHelper, &FAvatarFunction}}) {
    if (luaL_loadbuffer(L, text, std::strlen(text), "=TFrameDiagram") != LUA_OK) {
      const std::string message = ErrorText(L, -1);
      lua_pop(L, 1);
      throw TError(SourceName, __LINE__, message);
    }
    *ref = luaL_ref(L, LUA_REGISTRYINDEX);
  }
}

void TDiagramScript::Forget(const std::string& key) {
  FReported.erase(key);
  FStopped.erase(key);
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
  std::int32_t count = 0;
  TState::TArmed armed(*FLua);
  FLua->CallFormat("onDraw", ">i", &count);
  return count;
}

int TDiagramScript::DragInfo(const TUUID& uuid) {
  std::int32_t mask = 0x1FF;
  TState::TArmed armed(*FLua);
  FLua->CallFormat("onGetDragInfo", "U>i", uuid, &mask);
  return mask;
}

void TDiagramScript::ReadBlockInfos(TBlockInfos& infos, std::vector<TFailure>& failures) {
  infos.Clear();
  lua_State* L = State();
  const int top = lua_gettop(L);
  if (!lua_checkstack(L, 16)) throw TError(SourceName, __LINE__, "Lua stack overflow");

  // The entry point must still be there: a source that replaced it breaks the diagram.
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushliteral(L, "onGetBlockInfos");
  const bool isFunction = lua_rawget(L, -2) == LUA_TFUNCTION;
  lua_settop(L, top);
  if (!isFunction) {
    TError error(SourceName, __LINE__, "'onGetBlockInfos' is not a function");
    error.AddLine("Error in calling 'onGetBlockInfos'");
    throw error;
  }

  // The keys of the avatars table.
  std::vector<std::string> keys;
  {
    lua_rawgeti(L, LUA_REGISTRYINDEX, FKeysFunction);
    int status;
    try {
      TState::TArmed armed(*FLua);
      status = LuaPCall(L, 0, 1, 0);
    } catch (...) {
      lua_settop(L, top);
      throw;
    }
    if (status != LUA_OK) {
      TError error(SourceName, __LINE__, ErrorText(L, -1));
      lua_settop(L, top);
      error.AddLine("Error in calling 'onGetBlockInfos'");
      throw error;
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
  }

  const auto fail = [&](const std::string& key, const std::string& name, const std::string& message) {
    if (FReported.insert(key).second) failures.push_back({key, name, message});
  };

  for (const std::string& key : keys) {
    if (FStopped.count(key)) continue;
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
    try {
      TState::TArmed armed(*FLua);
      status = LuaPCall(L, 1, 2, 0);
    } catch (const std::exception& e) {
      thrown = e.what();
      if (const auto* error = dynamic_cast<const TError*>(&e)) thrown = error->Message();
      status = -1;
    }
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
    if (!TBlockInfos::ReadBlock(L, -2, key, block, message)) fail(key, block.Name, message);
    lua_settop(L, top);
    infos.Add(std::move(block));
  }
}
