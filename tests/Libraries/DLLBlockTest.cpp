// Block shared objects: the host's entries and their errors, the dllBlock module, the
// library entry that lists an object without loading it, and the whole path of the
// tests' block object: listed, placed from the browser, put into a test-case project with
// a source and a sink, run by the program, its values checked.
#include "Lua/LuaLibs/DLLBlockDLL.h"

#include "Blocks/BlockKinds.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Generic.h"
#include "Blocks/LuaLibDLLBlock.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/Error.h"
#include "LibraryTestSupport.h"
#include "Libraries/LibraryFrm.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <QListWidget>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

QString Object(const char* variant) { return QStringLiteral(VELA_TEST_BLOCKS "/TestBlock%1.so").arg(variant); }

// A copy of a test object in folder (its marker of loads lies beside the copy).
QString CopyObject(const char* variant, const QString& folder, const QString& name) {
  QDir().mkpath(folder);
  const QString copy = folder + "/" + name;
  QFile::remove(copy);
  QFile::copy(Object(variant), copy);
  return copy;
}

bool Loaded(const QString& copy) { return QFileInfo::exists(copy + ".loaded"); }

// A state with the package library and dllBlock, not sandboxed (a run's state).
struct TRunState {
  TRunState() : Lua(QStringLiteral("test"), std::string(), TLua::LibBase | TLua::LibPackage | TLua::LibString) {
    Lua.AddLibrary(&Library, false);
  }
  // The results of the chunk as texts.
  std::vector<std::string> Run(const std::string& chunk) {
    lua_State* L = Lua.State();
    lua_settop(L, 0);
    if (luaL_loadstring(L, chunk.c_str()) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK)
      return {"error: " + std::string(lua_tostring(L, -1) ? lua_tostring(L, -1) : "?")};
    std::vector<std::string> results;
    for (int i = 1; i <= lua_gettop(L); ++i) results.push_back(luaL_tolstring(L, i, nullptr)), lua_pop(L, 1);
    lua_settop(L, 0);
    return results;
  }
  TLuaLibDLLBlock Library;
  TLua Lua;
};

using TTexts = std::vector<std::string>;

TEST(DLLBlockHost, BindsTheEntriesAndTurnsExceptionsIntoNilAndAMessage) {
  TDLLBlockDLL good(Object("Good").toStdString(), true);
  EXPECT_TRUE(good.IsValid());
  EXPECT_EQ(good.GetFileName(), Object("Good").toStdString());
  TDLLBlockDLL throwing(Object("Throwing").toStdString(), false);
  // Avatar and Step are missing: still a block object.
  EXPECT_TRUE(throwing.IsValid());
  TDLLBlockDLL none(Object("NoInstance").toStdString(), false);
  EXPECT_FALSE(none.IsValid());

  TLua lua(QStringLiteral("host"), std::string(), TLua::LibBase);
  lua_State* L = lua.State();
  struct TCase {
    const char* Name;
    std::function<int()> Call;
    TTexts Expected;
  };
  auto texts = [L](int n) {
    TTexts out;
    for (int i = lua_gettop(L) - n + 1; i <= lua_gettop(L); ++i)
      out.push_back(lua_isnil(L, i) ? "nil" : luaL_tolstring(L, i, nullptr)), lua_pop(L, lua_isnil(L, i) ? 0 : 1);
    lua_settop(L, 0);
    return out;
  };
  const TCase cases[] = {
      {"good Init", [&] { return good.Init(L); }, {"init ok", "0"}},
      {"good Avatar", [&] { return good.Avatar(L); }, {"avatar"}},
      {"good StepFirst", [&] { return good.StepFirst(L); }, {"first"}},
      {"good Dialog", [&] { return good.Dialog(L, nullptr); }, {"false"}},
      {"throwing Init", [&] { return throwing.Init(L); }, {"nil", "TDLLBlockDLL::Init x"}},
      {"throwing Start", [&] { return throwing.Start(L); }, {"nil", "TDLLBlockDLL::Start"}},
      {"missing Step", [&] { return throwing.Step(L); }, {"nil", "TDLLBlockDLL::Step"}},
      {"missing Avatar", [&] { return throwing.Avatar(L); }, {"nil", "TDLLBlockDLL::Avatar"}},
  };
  for (const TCase& c : cases) {
    lua_settop(L, 0);
    const int n = c.Call();
    EXPECT_EQ(texts(n), c.Expected) << c.Name;
  }
}

