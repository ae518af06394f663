// The program half of the library "process": starting a program detached (with a
// keeper that keeps its pid file), waiting for a started model to be ready, finding the
// models of a folder and ending them through process descriptors (pidfd).
#include "Targets/InjectorProcess.h"

#include "Core/UUID.h"
#include "Core/Usul.h"
#include "Lua/LuaLibs/LoopbackReceivers.h"
#include "Targets/Injector.h"
#include "Targets/InjectorProcessInternal.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <lua.hpp>

using namespace ProcessLib;

namespace {

// ----------------------------------------------------------------------------
// Processes held by their descriptors

int OpenPidFd(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

bool SignalPidFd(int fd, int signal) { return ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) == 0; }

// True once the process of the descriptor has ended; waits for that at most ms.
bool Ended(int fd, int ms) {
  pollfd wait{fd, POLLIN, 0};
  int ready = 0;
  do ready = ::poll(&wait, 1, ms);
  while (ready < 0 && errno == EINTR);
  return ready != 0;
}

// A process this program started: the descriptor taken while it was certainly that
// process, and the path its folder object was asked for (empty: none).
struct TStartedProcess {
  int Fd = -1;
  std::string Given;
};

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}
std::map<qint64, TStartedProcess>& Started() {
  static std::map<qint64, TStartedProcess> started;
  return started;
}

// Keeps the descriptor of a started process. The descriptors of those that have ended
// meanwhile are let go (their ids stay known as ended), so that they do not pile up.
void Remember(qint64 pid, int fd, const std::string& given = {}) {
  std::lock_guard guard(Lock());
  for (auto& [id, held] : Started())
    if (held.Fd >= 0 && Ended(held.Fd, 0)) ::close(std::exchange(held.Fd, -1));
  const auto [found, added] = Started().emplace(pid, TStartedProcess{});
  if (!added && found->second.Fd >= 0) ::close(found->second.Fd);
  found->second = {fd, given};
}

// The ids of the processes this program started in a folder object asked for by the
// path, that still run, in increasing order.
std::vector<qint64> StartedIn(const std::string& given) {
  std::lock_guard guard(Lock());
  std::vector<qint64> found;
  for (const auto& [id, held] : Started())
    if (held.Fd >= 0 && !given.empty() && held.Given == given && !Ended(held.Fd, 0)) found.push_back(id);
  return found;
}

enum class TStarted { No, Ended, Held };

// Whether this program started the process; when it still holds the process's
// descriptor, a copy of it in fd.
TStarted StartedFd(qint64 pid, int& fd) {
  std::lock_guard guard(Lock());
  fd = -1;
  const auto found = Started().find(pid);
  if (found == Started().end()) return TStarted::No;
  if (found->second.Fd < 0) return TStarted::Ended;
  fd = ::fcntl(found->second.Fd, F_DUPFD_CLOEXEC, 0);
  return fd >= 0 ? TStarted::Held : TStarted::Ended;
}

void Forget(qint64 pid) {
  std::lock_guard guard(Lock());
  if (const auto found = Started().find(pid); found != Started().end()) {
    if (found->second.Fd >= 0) ::close(found->second.Fd);
    Started().erase(found);
  }
}

// ----------------------------------------------------------------------------
// Which processes run the model of a folder

// A file by its device and inode.
struct TFileId {
  dev_t Device = 0;
  ino_t Inode = 0;
  bool Valid = false;
  bool operator==(const TFileId& other) const {
    return Valid && other.Valid && Device == other.Device && Inode == other.Inode;
  }
};

TFileId IdOf(const struct stat& info) { return {info.st_dev, info.st_ino, true}; }

TFileId IdOfPath(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? IdOf(info) : TFileId{};
}

TFileId IdOfFd(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 ? IdOf(info) : TFileId{};
}

std::string ReadLink(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
  return length > 0 ? std::string(buffer, std::size_t(length)) : std::string();
}

std::string CleanPath(const std::string& path) { return QDir::cleanPath(QString::fromStdString(path)).toStdString(); }

// The program a model runs: its file, and its real path for a program file that was
// replaced since the model started (the process's link then names it "(deleted)").
struct TProgramId {
  TFileId File;
  std::string RealPath;
};

