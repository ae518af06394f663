/*
 * Gives Lua scripts objects for pools of shared variables and for handles on single variables. New
 * and PoolGetHandle each wrap a native object with NewObject, which builds a table of methods
 * whose metatable carries the finaliser. Each method checks its argument count, gets its native
 * object back from argument 1 through Self, converts the Lua values and calls the object. Calls
 * wrapped in Guard turn a thrown pool error into a code, which PoolError then reports to the
 * script. The native object lives until the finaliser takes it out of its box; close leaves it in
 * place.
 */
#include "Lua/LuaLibs/SV/LuaLibSV.h"

#include "Lua/LuaLibs/SV/SharedVariables.h"
#include "Lua/LuaThread.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string_view>

namespace {

// Only the addresses of these two matter, never their values: they are registry keys and tell the
// two classes apart. The address one byte further on is also used, as the key of the class's
// metatable, and still lies inside the same int, so the keys cannot clash.
int PoolTag = 0;
int HandleTag = 0;

using THandle = TSharedVariables::THandle;

// ----------------------------------------------------------------------------
// Objects
//
// A pool or handle table holds its native object under the class key as a small full
// userdata (a box with the class's magic and the object's address) rather than as a
// light userdata: a script cannot make such a box, so a table it forges from another
// object's key is refused, and the finaliser empties the box, so a pool whose finaliser
// a script calls by hand is refused too. The lookup is two raw gets (the class key is
// cached in the registry), cheap enough for the handles' hot path.

struct TBox {
  // Differs between pools and handles, so a box of one class is refused where the other is
  // expected.
  uint64_t Magic;
  void* Object;
};

// Mixes the tag's address in, so the value holds only within this process and must not be stored
// outside it.
uint64_t MagicOf(const void* tag) { return 0x5356426f78000000ULL ^ reinterpret_cast<uintptr_t>(tag); }

// The object of argument 1, null when there is none (or it was finalised).
void* FindSelf(lua_State* L, const void* tag) {
  // Leaves the stack as it found it and raises no error, so the finalisers can use it too. Before
  // the first object of a class exists in this state the registry gives nil as the key; the raw
  // get then gives nil as well and the result is null.
  if (lua_type(L, 1) != LUA_TTABLE) return nullptr;
  lua_rawgetp(L, LUA_REGISTRYINDEX, tag);  // the class key
  lua_rawget(L, 1);
  void* object = nullptr;
  // The size is compared before the magic is read: a smaller userdata of another library would
  // otherwise be read past its end.
  if (lua_type(L, -1) == LUA_TUSERDATA && lua_rawlen(L, -1) == sizeof(TBox)) {
    const auto* box = static_cast<const TBox*>(lua_touserdata(L, -1));
    if (box->Magic == MagicOf(tag)) object = box->Object;
  }
  // The raw get replaced the key by the value, so one pop is enough.
  lua_pop(L, 1);
  return object;
}

// Raises a Lua error instead of returning null, so the methods use the result without a test of
// their own.
template <class T>
T* Self(lua_State* L, const void* tag) {
  void* object = FindSelf(L, tag);
  if (!object) {
    lua_pushliteral(L, "First argument must be the class 'self' pointer");
    lua_error(L);
  }
  return static_cast<T*>(object);
}

// The object's box emptied; the object for the caller to free (null when it was).
void* TakeSelf(lua_State* L, const void* tag) {
  // The box is emptied before the caller deletes the object. A second call, such as the
  // collector's after a script ran the finaliser by hand, gets null, and deleting null does
  // nothing.
  void* object = FindSelf(L, tag);
  if (!object) return nullptr;
  lua_rawgetp(L, LUA_REGISTRYINDEX, tag);
  lua_rawget(L, 1);
  static_cast<TBox*>(lua_touserdata(L, -1))->Object = nullptr;
  lua_pop(L, 1);
  return object;
}

// Pushes the table of a new object: the boxed object under the class key, "introduce",
// the methods, and the class's metatable with the finaliser.
void NewObject(lua_State* L, const void* tag, void* object, lua_CFunction finaliser, const TLuaLibraryMethod* methods) {
  // The first object of a class in a state makes the key, a string built from the tag's address,
  // and caches it; later objects find it here. Each Lua state has its own registry and so its own
  // copy.
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, tag) != LUA_TSTRING) {
    lua_pop(L, 1);
    lua_pushfstring(L, "__%p", tag);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, tag);
  }
  const int key = lua_gettop(L);
  // Two fields besides the methods: the box and "introduce". A pool with its 12 methods thus gets
  // room for 14 fields at once and the table need not grow while it is filled.
  int count = 2;
  for (const TLuaLibraryMethod* m = methods; m->Name; ++m) ++count;
  lua_createtable(L, 0, count);
  const int table = lua_gettop(L);
  lua_pushvalue(L, key);
  auto* box = static_cast<TBox*>(lua_newuserdata(L, sizeof(TBox)));
  *box = TBox{MagicOf(tag), object};
  lua_rawset(L, table);
  lua_pushcfunction(L, &LuaTrampoline<LuaLibIntroduce>);
  lua_setfield(L, table, "introduce");
  for (const TLuaLibraryMethod* m = methods; m->Name; ++m) {
    lua_pushcfunction(L, m->Function);
    lua_setfield(L, table, m->Name);
  }
  // The class's metatable, one per state, kept in the registry under the box's magic.
  const auto metaKey = reinterpret_cast<const void*>(static_cast<const char*>(tag) + 1);
  // Made once per state and class and shared by the objects of that class, so the finaliser given
  // with the first object serves all later ones.
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, metaKey) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);
    LuaPushFunction(L, finaliser);
    // Must be set before lua_setmetatable below: Lua marks a table for finalisation only when the
    // metatable already has __gc at that moment.
    lua_setfield(L, -2, "__gc");
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, metaKey);
  }
  // From here on the collector frees the native object. Nothing after this may raise an error,
  // since the caller still holds its own pointer until this function returns.
  lua_setmetatable(L, table);
  lua_remove(L, key);
}

