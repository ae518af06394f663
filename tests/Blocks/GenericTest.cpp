// The generic block: its state and script protocol, its block file, the Lua functions
// only generic blocks have, and the run code that generic:generate gives.
#include "Blocks/Generic.h"

#include "Blocks/BlockFactory.h"
#include "Blocks/BlockKinds.h"
#include "Blocks/BlockServices.h"
#include "Blocks/BlockStoreGroup.h"
#include "Blocks/BlockTextsAhead.h"
#include "Blocks/Issues.h"
#include "Core/Error.h"
#include "Core/Loader.h"
#include "Core/Saver.h"
#include "Core/Utils.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibrary.h"
#include "Pins/PinPool.h"
#include "common/TestSupport.h"

#include "TestKind.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// A library source that counts its protocol calls in generic.parameter and in globals.
const char* const Counter = R"(
generic = { parameter = { gain = 2, name = 'k', on = true, nested = { a = 1, b = 'x' } } }
calls = {}
function generic:init() calls.init = (calls.init or 0) + 1 end
function generic:apply() calls.apply = (calls.apply or 0) + 1 end
function generic:close() calls.close = (calls.close or 0) + 1 end
function generic:tick() calls.tick = (calls.tick or 0) + 1; return calls.tick == 1 end
function generic:echo(text) return 'echo:' .. text end
)";

int Global(TBlockGeneric& block, const char* field) {
  lua_State* L = block.Lua()->State();
  lua_getglobal(L, "calls");
  lua_getfield(L, -1, field);
  const int n = static_cast<int>(lua_tointeger(L, -1));
  lua_pop(L, 2);
  return n;
}

std::string Evaluate(TBlockGeneric& block, const std::string& expression) {
  lua_State* L = block.Lua()->State();
  const int top = lua_gettop(L);
  LuaDoString(L, "return tostring(" + expression + ")", 1);
  std::string text = lua_tostring(L, -1);
  lua_settop(L, top);
  return text;
}

TEST(GenericBlock, ALibrarySourceRunsItsProtocolCalls) {
  TBlockGeneric block("Counter", "c1", "lib/counter.lua", Counter);
  ASSERT_NE(block.Lua(), nullptr);
  EXPECT_EQ(Global(block, "init"), 1);
  EXPECT_TRUE(block.Apply());  // apply returning nothing counts as true
  EXPECT_EQ(Global(block, "apply"), 1);
  EXPECT_TRUE(block.Tick());
  EXPECT_FALSE(block.Tick());
  EXPECT_EQ(block.Call("echo", "hi"), "echo:hi");
  EXPECT_EQ(block.Call("missing", "hi"), "");
  block.Close();
  EXPECT_EQ(Global(block, "close"), 1);
  EXPECT_EQ(block.GetClassName(), "Counter");
}

TEST(GenericBlock, TheMaskAvatarConfigurationIsMadeOnFirstUseAndReadAsDefaultsBefore) {
  TBlockGeneric block("Counter", "c1", "lib/counter.lua", Counter);
  const TBlockGeneric& seen = block;
  // None made yet: the defaults.
  EXPECT_EQ(seen.MaskDefaultAvatarConfigOrDefault().Type, 0);
  EXPECT_EQ(seen.MaskDefaultAvatarConfigOrDefault().DragInfo, -1);
  EXPECT_TRUE(seen.MaskDefaultAvatarConfigOrDefault().FillColorSource.empty());
  // Made on first use with the same defaults, and what is set there is read back.
  TBlockGeneric::TDefaultAvatarConfig& config = block.MaskDefaultAvatarConfig();
  EXPECT_EQ(config.DragInfo, -1);
  config.FillColorSource = "0.5, 0.5, 0.5";
  config.Type = 2;
  EXPECT_EQ(&block.MaskDefaultAvatarConfig(), &config);
  EXPECT_EQ(seen.MaskDefaultAvatarConfigOrDefault().FillColorSource, "0.5, 0.5, 0.5");
  EXPECT_EQ(seen.MaskDefaultAvatarConfigOrDefault().Type, 2);
  // Another block's stays at the defaults.
  TBlockGeneric other("Counter", "c2", "lib/counter.lua", Counter);
  EXPECT_TRUE(static_cast<const TBlockGeneric&>(other).MaskDefaultAvatarConfigOrDefault().FillColorSource.empty());
}

TEST(GenericBlock, ASourceThatFailsLeavesTheBlockInFaultState) {
  for (const char* source : {"generic = {}", "this is no Lua", "error('boom')"}) {
    SCOPED_TRACE(source);
    std::unique_ptr<TBlockGeneric> block;
    ASSERT_NO_THROW(block = std::make_unique<TBlockGeneric>("Bad", "b", "", source));
    EXPECT_EQ(block->Lua(), nullptr);
    EXPECT_TRUE(block->Apply());
    EXPECT_FALSE(block->Tick());
    EXPECT_EQ(block->GetAvatarSource(), "");
    try {
      block->SupportsTarget("");
      ADD_FAILURE() << "no error";
    } catch (const TError& e) {
      EXPECT_NE(e.Message().find("Lua VM of a generic block is in fault state"), std::string::npos);
    }
  }
}

