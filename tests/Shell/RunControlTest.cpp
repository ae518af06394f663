// Run control: the start sequence and its failures, stop, restart and terminate, the
// remote buttons without a deployer, the run folder's settings file, the enabled run
// buttons and the report at the end of a run.
#include "Shell/RunControl.h"
#include "Core/Usul.h"
#include "Targets/Injector.h"

#include "Core/Error.h"
#include "Core/Tokens.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Shell/FormGenerator.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <lua.hpp>

namespace {

// The error is built while L is still open, with the message on top of its stack where Lua leaves
// an error value. The state is closed before the function returns, so callers see only the
// finished error.
TLuaError MakeLuaError(const char* message) {
  lua_State* L = LuaNewBareState();
  lua_pushstring(L, message);
  TLuaError error(L, LUA_ERRRUN, "script", "context");
  lua_close(L);
  return error;
}

// Stands in as the Lua error display for as long as it lives, so a test can see which errors went
// there instead of to the general error display. The destructor sets the display to null, not to
// an earlier one, so two of these must not be nested.
class TRecordingLuaErrors : public TLuaErrorDisplayService {
public:
  TRecordingLuaErrors() { LuaServices::SetLuaErrorDisplay(this); }
  ~TRecordingLuaErrors() override { LuaServices::SetLuaErrorDisplay(nullptr); }
  void ShowLuaError(const TLuaError& error) override {
    QStringList extras;
    // The extras are the lines added to an error on its way to the display, such as the current
    // directory. They are kept apart from the message so that a test can compare them exactly.
    for (const auto& e : error.Extras()) extras.append(e.Text);
    Shown.push_back({error.Message(), extras});
  }
  std::vector<std::pair<std::string, QStringList>> Shown;
};

// Records the calls in order; a step can be told to fail.
class TFakeHost : public TRunHost {
public:
  // Selects the step that fails. FailUpload serves both Upload and CallTargetFunction.
  // FailNoRunFolder throws nothing here: it only leaves the run folder out, so the error arises
  // later, when the settings file is written.
  enum TFail { FailNone, FailEnvironment, FailEnvironmentLua, FailNoRunFolder, FailStartScript, FailUpload, FailUploadLua };

  QString ProjectDirectory() override { return Project; }
  bool IsLeftShiftHeld() override { return Shift; }
  void BeforeRun() override { Calls.append("BeforeRun"); }
  void CreateSimulationEnvironment(const QString& runFolder, const std::string& target,
                                   TProgressService& progress) override {
    // The call is recorded before the failure is raised, so Calls also shows a step that was tried
    // and failed. A local run passes an empty target, which leaves the entry "Environment " with
    // its trailing blank.
    Calls.append("Environment " + QString::fromStdString(target));
    // This row goes through the progress service the host was given. Finding "Generate" among the
    // window's labels proves that the service writes into the progress window.
    progress.AddLabel(QStringLiteral("Generate"), 0);
    if (Fail == FailEnvironment) throw TError("Model\\Model", 1, "Sequencer failed");
    if (Fail == FailEnvironmentLua) throw MakeLuaError("[string \"x\"]:1: boom");
    if (Fail != FailNoRunFolder) QDir().mkpath(runFolder);
  }
  std::string StartScript() override { return Script; }
  void RunStartScript(const QString& projectFolder, const QString& runFolder, TFormGenerator&) override {
    Calls.append("StartScript " + projectFolder + " " + runFolder);
    if (Fail == FailStartScript) throw MakeLuaError("start script failed");
  }
  void StartRun(const QString& runFolder) override { Calls.append("StartRun " + runFolder); }
  void StopRun() override { Calls.append("StopRun"); }
  void TerminateRun() override {
    Calls.append("TerminateRun");
    if (TerminateFails) throw TError("Model\\RunnableModel", 1, "Can't terminate thread");
  }
  void ShowThreadPoolBrowser() override { Calls.append("Browser"); }
  bool ShowRemoteSettings() override {
    Calls.append("RemoteSettings");
    return RemoteSettingsOk;
  }
  void SetProjectModified() override { Calls.append("Modified"); }
  void ReportProfiler() override { Calls.append("Profiler"); }
  TRemote Remote() override { return RemoteSettings; }
  bool IsAltHeld() override { return Alt; }
  bool ShowTargetSettings() override {
    Calls.append("TargetSettings");
    return TargetSettingsOk;
  }
  void ClearTracer() override { Calls.append("ClearTracer"); }
  void ClearConsole() override { Calls.append("ClearConsole"); }
  void Upload(const QString& projectFolder, const QString& remoteFolder, const TRemote& remote,
              TFormGenerator&) override {
    // The folder is written relative to the project, so the expected text is ".remote" whatever
    // temporary directory the test got.
    Calls.append("Upload " + QDir(projectFolder).relativeFilePath(remoteFolder) + " " +
                 QString::fromStdString(remote.Target) + " " + QString::fromStdString(remote.Parameters));
    if (Fail == FailUpload) throw TError("Targets\\Injector", 1, "Missing 'target.inject' function");
    if (Fail == FailUploadLua) throw MakeLuaError("[string \"t\"]:3: no answer");
  }
  void CallTargetFunction(const QString& projectFolder, const QString& remoteFolder, const TRemote& remote,
                          const std::string& name) override {
    Calls.append("Call " + QString::fromStdString(name) + " " + QDir(projectFolder).relativeFilePath(remoteFolder) +
                 " " + QString::fromStdString(remote.Target));
    if (Fail == FailUpload) throw TError("Targets\\Injector", 1, "Injector name is not set.");
  }
  // Kept apart from Calls: each names what the panel shows, or the discard, in order.
  void RefreshRunFiles(const QString& folder) override {
    // An empty folder is written as "-", which keeps it apart from a real relative path in the
    // expected lists.
    Panel.append("Refresh " + (folder.isEmpty() ? QStringLiteral("-") : QDir(Project).relativeFilePath(folder)));
  }
  void DiscardTFTPOffer() override { Panel.append("Discard"); }

