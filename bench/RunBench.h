#pragma once
// What the run benchmarks share: a bare block kind, the program's token store with a
// library service registered for a benchmark's lifetime, and a script run as the run
// thread runs one (the run's libraries, a watchdog, the state's hook).
#include "Blocks/Block.h"
#include "Core/Tokens.h"
#include "Lua/Lua.h"
#include "Model/RunLibraries.h"
#include "Model/RunServices.h"

#include <string>

// A block with no file and no code of its own: its pins are all a benchmark needs.
class TBenchBlock : public TBlock {
public:
  explicit TBenchBlock(const std::string& name) : TBlock(name, QString()) {}
  TBlock* NewInstance(const std::string& name) override { return new TBenchBlock(name); }
  TBlock* NewInstanceWithUUID(const std::string& name, const TUUID&) override { return new TBenchBlock(name); }
  std::string GetClassName() const override { return "Bench"; }
  void Load(TLoader&, bool) override {}
  void Save(TSaver&, TGenericUUID*) override {}
  void Reload() override {}
  void Store() override {}
  void GenerateCode(TProgressService*, std::string&, const QString&, const QString&, const std::string&) override {}
};

// The token store and the run's libraries from Libraries, registered while it lives.
template <class TLibraries>
struct TBenchRunEnvironment {
  TBenchRunEnvironment() {
    SetProgramTokens(&Tokens);
    RunServices::SetLibraries(&Libraries);
  }
  ~TBenchRunEnvironment() {
    RunServices::SetLibraries(nullptr);
    SetProgramTokens(nullptr);
  }
  TTokens Tokens;
  TLibraries Libraries;
};

inline void RunBenchScript(const std::string& script) {
  TLua lua("bench", script, TLua::MaskRestricted);
  RunLibraries::AddAll(RunLibraries::RunNames(), [&](TLuaLibrary* library) { lua.AddLibrary(library, true); });
  lua.SetWatchdog(new TLua::TWatchdog(3600));
  lua.Run(0);
}