// Protects: a block whose script does not compile reports Lua's message with the line
// in the block's own file, not the fault state alone.
TEST(GenericBlock, AScriptThatDoesNotCompileNamesTheLineInTheBlockFile) {
  QTemporaryDir dir;
  TFakeOwner owner(dir.path());
  TBlockGeneric block("Print", "sink");
  owner.Adopt(block);
  const QString path = dir.path() + "/Print--sink";
  ASSERT_TRUE(WriteTextFile(path, "\r\nblockGeneric = {\r\n  libraryPath = '',\r\n  source = [=[\r\ngeneric = {}\r\n"
                                  "function generic:init() end\r\nfunction generic:close( end\r\n]=],\r\n}\r\n"));
  TLoader loader(path.toStdString());
  block.Load(loader, false);
  try {
    block.SupportsTarget("");
    ADD_FAILURE() << "no error";
  } catch (const TError& e) {
    ASSERT_EQ(e.Lines().size(), 2u) << e.Message();
    EXPECT_EQ(e.Lines()[0], "Lua VM of a generic block is in fault state");
    EXPECT_EQ(e.Lines()[1].rfind(path.toStdString() + ":7: ", 0), 0u) << e.Lines()[1];
    EXPECT_NE(e.Lines()[1].find("near 'end'"), std::string::npos) << e.Lines()[1];
  }
}

// Protects: a script that fails while the block loads (here in generic:init) is shown
// with Lua's message and the line in the block's own file; the block stays in fault
// state and the load goes on.
TEST(GenericBlock, AScriptThatFailsWhileLoadingNamesTheLineInTheBlockFile) {
  struct TRecording : TLuaErrorDisplayService {
    std::vector<std::string> Messages;
    void ShowLuaError(const TLuaError& error) override { Messages.push_back(error.Message()); }
  } display;
  LuaServices::SetLuaErrorDisplay(&display);
  QTemporaryDir dir;
  TFakeOwner owner(dir.path());
  TBlockGeneric block("Print", "sink");
  owner.Adopt(block);
  const QString path = dir.path() + "/Print--sink";
  ASSERT_TRUE(WriteTextFile(path, "\r\nblockGeneric = {\r\n  libraryPath = '',\r\n  source = [=[\r\ngeneric = {}\r\n"
                                  "function generic:init()\r\n  error('init fails')\r\nend\r\n]=],\r\n}\r\n"));
  TLoader loader(path.toStdString());
  EXPECT_NO_THROW(block.Load(loader, false));
  LuaServices::SetLuaErrorDisplay(nullptr);
  ASSERT_EQ(display.Messages.size(), 1u);
  EXPECT_EQ(display.Messages[0], path.toStdString() + ":7: init fails");
}

