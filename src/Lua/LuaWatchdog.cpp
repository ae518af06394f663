// The run-time limit of a state: the deadline, its message, and the one thread that
// flags states whose deadline has passed so that their hook raises the error; and the
// standard functions that loop without hook events, which count their work against a
// watched state's limits.

#include "Lua/Lua.h"
#include "Lua/LuaPrivate.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>


namespace {

int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TLua::TWatchdog::TWatchdog(double seconds) : FSeconds(seconds) {
  const int64_t now = SteadyNow();
  const double span = 1e9 * seconds;
  const double room = static_cast<double>(std::numeric_limits<int64_t>::max() - now);
  if (std::isnan(span) || span >= room)
    FDeadline = std::numeric_limits<int64_t>::max();  // never
  else if (span <= -static_cast<double>(now))
    FDeadline = 0;
  else
    FDeadline = now + static_cast<int64_t>(span);
}

bool TLua::TWatchdog::Expired() const { return SteadyNow() >= FDeadline; }

// The one thread that watches the deadlines of all states with a watchdog: it sleeps
// until the nearest one and flags the state, whose hook then raises the error. The
// thread runs while some state is watched and ends when none is left; a state that
// goes or gets another watchdog is forgotten first, under the lock, so the thread
// never touches a closed state.
class TWatchdogChecker {
public:
  static TWatchdogChecker& Get() {
    // Never destroyed: states may be destroyed during the program's exit, after any
    // static object, and still forget themselves here.
    static TWatchdogChecker* checker = new TWatchdogChecker;
    return *checker;
  }

  void Watch(TLua* lua, int64_t deadline) {
    std::lock_guard lock(FMutex);
    FStates.push_back({lua, deadline});
    if (!FRunning) {
      std::thread(&TWatchdogChecker::Run, this).detach();
      FRunning = true;
    }
    FWake.notify_one();
  }

  void Forget(TLua* lua) {
    std::lock_guard lock(FMutex);
    std::erase_if(FStates, [lua](const TWatched& watched) { return watched.Lua == lua; });
  }

private:
  struct TWatched {
    TLua* Lua;
    int64_t Deadline;
  };

  void Run() {
    std::unique_lock lock(FMutex);
    while (!FStates.empty()) {
      const int64_t now = SteadyNow();
      int64_t next = std::numeric_limits<int64_t>::max();
      std::erase_if(FStates, [&](const TWatched& watched) {
        if (watched.Deadline > now) {
          next = std::min(next, watched.Deadline);
          return false;
        }
        watched.Lua->FRequests.fetch_or(TLua::WatchdogExpired, std::memory_order_relaxed);
        return true;
      });
      if (FStates.empty()) break;
      if (next == std::numeric_limits<int64_t>::max())
        FWake.wait(lock);
      else
        FWake.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(next)));
    }
    FRunning = false;
  }

  std::mutex FMutex;
  std::condition_variable FWake;
  std::vector<TWatched> FStates;
  bool FRunning = false;
};

namespace {

// %g of the C library, free of the locale.
size_t FormatGText(char* buffer, size_t size, double value) {
  const auto result = std::to_chars(buffer, buffer + size - 1, value, std::chars_format::general, 6);
  const size_t n = result.ec == std::errc() ? static_cast<size_t>(result.ptr - buffer) : 0;
  buffer[n] = 0;
  return n;
}

}  // namespace

std::string TLua::TWatchdog::Message() const {
  char number[64];
  FormatGText(number, sizeof number, FSeconds);
  return std::string("Watchdog expired after ") + number + " seconds";
}

void TLua::SetWatchdog(TWatchdog* watchdog) {
  std::unique_ptr<TWatchdog> previous(watchdog);
  TWatchdogChecker& checker = TWatchdogChecker::Get();
  checker.Forget(this);
  FRequests.fetch_and(~WatchdogExpired, std::memory_order_relaxed);
  FWatchdog.swap(previous);
  if (!watchdog) return;
  if (watchdog->Expired())
    FRequests.fetch_or(WatchdogExpired, std::memory_order_relaxed);
  else if (watchdog->Deadline() != std::numeric_limits<int64_t>::max())
    checker.Watch(this, watchdog->Deadline());
}

size_t LuaFormatG(char* buffer, size_t size, double value) { return FormatGText(buffer, size, value); }

