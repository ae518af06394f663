// The block objects of "bachmann_m1com": a set of controller variables read and written in
// one exchange each, with their values kept in native buffers between the exchanges.
#include "Hardware/M1COMBinding.h"
#include "Hardware/M1COMValues.h"
#include "Lua/LuaLibs/LiveObjects.h"

#include <chrono>
#include <cstring>

namespace M1COM {

namespace {

using TClock = std::chrono::steady_clock;

// The steady clock is used, so a change of the system time between start and end cannot distort
// the duration.
int64_t Since(TClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now() - start).count();
}

// Reached only after an operation has succeeded, so failed calls leave the counters alone. The
// count adds up, while the time is replaced by that of the latest operation.
void Count(TOperationCount& counter, TClock::time_point start) {
  counter.Nanoseconds = Since(start);
  ++counter.Count;
}

// Takes the block whether or not it is still attached. Methods that need just its names, flags and
// native buffers call this directly and go on working after dispose; read, write and dispose
// itself need the target and use AttachedBlock.
TBlock* BlockSelf(lua_State* L) { return LuaLibGetLiveSelf<TBlock>(L, &BlockTag); }

// The block of argument 1 while attached; null after pushing "Block is already disposed".
TBlock* AttachedBlock(lua_State* L) {
  TBlock* block = BlockSelf(L);
  if (block->Target) return block;
  lua_pushliteral(L, "Block is already disposed");
  return nullptr;
}

// The position (from 0) of the name, -1 when the block has none of that name.
int FindName(const TBlock* block, const char* name, std::size_t length) {
  // Lengths are compared before the bytes, so "Speed" does not match "Speed2". Among duplicate
  // names the first one wins, and the later ones can be reached by position alone.
  for (std::size_t i = 0; i < block->NameList.size(); ++i)
    if (block->NameList[i].size() == length && std::memcmp(block->NameList[i].data(), name, length) == 0)
      return static_cast<int>(i);
  return -1;
}

int VariableCount(const TBlock* block) { return static_cast<int>(block->Variables.size()); }

// The format and length held in the variable's info decide how the raw bytes of its buffer become
// a Lua value. Nothing is exchanged with the controller here.
void PushVariable(lua_State* L, const TBlock* block, int i) {
  const uint8_t* info = block->Infos[i].data();
  PushValue(L, InfoFormat(info), InfoLength(info), block->Buffers[i].data(), block->Buffers[i].size());
}

// Changes the native buffer and nothing else. The controller gets the value at the next write,
// because this variable's request points at the same buffer.
void StoreVariable(lua_State* L, int valueIndex, TBlock* block, int i) {
  const uint8_t* info = block->Infos[i].data();
  StoreValue(L, valueIndex, InfoFormat(info), InfoLength(info), block->Buffers[i].data(), block->Buffers[i].size(), i);
}

// The variable that argument index names: a position from 1 or a name. -1 after pushing
// the failure text.
int Position(lua_State* L, const TBlock* block, int index) {
  // The type is tested without conversion, so the string "2" is looked up as a name and not taken
  // as position 2. With three variables, position 1 becomes index 0, while 0 and 4 are refused.
  if (lua_type(L, index) == LUA_TNUMBER) {
    const lua_Integer position = lua_tointeger(L, index);
    if (position >= 1 && position <= VariableCount(block)) return static_cast<int>(position - 1);
    lua_pushliteral(L, "Bad index value");
    return -1;
  }
  size_t length = 0;
  const char* name = luaL_checklstring(L, index, &length);
  const int found = FindName(block, name, length);
  if (found < 0) lua_pushfstring(L, "Variable '%s' not found", name);
  return found;
}

// The state check after a read or write: true, or false after pushing the failure text.
bool StatesOnline(lua_State* L, TBlock* block, VARIABLE_GetState_t* getState) {
  if (block->SuppressStateCheck) return true;
  for (int i = 0; i < VariableCount(block); ++i) {
    // State 0 counts as ONLINE. The first variable in another state ends the search and is
    // reported by its position from 1.
    if (getState(block->Variables[i]) != 0) {
      lua_pushfstring(L, "Variable %d not in the state ONLINE", i + 1);
      return false;
    }
  }
  return true;
}

int Dispose(lua_State* L) {
  LuaLibCheckArgs(L, 1, ":");
  TBlock* block = AttachedBlock(L);
  if (!block) return Failed(L);
  // The target's count of attached blocks goes down once per block, because a second dispose finds
  // no target and fails in AttachedBlock.
  --block->Target->Blocks;
  block->Target = nullptr;
  return 0;
}

int GetNames(lua_State* L) {
  LuaLibCheckArgs(L, 1, "S:");
  TBlock* block = BlockSelf(L);
  lua_pushlstring(L, block->Names.data(), block->Names.size());
  return 1;
}

// The result counts from 0, while get and set take positions from 1: the first variable gives 0
// here and is position 1 there.
int GetNameIndex(lua_State* L) {
  LuaLibCheckArgs(L, 2, "E|I:N");
  TBlock* block = BlockSelf(L);
  size_t length = 0;
  const char* name = luaL_checklstring(L, 2, &length);
  const int found = FindName(block, name, length);
  if (found < 0) return LuaLibReturnError(L, "Variable '%s' not found", name);
  lua_pushinteger(L, found);
  return 1;
}

int Read(lua_State* L) {
  LuaLibCheckArgs(L, 1, "true|E:");
  TBlock* block = AttachedBlock(L);
  if (!block) return Failed(L);
  // Both entry points are fetched before the clock starts, so a first look-up is not timed and a
  // missing one ends the call before the exchange.
  auto* read = M1COM_BIND(TARGET_ReadVariables);
  if (!read) return Failed(L);
  auto* getState = M1COM_BIND(VARIABLE_GetState);
  if (!getState) return Failed(L);
  const TClock::time_point start = TClock::now();
  const int32_t result =
      read(block->Target->Handle, block->Requests.data(), static_cast<uint32_t>(block->Requests.size()));
  if (result < 0) {
    PushCodeError(L, "TARGET_ReadVariables fails", static_cast<uint32_t>(result));
    return Failed(L);
  }
  // The exchange is already done when the states are checked. On a failure here the buffers may
  // hold new bytes, yet neither ReadOnce nor the counter changes.
  if (!StatesOnline(L, block, getState)) return Failed(L);
  block->ReadOnce = true;
  Count(block->Read, start);
  return LuaLibReturnTrue(L);
}

int Write(lua_State* L) {
  LuaLibCheckArgs(L, 1, "true|E:");
  TBlock* block = AttachedBlock(L);
  if (!block) return Failed(L);
  // The buffers start as zeros and a write sends the whole set, so without an earlier read the
  // variables that the script has not set would go out as zeros.
  if (!block->ReadOnce) return LuaLibReturnError(L, "Block must read once befor write is possible");
  auto* write = M1COM_BIND(TARGET_WriteVariables);
  if (!write) return Failed(L);
  auto* getState = M1COM_BIND(VARIABLE_GetState);
  if (!getState) return Failed(L);
  const TClock::time_point start = TClock::now();
  const int32_t result =
      write(block->Target->Handle, block->Requests.data(), static_cast<uint32_t>(block->Requests.size()));
  if (result < 0) {
    PushCodeError(L, "TARGET_WriteVariables fails", static_cast<uint32_t>(result));
    return Failed(L);
  }
  // The values have been handed over by now, so an error from this check does not mean that
  // nothing was written.
  if (!StatesOnline(L, block, getState)) return Failed(L);
  Count(block->Write, start);
  return LuaLibReturnTrue(L);
}

int Get(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 2, "variables|E:/V|E:N|index");
  TBlock* block = BlockSelf(L);
  const TClock::time_point start = TClock::now();
  if (n == 1) {
    lua_createtable(L, 0, VariableCount(block));
    for (int i = 0; i < VariableCount(block); ++i) {
      PushVariable(L, block, i);
      lua_setfield(L, -2, block->NameList[i].c_str());
    }
  } else {
    const int i = Position(L, block, 2);
    if (i < 0) return Failed(L);
    PushVariable(L, block, i);
  }
  Count(block->Get, start);
  return 1;
}

