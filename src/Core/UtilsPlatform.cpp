// Questions about the platform: the Windows emulation and file versions; the process's
// signal settings.

#include "Core/Utils.h"

#include "Version.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>

#include <sched.h>

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

bool IsWine() { return false; }

int SpareProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int processors = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
  double load[1] = {0.0};
  if (getloadavg(load, 1) != 1) return processors - 1;
  // This thread is part of the run queue already.
  return std::max(0, int(double(processors) - std::max(load[0], 1.0)));
}

namespace {

std::string RealPath(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) ? std::string(resolved) : std::string();
}

}  // namespace

void GetFileVersion(const QString& executable, int& major, int& minor, int& release, int& build) {
  major = minor = release = build = 0;
  // Executables here carry no version resource; the program knows its own version.
  const std::string file = RealPath(QFile::encodeName(executable).constData());
  if (file.empty() || file != RealPath("/proc/self/exe")) return;
  major = VELA_VERSION_MAJOR;
  minor = VELA_VERSION_MINOR;
  release = VELA_VERSION_RELEASE;
  build = VELA_VERSION_BUILD;
}
