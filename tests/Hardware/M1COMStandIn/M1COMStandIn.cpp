// A stand-in for the M1 controller vendor's library: one pretend controller with a fixed
// set of variables and modules, answering the entry points the binding calls. Tests steer
// it through the StandIn_ functions (reached with dlsym on the same handle) and read what
// it was asked in its call log. Built without the file calls when M1COM_STANDIN_PARTIAL is
// defined, to stand for a library that lacks an entry point.
#include "Hardware/M1COMVendor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

// Each entry point keeps its plain C name and stays visible, so dlsym finds it by that name even
// in a build that hides symbols by default.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Format holds the type code with the R and W bits added. Length is what VARIABLE_GetInfo reports,
// while reads copy by the size of Value. A write replaces Value and may change its size, but
// leaves Length as it was.
struct TVariable {
  std::string Name;
  uint16_t Format;
  uint16_t Length;
  std::vector<uint8_t> Value;
  int32_t State = 0;
};

// Gives the value's bytes in the machine's own order: on a little-endian machine
// Bytes<uint16_t>(65000) is E8 FD, as 65000 is 0xFDE8.
template <class T>
std::vector<uint8_t> Bytes(T value) {
  std::vector<uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// Access bits added to the type code: 7 | R | W is 0xC7, so "ro" has 0x47 and "wo" 0x87.
constexpr uint16_t R = 0x40, W = 0x80;

std::vector<TVariable> Controller;
// Handles lead to names instead of pointers, so they hold nothing that dangles when Reset rebuilds
// the list, and a handle can exist for a name the controller lacks.
std::map<M1C_VARIABLE, std::string> VariableHandles;
// Reset does not turn this counter or NextHandle back, so a handle kept from before a reset is not
// given out again to something else.
M1C_VARIABLE NextVariable = 1;
M1C_HANDLE NextHandle = 0x1000;
std::map<std::string, int64_t> Once;    // the next call of a function answers this
std::map<std::string, int64_t> Values;  // settings: connectionState, targetState, reboots, longErrorSource
// Parameters are kept by key alone: all target handles share them.
std::map<uint32_t, uint32_t> UintParams;
std::map<uint32_t, std::string> StringParams;
std::string Log;

void Reset() {
  Controller = {
      {"bBool", 1 | R | W, 1, {1}},
      {"u8", 2 | R | W, 1, Bytes<uint8_t>(200)},
      {"s8", 3 | R | W, 1, Bytes<int8_t>(-100)},
      {"u16", 4 | R | W, 2, Bytes<uint16_t>(65000)},
      {"s16", 5 | R | W, 2, Bytes<int16_t>(-1234)},
      {"u32", 6 | R | W, 4, Bytes<uint32_t>(4000000000u)},
      {"s32", 7 | R | W, 4, Bytes<int32_t>(-100000)},
      {"f32", 8 | R | W, 4, Bytes<float>(1.5f)},
      {"c", 10 | R | W, 1, {'A'}},
      {"text", 11 | R | W, 5, {'h', 'e', 'l', 'l', 'o'}},
      {"i64", 13 | R | W, 8, Bytes<int64_t>(-5000000000LL)},
      {"f64", 14 | R | W, 8, Bytes<double>(2.25)},
      {"raw", 32 | R | W, 6, std::vector<uint8_t>(6, 0)},
      {"ro", 7 | R, 4, Bytes<int32_t>(7)},
      {"wo", 7 | W, 4, Bytes<int32_t>(0)},
  };
  VariableHandles.clear();
  Once.clear();
  Values.clear();
  UintParams.clear();
  StringParams.clear();
  Log.clear();
}

// Fills the controller when the library is loaded, so it answers before any StandIn_Reset. It must
// stay below the variables above, because globals of one source file are constructed in the order
// they stand.
struct TInit {
  TInit() { Reset(); }
} Init;

// Joins the entries with ';' and no separator at either end: two calls read
// "TARGET_Close;TARGET_Dispose".
void Note(const std::string& entry) {
  if (!Log.empty()) Log += ';';
  Log += entry;
}

// Uses up the forced answer: the entry is erased, so the following call of that function answers
// normally. Without an entry, result is left unset and must not be read.
bool Overridden(const char* function, int64_t& result) {
  const auto found = Once.find(function);
  if (found == Once.end()) return false;
  result = found->second;
  Once.erase(found);
  return true;
}

int64_t Value(const char* key, int64_t fallback) {
  const auto found = Values.find(key);
  return found == Values.end() ? fallback : found->second;
}

// The pointer goes into the Controller vector and holds only until Reset assigns a new list.
TVariable* Find(const std::string& name) {
  for (TVariable& variable : Controller)
    if (variable.Name == name) return &variable;
  return nullptr;
}

// Null has two causes: the handle is not live, or its name is not among the controller's
// variables.
TVariable* Find(M1C_VARIABLE handle) {
  const auto found = VariableHandles.find(handle);
  return found == VariableHandles.end() ? nullptr : Find(found->second);
}

std::string Hex(const uint8_t* bytes, std::size_t size) {
  std::string text;
  // Two digits and the terminator for each byte; the bytes 0A FF become "0AFF".
  char digits[4];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof(digits), "%02X", bytes[i]);
    text += digits;
  }
  return text;
}