// The view points into the Lua string, so it holds only while the argument stays on the stack. A
// number is accepted and turned into text in place (12 becomes "12"), and zero bytes inside a name
// are kept.
std::string_view CheckName(lua_State* L, int index) {
  size_t length = 0;
  const char* name = luaL_checklstring(L, index, &length);
  return {name, length};
}

// Runs f; the code of a pool error, 0 when there was none.
template <class F>
uint8_t Guard(F&& f) {
  // Catches pool errors only; other exceptions pass through. The code is handed back so that the
  // error is reported after the catch block has been left.
  try {
    f();
    return 0;
  } catch (const TSharedVariables::TError& e) {
    return e.Code;
  }
}

int PoolError(lua_State* L, uint8_t code) {
  return LuaLibReturnError(L, "%s", TSharedVariables::TError(code).Message());
}

// Keeps the low 32 bits instead of limiting the value: 2147483648 becomes -2147483648 and
// 4294967297 becomes 1.
int32_t ToInt32(lua_Integer value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// ----------------------------------------------------------------------------
// Pool methods

int PoolOpen(lua_State* L) {
  // The count includes the object itself, so 2 means that only the path was given.
  const int n = LuaLibCheckArgRange(L, 2, 4, "true|E:path,size=0x10000,clear=false");
  auto* pool = Self<TSharedVariables>(L, &PoolTag);
  size_t length = 0;
  const char* path = luaL_checklstring(L, 2, &length);
  const lua_Integer size = n >= 3 ? luaL_checkinteger(L, 3) : 0x10000;
  const bool clear = n >= 4 && lua_toboolean(L, 4);
  // Limited rather than wrapped: -5 becomes 0 and 5000000000 becomes 2147483647.
  const int32_t size32 = static_cast<int32_t>(std::clamp<lua_Integer>(size, 0, INT32_MAX));
  bool opened = false;
  const uint8_t code =
      Guard([&] { opened = pool->Open(QString::fromUtf8(path, static_cast<qsizetype>(length)), size32, clear); });
  if (code) return PoolError(L, code);
  // A region that was refused (another user's, open to others, damaged) is told; any
  // other failure shows in isOpen.
  if (!opened && !pool->ErrorText().empty()) return LuaLibReturnError(L, "%s", pool->ErrorText().c_str());
  return LuaLibReturnTrue(L);
}

int PoolClose(lua_State* L) {
  LuaLibCheckArgs(L, 1, ":");
  Self<TSharedVariables>(L, &PoolTag)->Close();
  return 0;
}

int PoolIsOpen(lua_State* L) {
  LuaLibCheckArgs(L, 1, "B|E:");
  lua_pushboolean(L, Self<TSharedVariables>(L, &PoolTag)->IsOpen());
  return 1;
}

int PoolGetUniqueName(lua_State* L) {
  LuaLibCheckArgs(L, 1, "S|E:");
  // The bytes are held in a local because the pointer passed on below is valid only as long as the
  // array lives.
  const QByteArray name = Self<TSharedVariables>(L, &PoolTag)->GetUniqueName().toUtf8();
  lua_pushlstring(L, name.constData(), static_cast<size_t>(name.size()));
  return 1;
}

int PoolGetNames(lua_State* L) {
  LuaLibCheckArgs(L, 1, "T|E:");
  auto* pool = Self<TSharedVariables>(L, &PoolTag);
  lua_newtable(L);
  const uint8_t code = Guard([&] {
    const std::vector<std::string> names = pool->GetNames();
    for (size_t i = 0; i < names.size(); ++i) {
      lua_pushlstring(L, names[i].data(), names[i].size());
      // Lua sequences start at 1, so names[0] goes to index 1.
      lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
  });
  if (code) return PoolError(L, code);
  return 1;
}

int PoolClear(lua_State* L) {
  LuaLibCheckArgs(L, 1, "true|E:");
  auto* pool = Self<TSharedVariables>(L, &PoolTag);
  const uint8_t code = Guard([&] { pool->Clear(); });
  if (code) return PoolError(L, code);
  return LuaLibReturnTrue(L);
}

int PoolFlush(lua_State* L) {
  LuaLibCheckArgs(L, 1, "true|E:");
  Self<TSharedVariables>(L, &PoolTag)->Flush();
  return LuaLibReturnTrue(L);
}

int PoolSet(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 3, 5, "add|E:name,value,autoadd=false,capacity=0");
  auto* pool = Self<TSharedVariables>(L, &PoolTag);
  const std::string_view name = CheckName(L, 2);
  const bool autoAdd = n >= 4 && lua_toboolean(L, 4);
  const lua_Integer capacity = n >= 5 ? luaL_checkinteger(L, 5) : 0;
  bool stored = false;
  uint8_t code = 0;
  // Goes by the value's actual Lua type, without conversion: "5" is stored as text, 5 as an
  // integer and 5.0 as a real. The capacity matters only for texts, though it must be an integer
  // whenever it is given.
  switch (lua_type(L, 3)) {
    case LUA_TBOOLEAN: code = Guard([&] { stored = pool->SetBool(name, lua_toboolean(L, 3), autoAdd); }); break;
    case LUA_TNUMBER:
      if (lua_isinteger(L, 3))
        code = Guard([&] { stored = pool->SetInt(name, ToInt32(lua_tointeger(L, 3)), autoAdd); });
      else
        code = Guard([&] { stored = pool->SetReal(name, lua_tonumber(L, 3), autoAdd); });
      break;
    case LUA_TSTRING: {
      size_t length = 0;
      const char* text = lua_tolstring(L, 3, &length);
      const auto cap = static_cast<int32_t>(std::clamp<lua_Integer>(capacity, 0, INT32_MAX));
      code = Guard([&] { stored = pool->SetText(name, std::string_view(text, length), autoAdd, cap); });
      break;
    }
    // Nil, tables, functions and the like end here before the pool is touched.
    default: return LuaLibReturnError(L, "Type not supported");
  }
  if (code) return PoolError(L, code);
  // A setter's false is an ordinary result for the script, not an error.
  lua_pushboolean(L, stored);
  return 1;
}

// Pushes the value of the pool's variable; 0 pushed values when none was found, -1
// for an unknown type; a pool error's code in code.
int PushPoolValue(lua_State* L, TSharedVariables& pool, std::string_view name, uint8_t& code) {
  // Stays 0 when a pool call throws, which looks like a variable that was not found. Callers must
  // therefore test code before they look at the result.
  int pushed = 0;
  code = Guard([&] {
    switch (pool.GetType(name)) {
      case TSharedVariables::TypeNone: pushed = 0; return;
      case TSharedVariables::TypeVoid: lua_pushnil(L); break;
      case TSharedVariables::TypeBool: lua_pushboolean(L, pool.GetBool(name, false)); break;
      case TSharedVariables::TypeInt: lua_pushinteger(L, pool.GetInt(name, 0)); break;
      case TSharedVariables::TypeReal: lua_pushnumber(L, pool.GetReal(name, 0)); break;
      case TSharedVariables::TypeDateTime: lua_pushnumber(L, pool.GetDateTime(name, 0)); break;
      case TSharedVariables::TypeString: {
        const std::string text = pool.GetText(name, "");
        lua_pushlstring(L, text.data(), text.size());
        break;
      }
      default: pushed = -1; return;
    }
    // Reached only after a value was pushed, nil for Void included; the two early returns above
    // leave the lambda with nothing pushed.
    pushed = 1;
  });
  return pushed;
}

int PoolGet(lua_State* L) {
  LuaLibCheckArgs(L, 2, "value|E:name");
  auto* pool = Self<TSharedVariables>(L, &PoolTag);
  const std::string_view name = CheckName(L, 2);
  uint8_t code = 0;
  const int pushed = PushPoolValue(L, *pool, name, code);
  if (code) return PoolError(L, code);
  // Argument 2 is a string by now, since CheckName converted it. The message shows the name up to
  // its first zero byte, while the lookup used its full length.
  if (pushed == 0) return LuaLibReturnError(L, "Variable '%s' not found", lua_tostring(L, 2));
  if (pushed < 0) return LuaLibReturnError(L, "Unknown datatype for Variable '%s'", lua_tostring(L, 2));
  return 1;
}

int PoolGetType(lua_State* L) {
  LuaLibCheckArgs(L, 2, "type|E:name");
  auto* pool = Self<TSharedVariables>(L, &PoolTag);
  // Unlike get, a missing variable or an unknown type is no error here: whatever the type, it goes
  // through TypeName.
  lua_pushstring(L, TSharedVariables::TypeName(pool->GetType(CheckName(L, 2))));
  return 1;
}

int PoolIsModify(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 2, 3, "B|E:name,groupe=0");
  auto* pool = Self<TSharedVariables>(L, &PoolTag);
  const std::string_view name = CheckName(L, 2);
  const lua_Integer group = n >= 3 ? luaL_checkinteger(L, 3) : 0;
  // Limited before the cast to int, so a huge group cannot wrap into a valid one: 4294967296
  // becomes 4, not 0, and -7 becomes -1.
  lua_pushboolean(L, pool->IsModify(name, static_cast<int>(std::clamp<lua_Integer>(group, -1, 4))));
  return 1;
}

