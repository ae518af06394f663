#include "Targets/InjectorProcess.h"

#include "Core/UUID.h"
#include "Core/Usul.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}
std::set<qint64>& Started() {
  static std::set<qint64> started;
  return started;
}

bool WasStarted(qint64 pid) {
  std::lock_guard guard(Lock());
  return Started().count(pid) != 0;
}

// The argument vector of a process of this user, read from /proc; empty for a process
// of another user, one that is gone, or one whose vector cannot be read.
std::vector<std::string> OwnArguments(qint64 pid) {
  if (pid <= 0) return {};
  const std::string folder = "/proc/" + std::to_string(pid);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || info.st_uid != ::geteuid()) return {};
  QFile file(QString::fromStdString(folder + "/cmdline"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.read(1 << 20);
  std::vector<std::string> arguments;
  for (const QByteArray& part : bytes.split('\0')) arguments.emplace_back(part.constData(), std::size_t(part.size()));
  if (!arguments.empty() && arguments.back().empty()) arguments.pop_back();
  return arguments;
}

// Whether the process is this user's and runs the model of the folder: its command line
// is the program, "-RunFolder" and the folder, as a local target starts it.
bool RunsFolder(qint64 pid, const std::string& folder) {
  if (folder.empty() || !ProcessAlive(pid)) return false;
  const std::vector<std::string> arguments = OwnArguments(pid);
  return arguments.size() >= 3 && arguments[1] == "-RunFolder" && arguments[2] == folder;
}

qint64 CheckId(lua_State* L) {
  const lua_Integer id = luaL_checkinteger(L, 1);
  return qint64(id);
}

// The keeper of a program started with a pid file: /bin/sh with the pid file as $1 and
// the program's argument vector after it, passed as they are (never part of the script).
// It writes the program's id to the pid file (made anew, and never through a link:
// noclobber creates it exclusively), waits for the program to end, however it ends, and
// removes the file while it still holds that id.
const char KeeperScript[] =
    "f=$1; shift\n"
    "\"$@\" </dev/null &\n"
    "p=$!\n"
    "rm -f -- \"$f\"\n"
    "(set -C; echo \"$p\" > \"$f\") 2>/dev/null\n"
    "wait \"$p\"\n"
    "[ \"$(cat -- \"$f\" 2>/dev/null)\" = \"$p\" ] && rm -f -- \"$f\"\n";

// The id in the pid file, 0 when there is none.
qint64 ReadPid(const QString& pidFile) {
  QFile file(pidFile);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  return file.readLine(32).trimmed().toLongLong();
}

int Start(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 5, "I.{program,arguments}[,folder][,{environment}][,logFile][,pidFile]");
  luaL_checktype(L, 1, LUA_TTABLE);
  QStringList arguments;
  const lua_Integer count = lua_Integer(lua_rawlen(L, 1));
  for (lua_Integer i = 1; i <= count; ++i) {
    lua_rawgeti(L, 1, i);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    if (!text) return luaL_error(L, "process.start: argument %d is no string", int(i));
    arguments << QString::fromUtf8(text, qsizetype(length));
    lua_pop(L, 1);
  }
  QString folder;
  if (n >= 2 && !lua_isnil(L, 2)) folder = QString::fromUtf8(luaL_checkstring(L, 2));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  if (n >= 3 && !lua_isnil(L, 3)) {
    luaL_checktype(L, 3, LUA_TTABLE);
    lua_pushnil(L);
    while (lua_next(L, 3)) {
      if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TSTRING)
        environment.insert(QString::fromUtf8(lua_tostring(L, -2)), QString::fromUtf8(lua_tostring(L, -1)));
      lua_pop(L, 1);
    }
  }
  QString logFile;
  if (n >= 4 && !lua_isnil(L, 4)) logFile = QString::fromUtf8(luaL_checkstring(L, 4));
  QString pidFile;
  if (n == 5 && !lua_isnil(L, 5)) pidFile = QString::fromUtf8(luaL_checkstring(L, 5));
  if (arguments.isEmpty()) return LuaLibReturnError(L, "No program given");
  const QString program = arguments.takeFirst();
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  if (!pidFile.isEmpty()) {
    // The program runs under its keeper; its own id comes through the pid file.
    process.setProgram(QStringLiteral("/bin/sh"));
    process.setArguments(QStringList{QStringLiteral("-c"), QString::fromLatin1(KeeperScript), QStringLiteral("sh"),
                                     pidFile, program} +
                         arguments);
    QFile::remove(pidFile);
  }
  process.setWorkingDirectory(folder);
  process.setProcessEnvironment(environment);
  process.setStandardInputFile(QProcess::nullDevice());
  // The program's output goes to its log, never to this program's terminal or pipes.
  process.setStandardOutputFile(logFile.isEmpty() ? QProcess::nullDevice() : logFile);
  process.setStandardErrorFile(logFile.isEmpty() ? QProcess::nullDevice() : logFile, QIODevice::Append);
  const QByteArray name = program.toUtf8();
  qint64 pid = 0;
  if (!process.startDetached(&pid) || pid <= 0) {
    const QByteArray reason = process.errorString().toUtf8();
    lua_pushnil(L);
    lua_pushfstring(L, pidFile.isEmpty() ? "Can't start '%s': %s" : "Can't start '%s', %s", name.constData(),
                    reason.constData());
    return 2;
  }
  if (!pidFile.isEmpty()) {
    const qint64 keeperId = std::exchange(pid, 0);
    QDeadlineTimer deadline(10000);
    while ((pid = ReadPid(pidFile)) <= 0 && ProcessAlive(keeperId) && !deadline.hasExpired()) QThread::msleep(5);
    if (pid <= 0) {
      // A program that ends at once takes its pid file along before it is read.
      lua_pushnil(L);
      if (ProcessAlive(keeperId))
        lua_pushfstring(L, "Can't start '%s', no process id within 10 s", name.constData());
      else
        lua_pushfstring(L, "'%s' ended at once, its output is in its log", name.constData());
      return 2;
    }
  }
  {
    std::lock_guard guard(Lock());
    Started().insert(pid);
  }
  lua_pushinteger(L, lua_Integer(pid));
  return 1;
}