// __func__ expands inside the entry point, so the key is that function's own name. The fallback is
// evaluated only when nothing is forced: a forced TARGET_Create does not use up a handle.
#define ANSWER(type, fallback)                                             \
  do {                                                                     \
    int64_t forced;                                                        \
    if (Overridden(__func__, forced)) return static_cast<type>(forced);    \
    return fallback;                                                       \
  } while (0)
// Returns only when an answer is forced, else the function goes on. It stands before the outputs
// and stored values are touched, so a forced failure leaves them unchanged.
#define FORCED(type)                                                       \
  {                                                                        \
    int64_t forced;                                                        \
    if (Overridden(__func__, forced)) return static_cast<type>(forced);    \
  }

}  // namespace

// ----------------------------------------------------------------------------
// Steering

STANDIN_EXPORT void StandIn_Reset() { Reset(); }
// The name must match the entry point's exactly. A second call before the answer is used replaces
// the first, and an unused answer waits until Reset.
STANDIN_EXPORT void StandIn_Once(const char* function, int64_t result) { Once[function] = result; }
// Unlike a StandIn_Once answer, a setting holds for every later call until Reset.
STANDIN_EXPORT void StandIn_Set(const char* key, int64_t value) { Values[key] = value; }
// The pointer is into the live log: copy the text before the next call that adds an entry or
// resets.
STANDIN_EXPORT const char* StandIn_Log() { return Log.c_str(); }
// Counts handles created and not yet disposed, including those for unknown names, so a test can
// see whether all were given back.
STANDIN_EXPORT int StandIn_LiveVariables() { return static_cast<int>(VariableHandles.size()); }
STANDIN_EXPORT void StandIn_SetState(const char* name, int32_t state) {
  if (TVariable* variable = Find(std::string(name))) variable->State = state;
}

// ----------------------------------------------------------------------------
// The library's entry points

STANDIN_EXPORT int32_t M1C_GetVersion(char* buffer, uint32_t size) {
  std::snprintf(buffer, size, "stand-in 1.0");
  return 0;
}

STANDIN_EXPORT int32_t GetErrorSrc(uint32_t code, char* buffer, uint32_t size) {
  if (Value("longErrorSource", 0)) {
    std::memset(buffer, 'x', size);  // fills the buffer without a terminator
    return 0;
  }
  std::snprintf(buffer, size, "stand-in(%08X)", static_cast<unsigned>(code));
  return 0;
}

