/*
 * Gives Lua scripts access to a controller library that is loaded at run time and whose functions
 * are looked up by name. Opening the module loads the library and chooses between the full table
 * and an empty one. newTarget makes target objects and these make module objects; each wraps a
 * native handle in a record that lives as long as the Lua state, with 0 for no handle. Failures
 * travel as a text on top of the Lua stack, which Failed turns into the script's error. The
 * library handle, its name and the symbol cache are shared by the whole process under one mutex.
 */
#include "Hardware/LuaLibM1COM.h"

#include "Hardware/M1COMBinding.h"
#include "Hardware/M1COMValues.h"
#include "Lua/LuaLibs/LiveObjects.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>

namespace M1COM {

namespace {

// Guards Handle, Name and Symbols, which are shared by the Lua states of the process. It is not
// recursive, so a function that holds it must not call another one that locks it.
std::mutex Mutex;
void* Handle = nullptr;
std::string Name = DefaultVendorLibrary;
// Addresses found through the current Handle; they are dropped when the library name changes.
// Names that were not found are not entered, so they are looked up again.
std::unordered_map<std::string, void*> Symbols;

}  // namespace

void* VendorLibrary(std::string* why) {
  std::lock_guard lock(Mutex);
  // A loaded library is reused. After a failed load Handle is still null, so the next call tries
  // again.
  if (Handle) return Handle;
  // RTLD_LOCAL: the vendor's symbols stay out of the program's namespace; they are
  // reached through dlsym on this handle only.
  Handle = dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Handle && why) {
    // dlerror clears the message it returns, so it is called once and the result kept for both the
    // test and the text.
    const char* error = dlerror();
    *why = error ? error : "cannot load " + Name;
  }
  return Handle;
}

void SetVendorLibraryName(std::string name) {
  std::lock_guard lock(Mutex);
  // Setting the same name again keeps the loaded library and the cached addresses.
  if (name == Name) return;
  Name = std::move(name);
  // A library loaded under the old name is not closed (its code may still be in use);
  // the next call looks up the new name.
  Handle = nullptr;
  // The cached addresses belong to the old library; left in place, they would be returned for the
  // new one.
  Symbols.clear();
}

bool VendorLibraryLoaded() {
  std::lock_guard lock(Mutex);
  return Handle != nullptr;
}

std::string VendorLibraryName() {
  std::lock_guard lock(Mutex);
  return Name;
}

void* VendorSymbol(const char* name) {
  // VendorLibrary takes and releases the mutex itself, so it has to run before the lock below. In
  // between, another thread may change the library name and reset Handle, which is why Handle is
  // tested again under the lock.
  if (!VendorLibrary()) return nullptr;
  std::lock_guard lock(Mutex);
  if (!Handle) return nullptr;
  const auto found = Symbols.find(name);
  if (found != Symbols.end()) return found->second;
  void* address = dlsym(Handle, name);
  if (address) Symbols.emplace(name, address);
  return address;
}

// ----------------------------------------------------------------------------
// Shared helpers

int TargetTag = 0;
// The address of a tag, not its value, is what tells the object types apart: the same address is
// passed when an object is made and when a method looks up its self.
int ModuleTag = 0;
int BlockTag = 0;

namespace {

// The records of one Lua state; a full userdata in the registry frees them with the state.
struct TRecords {
  // Records are held by pointer, so their addresses stay the same when the vector grows; the Lua
  // objects and the live list refer to those addresses.
  std::vector<std::unique_ptr<TRecord>> Items;
  ~TRecords() {
    // Runs before Items is destroyed, so each record leaves the live list while its memory still
    // exists. dynamic_cast<void*> gives the start of the complete object, the same address that
    // AdoptRecord registered.
    for (const auto& item : Items) LuaLibRemoveLive(dynamic_cast<void*>(item.get()));
  }
};

constexpr const char* RecordsKey = "vela.bachmann_m1com.records";

int CloseRecords(lua_State* L) {
  // Lua frees the memory of the userdata itself, so only the destructor is run here, not delete.
  static_cast<TRecords*>(lua_touserdata(L, 1))->~TRecords();
  return 0;
}

// The first call in a state creates the userdata and stores it in the registry; later calls find
// it there. The stack is left as it was found.
TRecords* Records(lua_State* L) {
  if (lua_getfield(L, LUA_REGISTRYINDEX, RecordsKey) != LUA_TUSERDATA) {
    lua_pop(L, 1);
    void* memory = lua_newuserdata(L, sizeof(TRecords));
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, &CloseRecords);
    lua_setfield(L, -2, "__gc");
    // The object is constructed before the metatable is attached, so the finalizer can't run on
    // raw memory. __gc is already in the metatable by then, because Lua marks an object for
    // finalization only if the field exists when the metatable is set.
    new (memory) TRecords;
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, RecordsKey);
  }
  auto* records = static_cast<TRecords*>(lua_touserdata(L, -1));
  // The pointer stays valid after the pop because the registry still refers to the userdata.
  lua_pop(L, 1);
  return records;
}

}  // namespace

// Takes ownership at once, so a C++ exception while the list grows frees the record. It enters the
// live list only after it has been stored. The returned pointer is borrowed: the state's TRecords
// frees it, not the caller.
TRecord* AdoptRecord(lua_State* L, TRecord* record) {
  std::unique_ptr<TRecord> owned(record);
  TRecords* records = Records(L);
  records->Items.push_back(std::move(owned));
  LuaLibAddLive(dynamic_cast<void*>(record));
  return record;
}

