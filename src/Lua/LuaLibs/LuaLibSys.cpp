#include "Lua/LuaLibs/LuaLibSys.h"

#include "Core/Error.h"
#include "Core/Execute.h"
#include "Lua/LuaLibs/LuaLibSysRestricted.h"
#include "Core/ServiceSlot.h"
#include "Core/Tokens.h"
#include "Core/Utils.h"
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaLibSysText.h"
#include "Lua/LuaThrowAway.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// ----------------------------------------------------------------------------
// The service and its headless default

class THeadlessSysService : public TSysService {
public:
  bool ClipboardGet(std::string&) override { return false; }
  bool ClipboardSet(const std::string&) override { return false; }
  // What stopping the model comes down to: the run program polls this token.
  void StopModel() override {
    if (TTokens* tokens = ProgramTokens()) tokens->Set("sim.stop", "yes");
  }
  int SendKeyToWindow(const std::string&, int) override { return -1; }
  bool HandlesBreakpoints() override { return false; }
  int PushStatusCodes(lua_State*, const std::string&, bool) override { return -1; }
};

TServiceSlot<TSysService, THeadlessSysService>& Slot() {
  static TServiceSlot<TSysService, THeadlessSysService> slot;
  return slot;
}

// ----------------------------------------------------------------------------
// Timing: one set of references per Lua state, in a userdata of its registry.

struct TTiming {
  int64_t IdleReference = 0;  // the end of the state's latest idle; 0 before the first
  int64_t TickReference = 0;  // the state's latest tick
};
const char TimingKey = 0;
constexpr double CounterFrequency = 1e9;  // the counter counts nanoseconds

int64_t Counter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TTiming* Timing(lua_State* L) {
  lua_rawgetp(L, LUA_REGISTRYINDEX, &TimingKey);
  auto* timing = static_cast<TTiming*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  if (timing) return timing;
  timing = static_cast<TTiming*>(lua_newuserdata(L, sizeof(TTiming)));
  *timing = TTiming{0, Counter()};
  lua_rawsetp(L, LUA_REGISTRYINDEX, &TimingKey);
  return timing;
}

// Sleeps the milliseconds, in steps that notice when the state's thread is to end or
// its watchdog expires (the hook then raises as the sleep returns).
void SleepMilliseconds(lua_State* L, double milliseconds) {
  TLuaThread* thread = TLuaThread::FromState(L);
  const TLuaHostRecord* host = LuaHostRecord(L);
  const TLua* lua = host ? host->Lua : nullptr;
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int64_t>(std::min(milliseconds, 1e12)));
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until || (thread && thread->StopRequested()) || (lua && lua->LimitPassed())) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(100)));
  }
}

// ----------------------------------------------------------------------------
// Functions

// A state that runs project or library text outside a run (TLua::Sandbox) must not
// reach outside the program (programs, windows, the clipboard, peers, the current
// directory, the running model) nor wait or change its own watchdog: those functions
// refuse with a clear error there.
void RefuseOutsideRun(lua_State* L, const char* name) {
  if (TLua::Sandboxed(L))
    throw TError("Lua\\LuaLibSys", __LINE__, std::string("sys.") + name + " is not available outside a run");
}

// Waits out what is left of the period since the end of the state's latest idle.
void WaitForPeriod(lua_State* L, const TTiming& timing, double period) {
  const int64_t now = Counter();
  const double elapsed = static_cast<double>(now - timing.IdleReference) / CounterFrequency;
  if (elapsed >= period) return;
  const double wait = period - elapsed;
  if (wait >= 0.005) {
    SleepMilliseconds(L, std::trunc(wait * 1000));
  } else if (wait > 0) {
    while (static_cast<double>(Counter() - now) / CounterFrequency < wait) {
    }
  }
}