  QString Project;
  bool Shift = false;
  std::string Script;
  TFail Fail = FailNone;
  bool TerminateFails = false;
  bool RemoteSettingsOk = true;
  bool Alt = false;
  bool TargetSettingsOk = true;
  TRemote RemoteSettings;
  QStringList Calls;
  QStringList Panel;
};

// Returns the label texts from top to bottom. findChildren gives the order of the object tree,
// which need not be the order on the screen, so the labels are sorted by their y position. Labels
// at the same height have no fixed order among themselves.
QStringList LabelTexts(const TFormGenerator& form) {
  QStringList texts;
  QList<QLabel*> labels = form.Rows()->findChildren<QLabel*>();
  std::sort(labels.begin(), labels.end(), [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
  for (QLabel* label : labels) texts.append(label->text());
  return texts;
}

// Gives each test a temporary project folder, recording services and a run control wired to the
// fake host. Control is built from Host, so Host has to stay declared before it; members are
// destroyed in reverse order, which ends Control first.
class RunControl : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    // The current directory belongs to the whole process. It is saved here and put back in
    // TearDown, before the destructor of FDir removes the temporary folder, so a change made by
    // one test can't reach the next.
    FSavedCurrent = QDir::currentPath();
    Host.Project = QDir::cleanPath(FDir.path());
  }
  void TearDown() override {
    // The progress window is found through a global, so one left over would show up in the next
    // test. The state is set to StateStayOpen first because a window in that state accepts
    // close(), whatever state the test ended in.
    if (auto* form = TFormGenerator::Current()) {
      form->SetState(TFormGenerator::StateStayOpen);
      form->close();
    }
    // The closed window is freed by a deferred delete, which needs an event loop to be delivered.
    // No loop runs here, so the event is sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QDir::setCurrent(FSavedCurrent);
  }
  QString RunFolder() const { return Host.Project + QStringLiteral("/.run"); }

  QTemporaryDir FDir;
  QString FSavedCurrent;
  TScopedServices Services;
  TRecordingLuaErrors LuaErrors;
  TFakeHost Host;
  TRunControl Control{Host};
};

TEST(RunSettings, FileHoldsTheKeysInOrderWithWindowsLineEnds) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral(".Settings.cfg"));
  {
    QFile old(path);  // an older file is replaced whole
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("[Old]\nKey=1\n");
  }
  int reads = 0;
  // The fake clock moves on one second with each read. LastOpen gets 09:05:00 from the first read
  // and Generate 09:05:01 from the second, so the file shows which key was read first and that no
  // time was reused.
  WriteRunSettings(dir.path(), [&reads] {
    return QDateTime(QDate(2026, 2, 3), QTime(9, 5, reads++));
  });
  QFile file(path);
  // Opened without the Text flag, so Qt doesn't turn line ends into plain newlines and the
  // carriage returns can be compared byte for byte.
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray content = file.readAll();
  EXPECT_EQ(reads, 2);  // the clock is read for each time key
  EXPECT_EQ(content, QByteArray("[Info]\r\nLastOpen=03.02.2026 09:05:00\r\n\r\n"
                                "[Settings]\r\nStartupFile=Startup.lua\r\n\r\n"
                                "[vela]\r\nGenerate=03.02.2026 09:05:01\r\n"));
}