// Returns the address and leaves the stack alone, or returns null with the failure text on top. A
// caller that gets null must push nothing more before it calls Failed.
void* Bind(lua_State* L, const char* name) {
  void* address = VendorSymbol(name);
  if (!address) {
    const std::string text =
        std::string("Function '") + name + "' not found in the controller library " + VendorLibraryName();
    lua_pushlstring(L, text.data(), text.size());
  }
  return address;
}

void PushCodeError(lua_State* L, const char* message, uint32_t code) {
  std::string source;
  // The source text is optional: without GetErrorSrc in the library, source stays empty and the
  // error is built from message and code.
  if (auto* errorSource = reinterpret_cast<GetErrorSrc_t*>(VendorSymbol("GetErrorSrc"))) {
    // The source text fills what is left of a 1024-byte text after the message and code.
    char buffer[1024] = {};
    // For "TARGET_Close fails", 18 characters, head is 31 and room is 1023 - 31 = 992. A message
    // of 1010 characters or more leaves no room, and the library is not asked.
    const std::size_t head = std::strlen(message) + 13;
    const uint32_t room = head < sizeof(buffer) - 1 ? static_cast<uint32_t>(sizeof(buffer) - 1 - head) : 0;
    if (room > 0) {
      errorSource(code, buffer, room);
      buffer[room] = 0;  // the library's text may end without a terminator
      source.assign(buffer, strnlen(buffer, room));
    }
  }
  const std::string text = ErrorText(message, code, source);
  lua_pushlstring(L, text.data(), text.size());
}

// Expects the error text on top of the stack. It goes through "%s" so that a percent sign in a
// name or a library text is not taken as a format.
int Failed(lua_State* L) { return LuaLibReturnError(L, "%s", lua_tostring(L, -1)); }

uint32_t Milliseconds(double seconds) {
  const double ms = std::trunc(seconds * 1000.0);
  // Written as a negation so that NaN, for which the comparison is false, gives 0 just as zero and
  // negative times do.
  if (!(ms > 0)) return 0;
  // Larger values, infinity included, are clamped, since converting a double outside the range of
  // uint32_t is undefined.
  if (ms >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(ms);
}

}  // namespace M1COM