TProgramId ProgramIdOf(const std::string& program) {
  char buffer[PATH_MAX];
  return {IdOfPath(program), ::realpath(program.c_str(), buffer) ? std::string(buffer) : CleanPath(program)};
}

// The argument vector of a process of this user, read from /proc; empty for a process
// of another user, one that is gone, or one whose vector cannot be read.
std::vector<std::string> OwnArguments(qint64 pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || info.st_uid != ::geteuid()) return {};
  QFile file(QString::fromStdString(folder + "/cmdline"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.read(1 << 20);
  std::vector<std::string> arguments;
  for (const QByteArray& part : bytes.split('\0')) arguments.emplace_back(part.constData(), std::size_t(part.size()));
  while (!arguments.empty() && arguments.back().empty()) arguments.pop_back();
  return arguments;
}

// The program's command line: a switch begins with "-" or "/". After a switch with a
// value, an argument beginning with "-" is a switch, one beginning with "/" only when
// it names a switch (so that an absolute path is a value).
bool IsSwitchAfterValueSwitch(const std::string& argument) {
  if (argument.empty()) return false;
  if (argument[0] == '-') return true;
  if (argument[0] != '/') return false;
  static const char* const names[] = {"CLI", "GUI", "Start", "TerminateAtStop", "Project", "QuickStartDirectory",
                                      "RunFolder"};
  const std::string rest = argument.substr(1);
  for (const char* name : names)
    if (rest == name || rest.rfind(std::string(name) + ":", 0) == 0) return true;
  return false;
}

// The folder the run-folder switch names, read as the program reads its command line:
// "-RunFolder <folder>", "-RunFolder:<folder>", "-RunFolder<folder>", also after "/",
// the first one counts; empty when there is none.
std::string RunFolderArgument(const std::vector<std::string>& arguments) {
  static const std::string name = "RunFolder";
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.empty() || (argument[0] != '-' && argument[0] != '/') || argument.compare(1, name.size(), name) != 0)
      continue;
    std::string rest = argument.substr(1 + name.size());
    if (!rest.empty()) return rest[0] == ':' ? rest.substr(1) : rest;
    if (i + 1 < arguments.size() && !IsSwitchAfterValueSwitch(arguments[i + 1])) return arguments[i + 1];
    return {};
  }
  return {};
}

// Whether the process is this user's and runs the model of the folder: its program is
// the model's program (when one is given) and its command line names the folder
// through the run-folder switch in any form the program accepts. A relative folder
// counts from the process's current folder, which is the run folder itself once the
// model has started (the relative name then leads nowhere).
bool RunsFolder(qint64 pid, const TFileId& folder, const TProgramId* program) {
  if (!folder.Valid) return false;
  const std::string proc = "/proc/" + std::to_string(pid);
  // The program's identity first: it rules out most processes with one look.
  if (program && !(IdOfPath(proc + "/exe") == program->File) &&
      ReadLink(proc + "/exe") != program->RealPath + " (deleted)")
    return false;
  if (!ProcessAlive(pid)) return false;
  const std::vector<std::string> arguments = OwnArguments(pid);
  if (arguments.empty()) return false;
  const std::string value = RunFolderArgument(arguments);
  if (value.empty()) return false;
  if (value[0] == '/') return IdOfPath(CleanPath(value)) == folder;
  const std::string cwd = ReadLink(proc + "/cwd");
  const TFileId named = cwd.empty() ? TFileId{} : IdOfPath(CleanPath(cwd + "/" + value));
  return named.Valid ? named == folder : IdOfPath(proc + "/cwd") == folder;
}

// This user's processes that run the model of the folder, in increasing order.
std::vector<qint64> FindModels(const TFileId& folder, const TProgramId* program) {
  std::vector<qint64> found;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long long pid = std::strtoll(entry->d_name, &end, 10);
      if (!end || *end || pid <= 0 || pid == ::getpid()) continue;
      if (RunsFolder(pid, folder, program)) found.push_back(pid);
    }
    ::closedir(proc);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The parent of a process, 0 when it cannot be read.
