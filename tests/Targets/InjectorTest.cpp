// The injector's start-script runs: the state's libraries and package path, output to
// the console, errors to the caller, and the progress window's Stop.
#include "Targets/Injector.h"
#include "InjectorFixture.h"

#include "Core/Error.h"
#include "Core/Usul.h"
#include "Core/Services.h"
#include "Lua/LuaError.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class TFakeProgress : public TInjectorProgress {
public:
  void AddLabel(const QString& html) override { Labels << html; }
  void SetState(unsigned char state) override { States.push_back(state); }
  bool IsStopRequested() override { return Stop; }

  QStringList Labels;
  std::vector<int> States;
  bool Stop = false;
};

// Every run happens with the host folder as the current directory, as the run control
// leaves it after building the run folder.
using Injector = TInjectorFixture<TFakeProgress>;

TEST_F(Injector, StartScriptOutputReachesTheConsoleWhileTheWindowShowsStop) {
  Run("print('prepared ' .. 6 * 7)");
  EXPECT_EQ(Services.Console.Printed, "prepared 42\n");
  EXPECT_EQ(Progress.States, std::vector<int>{TInjectorProgress::StateStop});
  EXPECT_TRUE(Progress.Labels.isEmpty());
}

TEST_F(Injector, PrintsAlsoReachTheEchoOfBatchUse) {
  TInjector injector(QStringLiteral("/project"), Host.path());
  std::string echoed;
  injector.SetPrintEcho([&](std::string_view text) { echoed += text; });
  injector.RunScript(Progress, "print('a', 1)\nprint('b')");
  EXPECT_EQ(echoed, "a\t1\nb\n");
  EXPECT_EQ(Services.Console.Printed, echoed);
}

TEST_F(Injector, StateHasEveryStandardLibraryTheScriptLibrariesAndTheInjectorPackagePath) {
  Run("print(package.path)\n"
      "print(type(io.open), type(os.time), type(debug.traceback), type(coroutine.wrap))\n"
      // A library this program lacks is registered and names itself on use.
      "local ok, message = pcall(function() return require('tinkerForge').connect end)\n"
      "print(ok, message)\n");
  const std::string resources = GetResourcesPath().toStdString();
  const std::string path = ";" + resources + "/Modules/Common/?.lua;" + resources + "/Modules/Local/?.lua;" +
                           resources + "/Modules/User/?.lua;" + resources + "/Modules/Local/Socket/?.lua";
  EXPECT_EQ(InjectorPackagePath(), path);
  EXPECT_EQ(Services.Console.Printed.substr(0, path.size() + 1), path + "\n");
  EXPECT_NE(Services.Console.Printed.find("function\tfunction\tfunction\tfunction\n"), std::string::npos)
      << Services.Console.Printed;
  EXPECT_NE(Services.Console.Printed.find("false\t"), std::string::npos);
  EXPECT_NE(Services.Console.Printed.find("Library 'tinkerForge' is not available in this build"), std::string::npos)
      << Services.Console.Printed;
}

TEST_F(Injector, FailingStartScriptRaisesItsErrorToTheCaller) {
  struct TCase {
    std::string Script;
    std::string Message;
  } cases[] = {
      {"print('before')\nerror('no target board')", "no target board"},
      {"local x = = 1", "unexpected symbol"},
      {"undefinedFunction()", "undefinedFunction"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Script);
    try {
      Run(c.Script);
      ADD_FAILURE() << "no error";
    } catch (const TLuaError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
      EXPECT_NE(e.Kind(), TLuaError::KindStop);
    }
  }
  EXPECT_TRUE(Progress.Labels.isEmpty()) << "an error is no stop";
}

TEST_F(Injector, StopFromTheWindowEndsAScriptThatNeverEndsAndReturnsNormally) {
  // The button press arrives as a window message: the hook must pump them.
  QTimer::singleShot(100, [this] { Progress.Stop = true; });
  Run("print('working')\nwhile true do end");
  EXPECT_EQ(Progress.Labels, QStringList{"<b>Stopped!</b>"});
  EXPECT_EQ(Progress.States, (std::vector<int>{TInjectorProgress::StateStop, TInjectorProgress::StateCountdown}));
  EXPECT_EQ(Services.Console.Printed, "working\n");
}