STANDIN_EXPORT M1C_HANDLE TARGET_Create(const char* ip, uint32_t protocol, uint32_t timeoutMs) {
  // The call is noted before a forced answer is looked up, so calls made to fail show in the log
  // too.
  Note("TARGET_Create(" + std::string(ip) + "," + std::to_string(protocol) + "," + std::to_string(timeoutMs) + ")");
  ANSWER(M1C_HANDLE, NextHandle++);
}

STANDIN_EXPORT int32_t TARGET_Dispose(M1C_HANDLE) {
  Note("TARGET_Dispose");
  ANSWER(int32_t, 0);
}

STANDIN_EXPORT int32_t TARGET_SetStringParam(M1C_HANDLE, uint32_t key, const char* value, uint32_t length) {
  // The text is taken by its length, so it need not end with a zero byte.
  Note("TARGET_SetStringParam(" + std::to_string(key) + "," + std::string(value, length) + ")");
  FORCED(int32_t);
  StringParams[key] = std::string(value, length);
  return 0;
}

STANDIN_EXPORT int32_t TARGET_SetUintParam(M1C_HANDLE, uint32_t key, uint32_t value) {
  Note("TARGET_SetUintParam(" + std::to_string(key) + "," + std::to_string(value) + ")");
  FORCED(int32_t);
  UintParams[key] = value;
  return 0;
}

// A key that was never set reads as 0.
STANDIN_EXPORT uint32_t TARGET_GetUintParam(M1C_HANDLE, uint32_t key) { return UintParams[key]; }

STANDIN_EXPORT const char* TARGET_GetStringParam(M1C_HANDLE, uint32_t key) {
  // Null tells a key that was never set from one set to an empty text. The check comes first
  // because the [] below would add the key.
  if (!StringParams.count(key)) return nullptr;
  return StringParams[key].c_str();
}

STANDIN_EXPORT int32_t TARGET_Connect(M1C_HANDLE, const char* user, const char* password, const char* tool) {
  Note("TARGET_Connect(" + std::string(user) + "," + password + "," + tool + ")");
  ANSWER(int32_t, 0);
}

STANDIN_EXPORT int32_t TARGET_Close(M1C_HANDLE) {
  Note("TARGET_Close");
  ANSWER(int32_t, 0);
}

STANDIN_EXPORT int32_t TARGET_GetConnectionState(M1C_HANDLE, uint32_t* state) {
  // With a forced answer *state is not written, so the caller keeps what it had there.
  FORCED(int32_t);
  *state = static_cast<uint32_t>(Value("connectionState", 0));
  return 0;
}

STANDIN_EXPORT int32_t TARGET_GetTargetState(M1C_HANDLE, uint16_t* state, uint16_t* reboots) {
  FORCED(int32_t);
  *state = static_cast<uint16_t>(Value("targetState", 1));
  *reboots = static_cast<uint16_t>(Value("reboots", 3));
  return 0;
}

STANDIN_EXPORT M1C_HANDLE TARGET_CreateModule(M1C_HANDLE, const char* name) {
  Note("TARGET_CreateModule(" + std::string(name) + ")");
  // Modules and targets draw from the same counter, so their handles never coincide within the
  // counter's range.
  ANSWER(M1C_HANDLE, NextHandle++);
}

namespace {
const char* const Modules[] = {"RES", "SVIWRT", "ABCDEFGHIJKL"};  // the last fills its entry
}

// Must agree with the number of names in Modules and with the limit in TARGET_GetModules.
STANDIN_EXPORT int32_t TARGET_GetCountModules(M1C_HANDLE) { ANSWER(int32_t, 3); }

STANDIN_EXPORT int32_t TARGET_GetModules(M1C_HANDLE, uint32_t count, char* entries) {
  FORCED(int32_t);
  // Bounded by the caller's room and by the three names. Only the letters are copied, without a
  // terminator, so the rest of an entry keeps what the caller put there.
  for (uint32_t i = 0; i < count && i < 3; ++i)
    std::memcpy(entries + i * M1C_MODULE_ENTRY_SIZE, Modules[i], std::strlen(Modules[i]));
  return 0;
}