TEST(RunSettings, MissingRunFolderIsAnError) {
  QTemporaryDir dir;
  // The writer doesn't create the folder itself: whoever prepares the run must have made it. Here
  // even the parent "missing" does not exist.
  EXPECT_THROW(WriteRunSettings(dir.filePath(QStringLiteral("missing/.run"))), TError);
  EXPECT_EQ(RunSettingsTime(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 7))), QStringLiteral("31.12.2026 23:59:07"));
}

TEST(RunButtons, EnabledStatesFollowRunProgressEndlessAndRemote) {
  struct TCase {
    bool Running, Progress, Endless, Remote;
    TRunButtons Expected;  // Start, Stop, Restart, Terminate, Remote
  };
  // A progress window without a run turns every button off, even Remote when a remote is set.
  // During a run it takes away only Restart, and Stop and Terminate stay. An endless run drops
  // Stop and Restart, but a remote can still be used beside it.
  const TCase cases[] = {
      {false, false, false, false, {true, false, false, false, false}},
      {false, true, false, true, {false, false, false, false, false}},
      {false, false, false, true, {true, false, false, false, true}},
      {true, false, false, false, {false, true, true, true, false}},
      {true, true, false, false, {false, true, false, true, false}},
      {true, false, true, false, {false, false, false, true, false}},  // endless: only Terminate
      {true, false, true, true, {false, false, false, true, true}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Running << c.Progress << c.Endless << c.Remote);
    EXPECT_EQ(RunButtonStates(c.Running, c.Progress, c.Endless, c.Remote), c.Expected);
  }
}

