#include "Lua/LuaLibrary.h"
#include "Lua/LuaPrivate.h"

#include "Core/Assert.h"
#include "Core/Error.h"
#include "Core/LuaLiteral.h"
#include "Core/Utils.h"
#include "Lua/LuaLib.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

namespace {

// ----------------------------------------------------------------------------
// Texts

void AppendJsonEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04X", u);
          out += code;
        } else {
          out += c;
        }
    }
  }
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  AppendJsonEscaped(out, text);
  out += '"';
}

// The text of a number as Lua writes it, free of the locale.
std::string NumberText(lua_State* L, int index) {
  if (lua_isinteger(L, index)) return LuaIntegerText(lua_tointeger(L, index));
  return LuaFloatText(lua_tonumber(L, index));
}

// A JSON number: Lua's text, null where JSON has no number (infinities, NaN).
std::string JsonNumber(lua_State* L, int index) {
  if (!lua_isinteger(L, index) && !std::isfinite(lua_tonumber(L, index))) return "null";
  return NumberText(L, index);
}

// A value as text without calling into the script (no metamethods, no conversion in
// place): strings and numbers as Lua converts them, booleans as "true" or "false",
// anything else as its type name and address.
std::string ValueText(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TSTRING: {
      size_t length = 0;
      const char* s = lua_tolstring(L, index, &length);
      return std::string(s, length);
    }
    case LUA_TNUMBER: return NumberText(L, index);
    case LUA_TBOOLEAN: return lua_toboolean(L, index) ? "true" : "false";
    case LUA_TNIL: return "nil";
    default: {
      char text[64];
      std::snprintf(text, sizeof text, "%s: %p", lua_typename(L, lua_type(L, index)), lua_topointer(L, index));
      return text;
    }
  }
}

const char* SignatureWord(char c) {
  switch (c) {
    case 'B': return "bool";
    case 'C': return "channel";
    case 'E': return "nil, error";
    case 'F': return "function";
    case 'I': return "integer";
    case 'J': return "json-string";
    case 'L': return "list";
    case 'N': return "name";
    case 'S': return "string";
    case 'T': return "thread";
    case 'V': return "value";
    case '@': return "self";
    default: return nullptr;
  }
}

// ----------------------------------------------------------------------------
// Library tables

int CountEntries(const TLuaLibraryEntry* entries) {
  int n = 0;
  while (entries[n].Kind != 0) ++n;
  return n;
}

// Sets one field per entry after the header on the table at tableIndex, or a global
// per entry when tableIndex is 0.
void SetEntries(lua_State* L, int tableIndex, const TLuaLibraryEntry* entries) {
  for (const TLuaLibraryEntry* e = entries + 1; e->Kind != 0; ++e) {
    switch (e->Kind) {
      case 'F': lua_pushcfunction(L, e->Value.Function); break;
      case 'I': lua_pushinteger(L, e->Value.Integer); break;
      case 'N': lua_pushnumber(L, static_cast<lua_Number>(e->Value.Number)); break;
      default: VELA_ASSERT_AT(!"entry kind F, I or N", "Lua\\LuaLibs\\LuaLibrary", __LINE__);
    }
    if (tableIndex)
      lua_setfield(L, tableIndex, e->Name);
    else
      lua_setglobal(L, e->Name);
  }
}

void PushLibraryTable(lua_State* L, const TLuaLibraryEntry* entries, int extra) {
  lua_createtable(L, 0, CountEntries(entries) + extra);
  const int table = lua_gettop(L);
  lua_pushlightuserdata(L, const_cast<TLuaLibraryEntry*>(entries));
  lua_setfield(L, table, "__intrinsic");
  LuaPushFunction<LuaLibIntroduce>(L);
  lua_setfield(L, table, "introduce");
  SetEntries(L, table, entries);
}

int OpenProtected(lua_State* L) {
  auto* library = static_cast<TLuaLibrary*>(lua_touserdata(L, 1));
  lua_pop(L, 1);
  library->Open(L);
  return 0;
}

int RaiseUnavailable(lua_State* L) {
  return luaL_error(L, "Library '%s' is not available in this build", lua_tostring(L, lua_upvalueindex(1)));
}

void PushClassKey(lua_State* L, const void* classTag) { lua_pushfstring(L, "__%p", classTag); }