// Any name gets a handle, even one the controller lacks. The lack shows later, in the count of
// TARGET_InitVariables or as an error of a read, a write or VARIABLE_GetInfo.
STANDIN_EXPORT M1C_VARIABLE TARGET_CreateVariable(M1C_HANDLE, const char* name) {
  FORCED(M1C_VARIABLE);
  VariableHandles[NextVariable] = name;
  return NextVariable++;
}

// Answers how many handles lead to a variable, not 0 for success: one known and one unknown name
// give 1.
STANDIN_EXPORT int32_t TARGET_InitVariables(M1C_HANDLE, M1C_VARIABLE* variables, uint32_t count) {
  FORCED(int32_t);
  int32_t found = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (Find(variables[i])) ++found;
  return found;
}

STANDIN_EXPORT int32_t TARGET_ReadVariables(M1C_HANDLE, M1C_REQUEST* requests, uint32_t count) {
  Note("TARGET_ReadVariables(" + std::to_string(count) + ")");
  FORCED(int32_t);
  for (uint32_t i = 0; i < count; ++i) {
    const TVariable* variable = Find(requests[i].Variable);
    // Stops at the first bad request; the buffers of the requests before it are already filled.
    if (!variable || requests[i].Reserved != 0) return static_cast<int32_t>(0x8110001C);
    // Copies the shorter of the two sizes: a 2-byte request on "s32" gets its first two bytes, and
    // an 8-byte request has its last four left untouched.
    std::memcpy(requests[i].Buffer, variable->Value.data(),
                std::min<std::size_t>(requests[i].Length, variable->Value.size()));
  }
  return 0;
}

STANDIN_EXPORT int32_t TARGET_WriteVariables(M1C_HANDLE, M1C_REQUEST* requests, uint32_t count) {
  // Two passes: this one checks every request and builds the log entry, the second stores. A bad
  // request therefore changes no variable and leaves no entry in the log.
  std::string entry = "TARGET_WriteVariables(";
  for (uint32_t i = 0; i < count; ++i) {
    TVariable* variable = Find(requests[i].Variable);
    if (!variable || requests[i].Reserved != 0) return static_cast<int32_t>(0x8110001C);
    // On a little-endian machine, 7 for "s32" and true for "bBool" are logged as
    // "TARGET_WriteVariables(s32=07000000,bBool=01)".
    entry += (i ? "," : "") + variable->Name + "=" + Hex(requests[i].Buffer, requests[i].Length);
  }
  Note(entry + ")");
  FORCED(int32_t);
  for (uint32_t i = 0; i < count; ++i) {
    // Not null here, as the first pass has found every handle.
    TVariable* variable = Find(requests[i].Variable);
    variable->Value.assign(requests[i].Buffer, requests[i].Buffer + requests[i].Length);
  }
  return 0;
}

STANDIN_EXPORT int32_t VARIABLE_GetInfo(M1C_VARIABLE handle, uint8_t* info) {
  FORCED(int32_t);
  const TVariable* variable = Find(handle);
  if (!variable) return static_cast<int32_t>(0x81100020);
  std::memset(info, 0, M1C_INFO_SIZE);
  std::memcpy(info, variable->Name.c_str(), variable->Name.size() + 1);
  // Format at byte 78 and length at byte 80, two bytes each; VARIABLE_GetBufferLen reads the
  // length back from the same place.
  std::memcpy(info + 78, &variable->Format, 2);
  std::memcpy(info + 80, &variable->Length, 2);
  return 0;
}

// Works from the info block alone, without a handle, so the block must have been filled before.
STANDIN_EXPORT uint32_t VARIABLE_GetBufferLen(const uint8_t* info) {
  FORCED(uint32_t);
  uint16_t length;
  std::memcpy(&length, info + 80, 2);
  return length;
}

STANDIN_EXPORT int32_t VARIABLE_GetState(M1C_VARIABLE handle) {
  const TVariable* variable = Find(handle);
  // -1 stands for an unknown handle. StandIn_Once has no effect here; the state is steered with
  // StandIn_SetState.
  return variable ? variable->State : -1;
}