TEST(RunFinish, LineFromTheFinishTokens) {
  struct TCase {
    const char* Block;
    const char* Level;
    const char* Message;
    const char* Line;
  };
  // A part is left out when it says nothing: an empty block, or a level that is empty, "0" or not
  // a number, such as "high". Each part written brings its own trailing blank, which is why level
  // "3" with an empty message gives "Level 3 " with the blank at the end.
  const TCase cases[] = {
      {"B1", "2", "done", "Block 'B1' Level 2 done"},
      {"B1", "0", "done", "Block 'B1' done"},
      {"", "0", "done", "done"},
      {"", "", "done", "done"},
      {"B1", "high", "done", "Block 'B1' done"},
      {"", "3", "", "Level 3 "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(RunFinishLine(c.Block, c.Level, c.Message), QString::fromLatin1(c.Line));
  }
}

TEST_F(RunControl, StartPreparesTheRunFolderAndStartsTheRun) {
  Host.Shift = true;
  Control.ButtonSimulationStartClick();
  // The order matters: the environment step creates the run folder, and the run may start only
  // once that folder is complete. The settings file checked below is written by the run control,
  // not by the fake host.
  EXPECT_EQ(Host.Calls, (QStringList{"BeforeRun", "Environment ", "StartRun " + RunFolder()}));
  EXPECT_TRUE(Control.ShiftAtStart());
  EXPECT_TRUE(QFile::exists(RunFolder() + QStringLiteral("/.Settings.cfg")));
  ASSERT_EQ(Services.Console.Lines.size(), 1u);
  EXPECT_EQ(Services.Console.Lines[0], std::make_pair(0, QStringLiteral("Simulation start")));

  TFormGenerator* form = TFormGenerator::Current();
  ASSERT_NE(form, nullptr);
  // The first label comes from the run control and the second from the host's environment step. No
  // start script row appears, as the script is empty.
  EXPECT_EQ(LabelTexts(*form), (QStringList{"Local sim", "Generate"}));
  EXPECT_EQ(form->State(), TFormGenerator::StateCountdown);
}

TEST_F(RunControl, StartScriptRunsOnlyWhenItHasMoreThanBlanks) {
  // Blanks, tabs and line ends of both kinds count as no script, so neither the host call nor the
  // progress row may appear.
  Host.Script = " \r\n\t \n";
  Control.StartSimulation();
  EXPECT_FALSE(Host.Calls.join(',').contains("StartScript"));
  EXPECT_FALSE(LabelTexts(*TFormGenerator::Current()).contains("Starting start script"));
  TFormGenerator::Current()->close();  // counting down: closable

  Host.Calls.clear();
  Host.Script = "print('x')";
  Control.StartSimulation();
  // The script runs between generation and the start, so it finds a finished run folder and can
  // still change it before the run begins. It is given the project folder first, then the run
  // folder.
  EXPECT_EQ(Host.Calls, (QStringList{"BeforeRun", "Environment ", "StartScript " + Host.Project + " " + RunFolder(),
                                     "StartRun " + RunFolder()}));
  EXPECT_EQ(LabelTexts(*TFormGenerator::Current()),
            (QStringList{"Local sim", "Generate", "Starting start script"}));
}

// A failing start must leave the progress window closable, or Start stays disabled.
TEST_F(RunControl, FailingStartLeavesAClosableWindowAndNoRun) {
  struct TCase {
    TFakeHost::TFail Fail;
    bool LuaError;
    const char* Message;
  };
  // The second column says which display must receive the error. The third row expects the name of
  // the settings file as its message, because without a run folder writing that file is the first
  // step that fails.
  const TCase cases[] = {
      {TFakeHost::FailEnvironment, false, "Sequencer failed"},
      {TFakeHost::FailEnvironmentLua, true, "boom"},
      {TFakeHost::FailNoRunFolder, false, ".Settings.cfg"},
      {TFakeHost::FailStartScript, true, "start script failed"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    Host.Fail = c.Fail;
    // The last row needs a script that isn't blank, or the start script step would be skipped and
    // its failure never raised. The other rows fail before they reach it.
    Host.Script = "run()";
    // All rows share one fixture, so every record is emptied first. Otherwise the counts of one
    // error and two console lines below would include those of earlier rows.
    Host.Calls.clear();
    Services.Console.Lines.clear();
    Services.ErrorDisplay.Errors.clear();
    LuaErrors.Shown.clear();

    Control.ButtonSimulationStartClick();
    EXPECT_FALSE(Host.Calls.join(',').contains("StartRun"));
    TFormGenerator* form = TFormGenerator::Current();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->State(), TFormGenerator::StateStayOpen);
    EXPECT_TRUE(form->Button()->isEnabled());
    EXPECT_EQ(form->Button()->text(), QStringLiteral("&Close"));
    // Guards: the window itself says what failed, in its rows and its log, and stands
    // on the screen.
    const QString labels = LabelTexts(*form).join('\n');
    EXPECT_TRUE(labels.contains("Start failed")) << labels.toStdString();
    // The rows show rich text, so the message is expected there in its HTML-escaped form, while
    // the log below holds it as plain text.
    EXPECT_TRUE(labels.contains(QString::fromLatin1(c.Message).toHtmlEscaped())) << labels.toStdString();
    EXPECT_TRUE(form->Log().contains("[Start failed]"));
    EXPECT_TRUE(form->Log().join('\n').contains(QString::fromLatin1(c.Message)));
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(form->frameGeometry()));

    // The first line is the start notice at level 0; the error follows at level 3, and nothing
    // else may be logged.
    ASSERT_EQ(Services.Console.Lines.size(), 2u);
    EXPECT_EQ(Services.Console.Lines[1].first, 3);
    EXPECT_TRUE(Services.Console.Lines[1].second.contains(QString::fromLatin1(c.Message)));
    const QString directoryLine = QStringLiteral("Current directory is '%1'").arg(QDir::currentPath());
    // An error goes to one display according to its type: Lua errors to the Lua error display,
    // with the directory line as their only extra, others to the general display, with that line
    // inside the text.
    if (c.LuaError) {
      ASSERT_EQ(LuaErrors.Shown.size(), 1u);
      EXPECT_EQ(LuaErrors.Shown[0].second, QStringList{directoryLine});
    } else {
      ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 1u);
      EXPECT_NE(Services.ErrorDisplay.Errors[0].find(directoryLine.toStdString()), std::string::npos);
    }
    EXPECT_TRUE(form->close());
    // close() only schedules the deletion. Once the event is delivered no window is registered any
    // more, and the next row can open its own.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(TFormGenerator::IsOpen());
  }
}