TEST(GenericBlock, ApplyTakesTheFirstResultAsABoolean) {
  const struct {
    const char* Returns;
    bool Expected;
  } cases[] = {{"", true}, {"return nil", false}, {"return false", false}, {"return true", true}, {"return 1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Returns);
    TBlockGeneric block("A", "a", "",
                        std::string("generic = {}\nfunction generic:init() end\nfunction generic:apply() ") + c.Returns +
                            " end");
    ASSERT_NE(block.Lua(), nullptr);
    EXPECT_EQ(block.Apply(), c.Expected);
  }
}

TEST(GenericBlock, TheAvatarComesFromTheScriptEvenWhenItIsEmpty) {
  TBlockGeneric named("A", "a", "", "generic = {}\nfunction generic:init() end\nfunction generic:avatar() return 'draw' end");
  EXPECT_EQ(named.GetAvatarSource(), "draw");
  TBlockGeneric empty("A", "a", "", "generic = {}\nfunction generic:init() end\nfunction generic:avatar() return nil end");
  EXPECT_EQ(empty.GetAvatarSource(), "");
}

TEST(GenericBlock, AFailedTickSwitchesTickingOffForGood) {
  TBlockGeneric block("T", "t", "", "generic = {}\nfunction generic:init() end\nfunction generic:tick() error('tick') end");
  EXPECT_THROW(block.Tick(), TLuaError);
  EXPECT_TRUE(block.TickFailed());
  LuaDoString(block.Lua()->State(), "function generic:tick() return true end", 0);
  EXPECT_FALSE(block.Tick());
}

// The state of a generic block runs library code: no io, os, debug or native code.
TEST(GenericBlock, TheStateIsRestricted) {
  TBlockGeneric block("R", "r", "", "generic = {}\nfunction generic:init() end");
  ASSERT_NE(block.Lua(), nullptr);
  EXPECT_EQ(Evaluate(block, "io"), "nil");
  EXPECT_EQ(Evaluate(block, "os"), "nil");
  EXPECT_EQ(Evaluate(block, "debug"), "nil");
  EXPECT_EQ(Evaluate(block, "package.loadlib"), "nil");
  EXPECT_EQ(Evaluate(block, "package.cpath"), "");
  EXPECT_EQ(Evaluate(block, "#package.searchers"), "2");
  // It runs text from the project or a library outside a run: sandboxed.
  EXPECT_TRUE(block.Lua()->Sandboxed());
}

// A library service that makes only "Token", as a module whose table names it, and
// records every name it is asked for.
class TTokenOnlyLibraries final : public TGenericLibraryService {
public:
  class TFakeToken final : public TLuaLibrary {
  public:
    void Open(lua_State* L) override { LuaDoString(L, "package.preload.token = function() return { name = 'fake token' } end", 0); }
  };
  TLuaLibrary* CreateLibrary(std::string_view name) override {
    Asked.emplace_back(name);
    return name == "Token" ? new TFakeToken : nullptr;
  }
  std::vector<std::string> Asked;
};

// The state opens the block's libraries in their order; what the build lacks fails on
// require with a clear message, and without a registered service nothing is made.
TEST(GenericBlock, TheStateOpensItsLibrariesWithStandInsForTheMissingOnes) {
  const char* source = "generic = {}\nfunction generic:init() end";
  {
    TTokenOnlyLibraries libraries;
    BlockServices::SetGenericLibraries(&libraries);
    TBlockGeneric block("L", "l", "", source);
    BlockServices::SetGenericLibraries(nullptr);
    ASSERT_NE(block.Lua(), nullptr);
    EXPECT_EQ(libraries.Asked, (std::vector<std::string>{"Sys", "GUI", "Solve", "Token", "BASE64", "MessagePack",
                                                         "TinkerForge", "WinFACT", "DLLBlock"}));
    EXPECT_EQ(Evaluate(block, "require('token').name"), "fake token");
    EXPECT_EQ(Evaluate(block, "type(block.getLibraryPath)"), "function");
    for (const char* name : {"sys", "gui", "solve", "base64", "messagePack", "tinkerForge", "winFACT", "dllBlock"})
      EXPECT_NE(Evaluate(block, std::string("select(2, pcall(require, '") + name + "'))")
                    .find(std::string("Library '") + name + "' is not available in this build"),
                std::string::npos)
          << name;
  }
  TBlockGeneric headless("H", "h", "", source);
  ASSERT_NE(headless.Lua(), nullptr);
  EXPECT_NE(Evaluate(headless, "select(2, pcall(require, 'token'))").find("Library 'token' is not available"),
            std::string::npos);
}

// The blocks share the libraries made for the service registered when their states
// opened: each name is asked for once, a state keeps its libraries after the service
// is gone, and a service registered later makes its own.
TEST(GenericBlock, StatesShareTheLibrariesOfTheServiceTheyOpenedWith) {
  const char* source = "generic = {}\nfunction generic:init() end";
  const std::vector<std::string> all{"Sys", "GUI", "Solve", "Token", "BASE64", "MessagePack",
                                     "TinkerForge", "WinFACT", "DLLBlock"};
  auto first = std::make_unique<TTokenOnlyLibraries>();
  BlockServices::SetGenericLibraries(first.get());
  std::vector<std::unique_ptr<TBlockGeneric>> blocks;
  for (const char* name : {"A", "B", "C"}) {
    blocks.push_back(std::make_unique<TBlockGeneric>("L", name, "", source));
    ASSERT_NE(blocks.back()->Lua(), nullptr) << name;
  }
  EXPECT_EQ(first->Asked, all) << "asked once for three states";
  BlockServices::SetGenericLibraries(nullptr);
  first.reset();
  for (auto& block : blocks) {
    EXPECT_EQ(Evaluate(*block, "require('token').name"), "fake token") << block->GetName();
    EXPECT_NE(Evaluate(*block, "select(2, pcall(require, 'sys'))").find("Library 'sys' is not available"),
              std::string::npos);
  }

  TTokenOnlyLibraries second;
  BlockServices::SetGenericLibraries(&second);
  TBlockGeneric later("L", "D", "", source);
  BlockServices::SetGenericLibraries(nullptr);
  ASSERT_NE(later.Lua(), nullptr);
  EXPECT_EQ(second.Asked, all);
  // The first states' libraries still serve them, also once they are the last.
  blocks.erase(blocks.begin(), blocks.begin() + 2);
  EXPECT_EQ(Evaluate(*blocks[0], "require('token').name"), "fake token");
  EXPECT_EQ(Evaluate(later, "require('token').name"), "fake token");
  blocks.clear();
  EXPECT_EQ(Evaluate(later, "type(block.getLibraryPath)"), "function");
}

TEST(GenericBlock, TheGenericOnlyFunctionsWorkOnTheBlock) {
  TBlockGeneric block("F", "f", "old/path.lua", R"(
generic = {}
function generic:init()
  block.setSize(20.7, 10)
  path = block.getLibraryPath()
  block.setLibraryPath('new/path.lua')
  block.showInputPinsPanel(true)
  block.showOutputPinsPanel(false)
end)");
  ASSERT_NE(block.Lua(), nullptr);
  EXPECT_EQ(block.GetDefaultRect(), (TRect{50, 50, 70, 60}));
  EXPECT_EQ(Evaluate(block, "path"), "old/path.lua");
  EXPECT_EQ(block.GetLibraryPath(), "new/path.lua");
  EXPECT_TRUE(block.ShowInputPinsPanel());
  EXPECT_FALSE(block.ShowOutputPinsPanel());
  LuaDoString(block.Lua()->State(), "block.setRect(1, 2, 3, 4)", 0);
  EXPECT_EQ(block.GetDefaultRect(), (TRect{1, 2, 4, 6}));
  EXPECT_EQ(Evaluate(block, "block.noSuchFunction"), "nil");
}

// --- Block file ------------------------------------------------------------------------

class GenericFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
  TScopedServices Services;
  QTemporaryDir Dir;
  TFakeOwner Owner{Dir.path()};
};

