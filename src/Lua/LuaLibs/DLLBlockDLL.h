#pragma once
// TDLLBlockDLL: the host of one block shared object (see DLLBlockABI.h). It loads the
// file (dlopen, its own symbols kept local), binds the ten entry points, makes the
// instance with New and calls the entries on a Lua state with Lua-style error
// reporting: an exception out of an entry becomes nil and "TDLLBlockDLL::<entry>
// <message>" (without the message for exceptions that carry none), and an entry the
// object does not export gives nil and "TDLLBlockDLL::<entry>" without calling anything.
//
// A shared object is native code that runs with the user's rights: it is loaded only
// where a run or the user asks for it (dllBlock.new in a running block, placing such a
// block from the library), never to list, preview, search or install a library.
//
// One thread at a time; the destructor unloads the object.

#include "Lua/LuaLibs/DLLBlockABI.h"

#include <string>

class TDLLBlockDLL {
public:
  // Loads the file; TError "Can't load dll '<file>'" (with the loader's reason) when it
  // cannot be loaded. The date text is accepted and not used.
  TDLLBlockDLL(const std::string& fileName, bool simulation, const std::string& date = std::string());
  ~TDLLBlockDLL();
  TDLLBlockDLL(const TDLLBlockDLL&) = delete;
  TDLLBlockDLL& operator=(const TDLLBlockDLL&) = delete;

  const std::string& GetFileName() const { return FFileName; }
  bool Simulation() const { return FSimulation; }
  // The instance is not null and New, Wrapper, Init and Dialog are exported.
  bool IsValid() const;

  int Wrapper(lua_State* L);
  int Init(lua_State* L);
  int Dialog(lua_State* L, void* mainWindow);
  int Avatar(lua_State* L);
  int Start(lua_State* L);
  int Step(lua_State* L);
  int StepFirst(lua_State* L);
  int StepLast(lua_State* L);
  int Stop(lua_State* L);

  // The main window handed to Dialog (set by the shell at start; null headless).
  static void SetMainWindow(void* window);
  static void* MainWindow();

private:
  int Call(const char* name, TDLLBlockEntry entry, lua_State* L);

  std::string FFileName;
  void* FHandle = nullptr;
  TDLLBlockNewEntry FNew = nullptr;
  TDLLBlockEntry FWrapper = nullptr;
  TDLLBlockEntry FInit = nullptr;
  TDLLBlockDialogEntry FDialog = nullptr;
  TDLLBlockEntry FAvatar = nullptr;
  TDLLBlockEntry FStart = nullptr;
  TDLLBlockEntry FStep = nullptr;
  TDLLBlockEntry FStepFirst = nullptr;
  TDLLBlockEntry FStepLast = nullptr;
  TDLLBlockEntry FStop = nullptr;
  void* FInstance = nullptr;
  bool FSimulation = false;
};