TEST_F(RunControl, StopRestartAndTerminate) {
  Control.ButtonSimulationStopClick();
  EXPECT_EQ(Host.Calls, QStringList{"StopRun"});
  Host.Shift = true;
  Host.Calls.clear();
  // Shift is read at the moment of the click. The stop itself is unchanged, and the thread pool
  // browser opens after it.
  Control.ButtonSimulationStopClick();
  EXPECT_EQ(Host.Calls, (QStringList{"StopRun", "Browser"}));

  Host.Shift = false;
  Host.Calls.clear();
  Control.ButtonSimulationRestartClick();
  // A restart is a stop followed by the complete start sequence, so the environment is generated
  // anew.
  EXPECT_EQ(Host.Calls, (QStringList{"StopRun", "BeforeRun", "Environment ", "StartRun " + RunFolder()}));

  Host.Calls.clear();
  // The host's exception must not leave the click handler: it is caught there and ends up in the
  // error display and the console.
  Host.TerminateFails = true;
  Control.ButtonSimulationTerminateClick();
  EXPECT_EQ(Host.Calls, QStringList{"TerminateRun"});
  ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 1u);
  EXPECT_NE(Services.ErrorDisplay.Errors[0].find("Can't terminate thread"), std::string::npos);

  QStringList logged;
  for (const auto& [level, text] : Services.Console.Lines) logged.append(QString::number(level) + " " + text);
  // The restart ran the start sequence but logged only its own line: there is no "Simulation
  // start" between restart and terminate.
  EXPECT_EQ(logged.mid(0, 4), (QStringList{"0 Simulation stop", "0 Simulation stop", "0 Simulation restart",
                                           "0 Simulation terminate"}));
  // Only the last part of the error's source is shown: "Model\RunnableModel" becomes
  // "RunnableModel".
  EXPECT_TRUE(logged.last().startsWith("3 File: RunnableModel Line: 1\nCan't terminate thread"));
}

// Only one progress window may exist: a restart while the window of the start before
// still counts down used to stop the program on that rule.
TEST_F(RunControl, ARestartReplacesTheFinishedWindowOfTheStartBeforeAndABusyOneRefusesIt) {
  Control.StartSimulation();
  // A QPointer turns null when its object is destroyed. The check after the restart thus proves
  // that the old window was really freed during the click, not merely hidden.
  QPointer<TFormGenerator> first = TFormGenerator::Current();
  ASSERT_FALSE(first.isNull());
  ASSERT_EQ(first->State(), TFormGenerator::StateCountdown);
  Host.Calls.clear();
  Control.ButtonSimulationRestartClick();
  EXPECT_TRUE(first.isNull());
  ASSERT_NE(TFormGenerator::Current(), nullptr);
  EXPECT_EQ(TFormGenerator::Current()->State(), TFormGenerator::StateCountdown);
  EXPECT_EQ(Host.Calls, (QStringList{"StopRun", "BeforeRun", "Environment ", "StartRun " + RunFolder()}));

  TFormGenerator* busy = TFormGenerator::Current();
  busy->SetState(TFormGenerator::StateBusy);
  Host.Calls.clear();
  Control.ButtonSimulationRestartClick();
  // The running simulation is stopped before the busy window is noticed, so StopRun is recorded.
  // The refusal comes before BeforeRun, so nothing is prepared or generated, and the busy window
  // stays the current one.
  EXPECT_EQ(Host.Calls, QStringList{"StopRun"});
  EXPECT_EQ(TFormGenerator::Current(), busy);
  ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 1u);
  EXPECT_NE(Services.ErrorDisplay.Errors[0].find("Another start is still in progress"), std::string::npos);
}