namespace {

using namespace M1COM;

// A text from the library: empty for null, at most MaxText bytes.
void PushLibraryText(lua_State* L, const char* text) {
  if (!text) {
    lua_pushliteral(L, "");
    return;
  }
  lua_pushlstring(L, text, strnlen(text, MaxText));
}

// A zeroed scratch buffer that Lua owns (nothing to free when a call ends by an error).
uint8_t* Scratch(lua_State* L, std::size_t size) {
  // The userdata stays on the stack, which keeps it from being collected while the caller uses it.
  // Size 0, as for a controller without modules, still gets one byte.
  auto* memory = static_cast<uint8_t*>(lua_newuserdata(L, size ? size : 1));
  std::memset(memory, 0, size ? size : 1);
  return memory;
}

TTarget* TargetSelf(lua_State* L) { return LuaLibGetLiveSelf<TTarget>(L, &TargetTag); }
TModule* ModuleSelf(lua_State* L) { return LuaLibGetLiveSelf<TModule>(L, &ModuleTag); }

// The target of argument 1 with a handle; null after pushing "Not created".
TTarget* CreatedTarget(lua_State* L) {
  TTarget* target = TargetSelf(L);
  // After dispose the Lua object lives on with Handle 0, so a later method call ends here instead
  // of passing a dead handle to the library.
  if (target->Handle) return target;
  lua_pushliteral(L, "Not created");
  return nullptr;
}

// The answer of a call that returns 0 on success: true, or the failure with its code.
int CodeResult(lua_State* L, int32_t result, const char* message) {
  // Only 0 counts as success here. Calls that are judged by a negative result, such as
  // TARGET_ReadVariables, need their own test.
  if (result == 0) return LuaLibReturnTrue(L);
  PushCodeError(L, message, static_cast<uint32_t>(result));
  return Failed(L);
}

// ----------------------------------------------------------------------------
// Module functions

int Version(lua_State* L) {
  LuaLibCheckArgs(L, 0, "S.");
  auto* getVersion = M1COM_BIND(M1C_GetVersion);
  if (!getVersion) return Failed(L);
  char buffer[256] = {};
  // The library is offered one byte less than the buffer holds, so the last zero byte remains even
  // when the text fills the rest.
  getVersion(buffer, sizeof(buffer) - 1);
  lua_pushlstring(L, buffer, strnlen(buffer, sizeof(buffer) - 1));
  return 1;
}

// Declared ahead because TargetMethods names them, and NewTarget needs that table before their
// bodies appear.
int SetParam(lua_State* L);
int GetUintParam(lua_State* L);
int GetStringParam(lua_State* L);
int Connect(lua_State* L);
int Close(lua_State* L);
int DisposeTarget(lua_State* L);
int GetConnectionState(lua_State* L);
int GetTargetState(lua_State* L);
int CreateModule(lua_State* L);
int GetModules(lua_State* L);
int ReadVariable(lua_State* L);
int WriteVariable(lua_State* L);
int CopyToTarget(lua_State* L);
int CopyFromTarget(lua_State* L);
int CopyRemote(lua_State* L);
int Remove(lua_State* L);

// The strings are the names that scripts call, so their spelling, "createModul" included, is part
// of the script interface.
const TLuaLibraryMethod TargetMethods[] = {
    LuaLibMethod<SetParam>("setParam"),
    LuaLibMethod<GetUintParam>("getUintParam"),
    LuaLibMethod<GetStringParam>("getStringParam"),
    LuaLibMethod<Connect>("connect"),
    LuaLibMethod<Close>("close"),
    LuaLibMethod<DisposeTarget>("dispose"),
    LuaLibMethod<GetConnectionState>("getConnectionState"),
    LuaLibMethod<GetTargetState>("getTargetState"),
    LuaLibMethod<CreateModule>("createModul"),
    LuaLibMethod<GetModules>("getModules"),
    LuaLibMethod<ReadVariable>("readVariable"),
    LuaLibMethod<WriteVariable>("writeVariable"),
    LuaLibMethod<CopyToTarget>("copyToTarget"),
    LuaLibMethod<CopyFromTarget>("copyFromTarget"),
    LuaLibMethod<CopyRemote>("copyRemote"),
    LuaLibMethod<Remove>("remove"),
    LuaLibMethod<M1COMNewBlock>("newBlock"),
    LuaLibMethodEnd(),
};

int NewTarget(lua_State* L) {
  // Argument 1 is what the function is called on with a colon, so ip is argument 2 and n is 4 when
  // a timeout is given. Without one, 1.0 second becomes 1000 ms.
  const int n = LuaLibCheckArgRange(L, 3, 4, "target|E:ip,protocol,timeout");
  const char* ip = luaL_checkstring(L, 2);
  const lua_Integer protocol = luaL_checkinteger(L, 3);
  // The accepted numbers are the values of the module's protocol constants; 3 is not among them
  // and is refused.
  if (protocol != 0 && protocol != 1 && protocol != 2 && protocol != 4)
    return LuaLibReturnError(L, "Protocoll must be M1C_TCP, M1C_QSOAP, M1C_SSL or M1C_UDP");
  const double timeout = n >= 4 ? luaL_checknumber(L, 4) : 1.0;
  auto* create = M1COM_BIND(TARGET_Create);
  if (!create) return Failed(L);
  const M1C_HANDLE handle = create(ip, static_cast<uint32_t>(protocol), Milliseconds(timeout));
  if (!handle) return LuaLibReturnError(L, "TARGET_Create fails");
  // The record is made only after the library has given a handle, so a failed creation leaves no
  // record in the state's list.
  TTarget* target = NewRecord<TTarget>(L);
  target->Handle = handle;
  LuaLibNewObject(L, &TargetTag, target, nullptr, TargetMethods);
  return 1;
}

// ----------------------------------------------------------------------------
// Target methods

int SetParam(lua_State* L) {
  LuaLibCheckArgs(L, 3, "true|E:key,value");
  TTarget* target = TargetSelf(L);
  const auto key = static_cast<uint32_t>(luaL_checkinteger(L, 2));
  // lua_type sees the actual type, so the string "8080" goes to the string setter although Lua
  // could convert it to a number.
  if (lua_type(L, 3) == LUA_TSTRING) {
    auto* set = M1COM_BIND(TARGET_SetStringParam);
    if (!set) return Failed(L);
    size_t length = 0;
    const char* text = lua_tolstring(L, 3, &length);
    // The library takes the length as 32 bits; a longer text would be passed with a cut-off
    // length.
    if (length > 0xFFFFFFFFu) return LuaLibReturnError(L, "Parameter text too long");
    const int32_t result = set(target->Handle, key, text, static_cast<uint32_t>(length));
    if (result != 0) {
      PushCodeError(L, "TARGET_SetStringParam", static_cast<uint32_t>(result));
      return Failed(L);
    }
    return LuaLibReturnTrue(L);
  }
  if (lua_type(L, 3) == LUA_TNUMBER) {
    auto* set = M1COM_BIND(TARGET_SetUintParam);
    if (!set) return Failed(L);
    int isInteger = 0;
    lua_Integer value = lua_tointegerx(L, 3, &isInteger);
    // Reached for numbers without an exact integer value: 3.7 is cut to 3. The bound 9.0e18 lies
    // below 2^63, so the cast to lua_Integer is defined; NaN, infinity and larger magnitudes
    // become 0.
    if (!isInteger) {
      const double number = lua_tonumber(L, 3);
      value = std::isfinite(number) && std::fabs(number) < 9.0e18 ? static_cast<lua_Integer>(number) : 0;
    }
    // Only the low 32 bits are passed on: -1 arrives as 4294967295 and 4294967296 as 0.
    return CodeResult(L, set(target->Handle, key, static_cast<uint32_t>(value)), "TARGET_SetUintParam fails");
  }
  return LuaLibReturnError(L, "The value must be a string or a number");
}

int GetUintParam(lua_State* L) {
  LuaLibCheckArgs(L, 2, "V:key");
  TTarget* target = TargetSelf(L);
  const auto key = static_cast<uint32_t>(luaL_checkinteger(L, 2));
  auto* get = M1COM_BIND(TARGET_GetUintParam);
  if (!get) return Failed(L);
  lua_pushinteger(L, static_cast<lua_Integer>(get(target->Handle, key)));
  return 1;
}

int GetStringParam(lua_State* L) {
  LuaLibCheckArgs(L, 2, "S:key");
  TTarget* target = TargetSelf(L);
  const auto key = static_cast<uint32_t>(luaL_checkinteger(L, 2));
  auto* get = M1COM_BIND(TARGET_GetStringParam);
  if (!get) return Failed(L);
  // The text is copied into a Lua string, so the script does not depend on the library's memory. A
  // null answer and an empty text look the same to it.
  PushLibraryText(L, get(target->Handle, key));
  return 1;
}

int Connect(lua_State* L) {
  LuaLibCheckArgRange(L, 1, 4, "true|E:userl='',password='',toolName='vela'");
  TTarget* target = CreatedTarget(L);
  if (!target) return Failed(L);
  // An absent argument and nil both take the default, so a script can pass nil for the password
  // and still name the tool.
  const char* user = luaL_optstring(L, 2, "");
  const char* password = luaL_optstring(L, 3, "");
  const char* tool = luaL_optstring(L, 4, "vela");
  auto* connect = M1COM_BIND(TARGET_Connect);
  if (!connect) return Failed(L);
  return CodeResult(L, connect(target->Handle, user, password, tool), "TARGET_Connect fails");
}

int Close(lua_State* L) {
  LuaLibCheckArgs(L, 1, "true|E:");
  TTarget* target = CreatedTarget(L);
  if (!target) return Failed(L);
  auto* close = M1COM_BIND(TARGET_Close);
  if (!close) return Failed(L);
  // Handle is kept, so the target still counts as created and connect can be tried on it again;
  // only dispose gives the handle up.
  return CodeResult(L, close(target->Handle), "TARGET_Close fails");
}

int DisposeTarget(lua_State* L) {
  LuaLibCheckArgs(L, 1, ":");
  TTarget* target = TargetSelf(L);
  // The refusal comes before the handle is touched, so the target stays as it was and dispose can
  // be repeated once the blocks are gone.
  if (target->Blocks > 0)
    return LuaLibReturnError(L, "Can't dispose target, there are still %d block(s) attached to this target",
                             static_cast<int>(target->Blocks));
  // A second dispose finds 0 and returns without calling the library. If TARGET_Dispose can't be
  // bound, the handle is kept and the call can be repeated.
  if (target->Handle) {
    auto* dispose = M1COM_BIND(TARGET_Dispose);
    if (!dispose) return Failed(L);
    dispose(target->Handle);
    target->Handle = 0;
  }
  return 0;
}

int GetConnectionState(lua_State* L) {
  LuaLibCheckArgs(L, 1, "state|E:");
  TTarget* target = CreatedTarget(L);
  if (!target) return Failed(L);
  auto* get = M1COM_BIND(TARGET_GetConnectionState);
  if (!get) return Failed(L);
  uint32_t state = 0;
  const int32_t result = get(target->Handle, &state);
  if (result != 0) {
    PushCodeError(L, "TARGET_GetConnectionState fails", static_cast<uint32_t>(result));
    return Failed(L);
  }
  // A code outside 0 to 2 is passed on as text, 3 as "UNKNOWN:3", so the script still gets a state
  // rather than an error.
  switch (state) {
    case 0: lua_pushliteral(L, "ONLINE"); break;
    case 1: lua_pushliteral(L, "OFFLINE"); break;
    case 2: lua_pushliteral(L, "ERROR"); break;
    default: lua_pushfstring(L, "UNKNOWN:%d", static_cast<int>(state)); break;
  }
  return 1;
}

int GetTargetState(lua_State* L) {
  LuaLibCheckArgs(L, 1, "state,reboots|E:");
  TTarget* target = CreatedTarget(L);
  if (!target) return Failed(L);
  auto* get = M1COM_BIND(TARGET_GetTargetState);
  if (!get) return Failed(L);
  uint16_t state = 0, reboots = 0;
  const int32_t result = get(target->Handle, &state, &reboots);
  if (result != 0) {
    PushCodeError(L, "TARGET_GetTargetState fails", static_cast<uint32_t>(result));
    return Failed(L);
  }
  // The state number is the index: 1 gives "RUN" and 8 gives "WARNING". Index 0 only fills the
  // place; the range test below keeps it and numbers above 8 away from the array, so 0 gives
  // "UNKNOWN:0".
  static const char* const Names[] = {nullptr, "RUN", "ERROR", "STOP", "INIT", "DEINIT", "EOI", "RESET", "WARNING"};
  if (state >= 1 && state <= 8)
    lua_pushstring(L, Names[state]);
  else
    lua_pushfstring(L, "UNKNOWN:%d", static_cast<int>(state));
  // Pushed last, so the script receives the state first and the reboot count second.
  lua_pushinteger(L, reboots);
  return 2;
}

int ModuleConnect(lua_State* L);
int ModuleDispose(lua_State* L);
int ModuleGetVariables(lua_State* L);
int ModuleSendCall(lua_State* L);

const TLuaLibraryMethod ModuleMethods[] = {
    LuaLibMethod<ModuleConnect>("connect"),
    LuaLibMethod<ModuleDispose>("dispose"),
    LuaLibMethod<ModuleGetVariables>("getVariables"),
    LuaLibMethod<ModuleSendCall>("sendCall"),
    LuaLibMethodEnd(),
};

int CreateModule(lua_State* L) {
  LuaLibCheckArgs(L, 2, "module|E:N");
  TTarget* target = CreatedTarget(L);
  if (!target) return Failed(L);
  const char* name = luaL_checkstring(L, 2);
  auto* create = M1COM_BIND(TARGET_CreateModule);
  if (!create) return Failed(L);
  const M1C_HANDLE handle = create(target->Handle, name);
  // The call answers with a handle only, so there is no code to add to the message.
  if (!handle) return LuaLibReturnError(L, "TARGET_CreateModule fails");
  TModule* module = NewRecord<TModule>(L);
  module->Handle = handle;
  LuaLibNewObject(L, &ModuleTag, module, nullptr, ModuleMethods);
  return 1;
}

// Pushes an array of the zero-terminated names that begin each entry of the buffer.
void PushNames(lua_State* L, const uint8_t* entries, int32_t count, std::size_t entrySize) {
  lua_createtable(L, count, 0);
  for (int32_t i = 0; i < count; ++i) {
    // Entry i starts at i * entrySize, computed in size_t so that the product is not limited to
    // the range of int32_t. A name that fills its entry without a zero byte ends with the entry.
    const auto* name = reinterpret_cast<const char*>(entries + static_cast<std::size_t>(i) * entrySize);
    lua_pushlstring(L, name, strnlen(name, entrySize));
    lua_rawseti(L, -2, i + 1);
  }
}

int GetModules(lua_State* L) {
  LuaLibCheckArgs(L, 1, "modules|E:");
  TTarget* target = CreatedTarget(L);
  if (!target) return Failed(L);
  auto* count = M1COM_BIND(TARGET_GetCountModules);
  if (!count) return Failed(L);
  auto* get = M1COM_BIND(TARGET_GetModules);
  if (!get) return Failed(L);
  const int32_t modules = count(target->Handle);
  // Tested before the cast to size_t below, where a negative count would turn into a huge size.
  if (modules < 0) return LuaLibReturnError(L, "TARGET_GetCountModules fails");
  if (modules > MaxCount)
    return LuaLibReturnError(L, "TARGET_GetCountModules gives %d modules, more than %d", static_cast<int>(modules),
                             static_cast<int>(MaxCount));
  // The same count sizes the buffer and is passed to TARGET_GetModules, so the two agree. A count
  // of 0 ends in an empty table.
  uint8_t* entries = Scratch(L, static_cast<std::size_t>(modules) * M1C_MODULE_ENTRY_SIZE);
  const int32_t result = get(target->Handle, static_cast<uint32_t>(modules), reinterpret_cast<char*>(entries));
  if (result != 0) {
    PushCodeError(L, "TARGET_GetModules fails", static_cast<uint32_t>(result));
    return Failed(L);
  }
  PushNames(L, entries, modules, M1C_MODULE_ENTRY_SIZE);
  return 1;
}

// The entry points that readVariable and writeVariable use.
struct TVariableCalls {
  TARGET_CreateVariable_t* Create;
  TARGET_InitVariables_t* Init;
  VARIABLE_GetInfo_t* GetInfo;
  VARIABLE_GetBufferLen_t* GetBufferLen;
  VARIABLE_Dispose_t* Dispose;
};

// The && chain stops at the first function that is not found, so exactly one failure text is on
// the stack. calls is then only partly filled and must not be used.
bool BindVariableCalls(lua_State* L, TVariableCalls& calls) {
  return (calls.Create = M1COM_BIND(TARGET_CreateVariable)) && (calls.Init = M1COM_BIND(TARGET_InitVariables)) &&
         (calls.GetInfo = M1COM_BIND(VARIABLE_GetInfo)) &&
         (calls.GetBufferLen = M1COM_BIND(VARIABLE_GetBufferLen)) && (calls.Dispose = M1COM_BIND(VARIABLE_Dispose));
}

// Creates the one variable of name 2 on the target, fills its info record and gives its
// buffer length; 0 after pushing the failure text (the variable is disposed then).
M1C_VARIABLE OpenVariable(lua_State* L, const TVariableCalls& calls, TTarget* target, uint8_t* info, uint32_t& length) {
  // Both callers have run luaL_checkstring on argument 2, so it is a string here and the result is
  // not null.
  const char* name = lua_tostring(L, 2);
  M1C_VARIABLE variable = calls.Create(target->Handle, name);
  if (!variable) {
    lua_pushliteral(L, "TARGET_CreateVariable fails");
    return 0;
  }
  const int32_t found = calls.Init(target->Handle, &variable, 1);
  int32_t infoResult = 0;
  // info is filled only for a variable that was found; otherwise infoResult stays 0 and the tests
  // of found below decide.
  if (found == 1) infoResult = calls.GetInfo(variable, info);
  // The order matters: a negative answer is an error code, any other than 1 means the name was not
  // found, and GetBufferLen reads info only after GetInfo has succeeded. A length too large for an
  // int is shown as 2147483647, because %d takes an int.
  if (found < 0)
    PushCodeError(L, "TARGET_IniVariables failed", static_cast<uint32_t>(found));
  else if (found != 1)
    lua_pushfstring(L, "Variable '%s' not found", name);
  else if (infoResult != 0)
    PushCodeError(L, "VARIABLE_GetInfo fails", static_cast<uint32_t>(infoResult));
  else if ((length = calls.GetBufferLen(info)) > MaxBuffer)
    lua_pushfstring(L, "Buffer length %d is too large", static_cast<int>(length > 0x7FFFFFFFu ? 0x7FFFFFFF : length));
  else
    return variable;
  // The failures after the creation all come through here. The text pushed above stays on the
  // stack for the caller's Failed.
  calls.Dispose(variable);
  return 0;
}

int ReadVariable(lua_State* L) {
  LuaLibCheckArgs(L, 2, "V|E:N");
  TTarget* target = CreatedTarget(L);
  if (!target) return Failed(L);
  // Checked before a variable exists: luaL_checkstring leaves the function by a Lua error, and a
  // variable opened earlier would stay open.
  luaL_checkstring(L, 2);
  TVariableCalls calls{};
  if (!BindVariableCalls(L, calls)) return Failed(L);
  // The remaining functions are bound before OpenVariable, so a missing one ends the call with
  // nothing to dispose.
  auto* read = M1COM_BIND(TARGET_ReadVariables);
  if (!read) return Failed(L);
  auto* getState = M1COM_BIND(VARIABLE_GetState);
  if (!getState) return Failed(L);
  uint8_t info[M1C_INFO_SIZE] = {};
  uint32_t length = 0;
  const M1C_VARIABLE variable = OpenVariable(L, calls, target, info, length);
  if (!variable) return Failed(L);
  const uint16_t format = InfoFormat(info);
  // From here on each exit has to dispose the variable itself, since OpenVariable does so only
  // when it fails.
  if (!(format & FormatReadable)) {
    calls.Dispose(variable);
    return LuaLibReturnError(L, "Variable is not readable");
  }
  uint8_t* buffer = Scratch(L, length);
  M1C_REQUEST request{variable, length, buffer, 0};
  const int32_t result = read(target->Handle, &request, 1);
  // Only a negative result is a failure here, so a positive one goes on to the state check.
  if (result < 0) {
    calls.Dispose(variable);
    PushCodeError(L, "TARGET_ReadVariables fails", static_cast<uint32_t>(result));
    return Failed(L);
  }
  // The read can succeed as a call while the variable is not online; its bytes are then not handed
  // to the script.
  if (getState(variable) != 0) {
    calls.Dispose(variable);
    return LuaLibReturnError(L, "Variable not in the state ONLINE");
  }
  // The value is built from info and buffer, which belong to this call. It lands above the scratch
  // buffer on the stack, so returning 1 hands out just the value.
  PushValue(L, format, InfoLength(info), buffer, length);
  calls.Dispose(variable);
  return 1;
}

int WriteVariable(lua_State* L) {
  LuaLibCheckArgs(L, 3, "true|E:N,V");
  TTarget* target = CreatedTarget(L);
  if (!target) return Failed(L);
  luaL_checkstring(L, 2);
  TVariableCalls calls{};
  if (!BindVariableCalls(L, calls)) return Failed(L);
  auto* write = M1COM_BIND(TARGET_WriteVariables);
  if (!write) return Failed(L);
  uint8_t info[M1C_INFO_SIZE] = {};
  uint32_t length = 0;
  const M1C_VARIABLE variable = OpenVariable(L, calls, target, info, length);
  if (!variable) return Failed(L);
  const uint16_t format = InfoFormat(info);
  if (!(format & FormatWritable)) {
    calls.Dispose(variable);
    return LuaLibReturnError(L, "Variable is not writable");
  }
  // Starts zeroed, so bytes that StoreValue leaves alone are sent as 0.
  uint8_t* buffer = Scratch(L, length);
  // A function value is called here; should it fail, the variable's handle stays with
  // the library (like every handle a script leaves behind).
  StoreValue(L, 3, format, InfoLength(info), buffer, length, -1);
  // The function may have disposed the target meanwhile.
  if (!target->Handle) return LuaLibReturnError(L, "Not created");
  M1C_REQUEST request{variable, length, buffer, 0};
  const int32_t result = write(target->Handle, &request, 1);
  // Disposed before the result is examined, so success and failure share this one call; the error
  // text needs only result.
  calls.Dispose(variable);
  if (result < 0) {
    PushCodeError(L, "TARGET_WriteVariables fails", static_cast<uint32_t>(result));
    return Failed(L);
  }
  return LuaLibReturnTrue(L);
}

// The file calls: (handle, argument 2, argument 3) or (handle, argument 2).
template <class F>
int FileCall(lua_State* L, F* call, const char* message, int arguments) {
  // The callers bind before they call, so call may be null here with the failure text already on
  // the stack. The arguments are read by absolute index, which that extra entry does not shift.
  TTarget* target = CreatedTarget(L);
  if (!target) return Failed(L);
  const char* first = luaL_checkstring(L, 2);
  const char* second = arguments == 3 ? luaL_checkstring(L, 3) : nullptr;
  // Tested only after the arguments, so a wrong argument is reported ahead of a missing function.
  // Nothing has been pushed since the bind, so its text is still on top.
  if (!call) return Failed(L);
  int32_t result;
  // RFS_Remove takes one name and the other calls two. if constexpr compiles only the matching
  // branch; the other would not fit the type of the function.
  if constexpr (std::is_same_v<F, RFS_Remove_t>)
    result = call(target->Handle, first);
  else
    result = call(target->Handle, first, second);
  return CodeResult(L, result, message);
}

int CopyToTarget(lua_State* L) {
  LuaLibCheckArgs(L, 3, "true|E:remoteFileName,localFileName");
  // The names are passed in the script's order, destination first: the remote name here, the local
  // name in copyFromTarget.
  return FileCall(L, M1COM_BIND(RFS_CopyToTarget), "RFS_CopyToTarget fails", 3);
}

int CopyFromTarget(lua_State* L) {
  LuaLibCheckArgs(L, 3, "true|E:localFileName,remoteFileName");
  return FileCall(L, M1COM_BIND(RFS_CopyFromTarget), "RFS_CopyFromTarget fails", 3);
}

int CopyRemote(lua_State* L) {
  LuaLibCheckArgs(L, 3, "true|E:destFile,srcFile");
  return FileCall(L, M1COM_BIND(RFS_CopyRemote), "RFS_CopyRemote fails", 3);
}

int Remove(lua_State* L) {
  LuaLibCheckArgs(L, 2, "true|E:filename");
  return FileCall(L, M1COM_BIND(RFS_Remove), "RFS_Remove fails", 2);
}

// ----------------------------------------------------------------------------
// Module methods

int ModuleConnect(lua_State* L) {
  LuaLibCheckArgs(L, 1, "true|E:");
  TModule* module = ModuleSelf(L);
  auto* connect = M1COM_BIND(MODULE_Connect);
  if (!connect) return Failed(L);
  return CodeResult(L, connect(module->Handle), "MODULE_Connect fails");
}

int ModuleDispose(lua_State* L) {
  LuaLibCheckArgs(L, 1, ":");
  TModule* module = ModuleSelf(L);
  // The same pattern as for targets: the handle becomes 0 only after the library call, and a
  // repeated dispose does nothing.
  if (module->Handle) {
    auto* dispose = M1COM_BIND(MODULE_Dispose);
    if (!dispose) return Failed(L);
    dispose(module->Handle);
    module->Handle = 0;
  }
  return 0;
}

int ModuleGetVariables(lua_State* L) {
  LuaLibCheckArgs(L, 1, "variables|E:");
  TModule* module = ModuleSelf(L);
  auto* count = M1COM_BIND(MODULE_GetCountVariables);
  if (!count) return Failed(L);
  auto* get = M1COM_BIND(MODULE_GetVariables);
  if (!get) return Failed(L);
  const int32_t variables = count(module->Handle);
  // A negative count is used as the error code here, whereas GetModules reports its negative count
  // without one.
  if (variables < 0) {
    PushCodeError(L, "MODULE_GetCountVariables", static_cast<uint32_t>(variables));
    return Failed(L);
  }
  if (variables > MaxCount)
    return LuaLibReturnError(L, "MODULE_GetCountVariables gives %d variables, more than %d",
                             static_cast<int>(variables), static_cast<int>(MaxCount));
  // Each entry has the size of a whole info record, but only the name at its start goes into the
  // table.
  uint8_t* entries = Scratch(L, static_cast<std::size_t>(variables) * M1C_INFO_SIZE);
  const int32_t result = get(module->Handle, static_cast<uint32_t>(variables), entries);
  if (result != 0) {
    PushCodeError(L, "MODULE_GetVariables", static_cast<uint32_t>(result));
    return Failed(L);
  }
  PushNames(L, entries, variables, M1C_INFO_SIZE);
  return 1;
}

int ModuleSendCall(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 5, 6, "S|E:proc,version,send,recvSize[,timeout]");
  TModule* module = ModuleSelf(L);
  if (!module->Handle) return LuaLibReturnError(L, "Not created");
  const auto proc = static_cast<uint32_t>(luaL_checkinteger(L, 2));
  const auto version = static_cast<uint32_t>(luaL_checkinteger(L, 3));
  size_t sendLength = 0;
  // The length comes from Lua, so send may contain zero bytes. The string stays on the stack
  // during the call, which keeps the pointer valid.
  const char* send = luaL_checklstring(L, 4, &sendLength);
  const lua_Integer receiveLength = luaL_checkinteger(L, 5);
  const double timeout = n >= 6 ? luaL_checknumber(L, 6) : 1.0;
  // Both lengths travel as 16 bits: longer ones would not match their buffers.
  if (sendLength > 0xFFFF) return LuaLibReturnError(L, "send is longer than 65535 bytes");
  // 65535 is the largest size that survives the cast below; 65536 would become 0.
  if (receiveLength < 0 || receiveLength > 0xFFFF) return LuaLibReturnError(L, "recvSize must be 0 to 65535");
  auto* call = M1COM_BIND(MODULE_SendCall);
  if (!call) return Failed(L);
  uint8_t* receive = Scratch(L, static_cast<std::size_t>(receiveLength));
  const int32_t result =
      call(module->Handle, proc, version, reinterpret_cast<const uint8_t*>(send), static_cast<uint16_t>(sendLength),
           receive, static_cast<uint16_t>(receiveLength), Milliseconds(timeout));
  if (result != 0) {
    PushCodeError(L, "MODULE_SendCall fails", static_cast<uint32_t>(result));
    return Failed(L);
  }
  // The script gets exactly recvSize bytes however many the library wrote; those it left alone are
  // 0 from Scratch.
  lua_pushlstring(L, reinterpret_cast<const char*>(receive), static_cast<std::size_t>(receiveLength));
  return 1;
}

