#include "common/TestProcess.h"

#include "Core/Usul.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// Whether the marker's owner may still run: only a process proven gone (another boot, no
// such process, another process under the same id) counts as gone.
bool OwnerMayRun(const std::string& marker) {
  long pid = 0;
  long long start = 0;
  char boot[64] = {};
  if (std::sscanf(marker.c_str(), "%ld %lld %63s", &pid, &start, boot) != 3 || pid <= 0 || start <= 0) return true;
  const std::string current = BootId();
  if (current.empty()) return true;
  if (current != boot) return false;
  const long long now = ProcessStart(pid);
  return now < 0 || now == start;
}

// Removes name below folder and all it holds; a link is removed, never followed (each
// folder is opened with O_NOFOLLOW relative to the one holding it).
bool RemoveTree(int folder, const char* name, int depth) {
  const int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    return ::unlinkat(folder, name, 0) == 0 || errno == ENOENT;  // a file or a link
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  bool ok = depth < 64;  // deeper than any test makes: left alone
  while (ok) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)
      ok = RemoveTree(::dirfd(dir), entry->d_name, depth + 1);
    else
      ok = ::unlinkat(::dirfd(dir), entry->d_name, 0) == 0 || errno == ENOENT;
  }
  ::closedir(dir);
  return ok && (::unlinkat(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

}  // namespace

std::string TTestProcess::OwnerMark(long pid) {
  const long long start = ProcessStart(pid);
  const std::string boot = BootId();
  if (start <= 0 || boot.empty()) return {};
  return std::to_string(pid) + " " + std::to_string(start) + " " + boot + "\n";
}

int TTestProcess::RemoveLeftFolders(const std::string& base) {
  DIR* dir = ::opendir(base.c_str());
  if (!dir) return 0;
  const int fd = ::dirfd(dir);
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, FolderPrefix, std::strlen(FolderPrefix)) != 0) continue;
    struct stat status {};
    if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid())
      continue;
    const int folder = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) continue;
    const std::string marker = ReadSmall(folder, MarkerName);
    ::close(folder);
    if (marker.empty() || OwnerMayRun(marker)) continue;
    if (RemoveTree(fd, entry->d_name, 0)) ++removed;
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
  if (FOwned) QDir(FFolder).removeRecursively();
}