int Running(lua_State* L) {
  LuaLibCheckArgs(L, 1, "B.id");
  const qint64 pid = CheckId(L);
  lua_pushboolean(L, WasStarted(pid) && ProcessAlive(pid));
  return 1;
}

int Stop(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 3, "B.id[,graceMs][,folder]");
  const qint64 pid = CheckId(L);
  const lua_Integer grace = n >= 2 && !lua_isnil(L, 2) ? luaL_checkinteger(L, 2) : 3000;
  // With a folder, the model of that folder that an earlier session of this user
  // started may be ended too.
  const bool earlier = n == 3 && !lua_isnil(L, 3) && RunsFolder(pid, luaL_checkstring(L, 3));
  if (!WasStarted(pid) && !earlier)
    return LuaLibReturnError(L, "Process %d was not started by this program", int(pid));
  if (ProcessAlive(pid)) {
    ::kill(pid_t(pid), SIGTERM);
    QDeadlineTimer deadline(std::clamp<qint64>(qint64(grace), 0, 60000));
    while (ProcessAlive(pid) && !deadline.hasExpired()) QThread::msleep(20);
    if (ProcessAlive(pid)) {
      ::kill(pid_t(pid), SIGKILL);
      QDeadlineTimer killed(5000);
      while (ProcessAlive(pid) && !killed.hasExpired()) QThread::msleep(20);
    }
  }
  const bool gone = !ProcessAlive(pid);
  if (gone) {
    std::lock_guard guard(Lock());
    Started().erase(pid);
  }
  lua_pushboolean(L, gone);
  return 1;
}

int MakeFolder(lua_State* L) {
  LuaLibCheckArgs(L, 1, "B.path");
  lua_pushboolean(L, QDir().mkpath(QString::fromUtf8(luaL_checkstring(L, 1))));
  return 1;
}

// ----------------------------------------------------------------------------
// Private folders and files written without following links

// A folder descriptor, closed with its holder.
struct TDescriptor {
  int Fd = -1;
  explicit TDescriptor(int fd) : Fd(fd) {}
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  ~TDescriptor() {
    if (Fd >= 0) ::close(Fd);
  }
};

std::string SystemText(int error) { return std::strerror(error); }

