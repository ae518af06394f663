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
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

TLua::TWatchdog::TWatchdog(double seconds) : FSeconds(seconds) {
  const int64_t now = LuaSteadyNow();
  const double span = 1e9 * seconds;
  const double room = static_cast<double>(std::numeric_limits<int64_t>::max() - now);
  if (std::isnan(span) || span >= room)
    FDeadline = std::numeric_limits<int64_t>::max();  // never
  else if (span <= -static_cast<double>(now))
    FDeadline = 0;
  else
    FDeadline = now + static_cast<int64_t>(span);
}

bool TLua::TWatchdog::Expired() const { return LuaSteadyNow() >= FDeadline; }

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
      const int64_t now = LuaSteadyNow();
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
// Lua raises no hook event inside the functions of its libraries, so a function whose
// work grows with its arguments keeps a state busy past its watchdog for as long as
// the arguments ask: string.rep('', 1e15), table.move({}, 1, 1e15, 2), a sort of long
// equal strings, a replacement of ten million "%0" per match. In a watched state
// (TLua::Watched) the replacements below do what Lua's own do, with the same results
// and messages, and count their work against the state's limits (TLua::ChargeWork)
// every so often while they run, so that the watchdog or the instruction limit ends
// them with its own error. In other states they call Lua's own at once.
//
// Counted while they run (a loop whose length or step the arguments choose):
// - string.rep: the copies, per doubling of what is written;
// - string.gsub: the pattern's worst case, and with a text as replacement matches
//   times the replacement's length plus the captures copied, with a table a lookup per
//   match; a call whose bound on that fits the limits left (the sandbox's
//   instructions, the time before the watchdog's end) runs as Lua's own, charged
//   before; another one finds its matches with Lua's own string.find, one at a time,
//   and writes the replacements itself;
// - string.format: a call that fits the limits left is Lua's own, charged before;
//   in another a "%q" of a long text is quoted by Lua's own in slices, the rest of the
//   format as Lua's own;
// - table.insert, remove, move and concat: per step (a __len may claim any length);
// - table.sort: per compare, two texts by their bytes and the collation's price of
//   their characters: Lua 5.3's sort, run with its compares counted, or Lua's own with
//   a counted comparison (LuaWatchdogSort.cpp).
// Charged before they run, by the bytes they pass over once: string.upper, lower and
// reverse (the pass is bounded by the text the state holds, as the VM's own
// concatenation is, yet slower per byte than a copy).
// Not counted: string.byte, string.char, utf8.char, utf8.codepoint, table.unpack and
// table.pack handle at most as many values as the stack takes (a million); string.sub,
// len, utf8.len, utf8.offset and unpack pass at memory speed over texts the state
// already holds, and string.pack writes a byte of its result per step (both bounded by
// the state's memory, as concatenation is); string.find, match and gmatch are the
// counted matcher's in restricted states (it charges its work as it goes; in other
// watched states their worst case is that of the pattern the script writes);
// string.dump and load handle a function or text the state holds. The math,
// coroutine and bit32 functions do a fixed amount of work per value.

