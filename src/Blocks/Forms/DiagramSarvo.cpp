/*
 * Runs short Lua texts against a diagram window and hands back the first result as text.
 * MakeDiagramSarvo wraps the window's host in an object whose Execute calls RunDiagramSarvo, which
 * either answers a plain source call directly or starts a new Lua state for the text. The host's
 * address goes into slot 0 of that state before the run, and the registered functions fetch it
 * from there to act on the window. After a run that was not a source call, Execute tells the host
 * that it is done.
 */
#include "Blocks/Forms/DiagramSarvo.h"

#include "Blocks/Forms/BlockPaste.h"
#include "Core/Error.h"
#include "Core/Services.h"
#include "Core/UUID.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"

#include <lua.hpp>

namespace {

constexpr const char* SourceName = "Blocks\\DiagramSarvo";
constexpr int AnswerYes = 6;

int LuaSource(lua_State* L) {
  const std::string source = DiagramSarvoHost(L).AvatarSource(DiagramSarvoUUID(L, 1));
  lua_pushlstring(L, source.data(), source.size());
  return 1;
}

int LuaEdit(lua_State* L) {
  DiagramSarvoHost(L).EditAvatar(DiagramSarvoUUID(L, 1));
  return 0;
}

// Takes a list of ids and an optional flag to ask first. Returns false when the user declines,
// otherwise the number of blocks deleted, which may be 0.
int LuaDelete(lua_State* L) {
  TDiagramSarvoHost& host = DiagramSarvoHost(L);
  const bool ask = lua_toboolean(L, 2);
  luaL_checktype(L, 1, LUA_TTABLE);
  std::vector<TUUID> uuids;
  // The list ends at the first nil, so {a, nil, b} yields only a. All ids are read before the
  // first deletion, so an entry of the wrong type stops the call with nothing deleted.
  for (lua_Integer i = 1;; ++i) {
    lua_rawgeti(L, 1, i);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      break;
    }
    uuids.push_back(DiagramSarvoUUID(L, -1));
    lua_pop(L, 1);
  }
  if (ask) {
    const QString caption = host.DeleteCaption();
    QString text = caption + QLatin1Char('?');
    // Blocks without a name are missing from the question but are deleted all the same.
    for (const TUUID& uuid : uuids)
      if (const std::string name = host.BlockName(uuid); !name.empty())
        text += QStringLiteral("\n'") + QString::fromStdString(name) + QLatin1Char('\'');
    if (Services::MessageBox().ShowMessageBox(text, caption, 36) != AnswerYes) {
      lua_pushboolean(L, false);
      return 1;
    }
  }
  lua_Integer count = 0;
  for (const TUUID& uuid : uuids)
    if (host.DeleteAvatar(uuid)) ++count;
  lua_pushinteger(L, count);
  return 1;
}

// A missing or nil third argument reaches the host as an empty signal name.
void SetPinSignal(lua_State* L, bool input) {
  TDiagramSarvoHost& host = DiagramSarvoHost(L);
  const TUUID block = DiagramSarvoUUID(L, 1);
  const TUUID pin = DiagramSarvoUUID(L, 2);
  host.SetPinSignal(block, pin, luaL_optstring(L, 3, ""), input);
}

int LuaSetInputPinSignal(lua_State* L) {
  SetPinSignal(L, true);
  return 0;
}

int LuaSetOutputPinSignal(lua_State* L) {
  SetPinSignal(L, false);
  return 0;
}

// Only the exact text "true" becomes a boolean; other answers stay strings, which Lua treats as
// true in a condition, even "false".
int LuaSignalEdit(lua_State* L) {
  const std::string result = DiagramSarvoHost(L).SignalEdit(luaL_checkstring(L, 1), luaL_checkstring(L, 2));
  if (result == "true")
    lua_pushboolean(L, true);
  else
    lua_pushlstring(L, result.data(), result.size());
  return 1;
}