TEST_F(GenericFile, StoreAndReloadKeepSourceParametersAndPins) {
  TBlockGeneric block("Counter", "c1", "lib/counter.lua", Counter);
  Owner.Adopt(block);
  LuaDoString(block.Lua()->State(), "generic.parameter.gain = 7.5; generic.parameter.nested.b = 'y]]z'", 0);
  block.SetDisabled(true);
  block.StepRate().SetRequested(3);
  block.Store();

  const std::string text = ReadBytes(block.GetOwnDataPath(false));
  const auto at = [&](const char* key) { return text.find(key); };
  ASSERT_NE(at("libraryPath"), std::string::npos) << text;
  EXPECT_LT(at("libraryPath"), at("uuid"));
  EXPECT_LT(at("uuid"), at("disabled"));
  EXPECT_LT(at("rateDivider"), at("parameter"));
  EXPECT_LT(at("parameter"), at("source"));

  TBlockGeneric copy("Counter", "c1");
  Owner.Adopt(copy);
  copy.Reload();
  ASSERT_NE(copy.Lua(), nullptr);
  EXPECT_EQ(copy.GetSource(), block.GetSource());
  EXPECT_EQ(copy.GetLibraryPath(), "lib/counter.lua");
  EXPECT_EQ(copy.GetUUID(), block.GetUUID());
  EXPECT_TRUE(copy.IsDisabled());
  EXPECT_EQ(copy.StepRate().GetRequested(), 3);
  EXPECT_EQ(Evaluate(copy, "generic.parameter.gain"), "7.5");
  EXPECT_EQ(Evaluate(copy, "generic.parameter.name"), "k");
  EXPECT_EQ(Evaluate(copy, "generic.parameter.on"), "true");
  EXPECT_EQ(Evaluate(copy, "generic.parameter.nested.a"), "1");
  EXPECT_EQ(Evaluate(copy, "generic.parameter.nested.b"), "y]]z");
  EXPECT_EQ(Global(copy, "init"), 1);  // the reloaded source ran init once, after the parameters
}

// A level of generic blocks stored with helpers making the texts: each file holds what
// the block writes by itself, and a parameter table that cannot be written fails at its
// own block.
TEST_F(GenericFile, ALevelStoredWithHelpersWritesWhatEachBlockWritesAlone) {
  std::vector<std::unique_ptr<TBlockGeneric>> blocks;
  std::vector<TBlock*> pointers;
  std::vector<std::string> expected;
  for (int i = 0; i < 48; ++i) {
    blocks.push_back(std::make_unique<TBlockGeneric>("Counter", "c" + std::to_string(i), "lib/counter.lua", Counter));
    Owner.Adopt(*blocks.back(), i);
    LuaDoString(blocks.back()->Lua()->State(), ("generic.parameter.gain = " + std::to_string(i) + ".5").c_str(), 0);
    pointers.push_back(blocks.back().get());
    expected.push_back(blocks.back()->FileText().Bytes);
  }
  {
    TBlockStoreGroup group;
    const TBlockTextsAhead ahead(pointers, 3);
    for (auto& block : blocks) block->Store();
    group.Commit();
  }
  for (int i = 0; i < 48; ++i) EXPECT_EQ(ReadBytes(blocks[std::size_t(i)]->GetOwnDataPath(false)), expected[std::size_t(i)]) << i;

  LuaDoString(blocks[40]->Lua()->State(), "generic.parameter.self = generic.parameter", 0);
  TBlockStoreGroup group;
  const TBlockTextsAhead ahead(pointers, 3);
  const auto [stored, error] = StoreUntilError(pointers);
  EXPECT_EQ(stored, 40);
  EXPECT_NE(error.find("a table contains itself"), std::string::npos) << error;
  WaitForBackups();  // a large level's backups rotate on the backup thread
}

// A generic block read from its file keeps another editor's later changes as every
// other kind does: its next save keeps the file and reloads the block.
TEST_F(GenericFile, AFileChangedOutsideIsKeptAndTheBlockReloaded) {
  {
    TBlockGeneric writer("Counter", "c2", "lib/counter.lua", Counter);
    Owner.Adopt(writer);
    writer.Store();
  }
  TBlockGeneric block("Counter", "c2");
  Owner.Adopt(block);
  block.Reload();
  {
    TBlockGeneric outside("Counter", "c2");
    Owner.Adopt(outside);
    outside.Reload();
    LuaDoString(outside.Lua()->State(), "generic.parameter.gain = 42", 0);
    outside.Store();
  }
  const std::string edited = ReadBytes(block.GetOwnDataPath(false));
  LuaDoString(block.Lua()->State(), "generic.parameter.gain = 1", 0);
  block.Store();
  EXPECT_EQ(ReadBytes(block.GetOwnDataPath(false)), edited);
  EXPECT_EQ(Evaluate(block, "generic.parameter.gain"), "42");
}