int HandleFinalise(lua_State* L);
// Declared ahead because PoolGetHandle hands the table to NewObject before it is defined. The
// extern is needed, as a const array without it would have to be initialised here.
extern const TLuaLibraryMethod HandleMethods[];

int PoolGetHandle(lua_State* L) {
  LuaLibCheckArgs(L, 2, "value|E:name");
  auto* pool = Self<TSharedVariables>(L, &PoolTag);
  std::unique_ptr<THandle> handle = pool->GetHandle(CheckName(L, 2));
  // The smart pointer stays the owner until NewObject has returned, then lets go without deleting,
  // as the new table's finaliser now has that duty. New follows the same order for pools.
  NewObject(L, &HandleTag, handle.get(), &HandleFinalise, HandleMethods);
  handle.release();
  return 1;
}

int PoolFinalise(lua_State* L) {
  // The collector passes the table as argument 1, just as a method call does, so TakeSelf works
  // for both.
  delete static_cast<TSharedVariables*>(TakeSelf(L, &PoolTag));  // closes the pool
  return 0;
}

// The texts are the names scripts call, "getUnigueName" included, so changing one breaks scripts.
// NewObject walks the list until an entry without a name, so the end entry must stay last.
const TLuaLibraryMethod PoolMethods[] = {
    LuaLibMethod<PoolOpen>("open"),         LuaLibMethod<PoolClose>("close"),
    LuaLibMethod<PoolIsOpen>("isOpen"),     LuaLibMethod<PoolGetUniqueName>("getUnigueName"),
    LuaLibMethod<PoolGetNames>("getNames"), LuaLibMethod<PoolClear>("clear"),
    LuaLibMethod<PoolFlush>("flush"),       LuaLibMethod<PoolSet>("set"),
    LuaLibMethod<PoolGet>("get"),           LuaLibMethod<PoolGetType>("getType"),
    LuaLibMethod<PoolIsModify>("isModify"), LuaLibMethod<PoolGetHandle>("getHandle"),
    LuaLibMethodEnd(),
};

