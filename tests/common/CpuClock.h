#pragma once
// The calling thread's CPU time, for bounds on what the program does rather than on how
// busy the machine is; and a meter of the longest stretch the GUI thread spent between
// two turns of its event loop.
#include "common/Sanitized.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <ctime>

// How much slower the sanitizer builds run the same code: bounds on CPU time scale by it.
inline constexpr double SanitizerSlowdown = Sanitized ? 10 : 1;

inline double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Ticks on every turn of the event loop and keeps the most CPU time the thread spent
// between two ticks: the longest the window could not have answered.
class TGapMeter {
public:
  TGapMeter() {
    FTimer.setInterval(0);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      const double now = ThreadCpuSeconds();
      FLongest = std::max(FLongest, now - FLast);
      FLast = now;
    });
    FLast = ThreadCpuSeconds();
    FTimer.start();
  }
  double LongestSeconds() const { return FLongest; }

private:
  QTimer FTimer;
  double FLast = 0;
  double FLongest = 0;
};