TEST_F(GenericFile, AnEmptySourceFailsToLoadAndAMissingOneKeepsTheCurrentSource) {
  TBlockGeneric block("G", "g");
  block.SetSource("generic = {}\nfunction generic:init() marker = 1 end");
  {
    TLoader loader("blockGeneric = { libraryPath = 'p', disabled = true }", TLoader::TFromText{});
    block.Load(loader, false);
  }
  EXPECT_EQ(block.GetLibraryPath(), "p");
  EXPECT_TRUE(block.IsDisabled());
  ASSERT_NE(block.Lua(), nullptr);
  EXPECT_EQ(Evaluate(block, "marker"), "1");

  TLoader loader("blockGeneric = { source = '' }", TLoader::TFromText{});
  try {
    block.Load(loader, false);
    ADD_FAILURE() << "no error";
  } catch (const TError& e) {
    EXPECT_NE(e.Message().find("Can't find 'source' section"), std::string::npos);
    EXPECT_NE(e.Message().find("while loading G--g"), std::string::npos);
  }
}

// A loaded block's state holds no garbage: neither what its script's first run left
// nor what its init made (the thousands of blocks of a project each keep only what
// their scripts keep).
TEST_F(GenericFile, ALoadedBlockHoldsNoGarbage) {
  TBlockGeneric block("G", "g");
  TLoader loader("blockGeneric = { source = [[\n"
                 "local t = {} for i = 1, 5000 do t[i] = {i} end t = nil\n"
                 "generic = {}\n"
                 "function generic:init() local u = {} for i = 1, 5000 do u[i] = {i} end kept = {1, 2, 3} end\n"
                 "]] }",
                 TLoader::TFromText{});
  block.Load(loader, false);
  ASSERT_NE(block.Lua(), nullptr);
  lua_State* L = block.Lua()->State();
  const int loaded = lua_gc(L, LUA_GCCOUNT, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_LE(loaded, lua_gc(L, LUA_GCCOUNT, 0) + 1);  // KiB: nothing was left to collect
  EXPECT_LT(loaded, 64);
  EXPECT_EQ(Evaluate(block, "#kept"), "3");
}

// A block without source stores a file that loads again (it wrote an empty source section).
TEST_F(GenericFile, ABlockWithoutSourceStoresAFileThatLoadsAgain) {
  TBlockGeneric block("G", "g");
  TSaver saver;
  block.Save(saver, nullptr);
  const std::string text = saver.Text();
  EXPECT_EQ(text.find("source"), std::string::npos) << text;
  TBlockGeneric again("G", "g");
  TLoader loader(text, TLoader::TFromText{});
  EXPECT_NO_THROW(again.Load(loader, false));
  EXPECT_TRUE(again.GetSource().empty());
}

TEST_F(GenericFile, TheFactoryMakesAGenericBlockForAnUnknownClass) {
  RegisterBlockKinds();
  auto block = BlockFactory::CreateForFile("MyKind", "m");
  ASSERT_NE(dynamic_cast<TBlockGeneric*>(block.get()), nullptr);
  EXPECT_EQ(block->GetClassName(), "MyKind");
  BlockFactory::SetFallback(nullptr);
}

// --- Code generation -------------------------------------------------------------------

std::string Generating(const std::string& body) {
  return "generic = {}\nfunction generic:init() end\nfunction generic:generate(target) " + body + " end";
}

TEST(GenericCode, SupportsTargetReadsCodeAndCodeInformation) {
  const struct {
    const char* Body;
    const char* Target;
    int Expected;
  } cases[] = {
      {"return 'x = 1'", "", 9},
      {"return 'x = 1'", "T", 9},
      {"return '   '", "T", 0},
      {"return nil", "T", 0},
      {"return 'x', block.codeInfo('Lua52', 'TargetSpecial')", "T", 0x10004},
      {"return 'x', block.codeInfo('TargetSpecial')", "T", 0x10008},
      {"return 'x', block.codeInfo('Lua51')", "T", 2},
      {"return 'x', 42", "T", 9},
      {"return 'x', block.codeInfo('Lua51')", "", 9},  // never read for the local run
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Body);
    TBlockGeneric block("G", "g", "", Generating(c.Body));
    block.Flags().Set(TBlock::CanGenerateCode);
    EXPECT_EQ(block.SupportsTarget(c.Target), c.Expected);
  }
}