qint64 ParentOf(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.read(1 << 16).split('\n'))
    if (line.startsWith("PPid:")) return line.mid(5).trimmed().toLongLong();
  return 0;
}

// ----------------------------------------------------------------------------
// Starting

// The keeper of a program started with a pid file: /bin/sh with the pid file as $1 and
// the program's argument vector after it, passed as they are (never part of the script).
// It writes the program's id to the pid file (made anew, and never through a link:
// noclobber creates it exclusively), waits for the program to end, however it ends, and
// removes the file while it still holds that id. It runs in the folder, so a relative
// pid file is the folder's.
const char KeeperScript[] =
    "f=$1; shift\n"
    "\"$@\" </dev/null &\n"
    "p=$!\n"
    "rm -f -- \"$f\"\n"
    "(set -C; echo \"$p\" > \"$f\") 2>/dev/null\n"
    "wait \"$p\"\n"
    "[ \"$(cat -- \"$f\" 2>/dev/null)\" = \"$p\" ] && rm -f -- \"$f\"\n";

struct TSpawn {
  std::string Program;  // a path
  std::vector<std::string> Arguments;  // argv[0] first
  std::vector<std::string> Environment;
  int FolderFd = -1;  // the working folder, -1: this program's
  int OutputFd = -1;  // standard output and errors, -1: /dev/null
};

bool ReadAll(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, bytes + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += std::size_t(got);
  }
  return true;
}

void WriteInChild(int fd, const void* data, std::size_t size) {
  while (::write(fd, data, size) < 0 && errno == EINTR) {
  }
}