TEST(DLLBlockHost, AFileThatCannotBeLoadedNamesItself) {
  try {
    TDLLBlockDLL host("/no/such/block.so", false);
    ADD_FAILURE();
  } catch (const TError& e) {
    EXPECT_EQ(e.Lines().front(), "Can't load dll '/no/such/block.so'");
  }
}

TEST(DLLBlockLibrary, ObjectsForwardTheirMethodsAndCloseTwice) {
  TRunState state;
  const std::string path = Object("Good").toStdString();
  const TTexts results = state.Run("local o = require('dllBlock').new('" + path + "', true, '2026')\n"
                                   "local a, b = o:init(7)\n"
                                   "o:start() local s = o:step(2) local f = o:stepFirst() local l = o:stepLast()\n"
                                   "local n = o:stop()\n"
                                   "return a, b, s, f, l, n, tostring(o.blockPath), o:close(), o:close()");
  EXPECT_EQ(results, (TTexts{"init ok", "2", "6.0", "first", "last", "1", "nil", "true", "true"}));
  // After close a method reports an error instead of calling through.
  EXPECT_EQ(state.Run("local o = require('dllBlock').new('" + path + "', false) o:close() return pcall(o.step, o, 1)"),
            (TTexts{"false", "The dllBlock object is closed"}));
  EXPECT_EQ(state.Run("local o = require('dllBlock').new('" + path + "', false) return o:init()"),
            (TTexts{"init ok", "1"}));
  // A load error is the host's error: it passes through the script to the caller.
  try {
    state.Lua.DoString("require('dllBlock').new('/no/such.so', true)");
    ADD_FAILURE();
  } catch (const TError& e) {
    EXPECT_EQ(e.Lines().front(), "Can't load dll '/no/such.so'");
  }
  EXPECT_EQ(state.Run("return pcall(require('dllBlock').new, 'x')"),
            (TTexts{"false", "Got 1 arguments expected 2 to 3 (.dllpath,forsim,date)"}));
}

TEST(DLLBlockLibrary, ASandboxedStateLoadsNothing) {
  QTemporaryDir dir;
  const QString copy = CopyObject("Good", dir.path(), "Block.so");
  TRunState state;
  state.Lua.Sandbox(1'000'000, std::size_t(16) << 20);
  const TTexts results = state.Run("return pcall(require('dllBlock').new, '" + copy.toStdString() + "', true)");
  EXPECT_EQ(results, (TTexts{"false", "dllBlock.new is not available outside a run"}));
  EXPECT_FALSE(Loaded(copy));
}

TEST(DLLBlockEntry, TheBrowserListsDrawsAndPreviewsAnObjectWithoutLoadingIt) {
  TTestLibrary library;
  const QString copy = CopyObject("Good", library.Path() + "/Native", "Tripler.so");
  CopyObject("NoInstance", library.Path() + "/Native", "Broken.so");
  library.Add("Native/Gain", BoxBlockSource("gain"));
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  ASSERT_TRUE(frame.SelectNode({"Native"}));
  frame.FinishSymbols();
  ASSERT_TRUE(frame.SelectBlock("Tripler"));
  frame.SetPreviewExpanded(true);
  frame.UpdatePreview();
  EXPECT_FALSE(Loaded(copy)) << "listing, symbols and the preview load nothing";
  TProxyLibrary* entry = frame.GetSelectedProxy();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GetDescription(), "TProxyLibraryDLLBlockDLL");
  EXPECT_TRUE(entry->Has(ProxyIsNative));
  EXPECT_NO_THROW(entry->SaveSource("ignored"));

  // Placing the block is the user's asking: the object is loaded and hands out its block.
  RegisterBlockKinds();
  std::unique_ptr<TBlock> block = frame.CreateBlock("Tripler");
  EXPECT_TRUE(Loaded(copy));
  auto* generic = dynamic_cast<TBlockGeneric*>(block.get());
  ASSERT_NE(generic, nullptr);
  EXPECT_NE(generic->GetSource().find("require('dllBlock').new('" + copy.toStdString() + "', true)"), std::string::npos);
  EXPECT_EQ(generic->Inputs().Count(), 1);
  EXPECT_EQ(generic->Outputs().Count(), 1);
  // An object without an instance is no block object.
  ASSERT_TRUE(frame.SelectBlock("Broken"));
  try {
    frame.CreateBlock("Broken");
    ADD_FAILURE();
  } catch (const TError& e) {
    EXPECT_NE(e.Message().find("is no block shared object"), std::string::npos);
  }
}