int Set(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 2, 3, "true|E:N|index,V\\true|E:variables");
  TBlock* block = BlockSelf(L);
  const TClock::time_point start = TClock::now();
  if (n == 3) {
    const int i = Position(L, block, 2);
    if (i < 0) return Failed(L);
    StoreVariable(L, 3, block, i);
  } else {
    luaL_checktype(L, 2, LUA_TTABLE);
    lua_pushnil(L);
    // Entries are stored as they are met, in no fixed order. A bad index or name ends the loop,
    // and the values stored until then stay in the buffers.
    while (lua_next(L, 2)) {
      int i;
      if (lua_type(L, -2) == LUA_TNUMBER) {
        const lua_Integer position = lua_tointeger(L, -2);
        if (position < 1 || position > VariableCount(block))
          return LuaLibReturnError(L, "Bad index value %d", static_cast<int>(position));
        i = static_cast<int>(position - 1);
      } else {
        // The name is read from a copy: lua_next must get its key untouched.
        lua_pushvalue(L, -2);
        i = Position(L, block, lua_gettop(L));
        if (i < 0) return Failed(L);
        lua_pop(L, 1);
      }
      StoreVariable(L, lua_gettop(L), block, i);
      lua_pop(L, 1);
    }
  }
  Count(block->Set, start);
  return LuaLibReturnTrue(L);
}