// Starts the program detached (a session of its own, not this program's child) and
// takes its process descriptor before it runs the program, so that the descriptor is
// certainly that process. Its id, or 0 and the system's reason. Between fork and exec
// the children use only calls that are safe there.
pid_t SpawnDetached(const TSpawn& spawn, int& pidFd, std::string& reason) {
  std::vector<char*> argv, envp;
  for (const std::string& argument : spawn.Arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  for (const std::string& entry : spawn.Environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  TDescriptor null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  int report[2], go[2];
  if (null.Fd < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    reason = SystemText(errno);
    return 0;
  }
  TDescriptor reportRead(report[0]), reportWrite(report[1]);
  if (::pipe2(go, O_CLOEXEC) != 0) {
    reason = SystemText(errno);
    return 0;
  }
  TDescriptor goRead(go[0]), goWrite(go[1]);
  const int output = spawn.OutputFd >= 0 ? spawn.OutputFd : null.Fd;
  const pid_t child = ::fork();
  if (child < 0) {
    reason = SystemText(errno);
    return 0;
  }
  if (child == 0) {
    ::close(goWrite.Fd);
    ::close(reportRead.Fd);
    ::setsid();
    const pid_t program = ::fork();
    if (program == 0) {
      // Waits until the parent holds the descriptor of this process (or is gone).
      char byte = 0;
      while (::read(goRead.Fd, &byte, 1) < 0 && errno == EINTR) {
      }
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction standard {};
      standard.sa_handler = SIG_DFL;
      for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &standard, nullptr);
      int error = 0;
      if (spawn.FolderFd >= 0 && ::fchdir(spawn.FolderFd) != 0) error = errno;
      if (!error && (::dup2(null.Fd, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0)) error = errno;
      if (!error) {
        ::execve(spawn.Program.c_str(), argv.data(), envp.data());
        error = errno;
      }
      WriteInChild(reportWrite.Fd, &error, sizeof error);
      ::_exit(127);
    }
    WriteInChild(reportWrite.Fd, &program, sizeof program);
    ::_exit(program > 0 ? 0 : 1);
  }
  ::close(reportWrite.Release());
  ::close(goRead.Release());
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t program = 0;
  if (!ReadAll(reportRead.Fd, &program, sizeof program) || program <= 0) {
    reason = "it could not be forked";
    return 0;
  }
  pidFd = OpenPidFd(program);
  const int pidError = errno;
  const char run = 1;
  WriteInChild(goWrite.Fd, &run, 1);
  ::close(goWrite.Release());
  int error = 0;
  if (ReadAll(reportRead.Fd, &error, sizeof error)) {
    reason = SystemText(error);
    if (pidFd >= 0) ::close(std::exchange(pidFd, -1));
    return 0;
  }
  if (pidFd < 0) {
    reason = "no process descriptor (" + SystemText(pidError) + ")";
    return 0;
  }
  return program;
}

// The id in the pid file below the folder (or at its path without one), 0 while there
// is none.
qint64 ReadPid(int folderFd, const std::string& pidFile) {
  std::string text;
  if (folderFd >= 0 && pidFile[0] != '/') {
    if (!ReadTail(folderFd, pidFile, 32, text)) return 0;
  } else {
    QFile file(QString::fromStdString(pidFile));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    text = file.read(32).toStdString();
  }
  return std::strtoll(text.c_str(), nullptr, 10);
}

// Opens the log below the folder (or at its path) for the program's output, emptied;
// never through a link, and only a plain file of this user's with no other name.
int OpenLog(int folderFd, const std::string& log, std::string& reason) {
  const int base = folderFd >= 0 && log[0] != '/' ? folderFd : AT_FDCWD;
  TDescriptor fd(::openat(base, log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  struct stat info {};
  if (fd.Fd < 0) {
    reason = "'" + log + "' " + (errno == ELOOP ? std::string("is a link") : "(" + SystemText(errno) + ")");
  } else if (::fstat(fd.Fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
             info.st_nlink != 1) {
    reason = "'" + log + "' is no plain file of this user's alone";
  } else if (::ftruncate(fd.Fd, 0) != 0) {
    reason = "'" + log + "' (" + SystemText(errno) + ")";
  } else {
    return fd.Release();
  }
  return -1;
}

// The path of the program: as given when it names a path, else found on the PATH.
std::string ProgramPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  return QStandardPaths::findExecutable(QString::fromStdString(program)).toStdString();
}

// The last line of the log that says something, at most 300 bytes of it.
std::string LastLine(int folderFd, const std::string& log) {
  std::string text;
  if (!ReadTail(folderFd, log, 4096, text)) return {};
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t start = text.rfind('\n', end - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    std::string line = text.substr(from, end - from);
    while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ') line.pop_back();
    std::size_t first = 0;
    while (first < line.size() && static_cast<unsigned char>(line[first]) <= ' ') ++first;
    if (first < line.size()) return line.substr(first, 300);
    if (start == std::string::npos) break;
    end = start;
  }
  return {};
}

struct TStartRequest {
  std::vector<std::string> Arguments;  // program first
  std::vector<std::pair<std::string, std::string>> Environment;
  std::string Log, PidFile;
};

// Starts the request in the folder (none: here); the id, else the reason or whether the
// program under its keeper ended before its id was read.
qint64 StartProgram(const TStartRequest& request, const TFolderRef* folder, std::string& reason, bool& endedAtOnce) {
  const std::string& program = request.Arguments.front();
  TSpawn spawn;
  spawn.FolderFd = folder ? folder->Fd : -1;
  if (folder && folder->Object && !(IdOfPath(folder->Path) == IdOfFd(folder->Fd))) {
    reason = "the folder '" + folder->Path + "' is no longer the one that was checked";
    return 0;
  }
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : request.Environment)
    environment.insert(QString::fromStdString(name), QString::fromStdString(value));
  for (const QString& entry : environment.toStringList()) spawn.Environment.push_back(entry.toStdString());
  TDescriptor log(-1);
  if (!request.Log.empty()) {
    log.Fd = OpenLog(spawn.FolderFd, request.Log, reason);
    if (log.Fd < 0) return 0;
    spawn.OutputFd = log.Fd;
  }
  if (request.PidFile.empty()) {
    spawn.Program = ProgramPath(program);
    spawn.Arguments = request.Arguments;
  } else {
    // The program runs under its keeper; its own id comes through the pid file.
    spawn.Program = "/bin/sh";
    spawn.Arguments = {"sh", "-c", KeeperScript, "sh", request.PidFile};
    spawn.Arguments.insert(spawn.Arguments.end(), request.Arguments.begin(), request.Arguments.end());
  }
  if (spawn.Program.empty()) {
    reason = SystemText(ENOENT);
    return 0;
  }
  int pidFd = -1;
  const pid_t started = SpawnDetached(spawn, pidFd, reason);
  if (started <= 0) return 0;
  const std::string given = folder && folder->Object ? folder->Given : std::string();
  if (request.PidFile.empty()) {
    Remember(started, pidFd, given);
    return started;
  }
  TDescriptor keeper(pidFd);
  QDeadlineTimer deadline(10000);
  qint64 pid = 0;
  while ((pid = ReadPid(spawn.FolderFd, request.PidFile)) <= 0 && !deadline.hasExpired() && !Ended(keeper.Fd, 5)) {
  }
  if (pid <= 0) pid = ReadPid(spawn.FolderFd, request.PidFile);
  // The model's descriptor, taken while the keeper still waits for it: then the id in
  // the pid file is certainly the keeper's child.
  TDescriptor model(pid > 0 ? OpenPidFd(pid_t(pid)) : -1);
  if (model.Fd < 0 || Ended(keeper.Fd, 0) || ParentOf(pid) != started) {
    endedAtOnce = pid > 0 || Ended(keeper.Fd, 0);
    if (!endedAtOnce) reason = "no process id within 10 s";
    return 0;
  }
  Remember(pid, model.Release(), given);
  return pid;
}

// Reads process.start's arguments; a message when one is wrong (raised by the caller).
const char* ReadStartRequest(lua_State* L, int n, TStartRequest& request) {
  if (lua_type(L, 1) != LUA_TTABLE) return "process.start: the first argument is no table";
  const lua_Integer count = lua_Integer(lua_rawlen(L, 1));
  for (lua_Integer i = 1; i <= count; ++i) {
    lua_rawgeti(L, 1, i);
    size_t length = 0;
    const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : nullptr;
    if (text) request.Arguments.emplace_back(text, length);
    lua_pop(L, 1);
    if (!text) return "process.start: an argument is no string";
  }
  if (n >= 3 && !lua_isnil(L, 3)) {
    if (lua_type(L, 3) != LUA_TTABLE) return "process.start: the environment is no table";
    lua_pushnil(L);
    while (lua_next(L, 3)) {
      if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TSTRING)
        request.Environment.emplace_back(lua_tostring(L, -2), lua_tostring(L, -1));
      lua_pop(L, 1);
    }
  }
  for (const auto& [index, field] : {std::pair{4, &request.Log}, std::pair{5, &request.PidFile}}) {
    if (n < index || lua_isnil(L, index)) continue;
    if (lua_type(L, index) != LUA_TSTRING) return "process.start: the log or pid file is no string";
    *field = lua_tostring(L, index);
  }
  return nullptr;
}

int Start(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 5, "I.{program,arguments}[,folder][,{environment}][,logFile][,pidFile]");
  bool failed = false;
  {
    TStartRequest request;
    const char* wrong = ReadStartRequest(L, n, request);
    if (wrong) {
      lua_pushstring(L, wrong);
      failed = true;
    } else if (request.Arguments.empty()) {
      lua_pushnil(L);
      lua_pushliteral(L, "No program given");
      return 2;
    } else {
      std::string reason;
      TFolderRef folder;
      const bool inFolder = n >= 2 && !lua_isnil(L, 2);
      qint64 pid = 0;
      bool endedAtOnce = false;
      if (!inFolder || GetFolder(L, 2, folder, reason))
        pid = StartProgram(request, inFolder ? &folder : nullptr, reason, endedAtOnce);
      if (pid > 0) {
        lua_pushinteger(L, lua_Integer(pid));
        return 1;
      }
      const std::string& program = request.Arguments.front();
      std::string text = "Can't start '" + program + "'" + (request.PidFile.empty() ? ": " : ", ") + reason;
      if (endedAtOnce) {
        // A program that ends at once takes its pid file along before it is read.
        const std::string line =
            request.Log.empty() ? std::string() : LastLine(inFolder ? folder.Fd : AT_FDCWD, request.Log);
        text = "'" + program + "' ended at once" + (line.empty() ? ", its output is in its log" : ": " + line);
      }
      lua_pushnil(L);
      lua_pushlstring(L, text.data(), text.size());
      return 2;
    }
  }
  if (failed) lua_error(L);  // nothing of C++ is alive here
  return 0;
}

qint64 CheckId(lua_State* L) { return qint64(luaL_checkinteger(L, 1)); }

int Running(lua_State* L) {
  LuaLibCheckArgs(L, 1, "B.id");
  const qint64 pid = CheckId(L);
  int fd = -1;
  const bool running = StartedFd(pid, fd) == TStarted::Held && !Ended(fd, 0);
  if (fd >= 0) ::close(fd);
  lua_pushboolean(L, running);
  return 1;
}

// The model identity of arguments folder and program at index (folder) and index + 1.
bool ModelIdentity(lua_State* L, int index, TFileId& folder, TProgramId& program, std::string& reason) {
  TFolderRef ref;
  if (!GetFolder(L, index, ref, reason)) return false;
  folder = IdOfFd(ref.Fd);
  size_t length = 0;
  const char* text = lua_tolstring(L, index + 1, &length);
  program = ProgramIdOf(std::string(text ? text : "", text ? length : 0));
  return true;
}

// Ends the process of the descriptor: a request to end (SIGTERM), after grace ms the
// kill, both through the descriptor; true when it has ended.
bool EndProcess(int fd, int graceMs) {
  if (Ended(fd, 0)) return true;
  SignalPidFd(fd, SIGTERM);
  if (Ended(fd, graceMs)) return true;
  SignalPidFd(fd, SIGKILL);
  return Ended(fd, 5000);
}

int Stop(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 4, "B.id[,graceMs][,folder,program]");
  const qint64 pid = CheckId(L);
  const lua_Integer grace = n >= 2 && !lua_isnil(L, 2) ? luaL_checkinteger(L, 2) : 3000;
  const bool withFolder = n >= 3 && !lua_isnil(L, 3);
  if (withFolder) luaL_checkstring(L, 4);
  int fd = -1;
  const TStarted started = StartedFd(pid, fd);
  if (started == TStarted::Ended) {
    // Ended by itself; its id may name another process by now, a model of the folder too.
    Forget(pid);
    if (!withFolder) return LuaLibReturnTrue(L);
  }
  if (fd < 0 && withFolder && pid > 0) {
    // A model an earlier session of this user started in the folder: its descriptor
    // is taken first and the process checked after, so the one checked is the one
    // signalled.
    fd = OpenPidFd(pid_t(pid));
    bool model = false;
    if (fd >= 0) {
      TFileId folder;
      TProgramId program;
      std::string reason;
      model = ModelIdentity(L, 3, folder, program, reason) && RunsFolder(pid, folder, &program) && !Ended(fd, 0);
    }
    if (!model && fd >= 0) ::close(std::exchange(fd, -1));
  }
  if (fd < 0) return LuaLibReturnError(L, "Process %d was not started by this program", int(pid));
  const bool gone = EndProcess(fd, int(std::clamp<lua_Integer>(grace, 0, 60000)));
  ::close(fd);
  if (gone) Forget(pid);
  lua_pushboolean(L, gone);
  return 1;
}

