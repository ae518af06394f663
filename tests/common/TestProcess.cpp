#include "common/TestProcess.h"

#include "Core/Usul.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr const char* FolderVariable = "VELA_TEST_PROCESS_FOLDER";

bool IsDeathTestChild(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) return true;
  return false;
}

void MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "cannot make the test folder %s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(2);
  }
  ::chmod(path.c_str(), 0700);
}

constexpr const char* FolderPrefix = "vela-test-";
constexpr const char* MarkerName = ".owner";

// A small file's text, read without following a link; empty when it cannot be read.
std::string ReadSmall(int folder, const char* name) {
  const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) text.assign(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

std::string BootId() {
  std::string id = ReadSmall(AT_FDCWD, "/proc/sys/kernel/random/boot_id");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

// The start time of a process in clock ticks after boot (field 22 of its stat line, read
// after the name's closing parenthesis, since the name may hold spaces and parentheses);
// 0 if there is no such process, -1 if it cannot be told.
long long ProcessStart(long pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ESRCH ? 0 : -1;
  char buffer[1024];
  const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (got <= 0) return got == 0 || errno == ESRCH ? 0 : -1;
  const std::string line(buffer, static_cast<std::size_t>(got));
  std::size_t at = line.rfind(')');
  if (at == std::string::npos) return -1;
  // Fields 3 (the state) to 22 follow the name.
  for (int field = 3; field <= 22; ++field) {
    at = line.find_first_not_of(' ', at + 1);
    if (at == std::string::npos) return -1;
    if (field == 22) return std::strtoll(line.c_str() + at, nullptr, 10);
    at = line.find(' ', at);
    if (at == std::string::npos) return -1;
  }
  return -1;
}

// The pid namespace this process runs in (the inode of /proc/self/ns/pid), 0 when it
// cannot be told. Process ids and /proc only mean something inside one namespace, and
// /proc must be the one of this namespace: /proc/self has to name this process's own id.
unsigned long long OwnNamespace() {
  char self[32] = {};
  const ssize_t length = ::readlink("/proc/self", self, sizeof self - 1);
  if (length <= 0 || std::string(self, static_cast<std::size_t>(length)) != std::to_string(::getpid())) return 0;
  struct stat status {};
  if (::stat("/proc/self/ns/pid", &status) != 0) return 0;
  return static_cast<unsigned long long>(status.st_ino);
}

// Whether the marker's owner may still run. Only an owner proven gone counts as gone: the
// marker names this boot and this pid namespace, and no process runs under its id, or
// another one that started at another time. A marker of another namespace (a container
// sharing /tmp, where the same id names another process), of another boot (or machine,
// where the namespace's number means nothing here) or without a namespace stays.
bool OwnerMayRun(const std::string& marker) {
  long pid = 0;
  long long start = 0;
  char boot[64] = {};
  unsigned long long space = 0;
  if (std::sscanf(marker.c_str(), "%ld %lld %63s %llu", &pid, &start, boot, &space) != 4 || pid <= 0 ||
      start <= 0 || space == 0)
    return true;
  const std::string current = BootId();
  if (current.empty() || current != boot) return true;
  if (space != OwnNamespace()) return true;
  const long long now = ProcessStart(pid);
  return now < 0 || now == start;
}

// Where a directory lies: its device and, where the kernel tells, its mount and whether it
// is the root of a mount. A bind mount of a folder of the same file system keeps the
// device; only the mount tells it apart.
struct TPlace {
  unsigned Major = 0, Minor = 0;
  unsigned long long Mount = 0;
  bool HasMount = false;
  bool MountRoot = false;
};

bool PlaceOf(int fd, TPlace& place) {
  struct statx status {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MNT_ID, &status) != 0)
    return false;
  place.Major = status.stx_dev_major;
  place.Minor = status.stx_dev_minor;
  place.HasMount = (status.stx_mask & STATX_MNT_ID) != 0;
  place.Mount = status.stx_mnt_id;
  place.MountRoot =
      (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (status.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  return true;
}

// Whether the directory inside lies on the same mount as the one holding it.
bool SameMount(const TPlace& outer, const TPlace& inner) {
  if (inner.MountRoot || outer.Major != inner.Major || outer.Minor != inner.Minor) return false;
  return !outer.HasMount || !inner.HasMount || outer.Mount == inner.Mount;
}

// The mount points of this process (field 5 of /proc/self/mountinfo, with the octal
// escapes of space, tab, newline and backslash undone); empty when they cannot be read.
std::vector<std::string> MountPoints() {
  std::vector<std::string> points;
  std::ifstream file("/proc/self/mountinfo");
  std::string line;
  while (std::getline(file, line)) {
    std::size_t at = 0;
    for (int field = 1; field < 5 && at != std::string::npos; ++field) {
      at = line.find(' ', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) continue;
    const std::string raw = line.substr(at, line.find(' ', at) - at);
    std::string point;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 3 < raw.size() && std::isdigit(static_cast<unsigned char>(raw[i + 1]))) {
        point += static_cast<char>(std::strtol(raw.substr(i + 1, 3).c_str(), nullptr, 8));
        i += 3;
      } else {
        point += raw[i];
      }
    }
    points.push_back(point);
  }
  return points;
}

// Whether a mount point lies at or below the path.
bool HoldsMount(const std::vector<std::string>& points, const std::string& path) {
  for (const std::string& point : points)
    if (point == path || (point.size() > path.size() && point.compare(0, path.size(), path) == 0 &&
                          point[path.size()] == '/'))
      return true;
  return false;
}

// Removes name below folder and all it holds; a link is removed, never followed (each
// folder is opened with O_NOFOLLOW relative to the one holding it), and a directory on
// another mount than the one holding it (a mount point, a bind mount) is left with all it
// holds, and so are the folders around it.
bool RemoveTree(int folder, const TPlace& outer, const char* name, int depth) {
  const int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    if (errno != ENOTDIR && errno != ELOOP) return false;
    return ::unlinkat(folder, name, 0) == 0 || errno == ENOENT;  // a file or a link
  }
  TPlace place;
  if (!PlaceOf(fd, place) || !SameMount(outer, place)) {
    ::close(fd);
    return false;
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  bool ok = depth < 64;  // deeper than any test makes: left alone
  // What can go goes, also beside what has to stay.
  while (depth < 64) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)
      ok = RemoveTree(::dirfd(dir), place, entry->d_name, depth + 1) && ok;
    else
      ok = (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0 || errno == ENOENT) && ok;
  }
  ::closedir(dir);
  return ok && (::unlinkat(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

}  // namespace

bool TTestProcess::RemoveFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return false;
  const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  TPlace place;
  const bool ok = PlaceOf(fd, place) && RemoveTree(fd, place, path.c_str() + slash + 1, 0);
  ::close(fd);
  return ok;
}

std::string TTestProcess::OwnerMark(long pid) {
  const long long start = ProcessStart(pid);
  const std::string boot = BootId();
  const unsigned long long space = OwnNamespace();
  if (start <= 0 || boot.empty() || space == 0) return {};
  return std::to_string(pid) + " " + std::to_string(start) + " " + boot + " " + std::to_string(space) + "\n";
}

int TTestProcess::RemoveLeftFolders(const std::string& base) {
  DIR* dir = ::opendir(base.c_str());
  if (!dir) return 0;
  const int fd = ::dirfd(dir);
  TPlace place;
  char* resolved = ::realpath(base.c_str(), nullptr);
  const std::string real = resolved ? resolved : "";
  std::free(resolved);
  // The mounts are read once: a folder that holds one stays whole.
  const std::vector<std::string> mounts = MountPoints();
  if (!PlaceOf(fd, place) || real.empty() || mounts.empty()) {
    ::closedir(dir);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, FolderPrefix, std::strlen(FolderPrefix)) != 0) continue;
    struct stat status {};
    if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid())
      continue;
    if (HoldsMount(mounts, (real == "/" ? std::string() : real) + "/" + entry->d_name)) continue;
    const int folder = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) continue;
    TPlace inner;
    const bool same = PlaceOf(folder, inner) && SameMount(place, inner);
    const std::string marker = same ? ReadSmall(folder, MarkerName) : std::string();
    ::close(folder);
    if (marker.empty() || OwnerMayRun(marker)) continue;
    if (RemoveTree(fd, place, entry->d_name, 0)) ++removed;
  }
  ::closedir(dir);
  return removed;
}

