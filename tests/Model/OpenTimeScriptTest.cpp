// Opening a project someone sends runs its block scripts only to learn pins, avatar and
// parameters, and that run is sandboxed: a hostile script fails its own block with a
// clear error, nothing outside the program is reached, and the rest of the project
// opens. Each case puts one crafted script into the gain block of a copy of the sample
// project.
#include "Blocks/BlockFactory.h"
#include "Blocks/BlockKinds.h"
#include "Blocks/BlockPool.h"
#include "Blocks/BlockServices.h"
#include "Blocks/Generic.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/LuaText.h"
#include "Core/Utils.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LuaLibSys.h"
#include "Model/Model.h"
#include "Model/LuaLibBlock.h"
#include "Model/Project.h"
#include "Model/SubSystemCode.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>
#include <vector>

namespace {

class TRecordingLuaErrors final : public TLuaErrorDisplayService {
public:
  void ShowLuaError(const TLuaError& error) override {
    std::string text = error.StateName() + ": " + error.Text() + "\n" + error.Message() + "\n" + error.RawMessage();
    for (const auto& extra : error.Extras()) text += "\n" + extra.Text.toStdString();
    Errors.push_back(text);
  }
  std::vector<std::string> Errors;
};

// The block libraries a generic block gets in the program: sys is the real one.
class TSysLibraries final : public TGenericLibraryService {
public:
  TLuaLibrary* CreateLibrary(std::string_view name) override { return name == "Sys" ? new TLuaLibSys : nullptr; }
};

// A clipboard and a window list that record whether a script reached them.
class TRecordingSys final : public TSysService {
public:
  bool ClipboardGet(std::string&) override { return Reached = true; }
  bool ClipboardSet(const std::string&) override { return Reached = true; }
  void StopModel() override { Reached = true; }
  int SendKeyToWindow(const std::string&, int) override { return (Reached = true) ? 0 : 0; }
  bool HandlesBreakpoints() override { return false; }
  int PushStatusCodes(lua_State*, const std::string&, bool) override { return (Reached = true) ? -1 : -1; }
  bool Reached = false;
};

std::string BinaryChunk() {
  lua_State* L = luaL_newstate();
  luaL_loadstring(L, "return 42");
  std::string bytes;
  lua_dump(L, [](lua_State*, const void* p, size_t size, void* ud) {
    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), size);
    return 0;
  }, &bytes, 0);
  lua_close(L);
  return bytes;
}

void WriteFile(const QString& path, const std::string& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(bytes.data(), qint64(bytes.size()));
}

class OpenTimeScripts : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterBlockKinds();
    RegisterSubSystemCode();
    BlockScript::RegisterFunctionTable();
    LuaServices::SetLuaErrorDisplay(&LuaErrors);
    BlockServices::SetGenericLibraries(&Libraries);
    SetSysService(&Sys);
    ASSERT_TRUE(Dir.isValid());
    Folder = Dir.filePath("project");
    ASSERT_TRUE(CopyDirectory(TestDataPath("../../samples/FirstRun"), Folder));
    Witness = Dir.filePath("witness");
    // Inside the project, which its scripts may read.
    Binary = Folder + "/evil.lua";
    WriteFile(Binary, BinaryChunk());
    WriteFile(Dir.filePath("outside.lua"), "return 1");
  }
  void TearDown() override {
    SetSysService(nullptr);
    BlockServices::SetGenericLibraries(nullptr);
    LuaServices::SetLuaErrorDisplay(nullptr);
    BlockFactory::Register(TBlockShowSubSystem::ClassName, nullptr);
    BlockFactory::SetFallback(nullptr);
    BlockServices::SetSubSystemGenerator(nullptr);
  }

  // The gain block's file with this source (and parameter text, when given).
  void CraftGain(const std::string& source, const std::string& parameter = {}) {
    std::string text = "blockGeneric = {\n  libraryPath = 'Math/Gain',\n";
    if (!parameter.empty()) text += "  parameter = " + LuaQuoteString(parameter) + ",\n";
    text += "  source = " + LuaQuoteString(source) + ",\n}\n";
    WriteFile(Folder + "/.ShowSubSystem--ShowSubSystem/Gain--gain", text);
  }

  std::string AllErrors() const {
    std::string all;
    for (const std::string& e : LuaErrors.Errors) all += e + "\n";
    for (const std::string& e : Services.ErrorDisplay.Errors) all += e + "\n";
    return all;
  }

  TScopedServices Services;
  TRecordingLuaErrors LuaErrors;
  TSysLibraries Libraries;
  TRecordingSys Sys;
  QTemporaryDir Dir;
  QString Folder, Witness, Binary;
};

// A block that does nothing hostile: whatever the case puts before it runs first.
const char* const Protocol = "\ngeneric = generic or {}\nif not generic.init then function generic:init() end end\n";

