#pragma once
// Base of the script libraries: the answers that every library function shares.
//
// Raising Lua errors from C++ code
// --------------------------------
// Debian's Lua is a C library: lua_error and luaL_error leave the C function with a
// longjmp, which skips C++ destructors. A C function registered with Lua must
// therefore never raise a Lua error while a C++ object with a non-trivial destructor
// (std::string, QString, containers, locks, smart pointers ...) is alive in its own
// frame or in any frame between it and the Lua call. Build the message first, let
// those objects end (an inner scope or a helper function that returns a plain
// status), and raise from a frame that holds only plain values. The same holds for
// every function below that "raises": call it only where a longjmp may pass.
// A C++ exception must never travel through Lua frames either; C functions that can
// throw run through the state's trampoline, which turns the exception into a Lua
// error after the C++ frames are gone.

struct lua_State;

// The registry field that decides whether library errors are raised.
inline constexpr const char* LuaLibStopOnErrorKey = "stopOnError";

// True when the registry field "stopOnError" is absent (nil) or holds a true value.
bool LuaLibStopOnError(lua_State* L);

// The error return of a library function. The message is formatted with Lua's own
// formatting (lua_pushfstring: %s %d %I %f %p %c %U %% only). When stopOnError is on
// (the default), raises the Lua error "[sys.stopOnError == true]\n" + message and does
// not return. Otherwise pushes nil and the message and returns 2, so that the library
// function can end with `return LuaLibReturnError(L, ...);`.
int LuaLibReturnError(lua_State* L, const char* format, ...);