int Idle(lua_State* L) {
  RefuseOutsideRun(L, "idle");
  const int n = LuaLibCheckArgRange(L, 0, 1, "B.[time]");
  const bool paced = n == 1 && !lua_isnil(L, 1);
  const double period = paced ? luaL_checknumber(L, 1) : 0;
  TTiming* timing = Timing(L);
  // Without a period there is nothing to wait for: the clock is read once, for the end.
  if (paced) WaitForPeriod(L, *timing, period);
  TLuaThread* thread = TLuaThread::FromState(L);
  const bool goOn = thread ? thread->Idle() : true;
  timing->IdleReference = Counter();
  lua_pushboolean(L, goOn);
  return 1;
}

int Sleep(lua_State* L) {
  RefuseOutsideRun(L, "sleep");
  LuaLibCheckArgs(L, 1, ".time");
  const double seconds = luaL_checknumber(L, 1);
  if (seconds > 0) SleepMilliseconds(L, std::trunc(seconds * 1000));
  return 0;
}

int GetTickRate(lua_State* L) {
  LuaLibCheckArgs(L, 0, "rateS.");
  lua_pushnumber(L, 0.001);
  return 1;
}

int IsTicked(lua_State* L) {
  LuaLibCheckArgs(L, 0, "false|true,ellapsedS.");
  TTiming* timing = Timing(L);
  const int64_t now = Counter();
  const double elapsed = static_cast<double>(now - timing->TickReference) / CounterFrequency;
  if (elapsed < 0.001) {
    lua_pushboolean(L, 0);
    return 1;
  }
  timing->TickReference = now;
  lua_pushboolean(L, 1);
  lua_pushnumber(L, elapsed);
  return 2;
}

int SetWatchdog(lua_State* L) {
  RefuseOutsideRun(L, "setWatchdog");
  LuaLibCheckArgs(L, 1, ".");
  const double seconds = luaL_checknumber(L, 1);
  TLua::FromState(L)->SetWatchdog(new TLua::TWatchdog(seconds));
  return 0;
}

int ClearWatchdog(lua_State* L) {
  RefuseOutsideRun(L, "clearWatchdog");
  LuaLibCheckArgs(L, 0, ".");
  TLua::FromState(L)->SetWatchdog(nullptr);
  return 0;
}

int Norm(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 3, ".V/.V,range/.V,min,max");
  const double v = luaL_checknumber(L, 1);
  double r = v;
  if (n >= 2) {
    // With a range the value is measured from 0, with min and max from min.
    const double low = n == 3 ? luaL_checknumber(L, 2) : 0;
    const double d = n == 3 ? luaL_checknumber(L, 3) - low : luaL_checknumber(L, 2);
    r = std::fabs(d) <= 2.220446e-16 ? 0 : (v - low) / d;
  }
  if (r < 0) r = 0;
  if (r > 1) r = 1;
  lua_pushnumber(L, r);
  return 1;
}

int SetStopOnError(lua_State* L) {
  LuaLibCheckArgs(L, 1, ".B");
  lua_pushboolean(L, lua_toboolean(L, 1));
  lua_setfield(L, LUA_REGISTRYINDEX, LuaLibStopOnErrorKey);
  return 0;
}

int Show(lua_State* L) {
  LuaLibCheckArgs(L, 1, "S.L");
  luaL_checktype(L, 1, LUA_TTABLE);
  LuaLibPrintTable(L);
  return 0;
}

int Stop(lua_State* L) {
  RefuseOutsideRun(L, "stop");
  LuaLibCheckArgs(L, 0, "");
  SysService().StopModel();
  return 0;
}

int Breakpoint(lua_State* L) {
  RefuseOutsideRun(L, "breakpoint");
  LuaLibCheckArgs(L, 0, ".");
  TLuaThread* thread = TLuaThread::FromState(L);
  if (!thread) return LuaLibReturnError(L, "A breakpoint needs a Lua thread");
  if (!SysService().HandlesBreakpoints()) return LuaLibReturnError(L, "Breakpoints are not available here");
  // Paused before the message is posted: whoever handles it may clear the flag at once.
  std::string place;
  lua_Debug ar;
  if (lua_getstack(L, 1, &ar) && lua_getinfo(L, "Sl", &ar)) {
    place = ar.short_src;
    if (ar.currentline > 0) place += ":" + std::to_string(ar.currentline);
  }
  thread->SetPaused(true);
  thread->Post(new TMessageBreakpoint(thread, std::move(place)));
  return 0;
}

