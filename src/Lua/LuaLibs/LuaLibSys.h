#pragma once
// The module "sys": the system services every script relies on. Pacing a loop
// (idle, isTicked), sleeping, the watchdog, norm, the error mode of all script
// libraries (setStopOnError), printing a table, stopping the model run, breakpoints,
// running a program, writing and reading value lists as text (toString, fromString),
// the printf-like format, date-time texts, debugger output, a key to a window, the
// types of an expression, the clipboard, the status codes of a target and the current
// directory.
//
// The timing references of idle and isTicked belong to the Lua state that calls them:
// two threads that pace themselves do not disturb each other.
//
// What only higher layers can do (the clipboard, stopping the running model, the
// window list, the status-code server) goes through TSysService, which the shell
// registers at start-up (SetSysService). Without one, the headless default answers:
// the clipboard is not available, stop sets the token "sim.stop" to "yes", no window
// is found, and breakpoints and status codes are not available.

#include "Lua/LuaLibrary.h"
#include "Lua/LuaThread.h"

#include <string>

class TLuaLibSys : public TLuaLibrary {
public:
  // Puts "sys" into package.preload, and "sys.restricted" (the state for texts from
  // outside a run, Lua/LuaLibs/LuaLibSysRestricted.h), and starts the state's tick
  // reference.
  void Open(lua_State* L) override;
};

// Posted by sys.breakpoint to the calling thread's queue; the thread is paused until
// whoever handles the message clears its pause flag (TLuaThread::SetPaused(false)).
// Place: where the script called it, "<source>:<line>" (empty when unknown).
class TMessageBreakpoint : public TLuaThread::TMessage {
public:
  explicit TMessageBreakpoint(TLuaThread* thread, std::string place = {}) : FThread(thread), FPlace(std::move(place)) {}
  TLuaThread* Thread() const { return FThread; }
  const std::string& Place() const { return FPlace; }

private:
  TLuaThread* FThread;
  std::string FPlace;
};

// What the sys library needs of the shell and of later subsystems. Any Lua thread may
// call it; an implementation crosses to the GUI thread itself where it must.
class TSysService {
public:
  virtual ~TSysService() = default;
  // The clipboard text as UTF-8; false when there is no clipboard.
  virtual bool ClipboardGet(std::string& text) = 0;
  // Puts UTF-8 text on the clipboard; false when there is no clipboard.
  virtual bool ClipboardSet(const std::string& text) = 0;
  // Asks the running model to stop.
  virtual void StopModel() = 0;
  // Sends the key as a character to the first top-level window whose title matches the
  // mask ("*", "?", "[set]", case-insensitive). -1 when no window matches, else the
  // result of the send.
  virtual int SendKeyToWindow(const std::string& mask, int key) = 0;
  // True when the GUI thread answers TMessageBreakpoint (shows the breakpoint dialog
  // and clears the thread's pause); without that a breakpoint would pause for ever.
  virtual bool HandlesBreakpoints() = 0;
  // The status codes of a peer: pushes the table, the time and the information text
  // and returns 3; 0 (nothing pushed) when there is no snapshot; -1 (nothing pushed)
  // when no status-code server is available.
  virtual int PushStatusCodes(lua_State* L, const std::string& ip, bool always) = 0;
};

// The registered service, else the headless default.
TSysService& SysService();
// Registers an implementation; null restores the headless default. The caller keeps
// ownership and unregisters before destroying it.
void SetSysService(TSysService* service);
