#pragma once
// Test support for the run: a block kind that writes its module into the run folder,
// fake sys and token libraries (what "startup.lua" uses of them), and a fixture with a
// project folder, a run folder and the program's token store.

#include "Blocks/Block.h"
#include "Core/Tokens.h"
#include "Lua/LuaLibrary.h"
#include "Model/Project.h"
#include "Model/RunServices.h"
#include "Model/RunnableModel.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A block whose module is the Lua text Module, written as "<name>.lua".
class TRunBlock : public TBlock {
public:
  explicit TRunBlock(const std::string& name) : TBlock(name, QString()) {}
  TBlock* NewInstance(const std::string& name) override { return new TRunBlock(name); }
  TBlock* NewInstanceWithUUID(const std::string& name, const TUUID&) override { return new TRunBlock(name); }
  std::string GetClassName() const override { return "RunTest"; }
  void Load(TLoader&, bool) override {}
  void Save(TSaver&, TGenericUUID*) override {}
  void Reload() override {}
  void Store() override {}
  bool IsRealtime() override { return RealtimeBlock; }
  std::string GenerateTargetCode(const std::string&) override { return InlineCode; }
  void GenerateCode(TProgressService*, std::string& shared, const QString&, const QString& runFolder,
                    const std::string&) override;

  TRunBlock& In(const std::string& signal, const std::string& defaultValue = {});
  TRunBlock& Out(const std::string& signal);
  TRunBlock& Flag(int bit) {
    Flags().Set(bit);
    return *this;
  }

  std::string Module;
  std::string InlineCode;
  bool RealtimeBlock = false;
  int GenerateCalls = 0;
};

// sys (idle; counts the calls), token (set, get on the program's token store) and
// messagePack (pack gives the value's text).
class TFakeRunLibraries : public TRunLibraryService {
public:
  TLuaLibrary* CreateLibrary(std::string_view name) override;
};

// A counter module: start, step(x) -> x + 1, stop; the counts go to tokens.
std::string CounterModule(const std::string& name);
// A module whose step passes its input on.
std::string PassModule();

// A runnable model on a project folder in a temporary folder, with the fake libraries
// and the program's token store registered; the run folder is the project's ".run".
// The current folder and any run left over are restored and ended afterwards.
class TRunModelTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Polls like the main window's timer until the run has ended.
  bool WaitForEnd(int seconds = 10);

  QTemporaryDir Root;
  QString Previous, Project, RunFolder;
  TFakeRunLibraries Libraries;
  TTokens Tokens;
  TProject::TSimulationSettings Settings;
  TRunnableModel Model{nullptr};
};
