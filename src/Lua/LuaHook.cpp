// The debug hook of every state: on each call, return and line event it records the
// line in the trace, and only when something is asked of it (an expired watchdog, a
// reached instruction limit, a runner's stop or pause, a subclass's extension) does it
// leave the common path. The common path is the run's hot loop: it makes no call into
// Lua while the function of the event is the one of the last event or is cached.

#include "Lua/Lua.h"
#include "Core/Assert.h"
#include "Lua/LuaPrivate.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {

// Fibonacci hashing of a function's address into the set index of the source cache.
inline int FunctionCacheSet(const void* function, int bits) {
  const auto a = reinterpret_cast<uintptr_t>(function) >> 4;
  return static_cast<int>((a * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

// The function of the frame a hook event belongs to, read without a call into Lua:
// the frame record's first member is the stack slot of its function, and a slot's
// first word is the function object. This holds for every Lua 5.3 release; the hook
// checks it against lua_getinfo at every cache miss and stops using it when it fails.
inline const void* PeekFunction(const lua_Debug* ar) {
  const auto* frame = reinterpret_cast<void* const*>(ar->i_ci);
  const auto* slot = static_cast<void* const*>(frame[0]);
  return slot[0];
}
// Kept out of the hook's own frame, which stays small.
[[gnu::noinline, gnu::cold]] void RaiseWatchdog(lua_State* L, const TLua::TWatchdog& watchdog) {
  char text[96] = "Watchdog expired after ";
  const size_t n = std::strlen(text);
  const size_t m = LuaFormatG(text + n, sizeof text - n - 16, watchdog.Seconds());
  std::memcpy(text + n + m, " seconds", 9);
  LuaDisarmMessageHandlers(L);
  TLua::Error(L, text);
}

}  // namespace

void TLua::InstallHook() {
  ForgetCurrentFunction();
  if (FSandbox)
    lua_sethook(FState, &LuaHookCallback, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT,
                TSandboxLimits::HookInterval);
  else
    lua_sethook(FState, &LuaHookCallback, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE, 0);
}

void TLua::ForgetCurrentFunction() { FCurrentFunction = {}; }

// A cache of 2 << bits entries and a pin table of that size (made first: the only
// step that may raise, a memory error, before anything changes). Without memory the
// old cache stays.
void TLua::MakeFunctionCache(lua_State* L, int bits) {
  const int entries = 2 << bits;
  lua_createtable(L, entries, 0);
  std::unique_ptr<TFunctionSource[]> cache(new (std::nothrow) TFunctionSource[entries]());
  std::unique_ptr<uint8_t[]> next(new (std::nothrow) uint8_t[entries / 2]());
  if (!cache || !next) {
    lua_pop(L, 1);
    return;
  }
  lua_rawseti(L, LUA_REGISTRYINDEX, FFunctionPins);
  ClearFunctionCache();
  FFunctionCache = std::move(cache);
  FFunctionCacheNext = std::move(next);
  FFunctionCacheBits = bits;
  FFunctionCacheMisses = 0;
}

void TLua::ClearFunctionCache() {
  ForgetCurrentFunction();
  if (!FFunctionCache) return;
  for (int i = 0; i < 2 << FFunctionCacheBits; ++i)
    if (FFunctionCache[i].Source) FTrace.Release(FFunctionCache[i].Source);
}

void TLua::ForgetFunction(const void* function) {
  if (!function) return;
  if (FCurrentFunction.Function == function) ForgetCurrentFunction();
  if (!FFunctionCache || !lua_checkstack(FState, 2)) return;
  const int set = FunctionCacheSet(function, FFunctionCacheBits);
  for (int way = 0; way < 2; ++way) {
    TFunctionSource& entry = FFunctionCache[2 * set + way];
    if (entry.Function != function) continue;
    // The pin's slot is in the table's array part: setting it to nil needs no memory.
    lua_rawgeti(FState, LUA_REGISTRYINDEX, FFunctionPins);
    lua_pushnil(FState);
    lua_rawseti(FState, -2, 2 * set + way + 1);
    lua_pop(FState, 1);
    if (entry.Source) FTrace.Release(entry.Source);
    entry = {};
  }
}

// Finds the source of the function of a line event that is not the function of the
// last one: from the cache, or from Lua ("S", several times dearer than "f"). A cache
// that misses more than twice its size grows four times, up to 8,192 functions (each
// pins its function, which may be garbage by then).
void TLua::LookUpFunction(lua_State* L, lua_Debug* ar) {
  constexpr int MaxBits = 12;
  lua_getinfo(L, "f", ar);
  const void* function = lua_topointer(L, -1);
  if (FPeekFunctions && PeekFunction(ar) != function) FPeekFunctions = false;
  int set = FunctionCacheSet(function, FFunctionCacheBits);
  TFunctionSource* entry = &FFunctionCache[2 * set];
  if (entry->Function != function) {
    ++entry;
    if (entry->Function != function) {
      if (++FFunctionCacheMisses > (4u << FFunctionCacheBits) && FFunctionCacheBits < MaxBits) {
        MakeFunctionCache(L, std::min(FFunctionCacheBits + 2, MaxBits));
        set = FunctionCacheSet(function, FFunctionCacheBits);
      }
      entry = &FFunctionCache[2 * set + FFunctionCacheNext[set]];
      lua_getinfo(L, "S", ar);
      lua_rawgeti(L, LUA_REGISTRYINDEX, FFunctionPins);
      lua_pushvalue(L, -2);
      lua_rawseti(L, -2, static_cast<int>(entry - FFunctionCache.get()) + 1);
      lua_pop(L, 1);
      TTrace::TSourceText* text = SourceText(ar->source);
      if (entry->Source) FTrace.Release(entry->Source);
      *entry = {function, text};
    }
  }
  FFunctionCacheNext[set] = static_cast<uint8_t>(1 - (entry - FFunctionCache.get()) % 2);  // the other way goes next
  lua_pop(L, 1);
  FCurrentFunction = *entry;
}

// The shared text of a source, with a use held for the caller.
TLua::TTrace::TSourceText* TLua::SourceText(const char* source) {
  if (!source) source = "";
  // Any slot may hold the name (a miss of the function cache is rare, and the few
  // slots are soon compared): two chunks whose names would fall into one place do not
  // push each other out and make one more text each time they take turns.
  for (TSourceName& name : FSourceNames) {
    if (name.Pointer == source && std::strncmp(name.Text->Text(), source, TTraceRecorder::SourceSize - 1) == 0) {
      FTrace.Hold(name.Text);
      return name.Text;
    }
  }
  // A free slot, else the one the address falls into.
  TSourceName* name = &FSourceNames[FunctionCacheSet(source, SourceNameBits)];
  for (TSourceName& free : FSourceNames) {
    if (!free.Text) {
      name = &free;
      break;
    }
  }
  TTrace::TSourceText* text = FTrace.NewSource(source);  // its use is the name's
  if (name->Text) FTrace.Release(name->Text);
  *name = {source, text};
  FTrace.Hold(text);
  return text;
}

void TLua::Hook(lua_State* L, lua_Debug* ar) {
  // A line event with a line: call and return events carry -1, and so do the line
  // events of code without line information (a function dumped stripped).
  if (ar->currentline >= 0) {
    // The source is that of the last line event unless the function changed.
    if (!FPeekFunctions) [[unlikely]] {
      LookUpFunction(L, ar);
    } else if (const void* function = PeekFunction(ar); function != FCurrentFunction.Function) {
      const TFunctionSource* entry = &FFunctionCache[2 * FunctionCacheSet(function, FFunctionCacheBits)];
      if (entry->Function == function || (++entry)->Function == function)
        FCurrentFunction = *entry;
      else
        LookUpFunction(L, ar);
    }
    FTrace.RecordLine(ar->currentline, FCurrentFunction.Source);
  }
  if (FRequests.load(std::memory_order_relaxed) != 0) [[unlikely]]
    HookSlowPath(L, ar);
}

// The parts of the hook that run only after the watchdog expired, while a subclass
// extends the hook or while the runner has a request. The extensions may throw, so
// they run behind the trampoline's catch.
void TLua::HookSlowPath(lua_State* L, lua_Debug* ar) {
  const uint32_t requests = FRequests.load(std::memory_order_relaxed);
  if ((requests & WatchdogExpired) && FWatchdog) RaiseWatchdog(L, *FWatchdog);
  if ((requests & LimitReached) && FSandbox && FSandbox->Depth > 0) LuaRaiseInstructionLimit(L, FSandbox->InstructionLimit);
  try {
    if (requests & HookExtended) DoHook(L, ar);
    if ((requests & RunnerRequests) && FHost.UserData) FHost.UserData->RunnerHook(L, ar);
    return;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    LuaParkCurrentException(L);
  }
  LuaDisarmMessageHandlers(L);
  LuaRaiseParked(L);
}

bool TLua::LimitPassed() const {
  const uint32_t requests = FRequests.load(std::memory_order_relaxed);
  return ((requests & WatchdogExpired) && FWatchdog) ||
         ((requests & LimitReached) && FSandbox && FSandbox->Depth > 0);
}

void TLua::ChargeWork(lua_State* L, int64_t units) {
  const uint32_t requests = FRequests.load(std::memory_order_relaxed);
  // The deadline is also read from the clock here: on a machine so busy that the
  // watchdog's thread is not scheduled in time, a counted loop still ends at its
  // deadline. A charge comes once per thousand steps, so the clock costs nothing seen.
  if (FWatchdog && ((requests & WatchdogExpired) || FWatchdog->Expired())) RaiseWatchdog(L, *FWatchdog);
  TSandboxLimits* limits = FSandbox.get();
  if (!limits || limits->Depth == 0) return;
  if (!(requests & LimitReached) && limits->InstructionsLeft > units) {
    limits->InstructionsLeft -= units;
    return;
  }
  limits->InstructionsLeft = 0;
  limits->InstructionHit = true;
  FRequests.fetch_or(LimitReached, std::memory_order_relaxed);
  LuaRaiseInstructionLimit(L, limits->InstructionLimit);
}

bool TLua::ChargeWorkAhead(lua_State* L, int64_t units, double nanoseconds) {
  // A call that takes at most this long runs however near the watchdog's end is: it
  // passes the end by no more than the next hook event would.
  constexpr double ShortCall = 1e6;
  const uint32_t requests = FRequests.load(std::memory_order_relaxed);
  if ((requests & WatchdogExpired) && FWatchdog) RaiseWatchdog(L, *FWatchdog);
  TSandboxLimits* limits = FSandbox.get();
  const bool counting = limits && limits->Depth > 0;
  if (counting && (requests & LimitReached)) LuaRaiseInstructionLimit(L, limits->InstructionLimit);
  if (FCountAlways || (counting && limits->InstructionsLeft <= units)) return false;
  if (FWatchdog && nanoseconds > ShortCall && FWatchdog->Deadline() != std::numeric_limits<int64_t>::max()) {
    if (nanoseconds >= static_cast<double>(FWatchdog->Deadline() - LuaSteadyNow())) return false;
  }
  if (counting) limits->InstructionsLeft -= units;
  return true;
}

// Runs on every call, return and line event: the record of the trace inline, the
// extensions (which may throw) behind the trampoline's catch.
[[gnu::flatten]] void LuaHookCallback(lua_State* L, lua_Debug* ar) {
  TLuaHostRecord* host = LuaHostRecord(L);
  VELA_ASSERT_AT(host && host->Lua, "Lua\\LuaThread", __LINE__);
  if (ar->event == LUA_HOOKCOUNT) [[unlikely]] {
    host->Lua->CountInstructions(L);
    return;
  }
  host->Lua->Hook(L, ar);
}