// ---- Preloads waiting for the package library ----
// Each list ends in its newest preload, which names the list before it; lists are
// shared by all states and live as long as the program (the program has few kinds of
// states, each with a fixed set of libraries).

enum class TPreloadKind { Trampoline, Plain, Unavailable };

struct TWaitingPreload {
  const TWaitingPreload* Before;
  std::string Name;
  lua_CFunction Function;
  TPreloadKind Kind;
};

// Under the registry key, the state's newest waiting preload (light userdata).
const char WaitingPreloadsKey = 0;

// The list of before and one more preload; null without memory.
const TWaitingPreload* WaitingList(const TWaitingPreload* before, const char* name, lua_CFunction function,
                                   TPreloadKind kind) noexcept {
  try {
    using TKey = std::tuple<const TWaitingPreload*, std::string, lua_CFunction, TPreloadKind>;
    static std::mutex mutex;
    static auto* lists = new std::map<TKey, std::unique_ptr<TWaitingPreload>>;  // never freed, as the states
    const std::lock_guard lock(mutex);
    std::unique_ptr<TWaitingPreload>& list = (*lists)[TKey(before, name, function, kind)];
    if (!list) list.reset(new TWaitingPreload{before, name, function, kind});
    return list.get();
  } catch (...) {
    return nullptr;
  }
}

// Adds a preload to the state's waiting list (raises a memory error).
void WaitForPackage(lua_State* L, const char* name, lua_CFunction function, TPreloadKind kind) {
  lua_rawgetp(L, LUA_REGISTRYINDEX, &WaitingPreloadsKey);
  const auto* before = static_cast<const TWaitingPreload*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  const TWaitingPreload* list = WaitingList(before, name, function, kind);
  if (!list) luaL_error(L, "not enough memory");
  lua_pushlightuserdata(L, const_cast<TWaitingPreload*>(list));
  lua_rawsetp(L, LUA_REGISTRYINDEX, &WaitingPreloadsKey);
}

// Pushes the value that package.preload holds for the preload.
void PushPreloadValue(lua_State* L, const TWaitingPreload& preload) {
  switch (preload.Kind) {
    case TPreloadKind::Trampoline:
      LuaPushFunction(L, preload.Function);
      break;
    case TPreloadKind::Plain:
      lua_pushcfunction(L, preload.Function);
      break;
    case TPreloadKind::Unavailable:
      lua_pushstring(L, preload.Name.c_str());
      LuaPushClosure<RaiseUnavailable>(L, 1);
      break;
  }
}

}  // namespace