// Runs the program; pushes true, the output and the error output, or the message of
// the failure. False for a failure.
bool RunProgram(lua_State* L, int commandIndex, bool showWindow) {
  QString command;
  bool started = false;
  QString reason;
  QStringList output;
  QStringList errors;
  if (lua_type(L, commandIndex) == LUA_TTABLE) {
    // An argument vector: the program, then each argument as it is.
    QStringList arguments;
    const lua_Integer count = static_cast<lua_Integer>(lua_rawlen(L, commandIndex));
    for (lua_Integer i = 1; i <= count; ++i) {
      lua_rawgeti(L, commandIndex, i);
      size_t length = 0;
      const char* text = lua_tolstring(L, -1, &length);
      arguments << QString::fromUtf8(text ? text : "", text ? static_cast<qsizetype>(length) : 0);
      lua_pop(L, 1);
    }
    command = arguments.join(QLatin1Char(' '));
    if (!arguments.isEmpty()) {
      const QString program = arguments.takeFirst();
      started = ExecuteCommand(program, arguments, &output, &errors, showWindow, &reason);
    } else {
      reason = QStringLiteral("No program given");
    }
  } else {
    command = QString::fromUtf8(lua_tostring(L, commandIndex));
    started = ExecuteCommand(command, &output, &errors, showWindow, &reason);
  }
  if (!started) {
    const QByteArray c = command.toUtf8();
    const QByteArray r = reason.toUtf8();
    lua_pushfstring(L, "Can't execute '%s':\n%s", c.constData(), r.constData());
    return false;
  }
  auto text = [](const QStringList& lines) {
    QByteArray all;
    for (const QString& line : lines) all += line.toUtf8() + '\n';
    return all;
  };
  const QByteArray out = text(output);
  const QByteArray err = text(errors);
  lua_pushboolean(L, 1);
  lua_pushlstring(L, out.constData(), static_cast<size_t>(out.size()));
  lua_pushlstring(L, err.constData(), static_cast<size_t>(err.size()));
  return true;
}

int Execute(lua_State* L) {
  RefuseOutsideRun(L, "execute");
  const int n = LuaLibCheckArgRange(L, 1, 2, ".S,{options}");
  if (lua_type(L, 1) != LUA_TTABLE) luaL_checkstring(L, 1);
  bool showWindow = true;
  if (n == 2 && !lua_isnil(L, 2)) {
    luaL_checktype(L, 2, LUA_TTABLE);
    lua_pushnil(L);
    while (lua_next(L, 2)) {
      if (lua_type(L, -2) == LUA_TSTRING && std::strcmp(lua_tostring(L, -2), "WindowShow") == 0) {
        showWindow = lua_toboolean(L, -1);
      } else {
        const char* key = lua_type(L, -2) == LUA_TSTRING ? lua_tostring(L, -2) : luaL_typename(L, -2);
        return LuaLibReturnError(L, "Unknown option '%s'", key);
      }
      lua_pop(L, 1);
    }
  }
  lua_settop(L, 1);
  if (RunProgram(L, 1, showWindow)) return 3;
  return LuaLibReturnError(L, "%s", lua_tostring(L, -1));
}

// The line for the debugger output, built in the state's buffer.
int Debug(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 0, 65535, "");
  lua_Debug ar;
  int line = 0;
  if (lua_getstack(L, 1, &ar) && lua_getinfo(L, "l", &ar)) line = ar.currentline;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "Lua[%5u]", static_cast<unsigned>(line));
  luaL_addstring(&b, prefix);
  for (int i = 1; i <= n; ++i) {
    luaL_addchar(&b, ' ');
    switch (lua_type(L, i)) {
      case LUA_TBOOLEAN: luaL_addstring(&b, lua_toboolean(L, i) ? "true" : "false"); break;
      case LUA_TNUMBER:
      case LUA_TSTRING: {
        size_t length = 0;
        const char* text = lua_tolstring(L, i, &length);
        luaL_addlstring(&b, text, length);
        break;
      }
      default: break;
    }
  }
  luaL_addchar(&b, '\n');
  luaL_pushresult(&b);
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  DebugOutput(std::string_view(text, length));
  return 0;
}