// process.started(path): the ids of the processes this program started, that still
// run, in a folder object that privateFolder made for the path as it stands (links not
// resolved), in increasing order. They are found by what this program holds, whatever
// the path names by now.
int StartedModels(lua_State* L) {
  LuaLibCheckArgs(L, 1, "L.path");
  size_t length = 0;
  const char* path = luaL_checklstring(L, 1, &length);
  const std::vector<qint64> found = StartedIn(std::string(path, length));
  lua_createtable(L, int(found.size()), 0);
  for (std::size_t i = 0; i < found.size(); ++i) {
    lua_pushinteger(L, lua_Integer(found[i]));
    lua_rawseti(L, -2, lua_Integer(i + 1));
  }
  return 1;
}

// process.portHolder(port): who holds the UDP port at 127.0.0.1, in words ("'<program>'
// (process <id>) of this user", "a program of this user", "another account (uid <n>)"),
// or nil when nothing holds it or the system does not tell.
int PortHolder(lua_State* L) {
  LuaLibCheckArgs(L, 1, "V.port");
  const lua_Integer port = luaL_checkinteger(L, 1);
  const std::string holder =
      port >= 1 && port <= 65535 ? LoopbackReceivers::Holder(std::uint16_t(port)) : std::string();
  if (holder.empty())
    lua_pushnil(L);
  else
    lua_pushlstring(L, holder.data(), holder.size());
  return 1;
}