void LuaFillWaitingPreloads(lua_State* L) {
  const int top = lua_gettop(L);
  // Sized as an eagerly opened state's.
  if (lua_getfield(L, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_createtable(L, 0, 8);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
  }
  lua_rawgetp(L, LUA_REGISTRYINDEX, &WaitingPreloadsKey);
  const auto* newest = static_cast<const TWaitingPreload*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  // Oldest first; the lists are short.
  int count = 0;
  for (const TWaitingPreload* p = newest; p; p = p->Before) ++count;
  for (int i = count - 1; i >= 0; --i) {
    const TWaitingPreload* preload = newest;
    for (int k = 0; k < i; ++k) preload = preload->Before;
    PushPreloadValue(L, *preload);
    lua_setfield(L, top + 1, preload->Name.c_str());
  }
  // Replacing an existing key's value needs no memory.
  if (newest) {
    lua_pushnil(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &WaitingPreloadsKey);
  }
  lua_settop(L, top);
}

// ----------------------------------------------------------------------------
// Registration

void LuaLibOpen(lua_State* L, TLuaLibrary& library) {
  const int top = lua_gettop(L);
  lua_pushcfunction(L, &LuaTrampoline<OpenProtected>);
  lua_pushlightuserdata(L, &library);
  const int status = LuaPCall(L, 1, 0, 0);
  if (status != LUA_OK) {
    const char* s = lua_tostring(L, -1);
    std::string message = s ? s : "?";
    lua_settop(L, top);
    throw TError("Lua\\LuaLibrary", __LINE__, "Can't open script library: " + message);
  }
  lua_settop(L, top);
}

void LuaLibOpenInCall(lua_State* L, TLuaLibrary& library) {
  lua_pushcfunction(L, &LuaTrampoline<OpenProtected>);
  lua_pushlightuserdata(L, &library);
  lua_call(L, 1, 0);
}

void LuaLibRegisterGlobals(lua_State* L, const TLuaLibraryEntry* entries) { SetEntries(L, 0, entries); }

void LuaLibRegisterTable(lua_State* L, const char* parentName, const char* name, const TLuaLibraryEntry* entries,
                         const char* loadedName) {
  const int top = lua_gettop(L);
  PushLibraryTable(L, entries, 0);
  const int table = lua_gettop(L);
  if (loadedName) {
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_pushvalue(L, table);
    lua_setfield(L, -2, loadedName);
    lua_pop(L, 1);
  }
  if (parentName) {
    if (lua_getglobal(L, parentName) == LUA_TTABLE) {
      lua_pushvalue(L, table);
      lua_setfield(L, -2, name);
    }
  } else {
    lua_pushvalue(L, table);
    lua_setglobal(L, name);
  }
  lua_settop(L, top);
}

int LuaLibNewTable(lua_State* L, const TLuaLibraryEntry* entries) {
  PushLibraryTable(L, entries, 2);
  return 1;
}

namespace {

// package.preload on top of the stack; false (stack as found) in a state whose
// library mask left out the package library: a project may choose any mask, and
// without require its modules cannot be reached anyway. (A package library that opens
// on first use is not opened for this: its preloads wait for it.)
bool PushPreload(lua_State* L) {
  const int top = lua_gettop(L);
  if (lua_getglobal(L, "package") == LUA_TTABLE && lua_getfield(L, -1, "preload") == LUA_TTABLE) {
    return true;
  }
  lua_settop(L, top);
  return false;
}

}  // namespace

void LuaLibPreload(lua_State* L, const char* name, lua_CFunction openFunction) {
  if (LuaPackagePending(L)) return WaitForPackage(L, name, openFunction, TPreloadKind::Trampoline);
  const int top = lua_gettop(L);
  if (!PushPreload(L)) return;
  LuaPushFunction(L, openFunction);
  lua_setfield(L, -2, name);
  lua_settop(L, top);
}

void LuaLibPreloadFunction(lua_State* L, const char* name, lua_CFunction function) {
  if (LuaPackagePending(L)) return WaitForPackage(L, name, function, TPreloadKind::Plain);
  const int top = lua_gettop(L);
  if (!PushPreload(L)) return;
  lua_pushcfunction(L, function);
  lua_setfield(L, -2, name);
  lua_settop(L, top);
}

void TLuaLibUnavailable::Open(lua_State* L) {
  if (LuaPackagePending(L)) return WaitForPackage(L, FName, &RaiseUnavailable, TPreloadKind::Unavailable);
  const int top = lua_gettop(L);
  if (!PushPreload(L)) return;
  lua_pushstring(L, FName);
  LuaPushClosure<RaiseUnavailable>(L, 1);
  lua_setfield(L, -2, FName);
  lua_settop(L, top);
}

// ----------------------------------------------------------------------------
// Objects

void* LuaLibNewObject(lua_State* L, const void* classTag, void* object, lua_CFunction finaliser,
                      const TLuaLibraryMethod* methods) {
  int count = 2;
  for (const TLuaLibraryMethod* m = methods; m && m->Name; ++m) ++count;
  lua_createtable(L, 0, count);
  const int table = lua_gettop(L);
  PushClassKey(L, classTag);
  lua_pushlightuserdata(L, object);
  lua_rawset(L, table);
  LuaPushFunction<LuaLibIntroduce>(L);
  lua_setfield(L, table, "introduce");
  for (const TLuaLibraryMethod* m = methods; m && m->Name; ++m) {
    lua_pushcfunction(L, m->Function);
    lua_setfield(L, table, m->Name);
  }
  if (finaliser) {
    PushClassKey(L, classTag);
    if (lua_rawget(L, LUA_REGISTRYINDEX) != LUA_TTABLE) {
      lua_pop(L, 1);
      lua_createtable(L, 0, 1);
      LuaPushFunction(L, finaliser);
      lua_setfield(L, -2, "__gc");
      PushClassKey(L, classTag);
      lua_pushvalue(L, -2);
      lua_rawset(L, LUA_REGISTRYINDEX);
    }
    lua_setmetatable(L, table);
  }
  return object;
}

void* LuaLibGetSelf(lua_State* L, const void* classTag) {
  void* object = nullptr;
  if (lua_type(L, 1) == LUA_TTABLE) {
    PushClassKey(L, classTag);
    lua_rawget(L, 1);
    if (lua_type(L, -1) == LUA_TLIGHTUSERDATA) object = lua_touserdata(L, -1);
    lua_pop(L, 1);
  }
  if (!object) {
    lua_pushliteral(L, "First argument must be the class 'self' pointer");
    lua_error(L);
  }
  return object;
}

// ----------------------------------------------------------------------------
// Checks and answers

void LuaLibCheckArgs(lua_State* L, int count, const char* signature) {
  const int n = lua_gettop(L);
  if (n == count) return;
  lua_pushfstring(L, "Got %d arguments expected %d (%s)", n, count, signature ? signature : "(null)");
  lua_error(L);
}

int LuaLibCheckArgRange(lua_State* L, int minimum, int maximum, const char* signature) {
  const int n = lua_gettop(L);
  if (n >= minimum && n <= maximum) return n;
  lua_pushfstring(L, "Got %d arguments expected %d to %d (%s)", n, minimum, maximum,
                  signature ? signature : "(null)");
  return lua_error(L);
}

int LuaLibReturnTrue(lua_State* L) {
  lua_pushboolean(L, 1);
  return 1;
}

int LuaLibNeedVelaVersion(lua_State* L) {
  LuaLibCheckArgs(L, 3, ".A,B,C");
  const lua_Integer needMajor = luaL_checkinteger(L, 1);
  const lua_Integer needMinor = luaL_checkinteger(L, 2);
  const char* letter = luaL_checkstring(L, 3);
  int major = 0, minor = 0, release = 0, build = 0;
  GetFileVersion(QStringLiteral("/proc/self/exe"), major, minor, release, build);
  const long long have = (static_cast<long long>(major) << 24) + (static_cast<long long>(minor) << 16) + release;
  const long long need = needMajor * (1LL << 24) + needMinor * (1LL << 16) +
                         (static_cast<long long>(static_cast<unsigned char>(letter[0])) - 'a');
  if (have < need)
    return LuaLibReturnError(L, "This block needs a vela version equal or newer then <b>V%d.%d%c</b>",
                             static_cast<int>(needMajor), static_cast<int>(needMinor), letter[0]);
  return LuaLibReturnTrue(L);
}

int LuaLibPrintTable(lua_State* L) {
  const int type = lua_type(L, -1);
  if (type != LUA_TTABLE || !lua_checkstack(L, 4)) return type;
  const int table = lua_gettop(L);
  int fields = 0;
  lua_pushnil(L);
  while (lua_next(L, table)) {
    {
      std::string line;
      switch (lua_type(L, -2)) {
        case LUA_TBOOLEAN:
        case LUA_TNUMBER: line = " [" + ValueText(L, -2) + "]"; break;
        default: line = " ['" + ValueText(L, -2) + "']"; break;
      }
      switch (lua_type(L, -1)) {
        case LUA_TBOOLEAN:
        case LUA_TNUMBER: line += "=" + ValueText(L, -1) + "\n"; break;
        case LUA_TSTRING: line += "='" + ValueText(L, -1) + "'\n"; break;
        default: line += std::string("=<") + lua_typename(L, lua_type(L, -1)) + ">\n"; break;
      }
      LuaWriteString(L, line.data(), line.size());
    }
    lua_pop(L, 1);
    if (++fields == 1000) {
      lua_pop(L, 1);
      LuaWriteString(L, " ...\n", 5);
      break;
    }
  }
  return type;
}

void LuaLibRenderSignature(std::string& out, const char* signature, const char* libraryName,
                           const char* functionName) {
  const std::string_view library = libraryName ? libraryName : "";
  const std::string_view function = functionName ? functionName : "";
  out += "[\"";
  bool formHasText = false;
  // An empty signature stands for a call without arguments (rendered literally it
  // would be no call form at all).
  const char* text = signature && *signature ? signature : ".";
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    if (c == '.' || c == ':') {
      if (formHasText) out += '=';
      AppendJsonEscaped(out, library);
      out += c;
      AppendJsonEscaped(out, function);
      out += '(';
      formHasText = true;
    } else if (c == '/') {
      out += ")\",\"";
      formHasText = false;
    } else if (const char* word = SignatureWord(c)) {
      out += word;
      formHasText = true;
    } else {
      AppendJsonEscaped(out, std::string_view(&c, 1));
      formHasText = true;
    }
  }
  out += ")\"]";
}