int LuaSignalDelete(lua_State* L) {
  DiagramSarvoHost(L).SignalDelete(luaL_checkstring(L, 1));
  return 0;
}

int LuaPaste(lua_State* L) {
  lua_pushboolean(L, DiagramSarvoHost(L).Paste());
  return 1;
}

// Holds only a reference, so the host must outlive this object.
class THostSarvo final : public TFrameDiagram::TSarvo {
public:
  explicit THostSarvo(TDiagramSarvoHost& host) : FHost(host) {}
  void Execute(const std::string& script, std::string& result) override {
    RunDiagramSarvo(FHost, script, result);
    // What the text changed shows at once; a source call changes nothing.
    if (TUUID uuid(TUUID::Nil); !IsSourceCall(script, uuid)) FHost.SarvoDone();
  }

private:
  TDiagramSarvoHost& FHost;
};

}  // namespace

// Works only in a state whose slot 0 was filled, as RunDiagramSarvo does; otherwise it raises
// TError.
TDiagramSarvoHost& DiagramSarvoHost(lua_State* L) {
  TLuaHostRecord* record = LuaHostRecord(L);
  if (!record || !record->Slots[0]) throw TError(SourceName, __LINE__, "No diagram window");
  return *static_cast<TDiagramSarvoHost*>(record->Slots[0]);
}

TUUID DiagramSarvoUUID(lua_State* L, int index) {
  TUUID uuid(TUUID::Nil);
  ParseUUIDString(uuid, luaL_checkstring(L, index));
  return uuid;
}

TFrameDiagram::TSarvo* MakeDiagramSarvo(TDiagramSarvoHost& host) { return new THostSarvo(host); }

void RunDiagramSarvo(TDiagramSarvoHost& host, const std::string& script, std::string& result) {
  result.clear();
  const TDiagramSarvoHost::TRules rules = host.SarvoRules();
  try {
    // A source call is answered without creating a Lua state.
    if (TUUID uuid(TUUID::Nil); IsSourceCall(script, uuid)) {
      result = host.AvatarSource(uuid);
      return;
    }
    TLua lua(QStringLiteral("Sarvo"), script, rules.LibraryMask);
    lua.SetSlot(0, &host);
    lua.Register("source", &LuaSource);
    lua.Register("edit", &LuaEdit);
    lua.Register("delete", &LuaDelete);
    lua.Register("setInputPinSignal", &LuaSetInputPinSignal);
    lua.Register("setOutputPinSignal", &LuaSetOutputPinSignal);
    lua.Register("signalEdit", &LuaSignalEdit);
    lua.Register("signalDelete", &LuaSignalDelete);
    lua.Register("paste", &LuaPaste);
    host.RegisterMore(lua);
    const int count = lua.Run(1);
    lua_State* L = lua.State();
    if (count < 1) return;
    switch (lua_type(L, -1)) {
      case LUA_TNIL:
        // Without NilAsText a nil result leaves the text empty, just like a script that returns
        // nothing.
        if (rules.NilAsText) result = "nil";
        break;
      case LUA_TBOOLEAN:
        result = lua_toboolean(L, -1) ? "true" : "false";
        break;
      case LUA_TNUMBER:
      case LUA_TSTRING: {
        size_t length = 0;
        // The length is taken along so that zero bytes inside the string survive, and the text is
        // copied while the Lua state still owns it. A number arrives as its text, 3 as "3".
        const char* text = lua_tolstring(L, -1, &length);
        result.assign(text, length);
        break;
      }
      default:
        break;
    }
  } catch (const TLuaError& e) {
    // Without FailureAsText a Lua error goes on to the caller unshown, whereas a TError is always
    // shown here and ends here.
    if (!rules.FailureAsText) throw;
    result = "nil, " + e.Message();
    ShowLuaError(e);
  } catch (const TError& e) {
    result = rules.FailureAsText ? "nil, " + e.Text() : std::string();
    TError::Show(e);
  }
}