// ----------------------------------------------------------------------------
// Handle methods

int HandleIsValid(lua_State* L) {
  LuaLibCheckArgs(L, 1, "valid:");
  lua_pushboolean(L, Self<THandle>(L, &HandleTag)->IsValid());
  return 1;
}

int HandleGetType(lua_State* L) {
  LuaLibCheckArgs(L, 1, "type:");
  lua_pushstring(L, TSharedVariables::TypeName(Self<THandle>(L, &HandleTag)->GetType()));
  return 1;
}

int HandleIsModify(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 2, "modify:groupe=0");
  auto* handle = Self<THandle>(L, &HandleTag);
  const lua_Integer group = n >= 2 ? luaL_checkinteger(L, 2) : 0;
  lua_pushboolean(L, handle->IsModify(static_cast<int>(std::clamp<lua_Integer>(group, -1, 4))));
  return 1;
}

int HandleSet(lua_State* L) {
  LuaLibCheckArgs(L, 2, ":value");
  auto* handle = Self<THandle>(L, &HandleTag);
  uint8_t code = 0;
  // Like the pool's set, goes by the actual Lua type, but gives the script no result on success.
  switch (lua_type(L, 2)) {
    case LUA_TBOOLEAN: code = Guard([&] { handle->SetBool(lua_toboolean(L, 2)); }); break;
    case LUA_TNUMBER:
      if (lua_isinteger(L, 2))
        code = Guard([&] { handle->SetInt(ToInt32(lua_tointeger(L, 2))); });
      else
        code = Guard([&] { handle->SetReal(lua_tonumber(L, 2)); });
      break;
    // A text counts as true, as the handle has no text setter.
    case LUA_TSTRING: code = Guard([&] { handle->SetBool(true); }); break;
    // Nil, tables and other types leave the variable as it is and give no error.
    default: break;
  }
  if (code) return PoolError(L, code);
  return 0;
}

