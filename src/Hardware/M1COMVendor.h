#pragma once
// The C entry points of the M1 controller vendor's communication library, as the binding
// calls them. The library is a shared object outside the program; the binding looks each
// entry point up by name (dlsym) when a script first needs it. Everything the library
// answers is outside input to the binding: sizes, counts and texts are checked before use.
//
// Conventions: target and module handles are pointer-sized and 0 means none; variable
// handles are 32-bit and 0 means none. Calls that return int32_t answer 0 on success and
// an error code otherwise (the code read as unsigned 32-bit), except where a line below
// says "count": there a value not below 0 is the answer and a negative one the error code.

#include <stdint.h>

extern "C" {

typedef uintptr_t M1C_HANDLE;
typedef uint32_t M1C_VARIABLE;

// One request of TARGET_ReadVariables and TARGET_WriteVariables: the variable, the size
// of its buffer in bytes, the buffer, and a word that is 0.
struct M1C_REQUEST {
  M1C_VARIABLE Variable;
  uint32_t Length;
  uint8_t* Buffer;
  uint32_t Reserved;
};

// A variable's info record is 82 bytes: its zero-terminated name at the start, a 16-bit
// format word at byte 78 and its 16-bit length in bytes at byte 80. A module's entry in
// TARGET_GetModules is 12 bytes beginning with its zero-terminated name.
enum { M1C_INFO_SIZE = 82, M1C_MODULE_ENTRY_SIZE = 12 };

// X(name, result, parameters) for each entry point.
#define M1COM_VENDOR_CALLS(X)                                                                              \
  X(M1C_GetVersion, int32_t, (char* buffer, uint32_t size))                                                \
  X(GetErrorSrc, int32_t, (uint32_t code, char* buffer, uint32_t size))                                    \
  X(TARGET_Create, M1C_HANDLE, (const char* ip, uint32_t protocol, uint32_t timeoutMs))                    \
  X(TARGET_Dispose, int32_t, (M1C_HANDLE target))                                                          \
  X(TARGET_SetStringParam, int32_t, (M1C_HANDLE target, uint32_t key, const char* value, uint32_t length))  \
  X(TARGET_SetUintParam, int32_t, (M1C_HANDLE target, uint32_t key, uint32_t value))                       \
  X(TARGET_GetUintParam, uint32_t, (M1C_HANDLE target, uint32_t key))                                      \
  X(TARGET_GetStringParam, const char*, (M1C_HANDLE target, uint32_t key))                                 \
  X(TARGET_Connect, int32_t, (M1C_HANDLE target, const char* user, const char* password, const char* tool)) \
  X(TARGET_Close, int32_t, (M1C_HANDLE target))                                                            \
  X(TARGET_GetConnectionState, int32_t, (M1C_HANDLE target, uint32_t* state))                              \
  X(TARGET_GetTargetState, int32_t, (M1C_HANDLE target, uint16_t* state, uint16_t* reboots))               \
  X(TARGET_CreateModule, M1C_HANDLE, (M1C_HANDLE target, const char* name))                                \
  /* count */                                                                                              \
  X(TARGET_GetCountModules, int32_t, (M1C_HANDLE target))                                                  \
  X(TARGET_GetModules, int32_t, (M1C_HANDLE target, uint32_t count, char* entries))                        \
  X(TARGET_CreateVariable, M1C_VARIABLE, (M1C_HANDLE target, const char* name))                            \
  /* count: the number of variables found */                                                               \
  X(TARGET_InitVariables, int32_t, (M1C_HANDLE target, M1C_VARIABLE* variables, uint32_t count))           \
  /* count */                                                                                              \
  X(TARGET_ReadVariables, int32_t, (M1C_HANDLE target, M1C_REQUEST* requests, uint32_t count))             \
  /* count */                                                                                              \
  X(TARGET_WriteVariables, int32_t, (M1C_HANDLE target, M1C_REQUEST* requests, uint32_t count))            \
  X(VARIABLE_GetInfo, int32_t, (M1C_VARIABLE variable, uint8_t* info))                                     \
  /* the buffer size a variable of this info needs */                                                      \
  X(VARIABLE_GetBufferLen, uint32_t, (const uint8_t* info))                                                \
  /* 0 while the variable is online */                                                                     \
  X(VARIABLE_GetState, int32_t, (M1C_VARIABLE variable))                                                   \
  X(VARIABLE_Dispose, int32_t, (M1C_VARIABLE variable))                                                    \
  X(MODULE_Connect, int32_t, (M1C_HANDLE module))                                                          \
  X(MODULE_Dispose, int32_t, (M1C_HANDLE module))                                                          \
  /* count */                                                                                              \
  X(MODULE_GetCountVariables, int32_t, (M1C_HANDLE module))                                                \
  X(MODULE_GetVariables, int32_t, (M1C_HANDLE module, uint32_t count, uint8_t* infos))                     \
  X(MODULE_SendCall, int32_t,                                                                              \
    (M1C_HANDLE module, uint32_t proc, uint32_t version, const uint8_t* send, uint16_t sendLength,         \
     uint8_t* receive, uint16_t receiveLength, uint32_t timeoutMs))                                        \
  X(RFS_CopyToTarget, int32_t, (M1C_HANDLE target, const char* remoteFile, const char* localFile))         \
  X(RFS_CopyFromTarget, int32_t, (M1C_HANDLE target, const char* localFile, const char* remoteFile))       \
  X(RFS_CopyRemote, int32_t, (M1C_HANDLE target, const char* destFile, const char* srcFile))               \
  X(RFS_Remove, int32_t, (M1C_HANDLE target, const char* fileName))

#define M1COM_VENDOR_TYPEDEF(name, result, parameters) typedef result name##_t parameters;
M1COM_VENDOR_CALLS(M1COM_VENDOR_TYPEDEF)
#undef M1COM_VENDOR_TYPEDEF

}  // extern "C"