TEST(GenericCode, SupportsTargetReportsWrongResults) {
  const struct {
    std::string Source;
    const char* Target;
    const char* Message;
  } cases[] = {
      {"generic = {}\nfunction generic:init() end", "T", "Can't find function generic:generate"},
      {Generating("return"), "T", "generic:generate('T') must return a result"},
      {Generating("return"), "", "generic:generate(false) must return a result"},
      {Generating("return true"), "", "generic:generate returns unexpected value 'true'"},
      {Generating("return false"), "T", "Can't generate code for target\nT"},
      {Generating("return false"), "", "Can't generate code for local simulation"},
      {Generating("return {}"), "", "generic:generate returns wrong datatype: table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    TBlockGeneric block("G", "g", "", c.Source);
    block.Flags().Set(TBlock::CanGenerateCode);
    try {
      block.SupportsTarget(c.Target);
      ADD_FAILURE() << "no error";
    } catch (const TError& e) {
      EXPECT_NE(e.Message().find(c.Message), std::string::npos) << e.Message();
    }
  }
}

TEST(GenericCode, WithoutTheCodeFlagNoTargetIsSupportedAndTheScriptIsNotAsked) {
  TBlockGeneric block("G", "g", "", Generating("asked = true; return 'x'"));
  block.Flags().Clear(TBlock::CanGenerateCode);
  EXPECT_EQ(block.SupportsTarget("T"), 0);
  EXPECT_EQ(Evaluate(block, "asked"), "nil");
}

TEST(GenericCode, InlineCodeIsReturnedUntrimmed) {
  TBlockGeneric block("G", "g", "", Generating("return '  ' .. tostring(target) .. ' INPUTS'"));
  block.Flags().Set(TBlock::CanGenerateCode);
  block.Flags().Set(TBlock::Inline);
  EXPECT_EQ(block.GenerateTargetCode("a\\b"), "  a\\b INPUTS");
  block.Flags().Clear(TBlock::CanGenerateCode);
  EXPECT_EQ(block.GenerateTargetCode("T"), "");
}

class GenericModule : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
  std::string Module(const QString& name, const QString& sub = {}) {
    return ReadBytes(QDir(sub.isEmpty() ? Dir.path() : Dir.filePath(sub)).filePath(name + ".lua"));
  }
  void Generate(TBlockGeneric& block, const std::string& target, const QString& sub = {}) {
    std::string shared;
    block.GenerateCode(nullptr, shared, sub, Dir.path(), target);
  }
  TScopedServices Services;
  QTemporaryDir Dir;
};

TEST_F(GenericModule, TheModuleHoldsTheCommentAndTheCode) {
  TBlockGeneric block("G", "gain", "", Generating("return 'return { target = ' .. string.format('%q', tostring(target)) .. ' }'"));
  Generate(block, "a\\b");
  EXPECT_EQ(Module("gain"), "--{" + block.GetUUIDText() + "} \nreturn { target = \"a/b\" }\n");
  ASSERT_TRUE(QDir(Dir.path()).mkdir("sub"));
  Generate(block, "", "sub");
  EXPECT_EQ(Module("gain", "sub"), "--{" + block.GetUUIDText() + "} \nreturn { target = \"false\" }\n");
}

TEST_F(GenericModule, ABlockWithoutGenerateGetsTheEmptyModule) {
  TBlockGeneric block("G", "idle", "", "generic = {}\nfunction generic:init() end");
  Generate(block, "");
  EXPECT_EQ(Module("idle"), "--{" + block.GetUUIDText() + "} \nlocal block = {}\n\nblock.start = function()\nend\n\n"
                            "block.step = function()\nend\n\nblock.stop = function()\nend\n\nreturn block\n");
}

// A TError inside generic:generate is shown and the block writes no module; the run goes on.
TEST_F(GenericModule, AnErrorOfTheScriptIsShownAndWritesNoModule) {
  TBlockGeneric block("G", "bad", "", Generating("local b = block.setLibraryPath; return block.noSuch()"));
  EXPECT_THROW(Generate(block, ""), TLuaError);
  TBlockGeneric nilCode("G", "none", "", Generating("return nil"));
  Generate(nilCode, "");
  EXPECT_FALSE(QFileInfo::exists(Dir.filePath("none.lua")));
}

TEST_F(GenericModule, NameManglingNamesTheModuleByTheShortCode) {
  BlockServices::SetNameManglingQuery([](const TBlock&) { return true; });
  TBlockGeneric block("G", "gain", "", Generating("return 'return {}'"));
  Generate(block, "");
  BlockServices::SetNameManglingQuery(nullptr);
  EXPECT_EQ(Module(QString::fromStdString(block.GetName(true))).substr(0, 3), "--{");
  EXPECT_FALSE(QFileInfo::exists(Dir.filePath("gain.lua")));
}

}  // namespace

namespace {

// An error at a line of the run module "gain.lua", placed as a run error would be.
std::string PlacedMessage(int line) {
  lua_State* L = luaL_newstate();
  const std::string chunk = std::string(std::size_t(line - 1), '\n') + "error('boom')";
  int status = luaL_loadbuffer(L, chunk.data(), chunk.size(), "@gain.lua");
  if (status == LUA_OK) status = lua_pcall(L, 0, 0, 0);  // only its message is wanted
  const TLuaError error(L, status, chunk, std::string());
  lua_close(L);
  return error.Message();
}

}  // namespace