// The names of a relative path below a folder; empty when it is empty, absolute or
// leads out of the folder ("..").
std::vector<std::string> PathNames(const std::string& relative) {
  std::vector<std::string> names;
  if (relative.empty() || relative[0] == '/') return {};
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string name = relative.substr(start, end - start);
    if (name == "..") return {};
    if (!name.empty() && name != ".") names.push_back(name);
    start = end + 1;
  }
  return names;
}

// Why the folder may not hold a model of this user; empty when it may: it must be a
// folder itself (no link), this user's, and no one else may write to it.
std::string FolderRefusal(const std::string& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return "(" + SystemText(errno) + ")";
  if (S_ISLNK(info.st_mode)) return "it is a link";
  if (!S_ISDIR(info.st_mode)) return "it is no folder";
  if (info.st_uid != ::geteuid()) return "it belongs to another user";
  if (info.st_mode & (S_IWGRP | S_IWOTH)) return "other users may write to it";
  return {};
}

// process.privateFolder(path): makes the folder (mode 0700, and so its missing
// parents) or takes the one there; the clean absolute path, or nil and the reason why
// it may not be used.
int PrivateFolder(lua_State* L) {
  LuaLibCheckArgs(L, 1, "S.path");
  const QString given = QString::fromUtf8(luaL_checkstring(L, 1));
  if (!QDir::isAbsolutePath(given)) {
    lua_pushnil(L);
    lua_pushfstring(L, "The target folder '%s' is no absolute path", given.toUtf8().constData());
    return 2;
  }
  const std::string folder = QDir::cleanPath(given).toStdString();
  std::string reason;
  // Each missing folder on the way is made private to this user.
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      reason = SystemText(errno);
      break;
    }
  }
  if (reason.empty()) reason = FolderRefusal(folder);
  if (!reason.empty()) {
    lua_pushnil(L);
    lua_pushfstring(L, "Can't use the target folder '%s', %s", folder.c_str(), reason.c_str());
    return 2;
  }
  lua_pushlstring(L, folder.data(), folder.size());
  return 1;
}

// Opens the folder of the path's last name, walking the names below folder without
// following a link; with make, missing folders are made (mode 0700). -1 and the reason
// when a name on the way is a link or no folder.
int OpenParent(const std::string& folder, const std::vector<std::string>& names, bool make, std::string& reason) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    reason = "'" + folder + "' (" + SystemText(errno) + ")";
    return -1;
  }
  std::string path = folder;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    path += "/" + names[i];
    int next = ::openat(fd, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      if (!make) {
        ::close(fd);
        return -2;  // nothing there yet: nothing to check further down
      }
      if (::mkdirat(fd, names[i].c_str(), 0700) != 0 && errno != EEXIST) {
        reason = "'" + path + "' (" + SystemText(errno) + ")";
        ::close(fd);
        return -1;
      }
      next = ::openat(fd, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    const int error = errno;
    ::close(fd);
    if (next < 0) {
      struct stat info {};
      reason = "'" + path + "' " +
               (error == ELOOP || (error == ENOTDIR && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
                    ? std::string("is a link")
                    : "(" + SystemText(error) + ")");
      return -1;
    }
    fd = next;
  }
  return fd;
}

// process.checkFile(folder, path): true when a file may be written at the path below
// the folder: no name on the way is a link, and what is there is a plain file; else nil
// and the reason.
int CheckFile(lua_State* L) {
  LuaLibCheckArgs(L, 2, "B.folder,path");
  const std::string folder = luaL_checkstring(L, 1);
  const std::string relative = luaL_checkstring(L, 2);
  const std::vector<std::string> names = PathNames(relative);
  std::string reason;
  if (names.empty()) {
    reason = "'" + relative + "' is not below the folder";
  } else {
    const int fd = OpenParent(folder, names, false, reason);
    if (fd >= 0) {
      TDescriptor parent(fd);
      struct stat info {};
      if (::fstatat(fd, names.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode))
          reason = "'" + folder + "/" + relative + "' is a link";
        else if (!S_ISREG(info.st_mode))
          reason = "'" + folder + "/" + relative + "' is no plain file";
      } else if (errno != ENOENT) {
        reason = "'" + folder + "/" + relative + "' (" + SystemText(errno) + ")";
      }
    }
  }
  if (reason.empty()) {
    lua_pushboolean(L, 1);
    return 1;
  }
  lua_pushnil(L);
  lua_pushlstring(L, reason.data(), reason.size());
  return 2;
}