int PerformanceInfo(lua_State* L) {
  const int n = LuaLibCheckArgRange(
      L, 1, 2, "readCount,readTime,writeCount,writeTime,getCount,getTime,setCount,setTime|E:[reset]");
  TBlock* block = BlockSelf(L);
  // The figures are pushed before the optional reset, so a resetting call still returns the old
  // ones. Times are given in seconds: 2500000 ns becomes 0.0025.
  for (TOperationCount* counter : {&block->Read, &block->Write, &block->Get, &block->Set}) {
    lua_pushinteger(L, counter->Count);
    lua_pushnumber(L, static_cast<double>(counter->Nanoseconds) / 1e9);
  }
  if (n >= 2 && lua_toboolean(L, 2)) block->Read = block->Write = block->Get = block->Set = TOperationCount();
  return 8;
}

int SetSuppressStateCheck(lua_State* L) {
  LuaLibCheckArgs(L, 2, ":B");
  BlockSelf(L)->SuppressStateCheck = lua_toboolean(L, 2) != 0;
  return 0;
}

const TLuaLibraryMethod BlockMethods[] = {
    LuaLibMethod<Dispose>("dispose"),
    LuaLibMethod<GetNames>("getNames"),
    LuaLibMethod<GetNameIndex>("getNameIndex"),
    LuaLibMethod<Read>("read"),
    LuaLibMethod<Write>("write"),
    LuaLibMethod<Get>("get"),
    LuaLibMethod<Set>("set"),
    LuaLibMethod<PerformanceInfo>("performanceInfo"),
    LuaLibMethod<SetSuppressStateCheck>("setSupressGetStateCall"),
    LuaLibMethodEnd(),
};

// The entry points that newBlock uses.
struct TBlockCalls {
  TARGET_CreateVariable_t* Create;
  TARGET_InitVariables_t* Init;
  VARIABLE_GetInfo_t* GetInfo;
  VARIABLE_GetBufferLen_t* GetBufferLen;
  VARIABLE_Dispose_t* Dispose;
};