TEST_F(OpenTimeScripts, AHostileBlockScriptFailsItsBlockAndTheProjectOpens) {
  const std::string witness = LuaQuoteString(Witness.toStdString());
  const std::string binary = LuaQuoteString(Binary.toStdString());
  const std::string folder = LuaQuoteString(Folder.toStdString() + "/?.lua");
  const std::string outside = LuaQuoteString(Dir.path().toStdString() + "/?.lua");
  struct TCase {
    std::string Script;
    std::string Parameter;
    const char* Expected;
  } cases[] = {
      {"while true do end", "", "instruction limit reached"},
      {"generic = {}\nfunction generic:init() while true do end end", "", "instruction limit reached"},
      // The stop cannot be caught and the loop go on.
      {"while true do pcall(function() while true do end end) end", "", "instruction limit reached"},
      {"local co = coroutine.wrap(function() while true do end end) co()", "", "instruction limit reached"},
      {"", "k = (function() while true do end end)(),", "instruction limit reached"},
      {"local t = {} for i = 1, 1e9 do t[i] = ('x'):rep(1000) .. i end", "", "memory limit reached"},
      {"local s = ('x'):rep(1 << 28)", "", "memory limit reached"},
      {"setmetatable({}, { __gc = function() while true do end end })", "", "finalizers (__gc) are not available"},
      {"os.execute('touch ' .. " + witness + ")", "", "global 'os'"},
      {"io.open(" + witness + ", 'w')", "", "global 'io'"},
      {"debug.sethook()", "", "global 'debug'"},
      {"package.loadlib('libc.so.6', 'system')", "", "field 'loadlib'"},
      {"require('sys').execute('touch ' .. " + witness + ")", "", "sys.execute is not available outside a run"},
      {"require('sys').clipboardSet('x')", "", "sys.clipboardSet is not available outside a run"},
      {"require('sys').clipboardGet()", "", "sys.clipboardGet is not available outside a run"},
      {"require('sys').sendKeyToWindow('*', 13)", "", "sys.sendKeyToWindow is not available outside a run"},
      {"require('sys').getStatusCodes('127.0.0.1')", "", "sys.getStatusCodes is not available outside a run"},
      {"require('sys').stop()", "", "sys.stop is not available outside a run"},
      {"require('sys').sleep(1e9)", "", "sys.sleep is not available outside a run"},
      {"require('sys').setCurrentDirectory('/')", "", "sys.setCurrentDirectory is not available outside a run"},
      {"require('sys').clearWatchdog()", "", "sys.clearWatchdog is not available outside a run"},
      {"assert(load(string.dump(function() end)))", "", "attempt to load a binary chunk"},
      {"assert(load(string.dump(function() end), 'x', 'b'))", "", "attempt to load a binary chunk"},
      {"assert(loadfile(" + binary + ", 'b'))", "", "attempt to load a binary chunk"},
      {"dofile(" + binary + ")", "", "attempt to load a binary chunk"},
      {"package.path = " + folder + " require('evil')", "", "attempt to load a binary chunk"},
      {"dofile('/dev/zero')", "", "cannot read '/dev/zero': outside a run"},
      {"dofile('/etc/passwd')", "", "cannot read '/etc/passwd': outside a run"},
      {"package.path = " + outside + " require('outside')", "", "outside.lua': outside a run"},
      {BinaryChunk(), "", "attempt to load a binary chunk"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Script);
    LuaErrors.Errors.clear();
    Services.ErrorDisplay.Errors.clear();
    CraftGain(c.Script + Protocol, c.Parameter);
    TProject project;
    ASSERT_NO_THROW(project.Open(Folder));
    TBlockPool& pool = *project.GetModel()->GetBlockPool();
    ASSERT_EQ(pool.Count(), 1);
    auto* top = dynamic_cast<TBlockShowSubSystem*>(pool.Get(0));
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(top->GetNestedBlockPool()->Count(), 5);  // four generic blocks and the chart
    for (const char* name : {"source", "integrator", "sink"}) {
      auto* block = dynamic_cast<TBlockGeneric*>(top->GetNestedBlockPool()->FindByName(name));
      ASSERT_NE(block, nullptr) << name;
      EXPECT_NE(block->Lua(), nullptr) << name;
    }
    auto* gain = dynamic_cast<TBlockGeneric*>(top->GetNestedBlockPool()->FindByName("gain"));
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->Lua(), nullptr);
    const std::string errors = AllErrors();
    EXPECT_NE(errors.find(c.Expected), std::string::npos) << errors;
    EXPECT_NE(errors.find("oading Gain--gain"), std::string::npos) << errors;
    project.Close();
  }
  EXPECT_FALSE(QFileInfo::exists(Witness));
  EXPECT_FALSE(Sys.Reached);
}

// The sample's scripts need nothing the sandbox takes away.
TEST_F(OpenTimeScripts, TheSampleOpensWithEveryBlockInItsState) {
  TProject project;
  ASSERT_NO_THROW(project.Open(Folder));
  EXPECT_TRUE(LuaErrors.Errors.empty()) << AllErrors();
  EXPECT_TRUE(Services.ErrorDisplay.Errors.empty()) << AllErrors();
  auto* top = dynamic_cast<TBlockShowSubSystem*>(project.GetModel()->GetBlockPool()->Get(0));
  ASSERT_NE(top, nullptr);
  for (const char* name : {"source", "gain", "integrator", "sink"}) {
    auto* block = dynamic_cast<TBlockGeneric*>(top->GetNestedBlockPool()->FindByName(name));
    ASSERT_NE(block, nullptr) << name;
    ASSERT_NE(block->Lua(), nullptr) << name;
    EXPECT_TRUE(block->Lua()->Sandboxed());
  }
  project.Close();
}

}  // namespace
