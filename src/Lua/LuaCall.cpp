// Calls into Lua by path (f, T.f, T:f) and by format text.
#include "Lua/Lua.h"

#include "Core/Assert.h"
#include "Core/Error.h"
#include "Core/UUID.h"
#include "Lua/LuaError.h"
#include "Lua/MessagePack.h"

#include <cstdio>

namespace {

// Looks a path up with the metamethods that a script may have set, inside a protected
// call: argument 1 the global's name, argument 2 (optional) the field's name. Returns
// the global and, when a field is asked for and the global is a table, the field.
int LookUpPath(lua_State* L) {
  const bool field = lua_gettop(L) >= 2;
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushvalue(L, 1);
  lua_gettable(L, -2);
  lua_remove(L, -2);
  if (field && lua_istable(L, -1)) {
    lua_pushvalue(L, 2);
    lua_gettable(L, -2);
  } else {
    lua_pushnil(L);
  }
  return 2;
}

struct TDecodeRequest {
  const char* Data;
  size_t Size;
  int Limit;
};

// MessagePackDecode raises on bad data (stopOnError): it runs protected.
int DecodeProtected(lua_State* L) {
  const auto* request = static_cast<const TDecodeRequest*>(lua_touserdata(L, 1));
  lua_pop(L, 1);
  return MessagePackDecode(L, request->Data, request->Size, request->Limit);
}

std::string Format(const char* format, int number, char letter) {
  char text[128];
  std::snprintf(text, sizeof text, format, number, letter);
  return text;
}

std::string ResultText(lua_State* L, int index) {
  const int type = lua_type(L, index);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return std::string();
  size_t length = 0;
  const char* s = lua_tolstring(L, index, &length);
  return std::string(s, length);
}

using TKind = TLua::TCallArgument::TKind;

bool FitsInput(char letter, const TLua::TCallArgument& a) {
  switch (letter) {
    case '#': return a.IsAny() || a.Kind() == TKind::Null;
    case 'A': return a.Kind() == TKind::Text || a.Kind() == TKind::CString || a.Kind() == TKind::Null;
    case 'D': case 'I': case 'd': case 'i': return a.IsNumber();
    case 'M': case 'm': return a.Kind() == TKind::Text;
    case 'U': return a.Kind() == TKind::InUUID;
    case 'b': return a.Kind() == TKind::Bool;
    case 'l': return a.IsPointer();
    case 's': return a.Kind() == TKind::CString || a.Kind() == TKind::Null;
    default: return false;
  }
}

bool FitsOutput(char letter, const TLua::TCallArgument& a) {
  switch (letter) {
    case '#': return a.Kind() == TKind::OutAny;
    case 'A': case 'M': case 'm': return a.Kind() == TKind::OutText;
    case 'D': return a.Kind() == TKind::OutDouble;
    case 'I': return a.Kind() == TKind::OutInt64;
    case 'U': return a.Kind() == TKind::OutUUID;
    case 'b': return a.Kind() == TKind::OutBool;
    case 'd': return a.Kind() == TKind::OutFloat;
    case 'i': return a.Kind() == TKind::OutInt32;
    case 'l': return a.Kind() == TKind::OutPointer;
    case 's': return a.Kind() == TKind::OutCString;
    default: return false;
  }
}

constexpr std::string_view InputLetters = "#ADIMUbdilms";
constexpr std::string_view OutputLetters = "#ADIMUbdilms";

// The arguments must fit the letters, in number and kind; a mismatch is a fault of
// the calling code, reported before anything happens in the state. Checking stops at
// an unknown letter (the call raises its format error there) and at "*".
void CheckArguments(const char* format, std::string_view inputs, std::string_view outputs,
                    const TLua::TCallArgument* args, int count) {
  int used = 0;
  auto fail = [&](const std::string& what) {
    throw TError("Lua\\LuaCall", __LINE__, "CallFormat '" + std::string(format) + "': " + what);
  };
  auto check = [&](char letter, bool output) {
    if (used >= count) fail("more letters than arguments");
    if (!(output ? FitsOutput(letter, args[used]) : FitsInput(letter, args[used])))
      fail("argument " + std::to_string(used + 1) + " does not fit the letter '" + std::string(1, letter) + "'");
    ++used;
  };
  for (char c : inputs) {
    if (InputLetters.find(c) == std::string_view::npos) return;
    check(c, false);
  }
  for (char c : outputs) {
    if (c == '*') break;
    if (OutputLetters.find(c) == std::string_view::npos) return;
    check(c, true);
  }
  if (used != count) fail("more arguments than letters");
}

}  // namespace