int SendKeyToWindow(lua_State* L) {
  RefuseOutsideRun(L, "sendKeyToWindow");
  LuaLibCheckArgs(L, 2, "");
  const char* mask = luaL_checkstring(L, 1);
  const double key = luaL_checknumber(L, 2);
  const int code = std::isfinite(key) && std::fabs(key) < 2147483648.0 ? static_cast<int>(key) : 0;
  if (SysService().SendKeyToWindow(mask, code) != -1) return LuaLibReturnTrue(L);
  lua_pushboolean(L, 0);
  lua_pushfstring(L, "No window was found for '%s'", mask);
  return 2;
}

// Pushes the type codes of the expression's values; returns their number.
int PushExpressionTypes(lua_State* L, const char* expression) {
  const std::vector<int> types = LuaExpressionTypes(expression);
  if (!lua_checkstack(L, static_cast<int>(types.size()) + 1)) return 0;
  for (int type : types) lua_pushinteger(L, type);
  return static_cast<int>(types.size());
}

int TypeOfExpression(lua_State* L) {
  LuaLibCheckArgs(L, 1, "I[,I].S");
  return PushExpressionTypes(L, luaL_checkstring(L, 1));
}

// Pushes the clipboard text; false when there is no clipboard.
bool PushClipboard(lua_State* L) {
  std::string text;
  if (!SysService().ClipboardGet(text)) return false;
  lua_pushlstring(L, text.data(), text.size());
  return true;
}

int ClipboardGet(lua_State* L) {
  RefuseOutsideRun(L, "clipboardGet");
  LuaLibCheckArgs(L, 0, "S.");
  if (PushClipboard(L)) return 1;
  return LuaLibReturnError(L, "The clipboard is not available");
}

bool SetClipboard(const char* text, size_t length) {
  return SysService().ClipboardSet(std::string(text, length));
}

int ClipboardSet(lua_State* L) {
  RefuseOutsideRun(L, "clipboardSet");
  LuaLibCheckArgs(L, 1, ".S");
  size_t length = 0;
  const char* text = luaL_checklstring(L, 1, &length);
  if (SetClipboard(text, length)) return 0;
  return LuaLibReturnError(L, "The clipboard is not available");
}

int PushStatusCodes(lua_State* L, const char* ip, bool always) {
  return SysService().PushStatusCodes(L, ip, always);
}

int GetStatusCodes(lua_State* L) {
  RefuseOutsideRun(L, "getStatusCodes");
  const int n = LuaLibCheckArgRange(L, 1, 2, "statuscodes,time,info.ip,always=true");
  const char* ip = luaL_checkstring(L, 1);
  const bool always = n < 2 || lua_isnil(L, 2) || lua_toboolean(L, 2);
  const int results = PushStatusCodes(L, ip, always);
  if (results >= 0) return results;
  return LuaLibReturnError(L, "Status codes are not available here");
}

void PushCurrentDirectory(lua_State* L) {
  std::error_code error;
  const std::string path = std::filesystem::current_path(error).string();
  lua_pushlstring(L, path.data(), path.size());
}

int GetCurrentDirectory(lua_State* L) {
  LuaLibCheckArgs(L, 0, "S.");
  PushCurrentDirectory(L);
  return 1;
}

// Paths longer than the system takes (PATH_MAX) are refused by absolutePath before any
// work: making an absolute, normal path of a text takes time and memory that grow
// faster than its length. A change of directory needs no such bound: the system
// refuses a long path at once.
constexpr size_t MaxPathLength = 4096;

// The path goes to the system as it stands (a path object would first split it into
// its parts, work that grows with a long path).
bool ChangeDirectory(const char* path, size_t length) {
  if (length == 0 || std::memchr(path, 0, length)) return false;
  return ::chdir(path) == 0;
}