void LuaForgetWatchdog(TLua* lua) { TWatchdogChecker::Get().Forget(lua); }

// ----------------------------------------------------------------------------
// Standard functions that loop without hook events
//
// string.rep, table.insert, table.remove, table.move, table.concat and table.sort loop
// in C over a count or a range that a script chooses (a table's __len may claim any
// length), and Lua raises no hook event inside them: string.rep('', 1e15) or
// table.move({}, 1, 1e15, 2) would keep a state busy for days past its watchdog. In a
// watched state (TLua::Watched) the replacements below do what Lua's own do, with the
// same results and messages, and count their work against the state's limits every
// so many steps (TLua::ChargeWork), so that the watchdog or the instruction limit
// ends them with its own error. In other states they call Lua's own at once.
// table.unpack and string.byte are bounded by the stack already, string.format by its
// format's size.

namespace {

enum TBounded { BoundedRep, BoundedInsert, BoundedRemove, BoundedMove, BoundedConcat, BoundedSort, BoundedCount };
constexpr const char* BoundedNames[BoundedCount] = {"rep", "insert", "remove", "move", "concat", "sort"};
// Lua's own functions, the same in every state: the first one met is taken.
std::atomic<lua_CFunction> Stock[BoundedCount];

// Steps of a loop between two counts of its work; each step counts as one instruction.
constexpr int64_t StepsPerCharge = 1024;
// Bytes that string.rep copies per instruction it counts.
constexpr int64_t BytesPerStep = 64;

// The state to count against: null when no limit watches it (or for a bare state).
TLua* WatchedLua(lua_State* L) {
  TLuaHostRecord* host = LuaHostRecord(L);
  return host && host->Lua && host->Lua->Watched() ? host->Lua : nullptr;
}

// Counts the steps of one loop.
struct TStepMeter {
  TLua* Lua;
  int64_t Steps = 0;
  void Step(lua_State* L) {
    if (++Steps == StepsPerCharge) {
      Steps = 0;
      Lua->ChargeWork(L, StepsPerCharge);
    }
  }
};

// What Lua's table functions accept as a table: a table, or a value whose metatable
// has the metamethods of the access (__index to read, __newindex to write, __len for
// the length); the error of luaL_checktype otherwise.
constexpr int AccessRead = 1, AccessWrite = 2, AccessLength = 4;

bool HasMetaField(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  const bool has = lua_rawget(L, -2) != LUA_TNIL;
  lua_pop(L, 1);
  return has;
}

void CheckTableLike(lua_State* L, int arg, int access) {
  if (lua_type(L, arg) == LUA_TTABLE) return;
  if (lua_getmetatable(L, arg)) {
    const bool usable = (!(access & AccessRead) || HasMetaField(L, "__index")) &&
                        (!(access & AccessWrite) || HasMetaField(L, "__newindex")) &&
                        (!(access & AccessLength) || HasMetaField(L, "__len"));
    lua_pop(L, 1);
    if (usable) return;
  }
  luaL_checktype(L, arg, LUA_TTABLE);
}

lua_Integer TableLength(lua_State* L, int arg, int access) {
  CheckTableLike(L, arg, access | AccessLength);
  return luaL_len(L, arg);
}

// Integer sums that wrap as Lua's do.
lua_Integer Wrapped(lua_Integer a, lua_Integer b) {
  return static_cast<lua_Integer>(static_cast<lua_Unsigned>(a) + static_cast<lua_Unsigned>(b));
}

// string.rep(s, n [, sep]): the result is built by doubling what is written, so that
// the copies take few calls; the work is counted per doubling.
int Rep(lua_State* L, TLua* lua) {
  size_t length = 0, separatorLength = 0;
  const char* s = luaL_checklstring(L, 1, &length);
  const lua_Integer n = luaL_checkinteger(L, 2);
  const char* separator = luaL_optlstring(L, 3, "", &separatorLength);
  const size_t unit = length + separatorLength;
  // Lua's own limit on the result: INT_MAX bytes.
  constexpr size_t MaxResult = static_cast<size_t>(std::numeric_limits<int>::max());
  if (n <= 0 || unit == 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  if (unit < length || unit > MaxResult / static_cast<size_t>(n)) return luaL_error(L, "resulting string too large");
  const size_t total = static_cast<size_t>(n) * length + static_cast<size_t>(n - 1) * separatorLength;
  lua->ChargeWork(L, 1);  // before the room is taken
  luaL_Buffer buffer;
  char* p = luaL_buffinitsize(L, &buffer, total);
  // The result is the first total bytes of (s sep)(s sep)...: one unit, then the
  // written part copied after itself.
  std::memcpy(p, s, length);
  size_t written = length;
  if (total > length) {
    std::memcpy(p + length, separator, separatorLength);
    written = unit;
  }
  while (written < total) {
    const size_t copy = std::min(written, total - written);
    lua->ChargeWork(L, 1 + static_cast<int64_t>(copy) / BytesPerStep);
    std::memcpy(p + written, p, copy);
    written += copy;
  }
  luaL_pushresultsize(&buffer, total);
  return 1;
}

// table.insert(t, [pos,] value)
int Insert(lua_State* L, TLua* lua) {
  const lua_Integer end = Wrapped(TableLength(L, 1, AccessRead | AccessWrite), 1);  // the first empty place
  lua_Integer position = end;
  switch (lua_gettop(L)) {
    case 2:
      break;
    case 3: {
      position = luaL_checkinteger(L, 2);
      luaL_argcheck(L, 1 <= position && position <= end, 2, "position out of bounds");
      TStepMeter meter{lua};
      for (lua_Integer i = end; i > position; --i) {
        meter.Step(L);
        lua_geti(L, 1, i - 1);
        lua_seti(L, 1, i);
      }
      break;
    }
    default:
      return luaL_error(L, "wrong number of arguments to 'insert'");
  }
  lua_seti(L, 1, position);
  return 0;
}

// table.remove(t [, pos])
int Remove(lua_State* L, TLua* lua) {
  const lua_Integer size = TableLength(L, 1, AccessRead | AccessWrite);
  lua_Integer position = luaL_optinteger(L, 2, size);
  if (position != size)
    luaL_argcheck(L, 1 <= position && position <= Wrapped(size, 1), 1, "position out of bounds");
  lua_geti(L, 1, position);
  TStepMeter meter{lua};
  for (; position < size; ++position) {
    meter.Step(L);
    lua_geti(L, 1, position + 1);
    lua_seti(L, 1, position);
  }
  lua_pushnil(L);
  lua_seti(L, 1, position);
  return 1;
}

// table.move(a1, f, e, t [, a2])
int Move(lua_State* L, TLua* lua) {
  const lua_Integer first = luaL_checkinteger(L, 2);
  const lua_Integer last = luaL_checkinteger(L, 3);
  const lua_Integer to = luaL_checkinteger(L, 4);
  const int target = lua_isnoneornil(L, 5) ? 1 : 5;
  CheckTableLike(L, 1, AccessRead);
  CheckTableLike(L, target, AccessWrite);
  if (last >= first) {
    constexpr lua_Integer Max = std::numeric_limits<lua_Integer>::max();
    luaL_argcheck(L, first > 0 || last < Max + first, 3, "too many elements to move");
    const lua_Integer count = last - first + 1;
    luaL_argcheck(L, to <= Max - count + 1, 4, "destination wrap around");
    TStepMeter meter{lua};
    // Front to back unless the ranges overlap with the destination behind the source.
    if (to > last || to <= first || (target != 1 && !lua_compare(L, 1, target, LUA_OPEQ))) {
      for (lua_Integer i = 0; i < count; ++i) {
        meter.Step(L);
        lua_geti(L, 1, first + i);
        lua_seti(L, target, to + i);
      }
    } else {
      for (lua_Integer i = count - 1; i >= 0; --i) {
        meter.Step(L);
        lua_geti(L, 1, first + i);
        lua_seti(L, target, to + i);
      }
    }
  }
  lua_pushvalue(L, target);
  return 1;
}

void AddConcatField(lua_State* L, luaL_Buffer* buffer, lua_Integer i) {
  lua_geti(L, 1, i);
  if (!lua_isstring(L, -1))
    luaL_error(L, "invalid value (%s) at index %d in table for 'concat'", luaL_typename(L, -1), static_cast<int>(i));
  luaL_addvalue(buffer);
}

// table.concat(list [, sep [, i [, j]]])
int Concat(lua_State* L, TLua* lua) {
  lua_Integer last = TableLength(L, 1, AccessRead);
  size_t separatorLength = 0;
  const char* separator = luaL_optlstring(L, 2, "", &separatorLength);
  lua_Integer i = luaL_optinteger(L, 3, 1);
  last = luaL_optinteger(L, 4, last);
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  TStepMeter meter{lua};
  for (; i < last; ++i) {
    meter.Step(L);
    AddConcatField(L, &buffer, i);
    luaL_addlstring(&buffer, separator, separatorLength);
  }
  if (i == last) AddConcatField(L, &buffer, i);
  luaL_pushresult(&buffer);
  return 1;
}

// The comparison of table.sort without a function of its own: Lua's "<", counted.
int CountedLessThan(lua_State* L) {
  if (TLua* lua = WatchedLua(L)) lua->ChargeWork(L, 1);
  lua_pushboolean(L, lua_compare(L, 1, 2, LUA_OPLT));
  return 1;
}

// A C function given to table.sort, counted; upvalue 1: the function.
int CountedComparison(lua_State* L) {
  if (TLua* lua = WatchedLua(L)) lua->ChargeWork(L, 1);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  return 1;
}

// table.sort(list [, comp]): Lua's own sort, with a comparison that counts. A Lua
// function as comparison needs none (its calls raise hook events), and neither does a
// sort that Lua's own refuses before it compares (its argument checks stay its own),
// nor a table without metatable: its length is what the script has filled under its
// limits, and its sort is bounded by that.
int Sort(lua_State* L) {
  const lua_CFunction stock = Stock[BoundedSort].load(std::memory_order_relaxed);
  if (lua_type(L, 1) == LUA_TTABLE) {
    if (!lua_getmetatable(L, 1)) return stock(L);
    lua_pop(L, 1);
  }
  if (lua_gettop(L) >= 1 && lua_isnoneornil(L, 2)) {
    lua_settop(L, 1);
    lua_pushcfunction(L, &CountedLessThan);
  } else if (lua_iscfunction(L, 2)) {
    lua_settop(L, 2);
    lua_pushcclosure(L, &CountedComparison, 1);
  }
  return stock(L);
}

template <int Which>
int BoundedFunction(lua_State* L) {
  TLua* lua = WatchedLua(L);
  if (!lua) return Stock[Which].load(std::memory_order_relaxed)(L);
  switch (Which) {
    case BoundedRep: return Rep(L, lua);
    case BoundedInsert: return Insert(L, lua);
    case BoundedRemove: return Remove(L, lua);
    case BoundedMove: return Move(L, lua);
    case BoundedConcat: return Concat(L, lua);
    default: return Sort(L);
  }
}

constexpr lua_CFunction BoundedFunctions[BoundedCount] = {
    &BoundedFunction<BoundedRep>,  &BoundedFunction<BoundedInsert>, &BoundedFunction<BoundedRemove>,
    &BoundedFunction<BoundedMove>, &BoundedFunction<BoundedConcat>, &BoundedFunction<BoundedSort>,
};

// Replaces the field of the table at index by its bounded form, when it holds Lua's
// own function (a C function without upvalues; the first one met is taken as Lua's).
void Bound(lua_State* L, int table, int which) {
  lua_getfield(L, table, BoundedNames[which]);
  lua_CFunction function = lua_iscfunction(L, -1) ? lua_tocfunction(L, -1) : nullptr;
  if (function && lua_getupvalue(L, -1, 1)) {
    lua_pop(L, 1);
    function = nullptr;
  }
  lua_pop(L, 1);
  if (!function || function == BoundedFunctions[which]) return;
  lua_CFunction expected = nullptr;
  if (!Stock[which].compare_exchange_strong(expected, function) && expected != function) return;
  lua_pushcfunction(L, BoundedFunctions[which]);
  lua_setfield(L, table, BoundedNames[which]);
}

}  // namespace

void LuaBoundTableLibrary(lua_State* L, int table) {
  table = lua_absindex(L, table);
  for (int which = BoundedInsert; which < BoundedCount; ++which) Bound(L, table, which);
}

void LuaBoundStringLibrary(lua_State* L, int table) { Bound(L, lua_absindex(L, table), BoundedRep); }