// A program folder whose Resources/Remote holds the target script test.board.
class RemoteRunControl : public RunControl {
protected:
  void SetUp() override {
    RunControl::SetUp();
    ASSERT_TRUE(Root.isValid());
    // The TUsul is installed before the script path is asked for, so that the path is resolved
    // inside the temporary Root and the script written there is the one the run control looks up.
    Usul = std::make_unique<TUsul>(Root.path() + "/bin/vela", Root.path() + "/user", Root.path() + "/docs");
    SetUsul(Usul.get());
    const QString script = TInjector::TargetScriptPath("test.board");
    QDir().mkpath(QFileInfo(script).path());
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The script only has to exist for the check before the upload. The fake host's Upload never
    // runs it, so it needs no target functions.
    file.write("target = {}\n");
    Host.RemoteSettings.Target = "test.board";
    Host.RemoteSettings.Parameters = "ip = '10.0.0.2'";
  }
  void TearDown() override {
    // The base class closes the progress window while the TUsul is still installed. The global
    // pointer is then cleared before the unique_ptr frees the object, so it never dangles.
    RunControl::TearDown();
    SetUsul(nullptr);
  }
  QTemporaryDir Root;
  std::unique_ptr<TUsul> Usul;
};

TEST_F(RemoteRunControl, UploadBuildsTheRemoteFolderForTheTargetUploadsItAndCountsDown) {
  Host.RemoteSettings.ClearConsole = true;
  Control.ButtonSimulationTargetInjectClick();
  // A remote start generates for the named target into ".remote" instead of ".run" and ends with
  // the upload: StartRun is not called. The tracer is cleared before BeforeRun, the console after
  // it.
  EXPECT_EQ(Host.Calls, (QStringList{"ClearTracer", "BeforeRun", "ClearConsole", "Environment test.board",
                                     "Upload .remote test.board ip = '10.0.0.2'"}));
  // The fake ClearConsole only records the call and does not empty Lines, so the start notice is
  // still at index 0.
  EXPECT_EQ(Services.Console.Lines.at(0), std::make_pair(0, QStringLiteral("Remote simulation start")));
  ASSERT_NE(TFormGenerator::Current(), nullptr);
  EXPECT_EQ(TFormGenerator::Current()->State(), TFormGenerator::StateCountdown);
  EXPECT_TRUE(LabelTexts(*TFormGenerator::Current()).contains("Remote target 'test.board'"));
  EXPECT_TRUE(Services.ErrorDisplay.Errors.empty());

  // Without the console flag the console stays.
  Host.Calls.clear();
  Host.RemoteSettings.ClearConsole = false;
  // The window of the first upload is still counting down here, and the second upload goes ahead
  // regardless.
  Control.ButtonSimulationTargetInjectClick();
  EXPECT_FALSE(Host.Calls.contains("ClearConsole"));
  EXPECT_TRUE(Host.Calls.contains("Upload .remote test.board ip = '10.0.0.2'"));
}

TEST_F(RemoteRunControl, ShiftOnlyOpensTheSettingsAndAltAsksForTheTargetSettingsFirst) {
  // Shift: only the settings page, whatever Alt says; OK marks the project.
  Host.Shift = true;
  Host.Alt = true;
  Control.ButtonSimulationTargetInjectClick();
  Host.RemoteSettingsOk = false;
  Control.ButtonSimulationTargetInjectClick();
  // The first click was answered with OK and marks the project as modified; the second was
  // cancelled and does not. No "TargetSettings" entry appears although Alt was held, so Shift
  // wins.
  EXPECT_EQ(Host.Calls, (QStringList{"RemoteSettings", "Modified", "RemoteSettings"}));
  EXPECT_TRUE(Services.Console.Lines.empty());
  EXPECT_FALSE(TFormGenerator::IsOpen());

  // Alt with the target settings cancelled: nothing logged, nothing uploaded.
  Host.Shift = false;
  Host.Calls.clear();
  Host.TargetSettingsOk = false;
  Control.ButtonSimulationTargetInjectClick();
  EXPECT_EQ(Host.Calls, QStringList{"TargetSettings"});
  EXPECT_TRUE(Services.Console.Lines.empty());

  // Alt and OK: the upload goes on.
  Host.Calls.clear();
  Host.TargetSettingsOk = true;
  Control.ButtonSimulationTargetInjectClick();
  // value(0) gives an empty string for an empty list, so an upload that never began fails this
  // check instead of stopping the test program.
  EXPECT_EQ(Host.Calls.value(0), "TargetSettings");
  EXPECT_TRUE(Host.Calls.contains("Upload .remote test.board ip = '10.0.0.2'"));
}