// process.models(folder, program): the ids of this user's processes that run the
// model of the folder with the program, whoever started them, in increasing order.
int Models(lua_State* L) {
  LuaLibCheckArgs(L, 2, "L.folder,program");
  luaL_checkstring(L, 2);
  std::vector<qint64> found;
  std::string reason;
  {
    TFileId folder;
    TProgramId program;
    if (ModelIdentity(L, 1, folder, program, reason)) found = FindModels(folder, &program);
  }
  lua_createtable(L, int(found.size()), 0);
  for (std::size_t i = 0; i < found.size(); ++i) {
    lua_pushinteger(L, lua_Integer(found[i]));
    lua_rawseti(L, -2, lua_Integer(i + 1));
  }
  return 1;
}

// Whether the log's first MiB holds the line.
bool LogHoldsLine(int folderFd, const std::string& log, const std::string& line) {
  std::string text;
  if (line.empty() || !ReadHead(folderFd, log, 1 << 20, text)) return false;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
    const std::size_t end = at + line.size();
    if ((at == 0 || text[at - 1] == '\n') && (end == text.size() || text[end] == '\n' || text[end] == '\r'))
      return true;
  }
  return false;
}

enum class TStartState { Ready, Ended, Waiting };

// Waits until the log holds the mark, the process has ended (no descriptor: it has),
// ms passed or the progress window's Stop was pressed; keeps the windows live meanwhile.
TStartState WaitForStart(lua_State* L, int pidFd, int folderFd, const std::string& log, const std::string& mark,
                         int ms) {
  auto* progress = static_cast<TInjectorProgress*>(LuaGetSlot(L, InjectorProgressSlot));
  QDeadlineTimer deadline(ms);
  for (;;) {
    if (LogHoldsLine(folderFd, log, mark)) return TStartState::Ready;
    if (pidFd < 0 || Ended(pidFd, 20))
      return LogHoldsLine(folderFd, log, mark) ? TStartState::Ready : TStartState::Ended;
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
    if (deadline.hasExpired() || (progress && progress->IsStopRequested())) return TStartState::Waiting;
  }
}