// Every start writes each module again: an error is placed by the module a block wrote
// last, among many written before it.
TEST_F(GenericFile, AnErrorInARunModuleIsPlacedByItsLatestText) {
  RegisterGenericErrorPlacer();
  const std::string source = "generic = {}\n"
                             "function generic:init() end\n"
                             "function generic:generate(target)\n"
                             "  written = (written or 0) + 1\n"
                             "  if written == 1 then return [[\n"
                             "local first = 1\n"
                             "return {}]] end\n"
                             "  return [[\n"
                             "local second = 2\n"
                             "return {}]]\n"
                             "end\n";
  TBlockGeneric block("G", "gain", "", source);
  Owner.Adopt(block);
  block.Store();
  // The lines of the block file that the two texts' second lines stand at.
  const std::string file = ReadBytes(block.GetOwnDataPath(false));
  const auto lineOf = [&](const std::string& text) {
    return std::to_string(1 + std::count(file.begin(), file.begin() + std::ptrdiff_t(file.find(text)), '\n'));
  };
  const std::string where = block.GetOwnDataPath(false).toStdString() + " line ";
  std::string shared;
  for (int i = 0; i < 300; ++i) {  // other modules written in between
    TBlockGeneric other("G", "o" + std::to_string(i), "", Generating("return 'return {}'"));
    other.GenerateCode(nullptr, shared, QString(), Dir.path(), "");
    if (i == 100) block.GenerateCode(nullptr, shared, QString(), Dir.path(), "");
  }
  EXPECT_NE(PlacedMessage(2).find(where + lineOf("local first") + " (block 'gain')"), std::string::npos)
      << PlacedMessage(2);
  block.GenerateCode(nullptr, shared, QString(), Dir.path(), "");
  EXPECT_NE(PlacedMessage(2).find(where + lineOf("local second") + " (block 'gain')"), std::string::npos)
      << PlacedMessage(2);
  LuaServices::SetLuaErrorPlacer(nullptr);
}

// --- Structure tree and search -------------------------------------------------------------

namespace {

// Records the nodes, their column-1 texts and data words.
class TColumnTree : public TStructureTree {
public:
  void SetText(TNode, const std::string&) override {}
  TNode AddChild(TNode, const std::string& text, int, int, bool) override {
    Children.push_back(text);
    return reinterpret_cast<TNode>(Children.size());
  }
  void SetColumnText(TNode node, int column, const std::string& text) override {
    if (column == 1) Columns[node] = text;
  }
  void SetNodeData(TNode, long long data) override { Data.push_back(data); }
  std::vector<std::string> Children;
  std::map<TNode, std::string> Columns;
  std::vector<long long> Data;
};

}  // namespace

TEST(GenericTree, TheSizeColumnShowsTheByteCodeOfTheLocalCodeAndStaysEmptyWithout) {
  const struct {
    std::string Source;
    bool Sizes;
  } cases[] = {
      {Generating("return 'local x = 1 return x'"), true},
      {Generating("return '   '"), false},                       // nothing to compile
      {Generating("error('broken generator')"), false},          // the failure is swallowed
      {"generic = {}\nfunction generic:init() end", false},      // no generator
      {"generic = {}", false},                                   // fault state: no state at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Source);
    TBlockGeneric block("G", "g", "", c.Source);
    TColumnTree tree;
    auto* node = reinterpret_cast<TStructureTree::TNode>(1000);
    EXPECT_NO_THROW(block.FillStructureTree(tree, node, true));
    if (!c.Sizes) {
      EXPECT_EQ(tree.Columns.count(node), 0u);
      continue;
    }
    ASSERT_EQ(tree.Columns.count(node), 1u);
    const std::string& text = tree.Columns[node];
    EXPECT_NE(text.find('/'), std::string::npos) << text;
    EXPECT_NE(text.find("%)"), std::string::npos) << text;
  }
}

TEST(GenericTree, FindSearchesTheSourceLineByLine) {
  TBlockGeneric block("G", "g", "", "generic = {}\r\nfunction generic:init() end\n-- init init\n");
  TColumnTree tree;
  block.FindText(tree, nullptr, "init");
  ASSERT_EQ(tree.Children.size(), 2u);
  EXPECT_EQ(tree.Children[0], "2:18 function generic:<font bgcolor=\"clYellow\">init</font>() end");
  EXPECT_EQ(tree.Children[1],
            "3:4 -- <font bgcolor=\"clYellow\">init</font> <font bgcolor=\"clYellow\">init</font>");
  // Column and line are recoverable from the data word.
  EXPECT_EQ(tree.Data, (std::vector<long long>{18 + 1024 * 1, 4 + 1024 * 2}));
  TColumnTree none;
  block.FindText(none, nullptr, "");
  EXPECT_TRUE(none.Children.empty());
}

// --- The check's note on kept parameters ----------------------------------------------------

namespace {

class TRecordingIssues : public TIssues {
public:
  void AddIssue(TBlock*, const std::string& text, int severity) override { Issues.emplace_back(severity, text); }
  std::vector<std::pair<int, std::string>> Issues;
};

}  // namespace

