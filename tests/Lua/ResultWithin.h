#pragma once
// Runs a piece of work on a thread of its own and gives its result (or rethrows what it
// threw). A guard against hangs, not a measure of speed: work that has no result after
// the bound is a failure, and work that still runs a minute later stops the test
// program, which would hang otherwise. Sanitizer builds get five times the bound.
#include "common/Sanitized.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <string>
#include <utility>

template <class F>
auto ResultWithin(std::chrono::milliseconds bound, const std::string& what, F work) -> decltype(work()) {
  auto future = std::async(std::launch::async, std::move(work));
  if (future.wait_for(Sanitized ? 5 * bound : bound) != std::future_status::ready) {
    ADD_FAILURE() << what << ": no result within " << bound.count() << " ms";
    if (future.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
      std::fprintf(stderr, "%s: still running after a minute\n", what.c_str());
      std::abort();
    }
  }
  return future.get();
}

// The processor time that the calling thread has used, in seconds: what a piece of work
// costs, which other work on a busy machine does not stretch as it stretches the clock.
inline double ThreadSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