// process.waitReady(id, folder, log, mark [, ms]): true once the started model wrote the
// line mark to its log below the folder, or when it still runs after ms (default
// 30000); false and the last line of the log when it ended before.
int WaitReady(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 4, 5, "B.id,folder,log,mark[,ms]");
  const qint64 pid = CheckId(L);
  const char* log = luaL_checkstring(L, 3);
  const char* mark = luaL_checkstring(L, 4);
  const lua_Integer ms = n == 5 && !lua_isnil(L, 5) ? luaL_checkinteger(L, 5) : 30000;
  int fd = -1;
  const TStarted started = StartedFd(pid, fd);
  if (started == TStarted::No) return LuaLibReturnError(L, "Process %d was not started by this program", int(pid));
  TStartState state = TStartState::Waiting;
  std::string line;
  bool noFolder = false;
  {
    TDescriptor process(fd);
    TFolderRef folder;
    std::string reason;
    noFolder = !GetFolder(L, 2, folder, reason);
    if (!noFolder) {
      state = WaitForStart(L, fd, folder.Fd, log, mark, int(std::clamp<lua_Integer>(ms, 0, 600000)));
      if (state == TStartState::Ended) line = LastLine(folder.Fd, log);
    }
  }
  if (noFolder) return LuaLibReturnError(L, "process.waitReady: no folder");
  lua_pushboolean(L, state != TStartState::Ended);
  if (state != TStartState::Ended) return 1;
  lua_pushlstring(L, line.data(), line.size());
  return 2;
}

