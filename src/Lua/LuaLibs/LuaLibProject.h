#pragma once
// The global table "project" of the main Lua thread: project.new(className, name) asks
// the main window to add a block to the open model. The model belongs to the GUI
// thread, so the request travels as a TMessageProject through the calling thread's
// message queue and the main loop carries it out; project.new returns true at once,
// before the block exists, and a failure (an unknown class, a taken or invalid name)
// is reported by the main window, not to the script.
//
// A state that belongs to no Lua thread has no queue: there project.new posts nothing
// and fails with "project.new needs a Lua thread" by the stopOnError rule.

#include "Lua/LuaLibrary.h"
#include "Lua/LuaThread.h"

#include <string>

class TLuaLibProject : public TLuaLibrary {
public:
  // Registers the global table "project".
  void Open(lua_State* L) override;
};

// A request to add a block of the class with that name to the model's top level.
class TMessageProject : public TLuaThread::TMessage {
public:
  TMessageProject(std::string className, std::string blockName)
      : FClassName(std::move(className)), FBlockName(std::move(blockName)) {}
  const std::string& ClassName() const { return FClassName; }
  const std::string& BlockName() const { return FBlockName; }

private:
  std::string FClassName;
  std::string FBlockName;
};
