#pragma once
// TComputerInfo: answers scripts' questions about the machine (processor, memory,
// operating system, identification) through dotted paths of published properties,
// e.g. "CPU.Name" or "Memory.PhysicalMemory". The values come from QSysInfo and
// /proc and are read afresh at each question.
//
// One instance, made on first use (CreateComputerInfo) and kept until the program
// ends. Any thread may ask; the component keeps no state between questions.

#include <string>

struct lua_State;
class QObject;

class TComputerInfo {
public:
  // Pushes the value of the property at the dotted path; raises TError "Can't find
  // property '<segment>'" or "Unsupported property kind <n>" (LuaGetProperty).
  void PushProperty(lua_State* L, const std::string& path);
  // The component whose properties the paths walk.
  QObject* Component() const { return FComponent; }

private:
  friend TComputerInfo* CreateComputerInfo();
  TComputerInfo();
  QObject* FComponent;
};

// The one instance, made on the first call.
TComputerInfo* CreateComputerInfo();