int HandleGet(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 2, "value:[default]");
  auto* handle = Self<THandle>(L, &HandleTag);
  int pushed = 0;
  const uint8_t code = Guard([&] {
    // The variable's stored type decides what is returned, not the type of the default. The
    // default is converted to that type, except for a text, where the script's default is not
    // used.
    switch (handle->GetType()) {
      case TSharedVariables::TypeBool: lua_pushboolean(L, handle->GetBool(n >= 2 && lua_toboolean(L, 2))); break;
      // A default that is no whole number counts as 0: 2.5 and "abc" give 0, while "12" gives 12.
      // ToInt32 then keeps its low 32 bits.
      case TSharedVariables::TypeInt: lua_pushinteger(L, handle->GetInt(ToInt32(n >= 2 ? lua_tointeger(L, 2) : 0))); break;
      case TSharedVariables::TypeReal: lua_pushnumber(L, handle->GetReal(n >= 2 ? lua_tonumber(L, 2) : 0)); break;
      case TSharedVariables::TypeDateTime: lua_pushnumber(L, handle->GetDateTime(n >= 2 ? lua_tonumber(L, 2) : 0)); break;
      case TSharedVariables::TypeString: {
        const std::string text = handle->GetText("");
        lua_pushlstring(L, text.data(), text.size());
        break;
      }
      // No variable, Void or an unknown type: the default (nil without one).
      default:
        if (n >= 2)
          lua_pushvalue(L, 2);
        else
          lua_pushnil(L);
        break;
    }
    pushed = 1;
  });
  if (code) return PoolError(L, code);
  return pushed;
}

int HandleOpenModifyEvent(lua_State* L) {
  LuaLibCheckArgs(L, 1, "name,event:");
  auto* handle = Self<THandle>(L, &HandleTag);
  // Opened before the name is read. The name is returned even when opening failed; the script sees
  // the failure as nil in the second result.
  void* event = handle->OpenModifyEvent();
  const std::string name = handle->EventName();
  lua_pushlstring(L, name.data(), name.size());
  if (event)
    lua_pushlightuserdata(L, event);
  else
    lua_pushnil(L);
  return 2;
}

int HandleCloseModifyEvent(lua_State* L) {
  LuaLibCheckArgs(L, 1, ":");
  Self<THandle>(L, &HandleTag)->CloseModifyEvent();
  return 0;
}

