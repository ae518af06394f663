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
#include <unistd.h>

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

bool IsWine() { return false; }

int SpareProcessorsOf(int usable, int online, double load) {
  usable = std::max(usable, 1);
  online = std::max(online, usable);
  // The run queue spreads over every processor of the machine: a process held to a few
  // of them meets only their share of it.
  const double here = load * double(usable) / double(online);
  // This thread is part of the run queue already.
  return std::max(0, int(double(usable) - std::max(here, 1.0)));
}

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof(set), &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
}

int SpareProcessors() {
  const int usable = UsableProcessors();
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  double load[1] = {0.0};
  if (getloadavg(load, 1) != 1) return std::max(0, usable - 1);
  return SpareProcessorsOf(usable, online > 0 ? int(online) : usable, load[0]);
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