// Fills the block's variables from the array at index 2; false after pushing the failure
// text.
bool FillBlock(lua_State* L, TBlock* block, const TBlockCalls& calls) {
  const M1C_HANDLE handle = block->Target->Handle;
  int count = 0;
  // This first pass checks the whole table before anything is created in the vendor library.
  // Numbers are refused as values, although Lua could convert them to strings.
  lua_pushnil(L);
  while (lua_next(L, 2)) {
    const bool fits = lua_type(L, -2) == LUA_TNUMBER && lua_type(L, -1) == LUA_TSTRING;
    lua_pop(L, 1);
    if (!fits) {
      lua_pop(L, 1);
      lua_pushliteral(L, "variables must be an array of strings");
      return false;
    }
    ++count;
  }
  block->Variables.reserve(count);
  block->NameList.reserve(count);
  lua_pushnil(L);
  while (lua_next(L, 2)) {
    size_t length = 0;
    const char* name = lua_tolstring(L, -1, &length);
    const M1C_VARIABLE variable = calls.Create(handle, name);
    if (!variable) {
      lua_pushfstring(L, "TARGET_CreateVariable '%s' fails", name);
      return false;
    }
    // The handle is listed as soon as it exists, so that M1COMNewBlock can dispose of it when a
    // later step fails.
    block->Variables.push_back(variable);
    block->NameList.emplace_back(name, length);
    if (!block->Names.empty()) block->Names += ';';
    block->Names.append(name, length);
    lua_pop(L, 1);
  }
  const int32_t found = calls.Init(handle, block->Variables.data(), static_cast<uint32_t>(count));
  if (found < 0) {
    PushCodeError(L, "TARGET_IniVariables failed", static_cast<uint32_t>(found));
    return false;
  }
  // One missing variable fails the whole block: with three names and a result of 2, no block is
  // made.
  if (found != count) {
    lua_pushliteral(L, "Variable not found");
    return false;
  }
  // The lists get their final size before addresses are taken from them. Each request keeps the
  // raw address of its buffer, so resizing or reassigning a buffer later would leave the vendor
  // library working on freed memory.
  block->Infos.resize(count);
  block->Buffers.resize(count);
  block->Requests.resize(count);
  for (int i = 0; i < count; ++i) {
    uint8_t* info = block->Infos[i].data();
    const int32_t result = calls.GetInfo(block->Variables[i], info);
    if (result != 0) {
      PushCodeError(L, "VARIABLE_GetInfo fails", static_cast<uint32_t>(result));
      return false;
    }
    const uint32_t length = calls.GetBufferLen(info);
    if (length == 0) {
      lua_pushliteral(L, "Buffer length is zero");
      return false;
    }
    if (length > MaxBuffer) {
      // The length is unsigned but %d takes an int, so larger values are capped: 0xFFFFFFFF is
      // shown as 2147483647.
      lua_pushfstring(L, "Buffer length %d is too large", static_cast<int>(length > 0x7FFFFFFFu ? 0x7FFFFFFF : length));
      return false;
    }
    block->Buffers[i].assign(length, 0);
    block->Requests[i] = M1C_REQUEST{block->Variables[i], length, block->Buffers[i].data(), 0};
  }
  return true;
}

}  // namespace

void PushBlock(lua_State* L, TBlock* block) { LuaLibNewObject(L, &BlockTag, block, nullptr, BlockMethods); }

}  // namespace M1COM

int M1COMNewBlock(lua_State* L) {
  using namespace M1COM;
  LuaLibCheckArgs(L, 2, "block|E:varibles");
  TTarget* target = LuaLibGetLiveSelf<TTarget>(L, &TargetTag);
  if (!target->Handle) return LuaLibReturnError(L, "Not created");
  luaL_checktype(L, 2, LUA_TTABLE);
  TBlockCalls calls{};
  // The chain stops at the first entry point that cannot be had, before a record exists that would
  // need undoing. Dispose is needed only when filling fails, but is fetched here so that the
  // clean-up can rely on it.
  if (!((calls.Create = M1COM_BIND(TARGET_CreateVariable)) && (calls.Init = M1COM_BIND(TARGET_InitVariables)) &&
        (calls.GetInfo = M1COM_BIND(VARIABLE_GetInfo)) && (calls.GetBufferLen = M1COM_BIND(VARIABLE_GetBufferLen)) &&
        (calls.Dispose = M1COM_BIND(VARIABLE_Dispose))))
    return Failed(L);
  TBlock* block = NewRecord<TBlock>(L);
  // Must come before FillBlock, which takes the controller handle from the block's target.
  block->Target = target;
  ++target->Blocks;
  if (!FillBlock(L, block, calls)) {
    // A failed block is detached at once: the script never gets it, and it must not keep
    // its target from being disposed.
    for (const M1C_VARIABLE variable : block->Variables) calls.Dispose(variable);
    block->Variables.clear();
    --target->Blocks;
    block->Target = nullptr;
    return Failed(L);
  }
  PushBlock(L, block);
  return 1;
}