namespace {

// The string functions first, then the table functions.
enum TBounded {
  BoundedRep,
  BoundedGsub,
  BoundedFormat,
  BoundedUpper,
  BoundedLower,
  BoundedReverse,
  BoundedInsert,
  BoundedRemove,
  BoundedMove,
  BoundedConcat,
  BoundedSort,
  BoundedCount,
  FirstTableFunction = BoundedInsert,
};
constexpr const char* BoundedNames[BoundedCount] = {"rep",    "gsub",   "format", "upper", "lower", "reverse",
                                                    "insert", "remove", "move",   "concat", "sort"};
// Lua's own functions, the same in every state: the first one met is taken.
std::atomic<lua_CFunction> Stock[BoundedCount];
// Lua's own string.find, which the counted gsub calls for its matches.
std::atomic<lua_CFunction> StockFind;

constexpr int64_t StepsPerCharge = LuaStepsPerCharge;
constexpr int64_t BytesPerStep = LuaBytesPerStep;
// Lua's own limit on the result of string.rep: INT_MAX bytes.
constexpr size_t MaxResult = static_cast<size_t>(std::numeric_limits<int>::max());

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

// Counts the bytes a function reads and writes, an instruction per BytesPerStep,
// charged every so often.
struct TByteMeter {
  TLua* Lua;
  int64_t Bytes = 0;
  void Add(lua_State* L, size_t bytes) {
    Bytes += static_cast<int64_t>(std::min<size_t>(bytes, size_t(1) << 50));
    if (Bytes >= BytesPerStep * StepsPerCharge) {
      const int64_t units = Bytes / BytesPerStep;
      Bytes %= BytesPerStep;
      Lua->ChargeWork(L, units);
    }
  }
};

// A text written piece by piece into a full userdata at a stack slot of its own: its
// memory is the state's (the state's memory limit sees it), and a piece may come from
// a call whose result lies on top of the stack, where a luaL_Buffer needs its box.
class TGrowText {
public:
  explicit TGrowText(lua_State* L) : FState(L) {
    lua_pushnil(L);
    FSlot = lua_gettop(L);
  }
  void Reserve(size_t more) {
    if (FCapacity - FSize >= more) return;
    constexpr size_t Max = std::numeric_limits<size_t>::max() / 2;
    if (more > Max - FSize) luaL_error(FState, "buffer too large");
    const size_t capacity = std::max({FSize + more, std::min(2 * FCapacity, Max), size_t(256)});
    char* data = static_cast<char*>(lua_newuserdata(FState, capacity));
    if (FSize) std::memcpy(data, FData, FSize);
    lua_replace(FState, FSlot);
    FData = data;
    FCapacity = capacity;
  }
  void Add(const char* text, size_t length) {
    if (length == 0) return;
    Reserve(length);
    std::memcpy(FData + FSize, text, length);
    FSize += length;
  }
  void Add(char c) { Add(&c, 1); }
  void Push() { lua_pushlstring(FState, FData ? FData : "", FSize); }
  size_t Size() const { return FSize; }

private:
  lua_State* FState;
  int FSlot = 0;
  char* FData = nullptr;
  size_t FSize = 0, FCapacity = 0;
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

// Whether the last error that a call of Lua's own string.format made from here raised
// came from that function itself (not from a __tostring that it called): set by the
// call's message handler, which runs where the error was raised.
thread_local bool FormatRaisedItself = false;

int NoteWhoRaised(lua_State* L) {
  lua_Debug ar;
  FormatRaisedItself = false;
  if (lua_getstack(L, 1, &ar) && lua_getinfo(L, "f", &ar)) {
    FormatRaisedItself = lua_tocfunction(L, -1) == Stock[BoundedFormat].load(std::memory_order_relaxed);
    lua_pop(L, 1);
  }
  lua_settop(L, 1);
  return 1;  // the error as it is
}

// Raises the error that a call of Lua's own function made from here left on the stack
// (status: that of lua_pcall). Lua's own function gives its caller's name and position
// in its messages; called from here, it has neither. An error that Lua's own function
// raised itself (raisedItself) gets them: an argument error is raised again by this
// function, under its name, any other message gets the script's position. An error of
// script code that ran inside the call (a __tostring) has its own. Memory errors, and
// every error once a limit has passed, pass on as they are.
[[noreturn]] void RaiseStockError(lua_State* L, TLua* lua, int status, bool raisedItself) {
  size_t length = 0;
  const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : nullptr;
  if (status == LUA_ERRRUN && text && raisedItself && !lua->LimitPassed()) {
    constexpr char Prefix[] = "bad argument #";
    if (std::strncmp(text, Prefix, sizeof Prefix - 1) == 0) {
      char* end = nullptr;
      const long arg = std::strtol(text + sizeof Prefix - 1, &end, 10);
      constexpr char Unnamed[] = " to '?' (";
      if (arg > 0 && arg < std::numeric_limits<int>::max() && std::strncmp(end, Unnamed, sizeof Unnamed - 1) == 0 &&
          text[length - 1] == ')') {
        const char* extra = end + sizeof Unnamed - 1;
        lua_pushlstring(L, extra, static_cast<size_t>(text + length - 1 - extra));
        luaL_argerror(L, static_cast<int>(arg), lua_tostring(L, -1));
      }
    }
    luaL_where(L, 1);
    lua_insert(L, -2);
    lua_concat(L, 2);
  }
  lua_error(L);
  std::abort();  // not reached: lua_error does not return
}

// The captures that a well-formed pattern leaves unfinished (an open parenthesis without
// its closing one: gsub fails only where a replacement uses them, string.find wherever
// it matches), and the offset before which closing parentheses for them go without
// changing what the pattern matches: its end, or the final "$" that anchors it there.
// False for a pattern whose form is not plain from here (Lua's own reports it).
struct TOpenCaptures {
  int Count = 0;
  int Index[32] = {};  // 1-based, innermost last
  size_t Offset = 0;
};

bool FindOpenCaptures(const char* p, size_t length, TOpenCaptures& open) {
  // The end of the set that begins at i ("["), as Lua's matcher finds it; 0 when none.
  const auto setEnd = [&](size_t i) -> size_t {
    ++i;
    if (i < length && p[i] == '^') ++i;
    do {
      if (i >= length) return 0;
      if (p[i++] == '%') {
        if (i >= length) return 0;
        ++i;
      }
    } while (i >= length || p[i] != ']');
    return i + 1;
  };
  int captures = 0;
  size_t i = length > 0 && p[0] == '^' ? 1 : 0;
  open.Offset = length;
  while (i < length) {
    const char c = p[i];
    if (c == '$' && i + 1 == length) {
      open.Offset = i;
      break;
    }
    if (c == '(') {
      if (i + 1 < length && p[i + 1] == ')') {
        ++captures;
        i += 2;
        continue;
      }
      if (captures >= 32) return false;
      open.Index[open.Count++] = ++captures;
      ++i;
    } else if (c == ')') {
      if (open.Count == 0) return false;
      --open.Count;
      ++i;
    } else if (c == '%') {
      if (i + 1 >= length) return false;
      if (p[i + 1] == 'b') {
        if (i + 4 > length) return false;
        i += 4;
      } else if (p[i + 1] == 'f') {
        if (i + 2 >= length || p[i + 2] != '[') return false;
        i = setEnd(i + 2);
        if (i == 0) return false;
      } else {
        i += 2;
      }
    } else if (c == '[') {
      i = setEnd(i);
      if (i == 0) return false;
    } else {
      ++i;
    }
  }
  return true;
}

// string.gsub(s, pattern, repl [, n]) of a run's watched states (restricted states count
// the matcher's work as they go: LuaPatternGuard.cpp). The matcher's own work is bounded
// by the pattern's worst case (LuaGsubSteps: where a set costs its items and bytes at
// their measured speed at every position it is tested). With a text as replacement, each
// match reads the replacement once, and the captures it copies lie inside its match,
// which no other match overlaps: the bytes read and written for the replacements are at
// most matches * (replacement + 1) + escapes * (subject + 1), charged as the instructions
// of the call. With a table, each match is one lookup; with a function, one call, which
// raises its own hook events. A call whose bound fits the limits left (the sandbox's
// instructions, the time before the watchdog's end) runs as Lua's own, charged before;
// its time is taken at most LuaPatternStepTime per step of the pattern's worst case,
// GsubPositionTime per position of the subject, GsubByteTime per byte of each replacement
// text, GsubWholeTime or GsubCaptureTime per "%0" or other escape in it, and
// GsubLookupTime per lookup in a table (measured with Debian's Lua 5.3 on a busy machine:
// 30 ns per position, 4 to 6 ns per byte, 20 to 40 ns per "%0", 130 to 360 ns per
// capture, a position capture the dearest, 50 to 110 ns per lookup with the match's text
// made and added; inside a set 11 ns per class such as "%d", 4 ns per range, 2 ns per
// character, at each position). Another call finds its matches with Lua's own
// string.find, one at a time and in this function's frame (its errors are gsub's, with
// the script's position), which tries the positions gsub would try with the same state of
// the subject (anchors, frontiers and position captures see the whole subject), and
// writes the replacements itself, counted as it goes. Where a search to the end of the
// subject could outlast the watchdog, it tries one position at a time (the pattern
// anchored there), each counted.
constexpr double GsubPositionTime = 60;
constexpr double GsubByteTime = 12;
constexpr double GsubWholeTime = 80;
constexpr double GsubCaptureTime = 800;
constexpr double GsubLookupTime = 250;
// Steps of the pattern's worst case below which the estimate does not measure the
// subject (a tenth of a second at the slowest steps).
constexpr double GsubEnoughSteps = 1e7;

// Adds the replacement of one match: the match is [match, match + matchLength), its
// captures (texts) are in the table at index captures, 1 to count.
void AddReplacement(lua_State* L, TGrowText& out, TByteMeter& meter, const char* replacement, size_t length,
                    const char* match, size_t matchLength, int captures, int count, const TOpenCaptures& open) {
  size_t i = 0;
  while (i < length) {
    const auto* escape = static_cast<const char*>(std::memchr(replacement + i, '%', length - i));
    const size_t plain = (escape ? static_cast<size_t>(escape - replacement) : length) - i;
    out.Add(replacement + i, plain);
    meter.Add(L, plain + 1);
    i += plain;
    if (i >= length) break;
    // Lua reads the text's terminating zero after a final "%".
    const char c = ++i < length ? replacement[i] : '\0';
    ++i;
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      if (c != '%') luaL_error(L, "invalid use of '%c' in replacement string", '%');
      out.Add('%');
    } else if (c == '0' || (c == '1' && count == 0)) {
      out.Add(match, matchLength);
      meter.Add(L, matchLength);
    } else if (c - '0' > count) {
      luaL_error(L, "invalid capture index %%%d", c - '0');
    } else {
      if (std::find(open.Index, open.Index + open.Count, c - '0') != open.Index + open.Count)
        luaL_error(L, "unfinished capture");
      lua_rawgeti(L, captures, c - '0');
      size_t captureLength = 0;
      const char* capture = lua_tolstring(L, -1, &captureLength);
      out.Add(capture, captureLength);
      meter.Add(L, captureLength);
      lua_pop(L, 1);
    }
  }
}

// Adds the replacement of one match by the table or function at index replacement, as
// Lua's own gsub does: the first capture (or the whole match) as key, or every capture
// (or the whole match) as arguments; a false or nil result keeps the match, another
// value that is no text or number is an error. Captures (texts and positions) are in the
// table at index captures, 1 to count.
void AddValue(lua_State* L, TGrowText& out, TByteMeter& meter, int replacement, bool function, const char* match,
              size_t matchLength, int captures, int count, const TOpenCaptures& open) {
  const auto pushCapture = [&](int i) {
    if (count == 0) {
      lua_pushlstring(L, match, matchLength);
      return;
    }
    if (std::find(open.Index, open.Index + open.Count, i) != open.Index + open.Count)
      luaL_error(L, "unfinished capture");
    lua_rawgeti(L, captures, i);
  };
  if (function) {
    const int arguments = count == 0 ? 1 : count;
    luaL_checkstack(L, arguments + 1, "too many captures");
    lua_pushvalue(L, replacement);
    for (int i = 1; i <= arguments; ++i) pushCapture(i);
    lua_call(L, arguments, 1);
  } else {
    pushCapture(1);
    lua_gettable(L, replacement);
  }
  size_t written = 0;
  if (!lua_toboolean(L, -1)) {
    out.Add(match, matchLength);
    written = matchLength;
  } else if (!lua_isstring(L, -1)) {
    luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  } else {
    const char* value = lua_tolstring(L, -1, &written);
    out.Add(value, written);
  }
  lua_pop(L, 1);
  meter.Add(L, written);
}

// Whether string.find searches the pattern as plain text: it has none of the
// characters that find takes for specials.
bool FindSearchesPlain(const char* pattern, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (pattern[i] != '\0' && std::strchr("^$*+?.([%-", pattern[i])) return false;
  return true;
}

// Whether a search of the given worst case in steps may run past the watchdog's end.
bool MayOutlastWatchdog(TLua* lua, double steps) {
  const TLua::TWatchdog* watchdog = lua->Watchdog();
  if (!watchdog || watchdog->Deadline() == std::numeric_limits<int64_t>::max()) return false;
  return steps * LuaPatternStepTime >= static_cast<double>(watchdog->Deadline() - LuaSteadyNow());
}

int Gsub(lua_State* L, TLua* lua) {
  const lua_CFunction stock = Stock[BoundedGsub].load(std::memory_order_relaxed);
  const lua_CFunction find = StockFind.load(std::memory_order_relaxed);
  // Lua's own checks, in its order.
  size_t length = 0, patternLength = 0;
  const char* s = luaL_checklstring(L, 1, &length);
  const char* pattern = luaL_checklstring(L, 2, &patternLength);
  const int replacementType = lua_type(L, 3);
  const lua_Integer maxMatches = luaL_optinteger(L, 4, static_cast<lua_Integer>(length) + 1);
  const bool text = replacementType == LUA_TSTRING || replacementType == LUA_TNUMBER;
  const bool function = replacementType == LUA_TFUNCTION;
  if (!text && !function && replacementType != LUA_TTABLE) return stock(L);  // its error
  size_t replacementLength = 0;
  const char* replacement = text ? lua_tolstring(L, 3, &replacementLength) : "";
  const bool anchor = *pattern == '^';
  double matches = maxMatches <= 0 ? 0 : std::min(static_cast<double>(maxMatches), static_cast<double>(length) + 1);
  if (anchor) matches = std::min(matches, 1.0);
  size_t escapes = 0, wholes = 0;
  for (const char* p = replacement; (p = static_cast<const char*>(
                                         std::memchr(p, '%', replacementLength - static_cast<size_t>(p - replacement))));
       ++p) {
    ++escapes;
    if (p + 1 < replacement + replacementLength && (p[1] == '0' || p[1] == '%')) ++wholes;
  }
  const TLuaPatternSteps steps = LuaGsubSteps(s, length, pattern, patternLength, GsubEnoughSteps);
  const double positions = static_cast<double>(length) + 1;
  double bound = 0, time = positions * GsubPositionTime + steps.Call * LuaPatternStepTime;
  if (text) {
    bound = matches * (static_cast<double>(replacementLength) + 1) + static_cast<double>(escapes) * positions;
    time += matches * (static_cast<double>(replacementLength) * GsubByteTime +
                       static_cast<double>(wholes) * GsubWholeTime +
                       static_cast<double>(escapes - wholes) * GsubCaptureTime) +
            static_cast<double>(escapes) * positions * GsubByteTime;
  } else if (!function) {
    bound = matches * BytesPerStep;
    time += matches * GsubLookupTime;
  }
  if (!find ||
      lua->ChargeWorkAhead(L, 1 + static_cast<int64_t>(std::min(bound, 1e15) / BytesPerStep), time))
    return stock(L);
  TByteMeter meter{lua};
  meter.Add(L, replacementLength);
  // The frame becomes the arguments of string.find (subject, pattern, start, not
  // plain), the replacement (kept alive), the pattern anchored at the start, the
  // captures of the current match and the text written.
  lua_settop(L, 3);
  lua_pushnil(L);
  lua_pushvalue(L, 3);  // 1: s, 2: pattern, 3: (the start), 4: nil, 5: the replacement
  constexpr int Replacement = 5;
  // A pattern with unfinished captures searches with them closed at its end (what it
  // matches stays the same); a replacement that uses them fails as gsub's does. A
  // pattern that find would search as plain text but has a ")" goes to the matcher as
  // gsub's does, which refuses the ")" wherever it gets that far: an empty position
  // capture after it makes find take the matcher.
  TOpenCaptures open;
  if (FindOpenCaptures(pattern, patternLength, open) && open.Count > 0) {
    lua_pushlstring(L, pattern, open.Offset);
    for (int i = 0; i < open.Count; ++i) lua_pushliteral(L, ")");
    lua_pushlstring(L, pattern + open.Offset, patternLength - open.Offset);
    lua_concat(L, open.Count + 2);
    lua_replace(L, 2);
  } else {
    open.Count = 0;
    if (FindSearchesPlain(pattern, patternLength) && std::memchr(pattern, ')', patternLength)) {
      lua_pushvalue(L, 2);
      lua_pushliteral(L, "()");
      lua_concat(L, 2);
      lua_replace(L, 2);
    }
  }
  // The pattern that find tries at its start only (always the matcher, as gsub).
  lua_pushliteral(L, "^");
  lua_pushvalue(L, 2);
  lua_concat(L, 2);
  const int anchored = lua_gettop(L);
  lua_newtable(L);  // the captures of the current match
  const int captures = lua_gettop(L);
  TGrowText out(L);
  size_t at = 0;                                        // where the next search starts
  size_t lastMatch = std::numeric_limits<size_t>::max();  // the end of the last match
  lua_Integer count = 0;
  // Whether the searches try one position at a time. A search that fails tries every
  // position to the end; a pattern that matches everywhere ends at its first. Between
  // two looks at the clock the worst case of what is left falls by at least what the
  // searches took, so with a text as replacement the clock is read every 64 searches or
  // megabyte written; a function or a lookup (through __index) may run any time.
  bool one = false;
  int unchecked = 0;
  size_t checkedSize = 0;
  while (count < maxMatches) {
    const int base = lua_gettop(L);
    if (!anchor && !steps.Sure && (--unchecked < 0 || out.Size() - checkedSize > (size_t(1) << 20))) {
      one = MayOutlastWatchdog(lua, static_cast<double>(length - at + 1) * steps.Position);
      unchecked = text ? 63 : 0;
      checkedSize = out.Size();
    }
    lua_pushinteger(L, static_cast<lua_Integer>(at) + 1);
    lua_replace(L, 3);
    if (one) {
      lua_pushvalue(L, 2);
      lua_pushvalue(L, anchored);
      lua_replace(L, 2);
      find(L);
      lua_pushvalue(L, base + 1);
      lua_replace(L, 2);
      lua_remove(L, base + 1);
    } else {
      find(L);
    }
    meter.Add(L, BytesPerStep);
    if (lua_isnil(L, base + 1)) {
      lua_settop(L, base);
      if (!one || at >= length) break;
      // No match at this position: gsub keeps its character and tries the next.
      out.Add(s[at++]);
      continue;
    }
    const auto start = static_cast<size_t>(lua_tointeger(L, base + 1) - 1);
    const auto end = static_cast<size_t>(lua_tointeger(L, base + 2));
    const int captureCount = lua_gettop(L) - base - 2;
    for (int i = captureCount; i >= 1; --i) {
      if (text) lua_tolstring(L, -1, nullptr);  // a position becomes its text, as gsub writes it
      lua_rawseti(L, captures, i);
    }
    lua_settop(L, base);
    if (start == at && end == lastMatch) {
      // An empty match where the last one ended: gsub takes the character and goes on.
      if (at >= length) break;
      out.Add(s[at++]);
    } else {
      out.Add(s + at, start - at);
      meter.Add(L, start - at);
      ++count;
      if (text)
        AddReplacement(L, out, meter, replacement, replacementLength, s + start, end - start, captures, captureCount,
                       open);
      else
        AddValue(L, out, meter, Replacement, function, s + start, end - start, captures, captureCount, open);
      at = lastMatch = end;
    }
    if (anchor) break;
  }
  out.Add(s + at, length - at);
  out.Push();
  lua_pushinteger(L, count);
  return 2;
}

// string.format(format, ...): a "%q" of a text longer than QuoteSlice is quoted by Lua's
// own in slices of that size, counted per slice (quoting takes about a hundred times
// as long per byte as a copy), unless the call fits the limits left; the rest of the
// format goes to Lua's own in the pieces between them. Without such an item the call
// is Lua's own, charged before by the bytes of the format and of its texts (copies at
// memory speed).
constexpr size_t QuoteSlice = size_t(1) << 16;
// Bytes counted per byte that "%q" quotes: an instruction each.
constexpr size_t QuoteCost = static_cast<size_t>(BytesPerStep);
// The time of Lua's own "%q" per byte at most: it writes a control character with a
// call of snprintf (measured with Debian's Lua 5.3 on a busy machine: 120 ns per such
// byte, 8 ns per byte of other texts). A call whose quotes fit the limits left at that
// speed is Lua's own, charged before.
constexpr double QuoteTime = 250;

struct TQuote {
  size_t Begin, End;  // the item in the format
  int Arg;            // its value
};

// The next "%q" item from offset at whose value is a text longer than QuoteSlice, read
// as Lua's format reads its items (arg: the value of the item before at). False at the
// end of the format or at an item that Lua refuses (Lua's own raises the error there).
bool NextLongQuote(lua_State* L, int top, const char* format, size_t length, size_t at, int arg, TQuote& quote) {
  const auto digit = [&](size_t i) { return i < length && std::isdigit(static_cast<unsigned char>(format[i])); };
  while (at < length) {
    if (format[at] != '%') {
      ++at;
      continue;
    }
    if (at + 1 < length && format[at + 1] == '%') {
      at += 2;
      continue;
    }
    const size_t begin = at++;
    if (++arg > top) return false;
    size_t p = at;
    while (p < length && format[p] != '\0' && std::strchr("-+ #0", format[p])) ++p;
    if (p - at >= 6) return false;
    if (digit(p)) ++p;
    if (digit(p)) ++p;
    if (p < length && format[p] == '.') {
      ++p;
      if (digit(p)) ++p;
      if (digit(p)) ++p;
    }
    if (digit(p) || p >= length || format[p] == '\0' || !std::strchr("cdiouxXaAeEfgGqs", format[p])) return false;
    at = p + 1;
    if (format[p] == 'q' && p == begin + 1 && lua_type(L, arg) == LUA_TSTRING && lua_rawlen(L, arg) > QuoteSlice) {
      quote = {begin, at, arg};
      return true;
    }
  }
  return false;
}

// Adds what Lua's own format writes for the piece [text, text + length) of the format
// with the values first to last; the values before first are taken by items that write
// nothing, so that Lua's own numbers the values as the whole call does.
void AddFormatPiece(lua_State* L, TLua* lua, lua_CFunction stock, TGrowText& out, TByteMeter& meter,
                    const char* text, size_t length, int first, int last) {
  if (length == 0) return;
  const int skipped = first - 2;
  const int values = std::max(0, last - first + 1);
  luaL_checkstack(L, skipped + values + 4, "too many arguments to 'format'");
  lua_pushcfunction(L, &NoteWhoRaised);
  const int handler = lua_gettop(L);
  lua_pushcfunction(L, stock);
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  for (int i = 0; i < skipped; ++i) luaL_addlstring(&buffer, "%.0s", 4);
  luaL_addlstring(&buffer, text, length);
  luaL_pushresult(&buffer);
  for (int i = 0; i < skipped; ++i) lua_pushinteger(L, 0);
  for (int i = first; i <= last; ++i) lua_pushvalue(L, i);
  meter.Add(L, length + 4 * static_cast<size_t>(skipped) + BytesPerStep * static_cast<size_t>(skipped + values));
  FormatRaisedItself = false;
  if (const int status = lua_pcall(L, 1 + skipped + values, 1, handler); status != LUA_OK)
    RaiseStockError(L, lua, status, FormatRaisedItself);
  size_t written = 0;
  const char* result = lua_tolstring(L, -1, &written);
  out.Add(result, written);
  meter.Add(L, written);
  lua_pop(L, 2);
}

// Adds the quoted form of the text at index arg, quoted by Lua's own in slices. Lua
// writes a control character that a digit follows with three digits: a slice ends where
// its last character is no control character or the next one no digit, so that each
// character is written as in one call.
void AddLongQuote(lua_State* L, lua_CFunction stock, TGrowText& out, TByteMeter& meter, int arg) {
  size_t length = 0;
  const char* s = lua_tolstring(L, arg, &length);
  out.Reserve(length + 2);
  out.Add('"');
  size_t at = 0;
  while (at < length) {
    size_t end = std::min(length, at + QuoteSlice);
    if (end < length && std::iscntrl(static_cast<unsigned char>(s[end - 1])) &&
        std::isdigit(static_cast<unsigned char>(s[end])))
      ++end;
    lua_pushcfunction(L, stock);
    lua_pushliteral(L, "%q");
    lua_pushlstring(L, s + at, end - at);
    lua_call(L, 2, 1);
    size_t quotedLength = 0;
    const char* quoted = lua_tolstring(L, -1, &quotedLength);
    out.Add(quoted + 1, quotedLength - 2);  // without its quotes
    lua_pop(L, 1);
    meter.Add(L, (end - at) * QuoteCost);
    at = end;
  }
  out.Add('"');
}

int Format(lua_State* L, TLua* lua) {
  const lua_CFunction stock = Stock[BoundedFormat].load(std::memory_order_relaxed);
  size_t formatLength = 0;
  const char* format = luaL_checklstring(L, 1, &formatLength);
  const int top = lua_gettop(L);
  size_t bytes = formatLength;
  for (int i = 2; i <= top; ++i)
    if (lua_type(L, i) == LUA_TSTRING) bytes += lua_rawlen(L, i);
  TQuote quote{};
  if (!NextLongQuote(L, top, format, formatLength, 0, 1, quote)) {
    lua->ChargeWork(L, 1 + static_cast<int64_t>(bytes / BytesPerStep));
    return stock(L);
  }
  size_t quoted = 0;
  for (TQuote next = quote; ; ) {
    quoted += lua_rawlen(L, next.Arg);
    if (!NextLongQuote(L, top, format, formatLength, next.End, next.Arg, next)) break;
  }
  const double units = static_cast<double>(bytes + quoted * QuoteCost) / BytesPerStep;
  if (lua->ChargeWorkAhead(L, 1 + static_cast<int64_t>(units), static_cast<double>(quoted) * QuoteTime + bytes))
    return stock(L);
  TByteMeter meter{lua};
  TGrowText out(L);
  size_t at = 0;
  int first = 2;  // the first value of the next piece
  for (bool found = true; found;) {
    AddFormatPiece(L, lua, stock, out, meter, format + at, quote.Begin - at, first, quote.Arg - 1);
    AddLongQuote(L, stock, out, meter, quote.Arg);
    at = quote.End;
    first = quote.Arg + 1;
    found = NextLongQuote(L, top, format, formatLength, at, quote.Arg, quote);
  }
  AddFormatPiece(L, lua, stock, out, meter, format + at, formatLength - at, first, top);
  out.Push();
  return 1;
}

// string.upper, lower and reverse: one pass over the text, charged before.
int OnePass(lua_State* L, TLua* lua, int which) {
  if (lua_type(L, 1) == LUA_TSTRING) lua->ChargeWork(L, 1 + static_cast<int64_t>(lua_rawlen(L, 1) / BytesPerStep));
  return Stock[which].load(std::memory_order_relaxed)(L);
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

template <int Which>
int BoundedFunction(lua_State* L) {
  TLua* lua = WatchedLua(L);
  if (!lua) return Stock[Which].load(std::memory_order_relaxed)(L);
  switch (Which) {
    case BoundedRep: return Rep(L, lua);
    case BoundedGsub: return Gsub(L, lua);
    case BoundedFormat: return Format(L, lua);
    case BoundedUpper:
    case BoundedLower:
    case BoundedReverse: return OnePass(L, lua, Which);
    case BoundedInsert: return Insert(L, lua);
    case BoundedRemove: return Remove(L, lua);
    case BoundedMove: return Move(L, lua);
    case BoundedConcat: return Concat(L, lua);
    default: return LuaCountedSort(L, lua, Stock[BoundedSort].load(std::memory_order_relaxed));
  }
}

constexpr lua_CFunction BoundedFunctions[BoundedCount] = {
    &BoundedFunction<BoundedRep>,     &BoundedFunction<BoundedGsub>,   &BoundedFunction<BoundedFormat>,
    &BoundedFunction<BoundedUpper>,   &BoundedFunction<BoundedLower>,  &BoundedFunction<BoundedReverse>,
    &BoundedFunction<BoundedInsert>,  &BoundedFunction<BoundedRemove>, &BoundedFunction<BoundedMove>,
    &BoundedFunction<BoundedConcat>,  &BoundedFunction<BoundedSort>,
};

// Lua's own function in the field of the table at index: a C function without
// upvalues; null for anything else.
lua_CFunction OwnFunction(lua_State* L, int table, const char* name) {
  lua_getfield(L, table, name);
  lua_CFunction function = lua_iscfunction(L, -1) ? lua_tocfunction(L, -1) : nullptr;
  if (function && lua_getupvalue(L, -1, 1)) {
    lua_pop(L, 1);
    function = nullptr;
  }
  lua_pop(L, 1);
  return function;
}

// Replaces the field of the table at index by its bounded form, when it holds Lua's
// own function (a C function without upvalues; the first one met is taken as Lua's).
void Bound(lua_State* L, int table, int which) {
  const lua_CFunction function = OwnFunction(L, table, BoundedNames[which]);
  if (!function || function == BoundedFunctions[which]) return;
  lua_CFunction expected = nullptr;
  if (!Stock[which].compare_exchange_strong(expected, function) && expected != function) return;
  lua_pushcfunction(L, BoundedFunctions[which]);
  lua_setfield(L, table, BoundedNames[which]);
}

}  // namespace

void LuaBoundTableLibrary(lua_State* L, int table) {
  table = lua_absindex(L, table);
  for (int which = FirstTableFunction; which < BoundedCount; ++which) Bound(L, table, which);
}

void LuaBoundStringLibrary(lua_State* L, int table) {
  table = lua_absindex(L, table);
  if (const lua_CFunction find = OwnFunction(L, table, "find")) {
    lua_CFunction expected = nullptr;
    StockFind.compare_exchange_strong(expected, find);
  }
  for (int which = BoundedRep; which < FirstTableFunction; ++which) Bound(L, table, which);
}