int MakeFolder(lua_State* L) {
  LuaLibCheckArgs(L, 1, "B.path");
  lua_pushboolean(L, QDir().mkpath(QString::fromUtf8(luaL_checkstring(L, 1))));
  return 1;
}

// process.randomKey(): 32 random bytes of the system's source as 64 hex digits.
int RandomKey(lua_State* L) {
  LuaLibCheckArgs(L, 0, "S.");
  unsigned char bytes[32];
  SystemRandomBytes(bytes, sizeof bytes);
  static const char digits[] = "0123456789abcdef";
  char text[2 * sizeof bytes];
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 15];
  }
  lua_pushlstring(L, text, sizeof text);
  return 1;
}

int Program(lua_State* L) {
  LuaLibCheckArgs(L, 0, "S.");
  QString path = QDir(GetUsul().ProgramFolder()).filePath(QStringLiteral("vela"));
  if (!QFileInfo(path).isExecutable()) path = QCoreApplication::applicationFilePath();
  const QByteArray text = path.toUtf8();
  lua_pushlstring(L, text.constData(), size_t(text.size()));
  return 1;
}

TLuaLibraryEntry Entries[] = {
    LuaLibHeader("process"),
    LuaLibFunction<Start>("start", "I.{program,arguments}[,folder][,{environment}][,logFile][,pidFile]"),
    LuaLibFunction<WaitReady>("waitReady", "B.id,folder,log,mark[,ms]"),
    LuaLibFunction<Running>("running", "B.id"),
    LuaLibFunction<Stop>("stop", "B.id[,graceMs][,folder,program]"),
    LuaLibFunction<Program>("program", "S."),
    LuaLibFunction<MakeFolder>("makeFolder", "B.path"),
    LuaLibFunction<PrivateFolder>("privateFolder", "V.path"),
    LuaLibFunction<CheckFile>("checkFile", "B.folder,path"),
    LuaLibFunction<WriteFile>("writeFile", "B.folder,path,data[,mode]"),
    LuaLibFunction<RemoveFile>("removeFile", "B.folder,path"),
    LuaLibFunction<RandomKey>("randomKey", "S."),
    LuaLibFunction<Models>("models", "L.folder,program"),
    LuaLibFunction<StartedModels>("started", "L.path"),
    LuaLibFunction<PortHolder>("portHolder", "V.port"),
    LuaLibEnd(),
};

// A small text file below the folder, trimmed; empty when there is none.
std::string ReadSmall(int folderFd, const char* name) {
  std::string text;
  if (!ReadTail(folderFd, name, 4096, text)) return {};
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  return text;
}

}  // namespace

bool ProcessAlive(long long pid) {
  if (pid <= 0 || ::kill(pid_t(pid), 0) != 0) return false;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');
  return close < 0 || close + 2 >= text.size() || text[close + 2] != 'Z';
}

bool LocalFolderModelRuns(const std::string& folder) {
  TDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.Fd < 0) return false;
  const qint64 pid = std::strtoll(ReadSmall(fd.Fd, LocalTargetPidName).c_str(), nullptr, 10);
  return pid > 0 && RunsFolder(pid, IdOfFd(fd.Fd), nullptr);
}

bool LocalTargetModelRuns(const std::string& remoteFolder, std::string& reason) {
  TDescriptor remote(::open(remoteFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const std::string folder = remote.Fd >= 0 ? ReadSmall(remote.Fd, LocalTargetFolderName) : std::string();
  if (folder.empty()) {
    reason = "nothing was uploaded to Local.Folder from this project";
    return false;
  }
  if (!LocalFolderModelRuns(folder)) {
    reason = "no model runs in '" + folder + "'";
    return false;
  }
  TDescriptor target(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const std::string key = ReadSmall(remote.Fd, LocalTargetKeyName);
  if (target.Fd < 0 || key.empty() || ReadSmall(target.Fd, LocalTargetKeyName) != key) {
    reason = "the model in '" + folder + "' is not the one of this project's last Upload";
    return false;
  }
  reason.clear();
  return true;
}

void TLuaLibProcess::Open(lua_State* L) { LuaLibRegisterTable(L, nullptr, "process", Entries, nullptr); }