// process.writeFile(folder, path, data [, mode]): writes the data to the path below the
// folder, making missing folders (mode 0700), never through a link; the file gets the
// mode (default 0600). True, or nil and the reason.
int WriteFile(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 3, 4, "B.folder,path,data[,mode]");
  const std::string folder = luaL_checkstring(L, 1);
  const std::string relative = luaL_checkstring(L, 2);
  size_t length = 0;
  const char* data = luaL_checklstring(L, 3, &length);
  const mode_t mode = n == 4 && !lua_isnil(L, 4) ? mode_t(luaL_checkinteger(L, 4) & 0777) : mode_t(0600);
  const std::vector<std::string> names = PathNames(relative);
  std::string reason;
  if (names.empty()) reason = "'" + relative + "' is not below the folder";
  const int parentFd = reason.empty() ? OpenParent(folder, names, true, reason) : -1;
  if (parentFd >= 0) {
    TDescriptor parent(parentFd);
    const std::string path = folder + "/" + relative;
    // Non-blocking, so that a pipe in the file's place cannot hold the upload.
    TDescriptor file(::openat(parentFd, names.back().c_str(),
                              O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    struct stat info {};
    if (file.Fd < 0) {
      reason = "'" + path + "' " + (errno == ELOOP ? std::string("is a link") : "(" + SystemText(errno) + ")");
    } else if (::fstat(file.Fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      reason = "'" + path + "' is no plain file";
    } else if (::ftruncate(file.Fd, 0) != 0 || ::fchmod(file.Fd, mode) != 0) {
      reason = "'" + path + "' (" + SystemText(errno) + ")";
    } else {
      size_t done = 0;
      while (done < length) {
        const ssize_t written = ::write(file.Fd, data + done, length - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
          reason = "'" + path + "' (" + SystemText(errno) + ")";
          break;
        }
        done += size_t(written);
      }
    }
  }
  if (reason.empty()) {
    lua_pushboolean(L, 1);
    return 1;
  }
  lua_pushnil(L);
  lua_pushfstring(L, "Can't write, %s", reason.c_str());
  return 2;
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

// process.models(folder): the ids of this user's processes that run the model of the
// folder, whoever started them, in increasing order.
int Models(lua_State* L) {
  LuaLibCheckArgs(L, 1, "L.folder");
  const std::string folder = luaL_checkstring(L, 1);
  std::vector<qint64> found;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long long pid = std::strtoll(entry->d_name, &end, 10);
      if (!end || *end || pid <= 0 || pid == ::getpid()) continue;
      if (RunsFolder(pid, folder)) found.push_back(pid);
    }
    ::closedir(proc);
  }
  std::sort(found.begin(), found.end());
  lua_createtable(L, int(found.size()), 0);
  for (std::size_t i = 0; i < found.size(); ++i) {
    lua_pushinteger(L, lua_Integer(found[i]));
    lua_rawseti(L, -2, lua_Integer(i + 1));
  }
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
    LuaLibFunction<Running>("running", "B.id"),
    LuaLibFunction<Stop>("stop", "B.id[,graceMs][,folder]"),
    LuaLibFunction<Program>("program", "S."),
    LuaLibFunction<MakeFolder>("makeFolder", "B.path"),
    LuaLibFunction<PrivateFolder>("privateFolder", "S.path"),
    LuaLibFunction<CheckFile>("checkFile", "B.folder,path"),
    LuaLibFunction<WriteFile>("writeFile", "B.folder,path,data[,mode]"),
    LuaLibFunction<RandomKey>("randomKey", "S."),
    LuaLibFunction<Models>("models", "L.folder"),
    LuaLibEnd(),
};

}  // namespace

bool ProcessAlive(long long pid) {
  if (pid <= 0 || ::kill(pid_t(pid), 0) != 0) return false;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');
  return close < 0 || close + 2 >= text.size() || text[close + 2] != 'Z';
}

void TLuaLibProcess::Open(lua_State* L) { LuaLibRegisterTable(L, nullptr, "process", Entries, nullptr); }