TEST_F(RemoteRunControl, MissingTargetNameOrScriptFailsBeforeAnythingIsGenerated) {
  struct TCase {
    std::string Target;
    std::string Error;
  };
  // The first target has no name at all. The second has one, but no script file stands at the path
  // built from it, and that full path must appear in the error.
  const TCase cases[] = {
      {"", "Injector name is not set. In simulation setting set the remote taget."},
      {"test.missing", "Can't open remote injector script '" + TInjector::TargetScriptPath("test.missing").toStdString() + "'"},
  };
  for (const TCase& c : cases) {
    Host.Calls.clear();
    Services.ErrorDisplay.Errors.clear();
    Services.Console.Lines.clear();
    Host.RemoteSettings.Target = c.Target;
    Control.ButtonSimulationTargetInjectClick();
    // The entries carry the target or folder after the step name, so the list is joined and
    // searched for the bare name instead of being compared entry by entry.
    EXPECT_FALSE(Host.Calls.join(",").contains("Environment")) << c.Target;
    EXPECT_FALSE(Host.Calls.join(",").contains("Upload")) << c.Target;
    ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 1u) << c.Target;
    EXPECT_NE(Services.ErrorDisplay.Errors[0].find(c.Error), std::string::npos) << Services.ErrorDisplay.Errors[0];
    EXPECT_NE(Services.ErrorDisplay.Errors[0].find("Current directory is '"), std::string::npos);
    ASSERT_GE(Services.Console.Lines.size(), 2u);
    EXPECT_EQ(Services.Console.Lines[1].first, 3);
    // The progress window stays open with its Close button.
    ASSERT_NE(TFormGenerator::Current(), nullptr);
    // The second row begins with this window still open: one that stays open after a failure does
    // not block the next attempt.
    EXPECT_EQ(TFormGenerator::Current()->State(), TFormGenerator::StateStayOpen);
  }
}

TEST_F(RemoteRunControl, UploadErrorsLeaveTheWindowOpenAndLuaErrorsGoToTheLuaErrorDialog) {
  Host.Fail = TFakeHost::FailUpload;
  Control.ButtonSimulationTargetInjectClick();
  ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 1u);
  EXPECT_NE(Services.ErrorDisplay.Errors[0].find("Missing 'target.inject' function"), std::string::npos);
  ASSERT_NE(TFormGenerator::Current(), nullptr);
  EXPECT_EQ(TFormGenerator::Current()->State(), TFormGenerator::StateStayOpen);

  Host.Fail = TFakeHost::FailUploadLua;
  Control.ButtonSimulationTargetInjectClick();
  ASSERT_EQ(LuaErrors.Shown.size(), 1u);
  EXPECT_NE(LuaErrors.Shown[0].first.find("no answer"), std::string::npos);
  // The count is still 1 from the first upload, so the Lua error was not shown in the general
  // display as well.
  EXPECT_EQ(Services.ErrorDisplay.Errors.size(), 1u);
  // The window of a failed upload can be closed, so the next upload may begin.
  ASSERT_NE(TFormGenerator::Current(), nullptr);
  EXPECT_EQ(TFormGenerator::Current()->State(), TFormGenerator::StateStayOpen);
}

TEST_F(RemoteRunControl, TargetStopAndResetCallTheTargetFunctionsOnTheRemoteFolder) {
  Control.ButtonSimulationTargetStopClick();
  Control.ButtonSimulationTargetResetClick();
  // Stop and reset work on the folder of an earlier upload: they generate nothing, and each one
  // only calls the target function of that name.
  EXPECT_EQ(Host.Calls, (QStringList{"Call stop .remote test.board", "Call reset .remote test.board"}));
  EXPECT_EQ(Services.Console.Lines.at(0), std::make_pair(0, QStringLiteral("Remote simulation stop")));
  EXPECT_EQ(Services.Console.Lines.at(1), std::make_pair(0, QStringLiteral("Remote simulation reset")));
  Host.Fail = TFakeHost::FailUpload;
  Control.ButtonSimulationTargetStopClick();
  ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 1u);
  EXPECT_NE(Services.ErrorDisplay.Errors[0].find("Current directory is '"), std::string::npos);
  // These commands open no progress window, even when they fail, so the error display and the
  // console are the only places that tell the user.
  EXPECT_FALSE(TFormGenerator::IsOpen());
}