STANDIN_EXPORT int32_t VARIABLE_Dispose(M1C_VARIABLE handle) {
  VariableHandles.erase(handle);
  return 0;
}

STANDIN_EXPORT int32_t MODULE_Connect(M1C_HANDLE) {
  Note("MODULE_Connect");
  ANSWER(int32_t, 0);
}

STANDIN_EXPORT int32_t MODULE_Dispose(M1C_HANDLE) {
  Note("MODULE_Dispose");
  return 0;
}

STANDIN_EXPORT int32_t MODULE_GetCountVariables(M1C_HANDLE) {
  ANSWER(int32_t, static_cast<int32_t>(Controller.size()));
}

STANDIN_EXPORT int32_t MODULE_GetVariables(M1C_HANDLE, uint32_t count, uint8_t* infos) {
  FORCED(int32_t);
  // Writes only the names with their terminators. Format and length stay as the caller left them
  // and come from VARIABLE_GetInfo.
  for (uint32_t i = 0; i < count && i < Controller.size(); ++i)
    std::memcpy(infos + i * M1C_INFO_SIZE, Controller[i].Name.c_str(), Controller[i].Name.size() + 1);
  return 0;
}

// Answers with "<proc>/<version>:" and the bytes sent, cut to the receive buffer.
STANDIN_EXPORT int32_t MODULE_SendCall(M1C_HANDLE, uint32_t proc, uint32_t version, const uint8_t* send,
                                       uint16_t sendLength, uint8_t* receive, uint16_t receiveLength,
                                       uint32_t timeoutMs) {
  Note("MODULE_SendCall(" + std::to_string(proc) + "," + std::to_string(version) + "," +
       Hex(send, sendLength) + "," + std::to_string(receiveLength) + "," + std::to_string(timeoutMs) + ")");
  FORCED(int32_t);
  const std::string answer =
      std::to_string(proc) + "/" + std::to_string(version) + ":" + std::string(reinterpret_cast<const char*>(send), sendLength);
  // Procedure 5, version 1 and the bytes "ab" give "5/1:ab"; a receive buffer of 4 gets "5/1:". No
  // terminator is added, and bytes after the answer are untouched.
  std::memcpy(receive, answer.data(), std::min<std::size_t>(answer.size(), receiveLength));
  return 0;
}

STANDIN_EXPORT int32_t RFS_CopyToTarget(M1C_HANDLE, const char* remoteFile, const char* localFile) {
  Note("RFS_CopyToTarget(" + std::string(remoteFile) + "," + localFile + ")");
  ANSWER(int32_t, 0);
}

STANDIN_EXPORT int32_t RFS_CopyFromTarget(M1C_HANDLE, const char* localFile, const char* remoteFile) {
  Note("RFS_CopyFromTarget(" + std::string(localFile) + "," + remoteFile + ")");
  ANSWER(int32_t, 0);
}

#ifndef M1COM_STANDIN_PARTIAL
STANDIN_EXPORT int32_t RFS_CopyRemote(M1C_HANDLE, const char* destFile, const char* srcFile) {
  Note("RFS_CopyRemote(" + std::string(destFile) + "," + srcFile + ")");
  ANSWER(int32_t, 0);
}
#endif

STANDIN_EXPORT int32_t RFS_Remove(M1C_HANDLE, const char* fileName) {
  Note("RFS_Remove(" + std::string(fileName) + ")");
  ANSWER(int32_t, 0);
}

#ifndef M1COM_STANDIN_PARTIAL
// Every entry point has the type the binding calls it with.
#define M1COM_STANDIN_CHECK(name, result, parameters) static_assert(std::is_same_v<decltype(&name), name##_t*>);
// Makes one compile-time check for each call in the header's list, so a signature that drifts from
// its type stops the build.
M1COM_VENDOR_CALLS(M1COM_STANDIN_CHECK)
#endif