namespace {

// The JSON list of a table's fields: plain values, then functions, then tables.
std::string IntroduceFields(lua_State* L, int table) {
  std::string out = "[";
  bool first = true;
  auto separate = [&] {
    if (!first) out += ',';
    first = false;
  };
  for (int pass = 0; pass < 3; ++pass) {
    lua_pushnil(L);
    while (lua_next(L, table)) {
      const std::string key = ValueText(L, -2);
      const int type = lua_type(L, -1);
      if (pass == 0) {
        if (type == LUA_TBOOLEAN || type == LUA_TNUMBER) {
          separate();
          out += '{';
          AppendJsonString(out, key);
          out += ':';
          out += type == LUA_TBOOLEAN ? (lua_toboolean(L, -1) ? "true" : "false") : JsonNumber(L, -1);
          out += '}';
        } else if (type == LUA_TLIGHTUSERDATA || type == LUA_TUSERDATA) {
          separate();
          AppendJsonString(out, key);
        }
      } else if (pass == 1 && type == LUA_TFUNCTION) {
        separate();
        AppendJsonString(out, key + "()");
      } else if (pass == 2 && type == LUA_TTABLE) {
        separate();
        AppendJsonString(out, key + ".*");
      }
      lua_pop(L, 1);
    }
  }
  out += ']';
  return out;
}

// The call form of a function written in Lua (on top of the stack, popped):
// library.name(parameters[,...]).
std::string IntroduceLuaFunction(lua_State* L, const char* libraryName, const std::string& name) {
  lua_Debug ar;
  lua_pushvalue(L, -1);
  lua_getinfo(L, ">u", &ar);
  std::string form = std::string(libraryName ? libraryName : "") + "." + name + "(";
  for (int i = 1; i <= ar.nparams; ++i) {
    const char* parameter = lua_getlocal(L, nullptr, i);  // function on top: its parameter names
    if (i > 1) form += ',';
    form += parameter ? parameter : "";
  }
  if (ar.isvararg) form += ar.nparams > 0 ? ",..." : "...";
  form += ')';
  lua_pop(L, 1);
  std::string out = "[";
  AppendJsonString(out, form);
  out += ']';
  return out;
}

// The answer of introduce(t, name) for a library table whose entries are given; false
// when the answer is not known from the entries.
bool IntroduceEntry(std::string& out, const TLuaLibraryEntry* entries, const std::string& name) {
  const char* signature = nullptr;
  if (name == "introduce") {
    signature = LuaLibIntroduceSignature;
  } else {
    for (const TLuaLibraryEntry* e = entries + 1; e->Kind != 0; ++e)
      if (e->Name && name == e->Name) {
        // A constant has no call form; it is answered like any non-function.
        if (e->Kind == 'F' || (e->Signature && *e->Signature)) signature = e->Signature;
        break;
      }
  }
  if (!signature) return false;
  LuaLibRenderSignature(out, signature, entries[0].Name, name.c_str());
  return true;
}

void PushText(lua_State* L, const std::string& text) { lua_pushlstring(L, text.data(), text.size()); }

}  // namespace

