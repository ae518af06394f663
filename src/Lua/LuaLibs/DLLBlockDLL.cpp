// The host of a block shared object (see DLLBlockDLL.h).

#include "Lua/LuaLibs/DLLBlockDLL.h"

#include "Core/Error.h"

extern "C" {
#include <lua.h>
}

#include <atomic>
#include <exception>

#include <dlfcn.h>

namespace {

const char* const SourceName = "Libraries\\DLLBlockDLL";

// One pointer for the whole process, shared by all hosts. It is atomic, so one thread may set it
// while another reads it.
std::atomic<void*> MainWindowPointer{nullptr};

// A name the object does not export gives null, which is stored as it is: IsValid and Call test
// for it later. The cast to T is unchecked, so T must match the entry's real signature.
template <class T>
T Bind(void* handle, const char* name) {
  return reinterpret_cast<T>(::dlsym(handle, name));
}

// nil and the message; 2 results.
int PushFailure(lua_State* L, const std::string& text) {
  lua_pushnil(L);
  lua_pushlstring(L, text.data(), text.size());
  return 2;
}

}  // namespace

// Throws only when the object cannot be loaded. A missing entry or a failed New still yields a
// host, so ask IsValid before use.
TDLLBlockDLL::TDLLBlockDLL(const std::string& fileName, bool simulation, const std::string&)
    : FFileName(fileName), FSimulation(simulation) {
  ::dlerror();
  // RTLD_NOW makes an unresolved function fail here instead of in the middle of a call; RTLD_LOCAL
  // keeps the equal entry names of several blocks apart.
  FHandle = ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!FHandle) {
    const char* reason = ::dlerror();
    TError error(SourceName, __LINE__, "Can't load dll '" + fileName + "'");
    if (reason) error.AddLine(reason);
    throw error;
  }
  FNew = Bind<TDLLBlockNewEntry>(FHandle, "New");
  FWrapper = Bind<TDLLBlockEntry>(FHandle, "Wrapper");
  FInit = Bind<TDLLBlockEntry>(FHandle, "Init");
  FDialog = Bind<TDLLBlockDialogEntry>(FHandle, "Dialog");
  FAvatar = Bind<TDLLBlockEntry>(FHandle, "Avatar");
  FStart = Bind<TDLLBlockEntry>(FHandle, "Start");
  FStep = Bind<TDLLBlockEntry>(FHandle, "Step");
  FStepFirst = Bind<TDLLBlockEntry>(FHandle, "StepFirst");
  FStepLast = Bind<TDLLBlockEntry>(FHandle, "StepLast");
  FStop = Bind<TDLLBlockEntry>(FHandle, "Stop");
  if (FNew) {
    // An exception leaving the constructor would skip the destructor and leave the handle open, so
    // a throwing New becomes a null instance.
    try {
      FInstance = FNew(FFileName.c_str());
    } catch (...) {
      FInstance = nullptr;
    }
  }
}

TDLLBlockDLL::~TDLLBlockDLL() {
  // The entry pointers, and code reached through the instance, are invalid from here on.
  if (FHandle) ::dlclose(FHandle);
}

// Avatar, Start, the Step entries and Stop are optional and so not tested.
bool TDLLBlockDLL::IsValid() const { return FInstance && FNew && FWrapper && FInit && FDialog; }

// If Step throws "x", the script gets nil and "TDLLBlockDLL::Step x"; if Step is missing, the text
// ends after the name. Values pushed before a throw stay below these two results, and Lua drops
// them.
int TDLLBlockDLL::Call(const char* name, TDLLBlockEntry entry, lua_State* L) {
  // No object with a destructor lives in this frame while the entry runs: an entry may
  // raise a Lua error, which unwinds by a long jump.
  if (!entry) return PushFailure(L, std::string("TDLLBlockDLL::") + name);
  try {
    return entry(FInstance, L);
  } catch (const std::exception& e) {
    return PushFailure(L, std::string("TDLLBlockDLL::") + name + " " + e.what());
  } catch (...) {
    return PushFailure(L, std::string("TDLLBlockDLL::") + name);
  }
}

int TDLLBlockDLL::Wrapper(lua_State* L) { return Call("Wrapper", FWrapper, L); }
int TDLLBlockDLL::Init(lua_State* L) { return Call("Init", FInit, L); }
int TDLLBlockDLL::Avatar(lua_State* L) { return Call("Avatar", FAvatar, L); }
int TDLLBlockDLL::Start(lua_State* L) { return Call("Start", FStart, L); }
int TDLLBlockDLL::Step(lua_State* L) { return Call("Step", FStep, L); }
int TDLLBlockDLL::StepFirst(lua_State* L) { return Call("StepFirst", FStepFirst, L); }
int TDLLBlockDLL::StepLast(lua_State* L) { return Call("StepLast", FStepLast, L); }
int TDLLBlockDLL::Stop(lua_State* L) { return Call("Stop", FStop, L); }

// Repeats the pattern of Call because this entry takes a third argument. The window is the
// caller's; the stored one is not consulted.
int TDLLBlockDLL::Dialog(lua_State* L, void* mainWindow) {
  if (!FDialog) return PushFailure(L, "TDLLBlockDLL::Dialog");
  try {
    return FDialog(FInstance, L, mainWindow);
  } catch (const std::exception& e) {
    return PushFailure(L, std::string("TDLLBlockDLL::Dialog ") + e.what());
  } catch (...) {
    return PushFailure(L, "TDLLBlockDLL::Dialog");
  }
}

void TDLLBlockDLL::SetMainWindow(void* window) { MainWindowPointer = window; }
void* TDLLBlockDLL::MainWindow() { return MainWindowPointer; }
