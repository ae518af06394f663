#pragma once

// What the files of the Lua state share and nobody else needs: the sandbox's limits
// (the state, its hook and its protected calls read them), the watchdog thread's
// entry points and the cold raisers that the hook calls. Not a public header: only
// src/Lua's own state files include it.

#include "Lua/Lua.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

struct TLua::TSandboxLimits {
  static constexpr std::size_t NoCap = std::numeric_limits<std::size_t>::max();
  // Instructions between two count events of the hook.
  static constexpr int HookInterval = 10000;

  uint64_t InstructionLimit = 1;
  std::size_t MemoryLimit = NoCap;
  int64_t InstructionsLeft = 0;
  std::size_t Used = 0;
  std::size_t Cap = NoCap;  // the limit while a call runs, none between calls
  int Depth = 0;  // protected calls of the host in progress
  bool InstructionHit = false;
  bool MemoryHit = false;
  lua_Alloc BaseAllocate = nullptr;
  void* BaseData = nullptr;
};

// %g of the C library, free of the locale; the text ends with a zero.
size_t LuaFormatG(char* buffer, size_t size, double value);

// Raises the sandbox's instruction-limit error; does not return.
[[gnu::noinline, gnu::cold]] void LuaRaiseInstructionLimit(lua_State* L, uint64_t limit);

// Before the hook (or a limit of a C loop) raises: every xpcall running on L gets a
// message handler that passes the error on as it is. Lua calls the handler of an error
// raised in the hook with hook events off, where nothing could stop a handler that
// loops; and once a limit has passed, every later error is the limit's.
void LuaDisarmMessageHandlers(lua_State* L);

// Replace the functions of the table and string libraries (the table at the index)
// whose work grows with their arguments without hook events by ones that count that
// work against the state's limits (TLua::ChargeWork) while the state is watched;
// unwatched states run Lua's own (LuaWatchdog.cpp). The string library is bound before
// the counted matcher of restricted states replaces its pattern functions.
void LuaBoundTableLibrary(lua_State* L, int table);
void LuaBoundStringLibrary(lua_State* L, int table);
// Steps of a loop between two counts of its work (each step counts as one instruction),
// and the bytes that the counted functions copy, read or compare per instruction.
constexpr int64_t LuaStepsPerCharge = 1024;
constexpr int64_t LuaBytesPerStep = 64;
// table.sort of a watched state (LuaWatchdogSort.cpp): a table without a comparison of
// its own is sorted as Lua 5.3's own sort does it, each compare counted against lua's
// limits; anything else goes to stock (Lua's own sort), with a counted comparison
// where it would compare in C.
int LuaCountedSort(lua_State* L, TLua* lua, lua_CFunction stock);

// The state no longer has a deadline the watchdog thread must watch (a state that
// closes, or gets another watchdog).
void LuaForgetWatchdog(TLua* lua);

// Now on the steady clock in nanoseconds, the clock of the watchdogs' deadlines.
inline int64_t LuaSteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class TLuaLibrary;
// Opens the library inside the running call: a failure is raised as a Lua error (for
// libraries that open on a script's first use of their name).
void LuaLibOpenInCall(lua_State* L, TLuaLibrary& library);

// The allocator of the states that open their libraries on first use (the many small
// states of one kind): small objects from shared slabs in huge-page regions, larger
// ones from the C library (LuaPool.cpp).
void* LuaPoolAllocate(void* data, void* block, std::size_t oldSize, std::size_t newSize);
// Lets this thread, until it ends, take new objects from the pool's second set of
// slabs: a helper that makes states while another thread runs them then never waits
// for that set's lock, as other threads leave what they free there to the helper.
void LuaPoolUseHelperSlabs();

// Loads a prepared script as a text chunk of the given name, as luaL_loadbufferx with
// mode "t" does. A text that states have loaded before (the script of every generic
// block of one library) is compiled once: later loads read the compiled form that this
// process wrote itself, which is quicker than parsing by far (LuaChunkCache.cpp).
int LuaLoadTextCached(lua_State* L, const std::string& text, const char* name);

// True while the state's package library waits for a script's first use of it (the
// preloads added meanwhile wait with it).
bool LuaPackagePending(lua_State* L);

// The preloads of a state whose package library waits for a script's first use
// (LuaLibrary.cpp): until it opens, only require and package.preload could reach them,
// so the state holds no table and no names for them, only a pointer into lists shared
// by every state that was given the same preloads in the same order. Opening package
// first fills the registry's preload table with them, in that order
// (LuaFillWaitingPreloads, inside the protected call that opens it).
void LuaFillWaitingPreloads(lua_State* L);

// The worst case of a call of Lua's pattern matcher, in steps (a test of one character
// against one item of a class; the slowest steps take about LuaPatternStepTime
// nanoseconds): of the whole call (Call), and of the try at one start position
// (Position); Sure when the pattern matches at every position, so that a search ends at
// its first try.
struct TLuaPatternSteps {
  double Call = 0;
  double Position = 0;
  bool Sure = false;
};
constexpr double LuaPatternStepTime = 10;
// The worst case of string.gsub(s, p, ...) with the subject [s, s + n) and the pattern
// [p, p + m), both Lua strings (the pattern is read up to its terminating zero, as Lua's
// matcher reads it; LuaPatternGuard.cpp). A bound above enough may be rough where
// measuring the subject would lower it; one below it is measured only when the first,
// rough bound lies above it.
TLuaPatternSteps LuaGsubSteps(const char* s, std::size_t n, const char* p, std::size_t m, double enough);
// Replaces string.find, match, gmatch and gsub of the string library's table at the
// index by the counted matcher of restricted states (LuaPatternGuard.cpp); once per
// table.
void LuaGuardStringLibrary(lua_State* L, int table);