int64_t TLua::TCallArgument::Int() const {
  switch (FKind) {
    case TKind::Float: return static_cast<int64_t>(FValue.Float);
    case TKind::Double: return static_cast<int64_t>(FValue.Double);
    default: return FValue.Int;
  }
}

double TLua::TCallArgument::Double() const {
  switch (FKind) {
    case TKind::Float: return FValue.Float;
    case TKind::Double: return FValue.Double;
    default: return static_cast<double>(FValue.Int);
  }
}

void TLua::ThrowCallError(const std::string& text, int top) {
  lua_pushnil(FState);  // no Lua message: the record shows the text
  ThrowAndRestore(LUA_ERRRUN, text, top);
}

// Leaves two values above top: the global and the field (nil when none was asked
// for or the global is no table).
void TLua::LookUp(const std::string& path, const std::string& global, const std::string* field, int top) {
  if (!lua_checkstack(FState, 8)) throw TError("Lua\\LuaCall", __LINE__, std::string("Lua stack overflow"));
  lua_pushcfunction(FState, &LookUpPath);
  lua_pushlstring(FState, global.data(), global.size());
  if (field) lua_pushlstring(FState, field->data(), field->size());
  CallOrThrow(field ? 2 : 1, 2, top, &path);
}

int TLua::PushFunctionAt(const std::string& path, int top) {
  ClearParked(FState);
  size_t cut = path.find('.');
  const bool method = cut == std::string::npos && (cut = path.find(':')) != std::string::npos;
  if (cut == std::string::npos) {
    LookUp(path, path, nullptr, top);
    lua_pop(FState, 1);
    if (!lua_isfunction(FState, -1)) ThrowCallError("'" + path + "' not found or not a function", top);
    return 0;
  }
  const std::string global = path.substr(0, cut);
  const std::string field = path.substr(cut + 1);
  LookUp(path, global, &field, top);
  if (!lua_istable(FState, -2)) {
    lua_pop(FState, 1);
    ThrowCallError("'" + global + "' not found or not a table", top);
  }
  if (!lua_isfunction(FState, -1)) ThrowCallError("'" + (method ? path : field) + "' is not a function", top);
  if (method) {
    lua_rotate(FState, -2, 1);  // function, then the table as its self argument
    return 1;
  }
  lua_remove(FState, -2);
  return 0;
}

// The answer of IsFunction from raw reads, where they give the same values as the
// look-up would without running anything: a value found raw is what an index gives, and
// a missing one is nil where no metatable could supply it. 0 or 1, or -1 when the look-up
// must run (a metatable could answer).
static int RawIsFunction(lua_State* L, const std::string& path, size_t cut) {
  const int top = lua_gettop(L);
  const auto get = [&](int table, const char* key, size_t length) {
    lua_pushlstring(L, key, length);
    if (lua_rawget(L, table) != LUA_TNIL) return true;
    if (!lua_getmetatable(L, table)) return true;  // nil, as the look-up would find
    lua_pop(L, 1);
    return false;
  };
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  int result = -1;
  if (get(top + 1, path.data(), cut == std::string::npos ? path.size() : cut)) {
    if (cut == std::string::npos)
      result = lua_isfunction(L, -1) ? 1 : 0;
    else if (!lua_istable(L, -1))
      result = 0;
    else if (get(top + 2, path.data() + cut + 1, path.size() - cut - 1))
      result = lua_isfunction(L, -1) ? 1 : 0;
  }
  lua_settop(L, top);
  return result;
}