// The program copy of the tests/program scripts: its own folder with links to Resources
// and Library, so that its settings file is its own.
QString CopyProgram(const QString& home) {
  const QFileInfo built(QStringLiteral(VELA_PROGRAM));
  const QString folder = home + "/prog";
  QDir().mkpath(folder);
  QFile::copy(built.filePath(), folder + "/" + built.fileName());
  for (const char* name : {"Resources", "Library"})
    QFile::link(built.path() + "/" + name, folder + "/" + name);
  return folder + "/" + built.fileName();
}

TEST(DLLBlockWholePath, TheObjectsBlockIsPlacedWithASourceAndASinkAndRunByTheProgram) {
  RegisterBlockKinds();
  TTestLibrary library;
  CopyRepositoryLibrary(library);
  const QString copy = CopyObject("Good", library.Path() + "/Native", "Tripler.so");
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  ASSERT_TRUE(frame.SelectNode({"Native"}));
  ASSERT_TRUE(frame.SelectBlock("Tripler"));
  std::unique_ptr<TBlock> block = frame.CreateBlock("Tripler");
  ASSERT_NE(block, nullptr);

  QTemporaryDir home;
  const QString folder = home.filePath("Tripler");
  {
    TProject project;
    project.CreateDirectory(folder);
    TFrameLibrary::FillTestcaseProject(*project.GetModel(), std::move(block), {"Sources:Constant=in"},
                                       {"Sinks:Print=out"}, library.Path());
    auto* testcase = dynamic_cast<TBlockShowSubSystem*>(
        project.GetModel()->GetBlockPool()->FindByClassAndName("ShowSubSystem", "Testcase"));
    ASSERT_NE(testcase, nullptr);
    TBlockPool* pool = testcase->GetNestedBlockPool();
    ASSERT_EQ(pool->Count(), 3);
    TBlock* tripler = pool->FindByClassAndName("Tripler", "Tripler");
    ASSERT_NE(tripler, nullptr);
    EXPECT_EQ(tripler->Inputs().GetPin(0)->GetSignal(TPin::SlotSignal), "wire_a1");
    EXPECT_EQ(tripler->Outputs().GetPin(0)->GetSignal(TPin::SlotSignal), "wire_q1");
    project.Save();
  }

  const QString program = CopyProgram(home.path());
  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
    env.insert(name, home.filePath(QString::fromLatin1(name)));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  run.setProcessEnvironment(env);
  run.start(program, {"-Project", folder, "-Start", "-TerminateAtStop"});
  ASSERT_TRUE(run.waitForFinished(120'000));
  const QString out = QString::fromUtf8(run.readAllStandardOutput());
  EXPECT_EQ(run.exitCode(), 0) << out.toStdString() << run.readAllStandardError().toStdString();
  // The constant 1 tripled by the object at every step; its Stop counts the steps.
  EXPECT_TRUE(out.contains(QRegularExpression("\\(0\\.1\\) = 3\\b"))) << out.toStdString();
  EXPECT_TRUE(out.contains(QRegularExpression("dll steps\\t\\d+"))) << out.toStdString();
}

}  // namespace