TEST_F(Injector, StopIsNoErrorEvenWhenTheScriptCatchesItInPcall) {
  Progress.Stop = true;
  // pcall sees the stop too, but every further line raises it again.
  EXPECT_NO_THROW(Run("for i = 1, 3 do pcall(function() while true do end end) end\nprint('after')"));
  EXPECT_EQ(Progress.Labels, QStringList{"<b>Stopped!</b>"});
  EXPECT_EQ(Services.Console.Printed, "");
}

void WriteFile(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("x");
}

TEST(InjectorListing, FoldersAndFilesInTheFileSystemsOrderWithoutDotNames) {
  QTemporaryDir folder;
  const QString h = folder.path();
  WriteFile(h + "/a.lua");
  WriteFile(h + "/lib/x.lua");
  WriteFile(h + "/lib/.hidden.lua");
  WriteFile(h + "/.git/config");
  WriteFile(h + "/only-dots/.keep");
  QStringList lines, files;
  TInjector::ListFiles(h, 0, lines, files);
  // The three groups come in the file system's order; within a group the order is fixed.
  const QStringList lib{"<directory=\"lib\">", "  <file=\"" + h + "/lib/x.lua\"/>", "</directory>"};
  const QStringList dots{"<directory=\"only-dots\">", "</directory>"};
  const QStringList a{"<file=\"" + h + "/a.lua\"/>"};
  ASSERT_EQ(lines.size(), 6) << lines.join('\n').toStdString();
  QStringList rest = lines;
  for (const QStringList& group : {lib, dots, a}) {
    const int at = rest.indexOf(group.first());
    ASSERT_GE(at, 0) << group.first().toStdString();
    EXPECT_EQ(rest.mid(at, group.size()), group);
    rest.remove(at, group.size());
  }
  files.sort();
  EXPECT_EQ(files, (QStringList{h + "/a.lua", h + "/lib/x.lua"}));
  EXPECT_EQ(TInjector::RemotePath(h, h + "/lib/x.lua"), "lib/x.lua");
  EXPECT_EQ(TInjector::RemotePath(h, h + "/a.lua"), "a.lua");
}

TEST(InjectorListing, EmptyFolderGivesNothingAndALinkBackEndsTheDescent) {
  QTemporaryDir folder;
  const QString h = folder.path();
  QStringList lines, files;
  TInjector::ListFiles(h, 0, lines, files);
  EXPECT_TRUE(lines.isEmpty());
  EXPECT_TRUE(files.isEmpty());
  // A link to a folder being listed would list forever.
  QDir(h).mkpath("sub");
  ASSERT_TRUE(QFile::link(h, h + "/sub/loop"));
  TInjector::ListFiles(h, 1, lines, files);
  EXPECT_EQ(lines, (QStringList{"  <directory=\"sub\">", "    <directory=\"loop\">", "    </directory>",
                                "  </directory>"}));
  EXPECT_TRUE(files.isEmpty());
}

TEST(InjectorTarget, RemoteInjectorNeedsATargetNameAndItsScript) {
  try {
    TInjector injector(QStringLiteral("/p"), QStringLiteral("/p/.remote"), "", "");
    ADD_FAILURE() << "no error for an empty name";
  } catch (const TError& e) {
    EXPECT_EQ(e.Message(), "Injector name is not set. In simulation setting set the remote taget.");
  }
  const QString path = TInjector::TargetScriptPath("no.such.target");
  EXPECT_EQ(path, QDir(GetResourcesPath()).filePath(QStringLiteral("Remote/no/such/target.lua")));
  try {
    TInjector injector(QStringLiteral("/p"), QStringLiteral("/p/.remote"), "no.such.target", "");
    ADD_FAILURE() << "no error for a missing script";
  } catch (const TError& e) {
    EXPECT_EQ(e.Message(), "Can't open remote injector script '" + path.toStdString() + "'");
  }
}

class TRecordingLuaErrors : public TLuaErrorDisplayService {
public:
  TRecordingLuaErrors() { LuaServices::SetLuaErrorDisplay(this); }
  ~TRecordingLuaErrors() override { LuaServices::SetLuaErrorDisplay(nullptr); }
  void ShowLuaError(const TLuaError& error) override { Shown.push_back(error.Message()); }
  std::vector<std::string> Shown;
};

