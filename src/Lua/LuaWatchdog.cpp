// The run-time limit of a state: the deadline, its message, and the one thread that
// flags states whose deadline has passed so that their hook raises the error.

#include "Lua/Lua.h"
#include "Lua/LuaPrivate.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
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
