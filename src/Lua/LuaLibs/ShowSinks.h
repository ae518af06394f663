#pragma once
// The receivers behind the chartShow and tableShow script libraries, and the registry
// through which a run finds them.
//
// A chart or table-show block writes an id into its generated run module; the module
// hands that id to chartShow.add, tableShow.add and their siblings on the run thread.
// The id is an opaque number handed out by this registry, never an address: a script
// that passes any other number gets a Lua error, and a block that goes away takes its
// id with it. The registry keeps only weak references; a call holds the receiver alive
// (shared ownership) for its own duration, so a block deleted on the GUI thread while
// the run thread writes into it never leaves a dangling receiver behind.
//
// The receivers are implemented by the block kinds (a layer above); this layer only
// knows the interfaces.

#include <cstdint>
#include <memory>

struct lua_State;

// What chartShow reaches. Set and Add read the values from the whole Lua stack (the id
// is removed before they are called).
class TChartShowSink {
public:
  virtual ~TChartShowSink() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Set(lua_State* L) = 0;
  virtual void Add(lua_State* L) = 0;
  virtual void Clear() = 0;
  virtual void Reset() = 0;
};

// What tableShow reaches.
class TTableShowSink {
public:
  virtual ~TTableShowSink() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Add(lua_State* L) = 0;
};

namespace ShowSinks {

// Registers a receiver and returns its id (never 0, never reused while the program
// runs). Any thread.
std::int64_t Register(const std::shared_ptr<TChartShowSink>& sink);
std::int64_t Register(const std::shared_ptr<TTableShowSink>& sink);
// Forgets the id (nothing for an unknown one).
void Unregister(std::int64_t id);
// The live receiver of that id and kind, or null.
std::shared_ptr<TChartShowSink> FindChart(std::int64_t id);
std::shared_ptr<TTableShowSink> FindTable(std::int64_t id);

}  // namespace ShowSinks
