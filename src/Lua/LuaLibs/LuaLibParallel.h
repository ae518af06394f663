#pragma once
// The module "parallel": scripts that run beside the calling script, each on a Lua
// thread of its own ("Parallel <name>") with a fresh state (base, package, coroutine,
// table, string, math, utf8 and bit32; the sys, token, messagePack and socket modules).
//
//   parallel.new(name) -> instance; parallel.wait(instance, ...) -> true once all ended;
//   parallel.getCPUCount() -> logical processors;
//   instance:setParameter(text), :start(script), :getState(), :getResult(), :finish().
//
// An instance's script reads the global `parameter` and hands back the global `result`.
// getState reports "empty" (no thread), "fresh", "running", "idle", "suspended", and the
// end ("finished" or "error: <message>") once: then the result is collected and the
// thread freed. getState and getResult pace a polling loop to about 100 calls a second.
//
// getResult may be called while the instance runs: the instance's state keeps its
// `result` behind a metatable on its globals that also hands a copy of its text to
// the record under a lock, so the parent never reaches into a state another thread runs.
//
// What an instance prints reaches the output of the state that made it whenever that
// state polls or waits for the instance.
//
// Lifetime: the instances belong to the state that made them. When that state closes
// (its run ends or is terminated), every instance still running is asked to end and
// freed, so none outlives its parent's run.

#include "Lua/LuaLibrary.h"

class TLuaLibParallel : public TLuaLibrary {
public:
  // Puts "parallel" into package.preload.
  void Open(lua_State* L) override;
};