TTestProcess::TTestProcess(int argc, char** argv) {
  const char* inherited = std::getenv(FolderVariable);
  if (inherited && *inherited && IsDeathTestChild(argc, argv) && QFileInfo(QString::fromLocal8Bit(inherited)).isDir()) {
    FFolder = QString::fromLocal8Bit(inherited);
    return;
  }
  // A test program that a test process starts again (a peer, a case in a process of its
  // own) makes its folder inside its parent's, which goes with the parent even when the
  // child is killed.
  const char* tmp = std::getenv("TMPDIR");
  const std::string temporary = tmp && *tmp ? std::string(tmp) : std::string("/tmp");
  std::string base = temporary + "/" + FolderPrefix + "XXXXXX";
  const bool child = inherited && *inherited && QFileInfo(QString::fromLocal8Bit(inherited)).isDir();
  if (child) base = std::string(inherited) + "/child-XXXXXX";
  else RemoveLeftFolders(temporary);  // those of test processes killed before they could
  if (!::mkdtemp(base.data())) {
    std::fprintf(stderr, "cannot make the test folder %s: %s\n", base.c_str(), std::strerror(errno));
    std::exit(2);
  }
  if (!child) {
    // The owner's marker first: a folder without one is never taken for a left one.
    const std::string mark = OwnerMark(::getpid());
    const int marker = ::open((base + "/" + MarkerName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (marker >= 0) {
      if (::write(marker, mark.data(), mark.size()) != static_cast<ssize_t>(mark.size()))
        std::fprintf(stderr, "cannot write the test folder's marker: %s\n", std::strerror(errno));
      ::close(marker);
    }
  }
  FOwned = true;
  FFolder = QString::fromLocal8Bit(base.c_str());
  const struct {
    const char* Variable;
    const char* Name;
  } folders[] = {
      {"HOME", "home"},       {"XDG_DATA_HOME", "data"},   {"XDG_CONFIG_HOME", "config"},
      {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"}, {"XDG_RUNTIME_DIR", "runtime"},
  };
  for (const auto& folder : folders) {
    const std::string path = base + "/" + folder.Name;
    MakeFolder(path);
    ::setenv(folder.Variable, path.c_str(), 1);
  }
  MakeFolder(base + "/program");
  ::setenv(FolderVariable, base.c_str(), 1);
}

void TTestProcess::Start() {
  QStandardPaths::setTestModeEnabled(true);
  // The environment FromSystem would settle, with the executable in the private folder.
  const QString programFile =
      FFolder + "/program/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  const QString documents =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Documents/vela");
  FUsul = std::make_unique<TUsul>(programFile, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                                  documents, false);
  SetProgramUsul(FUsul.get());
}

TTestProcess::~TTestProcess() {
  SetProgramUsul(nullptr);
  FUsul.reset();  // writes its pending settings while the folder is still there
  if (FOwned) RemoveFolder(FFolder.toLocal8Bit().toStdString());
}

pid_t EndedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}