bool TLua::IsFunction(const std::string& path) {
  const int top = lua_gettop(FState);
  const size_t cut = path.find('.');
  // The look-up's own call is seen by nobody while the state's hook (if any) is its own
  // and has no request to act on at a call: then the raw reads may stand in for it.
  const bool quiet = !(lua_gethookmask(FState) & (LUA_MASKCALL | LUA_MASKRET)) ||
                     (lua_gethook(FState) == &LuaHookCallback && FRequests.load(std::memory_order_relaxed) == 0);
  if (quiet && lua_checkstack(FState, 6))
    if (const int raw = RawIsFunction(FState, path, cut); raw >= 0) return raw == 1;
  bool result = false;
  try {
    if (cut == std::string::npos) {
      LookUp(path, path, nullptr, top);
      result = lua_isfunction(FState, -2);
    } else {
      const std::string field = path.substr(cut + 1);
      LookUp(path, path.substr(0, cut), &field, top);
      result = lua_istable(FState, -2) && lua_isfunction(FState, -1);
    }
  } catch (const TLuaError&) {
    result = false;  // a failing look-up names no function
  }
  lua_settop(FState, top);
  return result;
}

int TLua::PushFunction(const std::string& path) { return PushFunctionAt(path, lua_gettop(FState)); }

void TLua::Call(const std::string& name) {
  const int top = lua_gettop(FState);
  const int self = PushFunctionAt(name, top);
  CallOrThrow(self, LUA_MULTRET, top, &name);
  lua_settop(FState, top);
}

int TLua::CallWithArguments(const std::string& name, int count, bool dropResults) {
  const int top = lua_gettop(FState);
  VELA_ASSERT(count >= 0 && count <= top);
  const int base = top - count;  // the arguments belong to the call, also when it fails
  const int self = PushFunctionAt(name, base);
  lua_rotate(FState, base + 1, self + 1);  // function and self below the arguments
  CallOrThrow(count + self, LUA_MULTRET, base, &name);
  const int results = lua_gettop(FState) - base;
  if (dropResults) lua_settop(FState, base);
  return results;
}