// Guards: a source saved with a new parameter default keeps the block's value, and the
// check says which parameter and why.
TEST(GenericParameters, TheCheckNamesAKeptParameterWhoseSourceDefaultChanged) {
  const std::string before = "generic = {parameter = {k = 2.0, name = 'a', on = true, t = {1}}}\n"
                             "function generic:init() end";
  TBlockGeneric block("P", "p", "", before);
  TRecordingIssues fresh;
  block.Check(nullptr, &fresh, false);
  EXPECT_TRUE(fresh.Issues.empty()) << "the defaults themselves are no issue";

  // What the window's Save does: the parameters as they are, the new source, a new state
  // with the kept parameters.
  const std::string kept = block.GetParameterText();
  block.SetSource("generic = {parameter = {k = 3.0, name = 'a', on = true, t = {2}}}\nfunction generic:init() end");
  block.CloseLua();
  ASSERT_NE(block.CreateLua(), nullptr);
  block.SetParameterText(kept);
  block.Init();
  ASSERT_EQ(block.GetParameterText().find("3.0"), std::string::npos) << "the block keeps 2.0";

  TRecordingIssues issues;
  block.Check(nullptr, &issues, false);
  ASSERT_EQ(issues.Issues.size(), 1u);
  EXPECT_EQ(issues.Issues[0].first, 1);
  const std::string& text = issues.Issues[0].second;
  EXPECT_NE(text.find("Parameter 'k' keeps the block's value 2.0; its source gives 3.0"), std::string::npos) << text;
  EXPECT_NE(text.find("Reset"), std::string::npos) << text;
}

// Blocks whose sources give the same defaults share them; each block is still checked
// against the defaults of its own source, and a source without parameters notes none.
TEST(GenericParameters, EachBlockIsCheckedAgainstItsOwnSourcesDefaults) {
  const auto source = [](const char* k) {
    return std::string("generic = {parameter = {k = ") + k + "}}\nfunction generic:init() end";
  };
  struct TCase {
    const char* Source;
    const char* Kept;  // the parameter text set after the state opened, or null
    const char* Issue;  // the text the check gives, or null for none
  };
  const TCase cases[] = {
      {"2.0", nullptr, nullptr},
      {"2.0", "k = 5.0", "Parameter 'k' keeps the block's value 5.0; its source gives 2.0"},
      {"3.0", nullptr, nullptr},
      {"3.0", "k = 2.0", "Parameter 'k' keeps the block's value 2.0; its source gives 3.0"},
      {"2.0", "k = 3.0", "Parameter 'k' keeps the block's value 3.0; its source gives 2.0"},
  };
  std::vector<std::unique_ptr<TBlockGeneric>> blocks;
  for (const TCase& c : cases) {
    blocks.push_back(std::make_unique<TBlockGeneric>("P", "p" + std::to_string(blocks.size()), "", source(c.Source)));
    ASSERT_NE(blocks.back()->Lua(), nullptr);
    if (c.Kept) blocks.back()->SetParameterText(c.Kept);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    TRecordingIssues issues;
    blocks[i]->Check(nullptr, &issues, false);
    if (!cases[i].Issue) {
      EXPECT_TRUE(issues.Issues.empty()) << i;
      continue;
    }
    ASSERT_EQ(issues.Issues.size(), 1u) << i;
    EXPECT_NE(issues.Issues[0].second.find(cases[i].Issue), std::string::npos) << i << ": " << issues.Issues[0].second;
  }
  TBlockGeneric plain("P", "q", "", "generic = {}\nfunction generic:init() end");
  ASSERT_NE(plain.Lua(), nullptr);
  plain.SetParameterText("k = 1");
  TRecordingIssues none;
  plain.Check(nullptr, &none, false);
  EXPECT_TRUE(none.Issues.empty());
}

// Each block writes its parameters in the order of the text it was last given, also
// where other blocks of the same source were given the same or another order.
TEST(GenericParameters, EachBlockKeepsTheOrderOfItsOwnParameterText) {
  const std::string source = "generic = {parameter = {a = 1, b = 2, t = {x = 1, y = 2}}}\nfunction generic:init() end";
  const char* texts[] = {"b = 2, a = 1, t = {y = 2, x = 1}", "a = 1, t = {x = 1, y = 2}, b = 2",
                         "b = 2, a = 1, t = {y = 2, x = 1}", "t = {y = 2, x = 1}, b = 2, a = 1"};
  std::vector<std::unique_ptr<TBlockGeneric>> blocks;
  for (const char* text : texts) {
    blocks.push_back(std::make_unique<TBlockGeneric>("P", "o" + std::to_string(blocks.size()), "", source));
    ASSERT_NE(blocks.back()->Lua(), nullptr);
    blocks.back()->SetParameterText(text);
  }
  const auto position = [](const std::string& text, const char* key) { return text.find(key); };
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::string text = blocks[i]->GetParameterText();
    const std::string given = texts[i];
    for (const auto& [first, second] : {std::pair{"a =", "b ="}, std::pair{"a =", "t ="}, std::pair{"x =", "y ="}})
      EXPECT_EQ(position(text, first) < position(text, second), position(given, first) < position(given, second))
          << i << ": " << text;
  }
  // A block whose text is set again takes the new order; the others keep theirs.
  blocks[0]->SetParameterText("a = 1, b = 2, t = {x = 1, y = 2}");
  EXPECT_LT(blocks[0]->GetParameterText().find("a ="), blocks[0]->GetParameterText().find("b ="));
  EXPECT_GT(blocks[2]->GetParameterText().find("a ="), blocks[2]->GetParameterText().find("b ="));
}