int SetCurrentDirectory(lua_State* L) {
  RefuseOutsideRun(L, "setCurrentDirectory");
  LuaLibCheckArgs(L, 1, "T|E.S");
  size_t length = 0;
  const char* path = luaL_checklstring(L, 1, &length);
  if (ChangeDirectory(path, length)) return LuaLibReturnTrue(L);
  return LuaLibReturnError(L, "Can't set current directory '%s'", path);
}

// Pushes the full path, or the message of the failure; false for a failure.
bool PushAbsolutePath(lua_State* L, const char* path, size_t length) {
  if (length == 0) {
    lua_pushstring(L, "The path is empty");
    return false;
  }
  if (length > MaxPathLength) {
    lua_pushfstring(L, "The path is longer than %d bytes", static_cast<int>(MaxPathLength));
    return false;
  }
  if (std::memchr(path, 0, length)) {
    lua_pushstring(L, "Illegal characters in path");
    return false;
  }
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(std::string(path, length), error).lexically_normal();
  if (error) {
    const std::string message = error.message();
    lua_pushlstring(L, message.data(), message.size());
    return false;
  }
  const std::string text = full.string();
  lua_pushlstring(L, text.data(), text.size());
  return true;
}

int AbsolutePath(lua_State* L) {
  LuaLibCheckArgs(L, 1, "S.S");
  size_t length = 0;
  const char* path = luaL_checklstring(L, 1, &length);
  if (PushAbsolutePath(L, path, length)) return 1;
  return lua_error(L);
}

TLuaLibraryEntry Entries[] = {
    LuaLibHeader("sys"),
    LuaLibFunction<Idle>("idle", "B.[time]"),
    LuaLibFunction<Sleep>("sleep", ".time"),
    LuaLibFunction<GetTickRate>("getTickRate", "rateS."),
    LuaLibFunction<IsTicked>("isTicked", "false|true,ellapsedS."),
    LuaLibFunction<SetWatchdog>("setWatchdog", "."),
    LuaLibFunction<ClearWatchdog>("clearWatchdog", "."),
    LuaLibFunction<Norm>("norm", ".V/.V,range/.V,min,max"),
    LuaLibFunction<SetStopOnError>("setStopOnError", ".B"),
    LuaLibFunction<Show>("show", "S.L"),
    LuaLibFunction<Stop>("stop", ""),
    LuaLibFunction<Breakpoint>("breakpoint", "."),
    LuaLibFunction<Execute>("execute", ".S,{options}"),
    LuaLibFunction<SysToString>("toString", ""),
    LuaLibFunction<SysFromString>("fromString", ""),
    LuaLibFunction<SysFormat>("format", ""),
    LuaLibFunction<SysFormatDateTime>("formatDateTime", ""),
    LuaLibFunction<Debug>("debug", ""),
    LuaLibFunction<SendKeyToWindow>("sendKeyToWindow", ""),
    LuaLibFunction<TypeOfExpression>("typeOfExpression", "I[,I].S"),
    LuaLibFunction<ClipboardGet>("clipboardGet", "S."),
    LuaLibFunction<ClipboardSet>("clipboardSet", ".S"),
    LuaLibFunction<GetStatusCodes>("getStatusCodes", "statuscodes,time,info.ip,always=true"),
    LuaLibFunction<GetCurrentDirectory>("getCurrentDirectory", "S."),
    LuaLibFunction<SetCurrentDirectory>("setCurrentDirectory", "T|E.S"),
    LuaLibFunction<AbsolutePath>("absolutePath", "S.S"),
    LuaLibEnd(),
};

}  // namespace

TSysService& SysService() { return Slot().Get(); }
void SetSysService(TSysService* service) { Slot().Set(service); }

void TLuaLibSys::Open(lua_State* L) {
  LuaLibPreloadModule<Entries>(L);
  LuaLibPreload(L, "sys.restricted", &LuaOpenSysRestricted);
  Timing(L)->TickReference = Counter();
}