int HandleHasModifyEvent(lua_State* L) {
  LuaLibCheckArgs(L, 1, "name,event|false:");
  auto* handle = Self<THandle>(L, &HandleTag);
  // Only looks at the event and never opens one. Without an event there is a single result, false,
  // instead of the pair.
  if (!handle->ModifyEvent()) {
    lua_pushboolean(L, 0);
    return 1;
  }
  const std::string name = handle->EventName();
  lua_pushlstring(L, name.data(), name.size());
  lua_pushlightuserdata(L, handle->ModifyEvent());
  return 2;
}

// 0 signalled, 1 time-out, 2 failure; waits in slices so that a thread asked to end
// stops waiting.
int WaitEvent(lua_State* L, void* event, int64_t milliseconds) {
  // Without an event there is nothing to wait on, so it fails at once.
  if (!event) return 2;
  TLuaThread* thread = TLuaThread::FromState(L);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    // Rounded up, so that a remainder below one millisecond still counts as 1 and the wait does
    // not end early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    const int result = TSharedMemory::Wait(event, std::clamp<int64_t>(left.count(), 0, 100));
    // A time-out of 250 ms waits about 100, 100 and 50 ms; a remainder of 100 or less marks the
    // last slice. A stop request is noticed within about one slice and returns 1, the same as a
    // time-out. A time-out of 0 checks the event once.
    if (result != 1 || left.count() <= 100 || (thread && thread->StopRequested())) return result;
  }
}

int HandleWaitModifyEvent(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 2, ":timeout=5");
  auto* handle = Self<THandle>(L, &HandleTag);
  const double seconds = n >= 2 ? luaL_checknumber(L, 2) : 5.0;
  const double ms = std::trunc(seconds * 1000);
  // The limits come before the cast, since casting a double outside the range of int64_t is
  // undefined. 0.0015 seconds become 1 ms and negative values 0. Infinity and NaN also become 0,
  // so math.huge checks once instead of waiting forever.
  const int64_t milliseconds = std::isfinite(ms) ? static_cast<int64_t>(std::clamp(ms, 0.0, 1e12)) : 0;
  // A successful wait also resets the event, as TSharedMemory::Wait swaps its flag from 1 to 0, so
  // one signal ends one wait. A handle that has no event open gives "FAILED" without waiting.
  switch (WaitEvent(L, handle->ModifyEvent(), milliseconds)) {
    case 0: return LuaLibReturnTrue(L);
    case 1: return LuaLibReturnError(L, "TIMEOUT");
    default: return LuaLibReturnError(L, "FAILED");
  }
}

int HandleFinalise(lua_State* L) {
  // Pool and handle tables do not refer to each other, so the collector may finalise them in
  // either order.
  delete static_cast<THandle*>(TakeSelf(L, &HandleTag));
  return 0;
}

const TLuaLibraryMethod HandleMethods[] = {
    LuaLibMethod<HandleIsValid>("isValid"),
    LuaLibMethod<HandleGetType>("getType"),
    LuaLibMethod<HandleIsModify>("isModify"),
    LuaLibMethod<HandleSet>("set"),
    LuaLibMethod<HandleGet>("get"),
    LuaLibMethod<HandleOpenModifyEvent>("openModifyEvent"),
    LuaLibMethod<HandleCloseModifyEvent>("closeModifyEvent"),
    LuaLibMethod<HandleHasModifyEvent>("hasModifyEvent"),
    LuaLibMethod<HandleWaitModifyEvent>("waitModifyEvent"),
    LuaLibMethodEnd(),
};

// ----------------------------------------------------------------------------
// The module

int New(lua_State* L) {
  LuaLibCheckArgs(L, 0, ".");
  // Tested before the pool is made, so the error leaves nothing to free.
  if (TLua::Sandboxed(L)) {
    lua_pushliteral(L, "sv.new is not available outside a run");
    return lua_error(L);
  }
  auto pool = std::make_unique<TSharedVariables>();
  NewObject(L, &PoolTag, pool.get(), &PoolFinalise, PoolMethods);
  pool.release();
  return 1;
}

// Passed to LuaLibPreloadModule as a template argument, so it must be an object with static
// storage, not a local.
TLuaLibraryEntry Entries[] = {
    LuaLibHeader("sv"),
    LuaLibFunction<New>("new", "."),
    LuaLibEnd(),
};

}  // namespace

void TLuaLibSV::Open(lua_State* L) { LuaLibPreloadModule<Entries>(L); }