// The run files panel shows the remote folder after every upload, stop and reset,
// also a failed one; a failure discards the TFTP offer a target script left.
TEST_F(RemoteRunControl, TheRunFilesPanelShowsTheRemoteFolderAfterEveryRemoteCommand) {
  // Click is a pointer to a member function, so one loop can press any of the three remote
  // buttons.
  struct TCase {
    const char* Name;
    TFakeHost::TFail Fail;
    void (TRunControl::*Click)();
    QStringList Panel;
  };
  // Upload, stop and reset all refresh the panel, whether or not they succeed. The discard follows
  // the refresh, and only for failures raised as TError: the row with a Lua error expects no
  // "Discard".
  const TCase cases[] = {
      {"upload", TFakeHost::FailNone, &TRunControl::ButtonSimulationTargetInjectClick, {"Refresh .remote"}},
      {"failed upload", TFakeHost::FailUpload, &TRunControl::ButtonSimulationTargetInjectClick,
       {"Refresh .remote", "Discard"}},
      {"upload with a Lua error", TFakeHost::FailUploadLua, &TRunControl::ButtonSimulationTargetInjectClick,
       {"Refresh .remote"}},
      {"failed generation", TFakeHost::FailEnvironment, &TRunControl::ButtonSimulationTargetInjectClick,
       {"Refresh .remote", "Discard"}},
      {"stop", TFakeHost::FailNone, &TRunControl::ButtonSimulationTargetStopClick, {"Refresh .remote"}},
      {"failed stop", TFakeHost::FailUpload, &TRunControl::ButtonSimulationTargetStopClick,
       {"Refresh .remote", "Discard"}},
      {"reset", TFakeHost::FailNone, &TRunControl::ButtonSimulationTargetResetClick, {"Refresh .remote"}},
      {"failed reset", TFakeHost::FailUpload, &TRunControl::ButtonSimulationTargetResetClick,
       {"Refresh .remote", "Discard"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Deleted directly instead of closed, so the window is gone at once, whatever state the row
    // before left it in.
    if (TFormGenerator* earlier = TFormGenerator::Current()) delete earlier;
    Host.Panel.clear();
    Host.Fail = c.Fail;
    (Control.*c.Click)();
    EXPECT_EQ(Host.Panel, c.Panel);
  }
}

TEST_F(RunControl, RunEndIsReportedInTheProgressWindowAndConsole) {
  TTokens tokens;
  tokens.Set("sim.finish.block", "B1");
  tokens.Set("sim.finish.level", "2");
  tokens.Set("sim.finish.message", "done");

  // Without a window: the console line and the profiler only.
  EXPECT_FALSE(Control.RunStopped(false, QString(), tokens));
  EXPECT_EQ(Host.Calls, QStringList{"Profiler"});
  EXPECT_EQ(Services.Console.Lines.back(), std::make_pair(0, QStringLiteral("Model has stopped")));

  TFormGenerator* form = TFormGenerator::Open();
  form->SetState(TFormGenerator::StateStayOpen);
  Control.RunStopped(false, QString(), tokens);
  EXPECT_EQ(LabelTexts(*form), (QStringList{"Model has stopped", "Block 'B1' Level 2 done"}));
  // The pattern matches the object names by their prefix, spelled as the widgets carry it. Two of
  // them are expected after one reported run end.
  EXPECT_EQ(form->Rows()->findChildren<QWidget*>(QRegularExpression("^Seperator")).size(), 2);
  // The report itself starts the countdown: the window was set to stay open just before, and it
  // now closes by itself unless the user steps in.
  EXPECT_EQ(form->State(), TFormGenerator::StateCountdown);

  form->SetState(TFormGenerator::StateStayOpen);
  Control.RunStopped(true, QStringLiteral("error: a < b"), tokens);
  // With the error flag set, the text becomes a bold coloured row. It is escaped before it goes
  // into the markup, so "a < b" arrives as "a &lt; b" and can't be read as a tag.
  EXPECT_EQ(LabelTexts(*form).last(), QStringLiteral("<FONT color=\"#800000\"><b>error: a &lt; b</b></FONT>"));
}

TEST_F(RunControl, ShiftAtStartOpensTheBrowserAndTerminateTokenIsReported) {
  Host.Shift = true;
  Control.StartSimulation();
  // Shift is released before the run ends, so the browser in the expected calls can only come from
  // the state remembered at the start, not from the key as it is now.
  Host.Shift = false;
  Host.Calls.clear();
  TTokens tokens;
  tokens.Set(".TerminateAtStop", "true");
  EXPECT_TRUE(Control.RunStopped(false, QString(), tokens));
  EXPECT_EQ(Host.Calls, (QStringList{"Profiler", "Browser"}));
}

}  // namespace
