#pragma once
// The module "profiler": a run program measures named code sections with the profiler
// of the project's runnable model, whose report the main window prints when the run
// ends. profiler.start clears every section and enables the profiler, profiler.stop
// disables it, profiler.enter(name) and profiler.exit(name) mark a section's entry
// and exit with the current clock. Before start (or after stop) enter and exit reach a
// disabled profiler and record nothing.
//
// The library is made for one runnable model; the model makes its profiler on first
// use. Without a model (a state that only checks code) the functions do nothing.
// The functions run on the model's run thread; the main window reads the profiler only
// after the run has ended.

#include "Lua/LuaLibrary.h"

class TRunnableModel;

class TLuaLibProfiler : public TLuaLibrary {
public:
  explicit TLuaLibProfiler(TRunnableModel* model) : FModel(model) {}
  // Puts "profiler" into package.preload.
  void Open(lua_State* L) override;

private:
  TRunnableModel* FModel;
};