// A program folder of its own whose Resources/Remote holds the target script test.board
// and the upload's host folder with two files.
class InjectorRemote : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Root.isValid());
    Usul = std::make_unique<TUsul>(Root.path() + "/bin/vela", Root.path() + "/user", Root.path() + "/docs");
    SetUsul(Usul.get());
    HostFolder = Root.path() + "/project/.remote";
    WriteFile(HostFolder + "/startup.lua");
    WriteFile(HostFolder + "/lib/x.lua");
    Previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(HostFolder));
  }
  void TearDown() override {
    QDir::setCurrent(Previous);
    SetUsul(nullptr);
  }

  void WriteTarget(const std::string& script) {
    const QString path = TInjector::TargetScriptPath("test.board");
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(script.data(), qint64(script.size()));
  }

  TScopedServices Services;
  TRecordingLuaErrors LuaErrors;
  QTemporaryDir Root;
  std::unique_ptr<TUsul> Usul;
  QString HostFolder;
  QString Previous;
  TFakeProgress Progress;
};

const char TargetHeader[] =
    "target = {}\n"
    "function target:init() print('init') end\n";

TEST_F(InjectorRemote, InjectHandsTheFilesTheListingTheHostFolderAndTheParametersToTheTarget) {
  WriteTarget(std::string(TargetHeader) +
              "function target:inject(files, listing, host)\n"
              "  table.sort(files, function(a, b) return a.remote < b.remote end)\n"
              "  for _, f in ipairs(files) do print(f.host, f.remote) end\n"
              "  print(#listing > 0, select(2, listing:gsub('\\n', '')), host, self.parameter.ip)\n"
              "end\n");
  TInjector injector(Root.path() + "/project", HostFolder, "test.board", "ip = '10.0.0.2'");
  injector.Inject(Progress);
  const std::string h = HostFolder.toStdString();
  EXPECT_EQ(Services.Console.Printed, "init\n" + h + "/lib/x.lua\tlib/x.lua\n" + h + "/startup.lua\tstartup.lua\n" +
                                          "true\t4\t" + h + "\t10.0.0.2\n");
  EXPECT_EQ(Progress.States, std::vector<int>{TInjectorProgress::StateStop});
  EXPECT_TRUE(Progress.Labels.isEmpty());
}

TEST_F(InjectorRemote, StopDuringInjectEndsTheUploadWithoutAnError) {
  WriteTarget(std::string(TargetHeader) + "function target:inject() while true do end end\n");
  QTimer::singleShot(100, [this] { Progress.Stop = true; });
  TInjector injector(Root.path() + "/project", HostFolder, "test.board", "");
  EXPECT_NO_THROW(injector.Inject(Progress));
  EXPECT_EQ(Progress.Labels, QStringList{"<b>Stopped!</b>"});
  EXPECT_EQ(Progress.States, (std::vector<int>{TInjectorProgress::StateStop, TInjectorProgress::StateCountdown}));
}

TEST_F(InjectorRemote, InjectFailsWithoutTheTargetsFunctions) {
  WriteTarget(TargetHeader);
  TInjector injector(Root.path() + "/project", HostFolder, "test.board", "");
  try {
    injector.Inject(Progress);
    ADD_FAILURE() << "no error";
  } catch (const TError& e) {
    EXPECT_EQ(e.Message(), "Missing 'target.inject' function");
  }
  WriteTarget("target = {}\nfunction target:inject() end\n");
  EXPECT_THROW(injector.Inject(Progress), TLuaError) << "init is needed";
  EXPECT_TRUE(Progress.Labels.isEmpty());
}

TEST_F(InjectorRemote, TargetFunctionsRunWithTheirParametersAndShowTheirErrorsThemselves) {
  WriteTarget(std::string(TargetHeader) +
              "function target:stop() print('stop', self.parameter.ip) end\n"
              "function target:reset() error('the board does not answer') end\n");
  TInjector injector(Root.path() + "/project", HostFolder, "test.board", "ip = '10.0.0.3'");
  injector.CallTargetFunction("stop");
  EXPECT_EQ(Services.Console.Printed, "init\nstop\t10.0.0.3\n");
  injector.CallTargetFunction("reset");
  ASSERT_EQ(LuaErrors.Shown.size(), 1u);
  EXPECT_NE(LuaErrors.Shown[0].find("the board does not answer"), std::string::npos) << LuaErrors.Shown[0];
  injector.CallTargetFunction("halt");
  ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 1u);
  EXPECT_NE(Services.ErrorDisplay.Errors[0].find("Missing 'target.halt' function"), std::string::npos);
  // A script removed after the injector was made is reported the same way.
  ASSERT_TRUE(QFile::remove(TInjector::TargetScriptPath("test.board")));
  injector.CallTargetFunction("stop");
  ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 2u);
  EXPECT_NE(Services.ErrorDisplay.Errors[1].find("Can't open remote injector script"), std::string::npos);
}

}  // namespace
