/*
 * Makes Lua library objects from their names and hands the services the factories that do it. One
 * shared function maps a name to a new library; two small service objects wrap it, and the one for
 * runs tries three further names first. A TRunLibraryRegistration passes the addresses of both,
 * along with the injector windows, to the run, block and target services, and its destructor
 * passes null to the same setters.
 */
#include "Shell/ScriptLibraries.h"

#include "Frames/GUI/LuaLibGUI.h"
#include "Lua/LuaLibs/LuaLibAFrame.h"
#include "Lua/LuaLibs/LuaLibBASE64.h"
#include "Lua/LuaLibs/LuaLibH2P.h"
#include "Lua/LuaLibs/LuaLibJSON.h"
#include "Lua/LuaLibs/LuaLibKorva.h"
#include "Lua/LuaLibs/LuaLibChartShow.h"
#include "Lua/LuaLibs/LuaLibMessagePack.h"
#include "Lua/LuaLibs/LuaLibPack.h"
#include "Lua/LuaLibs/LuaLibParallel.h"
#include "Lua/LuaLibs/LuaLibProject.h"
#include "Lua/LuaLibs/LuaLibSimulink.h"
#include "Lua/LuaLibs/LuaLibWord.h"
#include "Lua/LuaLibs/Python/LuaLibPython.h"
#include "Lua/LuaLibs/LuaLibReport.h"
#include "Lua/LuaLibs/LuaLibSocket.h"
#include "Lua/LuaLibs/LuaLibSolve.h"
#include "Lua/LuaLibs/LuaLibStruct.h"
#include "Lua/LuaLibs/LuaLibSys.h"
#include "Lua/LuaLibs/LuaLibTableShow.h"
#include "Lua/LuaLibs/LuaLibToken.h"
#include "Lua/LuaLibs/LuaLibZip.h"
#include "Hardware/LuaLibM1COM.h"
#include "Hardware/LuaLibSerial.h"
#include "Targets/InjectorServices.h"
#include "Targets/LuaLibInjector.h"
#include "Shell/InjectorWindows.h"
#include "Hardware/LuaLibTinkerForge.h"
#include "Lua/LuaLibs/SV/LuaLibSV.h"
#include "Blocks/BlockServices.h"
#include "Blocks/LuaLibDLLBlock.h"
#include "Model/RunServices.h"
#include "Targets/LuaLibLive.h"

// The comparison is exact and case-sensitive: "JSON" gives a library, "Json" falls through to
// null, so a caller must test the result. Each hit is a fresh object that nothing here keeps or
// deletes. A name added here is offered by both services below.
TLuaLibrary* CreateScriptLibrary(std::string_view className) {
  if (className == "Sys") return new TLuaLibSys;
  if (className == "Token") return new TLuaLibToken;
  if (className == "Pack") return new TLuaLibPack;
  if (className == "Struct") return new TLuaLibStruct;
  if (className == "MessagePack") return new TLuaLibMessagePack;
  if (className == "BASE64") return new TLuaLibBASE64;
  if (className == "Parallel") return new TLuaLibParallel;
  if (className == "Socket") return new TLuaLibSocket;
  if (className == "Solve") return new TLuaLibSolve;
  if (className == "JSON") return new TLuaLibJSON;
  if (className == "Zip") return new TLuaLibZip;
  if (className == "Serial") return new TLuaLibSerial;
  if (className == "M1COM") return new TLuaLibM1COM;
  if (className == "TinkerForge") return new TLuaLibTinkerForge;
  if (className == "SV") return new TLuaLibSV;
  if (className == "ChartShow") return new TLuaLibChartShow;
  if (className == "TableShow") return new TLuaLibTableShow;
  if (className == "GUI") return new TLuaLibGUI;
  if (className == "Korva") return new TLuaLibKorva;
  if (className == "Report") return new TLuaLibReport;
  if (className == "Project") return new TLuaLibProject;
  if (className == "Injector") return new TLuaLibInjector;
  if (className == "Live") return new TLuaLibLive;
  if (className == "AFrame") return new TLuaLibAFrame;
  if (className == "H2P") return new TLuaLibH2P;
  if (className == "DLLBlock") return new TLuaLibDLLBlock;
  return nullptr;
}

namespace {

class TShellRunLibraries final : public TRunLibraryService {
public:
  // Names not matched here fall through to the shared function: "Word" is answered at once, "Zip"
  // there, and an unknown name ends as null.
  TLuaLibrary* CreateLibrary(std::string_view name) override {
    // The bridges to other programs belong to runs only.
    if (name == "Simulink") return new TLuaLibSimulink;
    if (name == "Python") return new TLuaLibPython;
    if (name == "Word") return new TLuaLibWord;
    return CreateScriptLibrary(name);
  }
};

// Static storage, because the registration hands out its bare address.
TShellRunLibraries RunLibraries;

class TShellGenericLibraries final : public TGenericLibraryService {
public:
  // Without the run-only names, "Python" gives null here.
  TLuaLibrary* CreateLibrary(std::string_view name) override { return CreateScriptLibrary(name); }
};

TShellGenericLibraries GenericLibraries;

}  // namespace

TRunLibraryRegistration::TRunLibraryRegistration() {
  RunServices::SetLibraries(&RunLibraries);
  BlockServices::SetGenericLibraries(&GenericLibraries);
  TargetsServices::SetInjectorWindows(&ShellInjectorWindows());
}

// Clears in the reverse order of the constructor. It passes null, not the earlier values, so a
// second registration still alive would lose its services too.
TRunLibraryRegistration::~TRunLibraryRegistration() {
  TargetsServices::SetInjectorWindows(nullptr);
  BlockServices::SetGenericLibraries(nullptr);
  RunServices::SetLibraries(nullptr);
}
