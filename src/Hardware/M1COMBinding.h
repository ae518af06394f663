#pragma once
// The inside of the "bachmann_m1com" binding, shared by its two source files: the native
// records behind the script objects, the look-up of the vendor's entry points and the
// failure texts.
//
// Every function that a script calls raises its errors only from frames without live C++
// objects (see Lua/LuaLib.h): a failure's message is pushed first and raised by Failed.

#include "Hardware/M1COMVendor.h"
#include "Lua/LuaLibrary.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace M1COM {

// Bounds on what the library announces: the longest text taken from it, the most entries
// a list call may announce and the largest buffer of one variable.
inline constexpr std::size_t MaxText = 64 * 1024;
inline constexpr int32_t MaxCount = 1 << 20;
inline constexpr uint32_t MaxBuffer = 1 << 20;

struct TRecord {
  virtual ~TRecord() = default;
};

struct TTarget : TRecord {
  M1C_HANDLE Handle = 0;
  int32_t Blocks = 0;  // blocks created on it and not yet disposed
};

struct TModule : TRecord {
  M1C_HANDLE Handle = 0;
};

struct TOperationCount {
  int64_t Count = 0;
  int64_t Nanoseconds = 0;  // of the last operation
};

struct TBlock : TRecord {
  TTarget* Target = nullptr;  // null once disposed
  std::vector<M1C_VARIABLE> Variables;
  std::vector<std::array<uint8_t, M1C_INFO_SIZE>> Infos;
  std::vector<std::vector<uint8_t>> Buffers;
  std::vector<M1C_REQUEST> Requests;
  std::vector<std::string> NameList;
  std::string Names;  // joined by ";"
  bool ReadOnce = false;
  bool SuppressStateCheck = false;
  TOperationCount Read, Write, Get, Set;
};

extern int TargetTag;
extern int ModuleTag;
extern int BlockTag;

// A new record owned by the state: records live until the state is closed, so that an
// object's pointer to another record (a block's target) never dangles; the library's
// handles are released only by dispose.
TRecord* AdoptRecord(lua_State* L, TRecord* record);
template <class T>
T* NewRecord(lua_State* L) {
  return static_cast<T*>(AdoptRecord(L, new T));
}

// The entry point, or null after pushing "Function '<name>' not found in the controller
// library <file>".
void* Bind(lua_State* L, const char* name);
#define M1COM_BIND(name) reinterpret_cast<name##_t*>(::M1COM::Bind(L, #name))

// Pushes the failure text of a library error code: message, code, the library's word on
// the code's source and, for its own codes, their description.
void PushCodeError(lua_State* L, const char* message, uint32_t code);
// Raises (or returns, per stopOnError) the text on top of the stack.
int Failed(lua_State* L);
// Whole milliseconds of a time in seconds, held to the 32-bit range.
uint32_t Milliseconds(double seconds);

// Pushes the block object (a table) for the record.
void PushBlock(lua_State* L, TBlock* block);

}  // namespace M1COM

// The target's newBlock method, beside the block's methods.
int M1COMNewBlock(lua_State* L);