// ----------------------------------------------------------------------------
// The module table

TLuaLibraryEntry FullEntries[] = {
    LuaLibHeader("bachmann_m1com"),
    LuaLibFunction<NewTarget>("newTarget", "target|E:ip,protocol,timeout"),
    LuaLibFunction<Version>("version", "S."),
    LuaLibInteger("M1C_TCP", 0),
    LuaLibInteger("M1C_QSOAP", 1),
    LuaLibInteger("M1C_SSL", 2),
    LuaLibInteger("M1C_UDP", 4),
    LuaLibInteger("PROXY_USED", 0),
    LuaLibInteger("PROXY_PORT", 1),
    LuaLibInteger("QSOAP_PORT", 2),
    LuaLibInteger("IGNORE_SERVER_CERT", 3),
    LuaLibInteger("COUNT_SOCKETS", 4),
    LuaLibInteger("PROXY_HOST", 65536),
    LuaLibInteger("PROXY_USERNAME", 65537),
    LuaLibInteger("PROXY_PASSWD", 65538),
    LuaLibInteger("QSOAP_PATH", 65539),
    LuaLibInteger("VHD_SESSIONNAME", 65540),
    LuaLibInteger("SMI_PROC_NULL", 0),
    LuaLibInteger("SMI_PROC_INIT", 2),
    LuaLibInteger("SMI_PROC_DEINIT", 4),
    LuaLibInteger("SMI_PROC_RESET", 6),
    LuaLibInteger("SMI_PROC_NEWCFG", 8),
    LuaLibInteger("SMI_PROC_GETINFO", 10),
    LuaLibInteger("SMI_PROC_GETCFGAPPLET", 12),
    LuaLibInteger("SMI_PROC_ENDOFINIT", 14),
    LuaLibInteger("SMI_PROC_SETDBG", 16),
    LuaLibInteger("SMI_PROC_STOP", 18),
    LuaLibInteger("SMI_PROC_RUN", 20),
    LuaLibInteger("SMI_PROC_LICENSEEVENT", 80),
    LuaLibInteger("SMI_PROC_SETSVIACCESS", 82),
    LuaLibInteger("SMI_PROC_XLOGIN2", 84),
    LuaLibInteger("SMI_PROC_XREQUESTACC", 86),
    LuaLibInteger("SMI_PROC_XRELEASEACC", 88),
    LuaLibInteger("SMI_PROC_TESTSUITE", 90),
    LuaLibInteger("SMI_PROC_ALIVE", 92),
    LuaLibInteger("SMI_PROC_XLOGIN", 94),
    LuaLibInteger("SMI_PROC_XLOGOUT", 96),
    LuaLibInteger("SMI_PROC_NULL2", 98),
    LuaLibInteger("SMI_INIT_C_SIZE", 12),
    LuaLibInteger("SMI_INIT_R_SIZE", 4),
    LuaLibInteger("SMI_DEINIT_C_SIZE", 12),
    LuaLibInteger("SMI_DEINIT_R_SIZE", 4),
    LuaLibInteger("SMI_RESET_C_SIZE", 12),
    LuaLibInteger("SMI_RESET_R_SIZE", 4),
    LuaLibInteger("SMI_NEWCFG_C_SIZE", 12),
    LuaLibInteger("SMI_NEWCFG_R_SIZE", 4),
    LuaLibInteger("SMI_GETINFO_C_SIZE", 12),
    LuaLibInteger("SMI_GETINFO_R_SIZE", 120),
    LuaLibInteger("SMI_GETCFGAPPLET_C_SIZE", 12),
    LuaLibInteger("SMI_GETCFGAPPLET_R_SIZE", 4),
    LuaLibInteger("SMI_ENDOFINIT_C_SIZE", 12),
    LuaLibInteger("SMI_ENDOFINIT_R_SIZE", 4),
    LuaLibInteger("SMI_SETDBG_C_SIZE", 16),
    LuaLibInteger("SMI_SETDBG_R_SIZE", 4),
    LuaLibInteger("SMI_STOP_C_SIZE", 12),
    LuaLibInteger("SMI_STOP_R_SIZE", 4),
    LuaLibInteger("SMI_RUN_C_SIZE", 12),
    LuaLibInteger("SMI_RUN_R_SIZE", 4),
    LuaLibInteger("SMI_DUMMY_R_SIZE", 12),
    LuaLibInteger("SMI_ALIVE_C_SIZE", 32),
    LuaLibInteger("SMI_ALIVE_R_SIZE", 12),
    LuaLibInteger("SMI_XLOGIN_C_SIZE", 52),
    LuaLibInteger("SMI_XLOGIN_R_SIZE", 144),
    LuaLibInteger("SMI_XLOGIN2_C_SIZE", 164),
    LuaLibInteger("SMI_XLOGIN2_R_SIZE", 184),
    LuaLibInteger("SMI_XREQUESTACC_C_SIZE", 16),
    LuaLibInteger("SMI_XREQUESTACC_R_SIZE", 20),
    LuaLibInteger("SMI_XRELEASEACC_C_SIZE", 16),
    LuaLibInteger("SMI_XRELEASEACC_R_SIZE", 20),
    LuaLibInteger("SMI_SETSVIACCESS_C_SIZE", 28),
    LuaLibInteger("SMI_SETSVIACCESS_R_SIZE", 20),
    LuaLibInteger("SMI_LICENSEEVENT_C_SIZE", 20),
    LuaLibInteger("SMI_LICENSEEVENT_R_SIZE", 20),
    LuaLibInteger("SMI_XLOGOUT_C_SIZE", 164),
    LuaLibInteger("SMI_XLOGOUT_R_SIZE", 12),
    LuaLibEnd(),
};

// The module as it is without the vendor library: the table carries only "introduce".
TLuaLibraryEntry EmptyEntries[] = {
    LuaLibHeader("bachmann_m1com"),
    LuaLibEnd(),
};

// The module's loader. A state that may not reach outside the program (a project being
// opened or viewed) never loads the vendor library, since loading it runs its code.
int OpenModule(lua_State* L) {
  // The sandbox test stands first, so || skips the load for such a state. A failed load also gives
  // the empty table and no error; a script can tell by the absence of newTarget.
  if (TLua::Sandboxed(L) || !M1COM::VendorLibrary()) return LuaLibNewTable(L, EmptyEntries);
  return LuaLibNewTable(L, FullEntries);
}

}  // namespace

// Hands over the loader only; the vendor library is not touched until OpenModule runs.
void TLuaLibM1COM::Open(lua_State* L) { LuaLibPreload(L, "bachmann_m1com", &OpenModule); }
