#include "Targets/InjectorProcess.h"

#include "Core/Usul.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <mutex>
#include <set>

#include <sys/types.h>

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


qint64 CheckId(lua_State* L) {
  const lua_Integer id = luaL_checkinteger(L, 1);
  return qint64(id);
}

int Start(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 4, "I.{program,arguments}[,folder][,{environment}][,logFile]");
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
  if (n == 4 && !lua_isnil(L, 4)) logFile = QString::fromUtf8(luaL_checkstring(L, 4));
  if (arguments.isEmpty()) return LuaLibReturnError(L, "No program given");
  const QString program = arguments.takeFirst();
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  process.setWorkingDirectory(folder);
  process.setProcessEnvironment(environment);
  process.setStandardInputFile(QProcess::nullDevice());
  // The program's output goes to its log, never to this program's terminal or pipes.
  process.setStandardOutputFile(logFile.isEmpty() ? QProcess::nullDevice() : logFile);
  process.setStandardErrorFile(logFile.isEmpty() ? QProcess::nullDevice() : logFile, QIODevice::Append);
  qint64 pid = 0;
  if (!process.startDetached(&pid) || pid <= 0) {
    const QByteArray reason = process.errorString().toUtf8();
    const QByteArray name = program.toUtf8();
    lua_pushnil(L);
    lua_pushfstring(L, "Can't start '%s': %s", name.constData(), reason.constData());
    return 2;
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
  const int n = LuaLibCheckArgRange(L, 1, 2, "B.id[,graceMs]");
  const qint64 pid = CheckId(L);
  const lua_Integer grace = n == 2 && !lua_isnil(L, 2) ? luaL_checkinteger(L, 2) : 3000;
  if (!WasStarted(pid)) return LuaLibReturnError(L, "Process %d was not started by this program", int(pid));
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
    LuaLibFunction<Start>("start", "I.{program,arguments}[,folder][,{environment}][,logFile]"),
    LuaLibFunction<Running>("running", "B.id"),
    LuaLibFunction<Stop>("stop", "B.id[,graceMs]"),
    LuaLibFunction<Program>("program", "S."),
    LuaLibFunction<MakeFolder>("makeFolder", "B.path"),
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