int LuaLibIntroduce(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 2, LuaLibIntroduceSignature);
  if (!lua_istable(L, 1)) return LuaLibReturnError(L, "Not a table");
  if (!lua_checkstack(L, 8)) return luaL_error(L, "stack overflow");
  if (n == 1) {
    PushText(L, IntroduceFields(L, 1));
    return 1;
  }
  lua_getfield(L, 1, "__intrinsic");
  if (lua_type(L, -1) != LUA_TLIGHTUSERDATA) return 1;  // an object table: that value (nil)
  const auto* entries = static_cast<const TLuaLibraryEntry*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  lua_settop(L, 2);
  lua_pushvalue(L, 2);
  const char* nameText = lua_tostring(L, -1);  // a copy of argument 2 as text
  if (!nameText) nameText = "";
  {
    std::string out;
    if (IntroduceEntry(out, entries, nameText)) {
      PushText(L, out);
      return 1;
    }
  }
  lua_gettable(L, 1);  // t[name], through the table's own metamethods
  if (lua_type(L, -1) != LUA_TFUNCTION || lua_iscfunction(L, -1)) {
    lua_pushliteral(L, "<unknown>");
    return 1;
  }
  PushText(L, IntroduceLuaFunction(L, entries[0].Name, ValueText(L, 2)));
  return 1;
}