int TLua::CallFormatArgs(const std::string& name, const char* format, const TCallArgument* args, int count) {
  lua_State* L = FState;
  const int top = lua_gettop(L);
  const std::string_view text = format ? format : "";
  const size_t arrow = text.find('>');
  const std::string_view inputs = text.substr(0, arrow);
  const std::string_view outputs = arrow == std::string_view::npos ? std::string_view() : text.substr(arrow + 1);
  CheckArguments(format ? format : "", inputs, outputs, args, count);

  // 1. The function (and its self argument).
  int arguments = PushFunctionAt(name, top);
  if (inputs.size() > LUAI_MAXSTACK || !lua_checkstack(L, static_cast<int>(inputs.size()) + 8)) {
    lua_settop(L, top);
    throw TError("Lua\\LuaCall", __LINE__, std::string("Lua stack overflow"));
  }

  // 2. The inputs.
  int next = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const char letter = inputs[i];
    switch (letter) {
      case '#': {
        const auto* any = static_cast<const TAny*>(args[next].Address());
        if (!any || !any->Push(L)) lua_pushnil(L);
        break;
      }
      case 'A': {
        const TCallArgument& a = args[next];
        if (a.Kind() == TKind::Text) {
          lua_pushlstring(L, a.Text().data(), a.Text().size());
        } else {
          lua_pushstring(L, a.Address() ? static_cast<const char*>(a.Address()) : "");
        }
        break;
      }
      case 'D': lua_pushnumber(L, args[next].Double()); break;
      case 'I': lua_pushinteger(L, args[next].Int()); break;
      case 'd': lua_pushnumber(L, static_cast<float>(args[next].Double())); break;
      case 'i': lua_pushinteger(L, static_cast<int32_t>(args[next].Int())); break;
      case 'b': lua_pushboolean(L, args[next].Int() != 0); break;
      case 'l': lua_pushlightuserdata(L, args[next].Target()); break;
      case 's':
        if (args[next].Address())
          lua_pushstring(L, static_cast<const char*>(args[next].Address()));
        else
          lua_pushnil(L);
        break;
      case 'U': {
        const std::string uuid = UUIDToString(*static_cast<const TUUID*>(args[next].Address()));
        lua_pushlstring(L, uuid.data(), uuid.size());
        break;
      }
      case 'M':
      case 'm': {
        const std::string_view data = args[next].Text();
        TDecodeRequest request{data.data(), data.size(), letter == 'M' ? MessagePackAllValues : 1};
        const int before = lua_gettop(L);
        int pushed = 0;
        if (!data.empty()) {
          lua_pushcfunction(L, &LuaTrampoline<DecodeProtected>);
          lua_pushlightuserdata(L, &request);
          CallOrThrow(1, LUA_MULTRET, top, nullptr);
          pushed = lua_gettop(L) - before;
        }
        if (pushed == 0)
          ThrowCallError(std::string("Wrong input argument ") + letter + ": no message pack data", top);
        arguments += pushed - 1;
        break;
      }
      default:
        ThrowCallError(Format("Wrong input argument %d: format char '%c' unknown", static_cast<int>(i), letter), top);
    }
    ++arguments;
    ++next;
  }

  // 3. The call.
  CallOrThrow(arguments, LUA_MULTRET, top, nullptr);

  // 4. The outputs, matched with the results from the first on.
  const int results = lua_gettop(L) - top;
  if (outputs.find('s') != std::string_view::npos) {
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, "vela.CallFormat.s");
  }
  try {
    for (size_t j = 0, k = 0; j < outputs.size() && static_cast<int>(k) < results; ++j, ++k) {
      const char letter = outputs[j];
      const int index = top + 1 + static_cast<int>(k);
      if (letter == '*') return results;  // all results stay on the stack
      void* target = next < count ? args[next].Target() : nullptr;
      switch (letter) {
        case '#': static_cast<TAny*>(target)->Get(L, index); break;
        case 'A': *static_cast<std::string*>(target) = ResultText(L, index); break;
        case 'D': *static_cast<double*>(target) = lua_tonumber(L, index); break;
        case 'I': *static_cast<int64_t*>(target) = lua_tointeger(L, index); break;
        case 'd': *static_cast<float*>(target) = static_cast<float>(lua_tonumber(L, index)); break;
        case 'i': *static_cast<int32_t*>(target) = static_cast<int32_t>(lua_tointeger(L, index)); break;
        case 'b': *static_cast<bool*>(target) = lua_toboolean(L, index) != 0; break;
        case 'l':
          if (void* p = lua_touserdata(L, index)) *static_cast<void**>(target) = p;
          break;
        case 'M': *static_cast<std::string*>(target) = MessagePackEncode(L, MessagePackAllValues, index); break;
        case 'm': *static_cast<std::string*>(target) = MessagePackEncode(L, 1, index); break;
        case 'U': ParseUUID(*static_cast<TUUID*>(target), lua_tostring(L, index)); break;
        case 's': {
          // The text stays valid until the next CallFormat of this state: the
          // registry keeps the results that were handed out.
          const char* s = lua_tostring(L, index);
          if (s) {
            if (lua_getfield(L, LUA_REGISTRYINDEX, "vela.CallFormat.s") != LUA_TTABLE) {
              lua_pop(L, 1);
              lua_newtable(L);
              lua_pushvalue(L, -1);
              lua_setfield(L, LUA_REGISTRYINDEX, "vela.CallFormat.s");
            }
            lua_pushvalue(L, index);
            lua_rawseti(L, -2, static_cast<lua_Integer>(k) + 1);
            lua_pop(L, 1);
          }
          *static_cast<const char**>(target) = s;
          break;
        }
        default:
          ThrowCallError(Format("Wrong output result %d: format char '%c' unknown", static_cast<int>(k) - results, letter),
                         top);
      }
      ++next;
    }
  } catch (const TLuaError&) {
    throw;  // the stack was restored already
  } catch (...) {
    lua_settop(L, top);
    throw;
  }
  lua_settop(L, top);
  return results;
}
