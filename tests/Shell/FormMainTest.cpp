// The main window: switches, layouts, start-up tokens and checks, the main Lua thread
// with its console library, the main loop's draining and run-end report, the close query.
#include "Shell/FormMain.h"

#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/Tokens.h"
#include "Core/Usul.h"
#include "Frames/FrameConsole.h"
#include "Model/Licence.h"
#include "Shell/CommandLine.h"
#include "Shell/FormGenerator.h"
#include "Shell/MainModel.h"
#include "Base/ModalAnswerer.h"
#include "TestProgram.h"
#include "common/TestSupport.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QScreen>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <memory>

namespace {

// ----------------------------------------------------------------------------
// Switches

TEST(CommandLineTest, SwitchesAreReadWithEitherPrefixAndWithLetterCase) {
  struct TCase {
    QStringList Arguments;
    bool CLI, GUI, Start, Terminate;
    QString Project, QuickStart;
  };
  // Names match only in full and with this letter case. A value may be the next argument or be
  // attached, with or without a colon. An argument that is itself a switch is not taken as a
  // value: "/Start" after "-Project" starts the run, while "/home/Start" is a path. A project file
  // stands for its folder, so "rel/Project.vela" becomes "/work/rel".
  const TCase cases[] = {
      {{"-CLI"}, true, false, false, false, {}, {}},
      {{"/CLI"}, true, false, false, false, {}, {}},
      {{"-cli"}, false, false, false, false, {}, {}},
      {{"-CLIX"}, false, false, false, false, {}, {}},
      {{"-CLI", "/GUI", "-Start", "-TerminateAtStop"}, true, true, true, true, {}, {}},
      {{"-Project", "/abs/p"}, false, false, false, false, "/abs/p", {}},
      {{"-Project", "rel/p"}, false, false, false, false, "/work/rel/p", {}},
      {{"-Project:/abs/q"}, false, false, false, false, "/abs/q", {}},
      {{"/Project/abs/r"}, false, false, false, false, "/abs/r", {}},
      {{"-Project", "-Start"}, false, false, true, false, {}, {}},
      {{"-Project", "/Start"}, false, false, true, false, {}, {}},
      {{"-Project", "/home/Start"}, false, false, false, false, "/home/Start", {}},
      {{"-QuickStartDirectory", "qs", "-GUI"}, false, true, false, false, {}, "qs"},
      {{"Project", "x"}, false, false, false, false, {}, {}},
      {{"-Project", "/abs/p/Project.vela"}, false, false, false, false, "/abs/p", {}},
      {{"-Project", "rel/Project.vela"}, false, false, false, false, "/work/rel", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Arguments.join(' ').toStdString());
    // A fixed base folder makes the results for relative paths independent of where the test runs.
    // Only the project is resolved against it here; the quick-start folder stays "qs" as given.
    const TCommandLine line = TCommandLine::Parse(c.Arguments, "/work");
    EXPECT_EQ(line.CLI, c.CLI);
    EXPECT_EQ(line.GUI, c.GUI);
    EXPECT_EQ(line.Start, c.Start);
    EXPECT_EQ(line.TerminateAtStop, c.Terminate);
    EXPECT_EQ(line.Project, c.Project);
    EXPECT_EQ(line.QuickStartDirectory, c.QuickStart);
  }
}

TEST(CommandLineTest, SwitchesTheProgramDoesNotKnowAreNamedAndValuesAreNot) {
  struct TCase {
    QStringList Arguments;
    QStringList Unknown;
  };
  // An argument with "-" that matches no switch is reported, also when only its letter case is
  // wrong. Plain words are not, nor is "/not/a/switch", since an argument with a slash may just as
  // well be a path.
  const TCase cases[] = {
      {{"-Start", "-TerminateAtStop", "/CLI", "-GUI"}, {}},
      {{"-Project", "-weird-folder-name", "-Start"}, {"-weird-folder-name"}},  // "-" always starts a switch
      {{"-Project", "/abs/p", "-Strat"}, {"-Strat"}},
      {{"-Project:/abs/q", "-QuickStartDirectory", "qs"}, {}},
      {{"-start", "-TerminateAtstop", "plain", "/not/a/switch"}, {"-start", "-TerminateAtstop"}},
      {{"--help", "-h", "--version"}, {}},
      {{"--Start"}, {"--Start"}},
      {{"-RunFolder", "/tmp/target", "-TerminateAtStop"}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Arguments.join(' ').toStdString());
    EXPECT_EQ(TCommandLine::UnknownSwitches(c.Arguments), c.Unknown);
  }
  EXPECT_TRUE(TCommandLine::AsksForHelp({"-Start", "--help"}));
  // A bare "help" without dashes is no request for help, so a project folder of that name can be
  // opened.
  EXPECT_FALSE(TCommandLine::AsksForHelp({"-Project", "help"}));
  EXPECT_TRUE(TCommandLine::AsksForVersion({"--version"}));
  EXPECT_TRUE(TCommandLine::HelpText().contains("-TerminateAtStop"));
  EXPECT_TRUE(TCommandLine::VersionText().startsWith("vela "));
}

TEST(CommandLineTest, TheRunFolderIsMadeAbsolute) {
  // A relative run folder is resolved against the given folder, and the colon form is accepted as
  // for the project. Without the switch the field stays empty instead of naming the base folder,
  // so a caller can tell that none was given.
  EXPECT_EQ(TCommandLine::Parse({"-RunFolder", "t/run"}, "/home/u").RunFolder, "/home/u/t/run");
  EXPECT_EQ(TCommandLine::Parse({"-RunFolder:/abs/run"}, "/home/u").RunFolder, "/abs/run");
  EXPECT_TRUE(TCommandLine::Parse({"-Start"}, "/home/u").RunFolder.isEmpty());
  EXPECT_TRUE(TCommandLine::HelpText().contains("-RunFolder <folder>"));
}

// ----------------------------------------------------------------------------
// Step rate

TEST(StepRateMeterTest, RateIsMeasuredBetweenAdvancesAndResetWhenTheRunEnds) {
  // The meter reads this variable as its clock, so the expected rates are exact: 20 steps in 1 s
  // give 20, and later 30 steps in 3 s give 10. Measured from the update at 103 instead, the last
  // one would give 30.
  double now = 100;
  TFormMain::TStepRateMeter meter([&] { return now; });
  meter.Update(true, 10);  // first running update: the reference
  EXPECT_EQ(meter.Rate(), 0);
  now = 101;
  meter.Update(true, 30);
  EXPECT_DOUBLE_EQ(meter.Rate(), 20);
  now = 103;
  meter.Update(true, 30);  // no advance: the rate stays
  EXPECT_DOUBLE_EQ(meter.Rate(), 20);
  now = 104;
  meter.Update(true, 60);  // measured from the last advance, 3 s before
  EXPECT_DOUBLE_EQ(meter.Rate(), 10);
  // The end of the run clears rate and step, so the next run starts from a new reference and not
  // from the old run's last step.
  meter.Update(false, 60);
  EXPECT_EQ(meter.Rate(), 0);
  EXPECT_EQ(meter.Step(), 0);
}

// ----------------------------------------------------------------------------
// The window

// A project and run that the tests drive by hand.
class TFakeModel : public TMainModel {
public:
  // A failing open throws before Directory is set, so the folder of an earlier open stays as it
  // was.
  bool OpenProject(const QString& folder) override {
    if (FailOpen) throw TError("Test", 1, "cannot open");
    Directory = folder;
    return true;
  }
  void CloseProject() override { Directory.clear(); }
  QString ProjectDirectory() override { return Directory; }
  bool IsProjectModified() override { return Modified; }
  void SetProjectModified(bool modified) override { Modified = modified; }
  void StartSimulation() override {
    ++Starts;
    if (FailStart) throw TError("Test", 2, "cannot start");
    Running = true;
  }
  // The halves of the start that the window's start (the run control) takes.
  void CreateSimulationEnvironment(const QString& runFolder, const std::string&, TProgressService&) override {
    // Fails before the run folder is made. The real folder is created, so tests that start a run
    // need a project folder that can be written to.
    if (FailStart) throw TError("Test", 2, "cannot start");
    if (!QDir().mkpath(runFolder)) throw TError("Test", 4, "no run folder");
  }
  void StartRun(const QString&) override {
    // Counts in the same member as StartSimulation, so Starts covers both ways into a run.
    ++Starts;
    Running = true;
  }
  // Only counts the call: Running stays true until the test clears it, as the test decides when a
  // run ends.
  void StopSimulation() override { ++Stops; }
  void TerminateSimulation() override { ++Terminates; }
  TLuaThread* RunThread() override {
    // Lets a single tick fail: the flag is cleared before the throw, so the next call gives the
    // thread again. The window asks for the run thread in its tick, which makes this the place to
    // raise an error there.
    if (ThrowInTick) {
      ThrowInTick = false;
      throw TError("Test", 3, "tick failed");
    }
    return Thread;
  }
  bool IsRunning() override { return Running; }
  // Reports a stop once: the exchange returns the flag and clears it, so the tick after the one
  // that saw the stop does not report the same end again.
  bool TakeStopped() override { return std::exchange(Stopped, false); }
  bool HasError() override { return Error; }
  std::string StateText() override { return Error ? "error: boom" : "finished"; }
  void ShowErrorOnce() override { ++ErrorShows; }
  void ReportProfiler() override { ++ProfilerReports; }
  bool IsEndless() override { return false; }
  std::function<void()> FindBlockToShow(const std::string&) override { return {}; }

  QString Directory;
  bool FailOpen = false, FailStart = false, Modified = false, ThrowInTick = false;
  bool Running = false, Stopped = false, Error = false;
  int Starts = 0, Stops = 0, Terminates = 0, ErrorShows = 0, ProfilerReports = 0;
  // Not owned. Tests point it at a local thread object and must destroy the window before that
  // object goes out of scope.
  TLuaThread* Thread = nullptr;
};

// The suite's tests share one environment: the directory history keeps the settings
// file of the first one it meets.
class FormMainTest : public TTestProgramSuite {
protected:
  void SetUp() override {
    // The settings outlive each test, so the level and window placement left by another test are
    // erased. Level 2 is the start value because level 0 would bring up the user level dialog.
    Settings().EraseSection("Licence");
    Settings().EraseSection("MainWindow");
    Settings().WriteInteger("Licence", "Level", 2);
    // Notes the title before it rejects the dialog, so tests can check which dialogs came up and
    // how often.
    FAnswerer = std::make_unique<TScopedModalAnswerer>([this](QDialog& dialog) {
      Dialogs << dialog.windowTitle();
      dialog.reject();
      return true;
    });
  }
  void TearDown() override {
    Window.reset();
    // Batch mode belongs to the process, not to the window: a start with -TerminateAtStop switches
    // it on, and the next test would inherit it.
    ModalAnswerer::SetBatch(false);
  }

  static TIniFile& Settings() { return Usul->SettingsFile(); }
  static QString ProgramFolder() { return Usul->ProgramFolder(); }

  // Finishes the start directly instead of waiting for a paint. The timer is left running, but it
  // fires only when a test lets the event loop turn; most ticks are made by calling TimerTimer.
  TFormMain& Create(const QStringList& arguments) {
    CreateUnfinished(arguments);
    Window->FinishStart();
    return *Window;
  }
  // The window as FormCreate leaves it, before its first paint.
  TFormMain& CreateUnfinished(const QStringList& arguments) {
    Window = std::make_unique<TFormMain>(TCommandLine::Parse(arguments, QDir::currentPath()), &Model);
    // Collects the exit codes instead of ending the process, so a test can check how often and
    // with which code the window asked for the end.
    Window->SetTerminator([this](int code) { ExitCodes.push_back(code); });
    Window->FormCreate();
    return *Window;
  }

  QStringList ConsoleLines() const {
    QStringList lines;
    for (int i = 0; i < Window->Console()->LineCount(); ++i) lines << Window->Console()->LineText(i);
    return lines;
  }
  // Compares whole lines; tests that look for a part of a line join ConsoleLines and search the
  // text.
  bool HasLine(const QString& text) const { return ConsoleLines().contains(text); }

  // Declared before Window and so destroyed after it, as the window holds a pointer to this model.
  TFakeModel Model;
  std::unique_ptr<TScopedModalAnswerer> FAnswerer;
  QStringList Dialogs;
  std::unique_ptr<TFormMain> Window;
  std::vector<int> ExitCodes;
};


TEST_F(FormMainTest, LayoutsFollowTheSwitchesAndTheUserLevel) {
  struct TCase {
    QStringList Arguments;
    int Level;
    TFormMain::TLayout Layout;
    bool Top, Main, Project, Info, TabbedGUI, Console, Tools, Help;
  };
  // The switches come before the level: -CLI wins even when -GUI is given too. Without them the
  // level decides: at 0 the project panel is hidden, from 2 it is shown, and at 3 the info panel
  // joins it.
  const TCase cases[] = {
      {{"-CLI"}, 4, TFormMain::TLayout::CLI, false, true, false, false, false, true, false, false},
      {{"-CLI", "-GUI"}, 4, TFormMain::TLayout::CLI, false, true, false, false, false, true, false, false},
      // The console stands under the dashboard, so that what the model prints is seen.
      {{"-GUI"}, 4, TFormMain::TLayout::GUI, false, false, true, false, true, true, false, true},
      {{}, 2, TFormMain::TLayout::Default, true, true, true, false, false, true, true, true},
      {{}, 3, TFormMain::TLayout::Default, true, true, true, true, false, true, true, true},
      {{}, 0, TFormMain::TLayout::Default, true, true, false, false, false, true, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Arguments.join(' ').toStdString() + " level " + std::to_string(c.Level));
    Settings().WriteInteger("Licence", "Level", c.Level);
    TFormMain& window = Create(c.Arguments);
    EXPECT_EQ(window.Layout(), c.Layout);
    // The window is never shown here, so isVisible would be false for all its panels; isHidden
    // tells whether the panel itself was hidden.
    EXPECT_EQ(!window.PanelTop()->isHidden(), c.Top);
    EXPECT_EQ(!window.PanelMain()->isHidden(), c.Main);
    EXPECT_EQ(!window.PanelProject()->isHidden(), c.Project);
    EXPECT_EQ(!window.PanelInfo()->isHidden(), c.Info);
    EXPECT_EQ(!window.PanelTabbedGUI()->isHidden(), c.TabbedGUI);
    EXPECT_EQ(!window.Console()->isHidden(), c.Console);
    EXPECT_EQ(window.MenuAction("MenuItemTools")->isVisible(), c.Tools);
    EXPECT_EQ(window.MenuAction("MenuItemHelp")->isVisible(), c.Help);
    if (c.Arguments.contains("-GUI")) {
      EXPECT_EQ(window.PageControlButtonBar()->currentIndex(), 0);
    }
    // Destroyed before the next round, because Create makes the new window before the assignment
    // would delete the old one, and two would exist for a moment.
    Window.reset();
  }
}

// Guards that a window showing nothing else says what to do: without a project in the GUI
// layout it was two menus over a grey area, at level 1 a blank white area.
TEST_F(FormMainTest, AnEmptyWindowSaysWhatToDo) {
  struct TCase {
    QStringList Arguments;
    int Level;
    QString Project;
    const char* Hint;  // a part of the text shown; null: none shown
  };
  // In the GUI layout the hint depends on whether a project is open. In the default layout it
  // depends on the level: at level 0 it stays even with a project, since the panels that would
  // show the project are hidden. The compact layout shows none.
  const TCase cases[] = {
      {{"-GUI"}, 4, {}, "No project is open"},
      {{"-GUI"}, 4, QStringLiteral("/somewhere/Pump"), nullptr},
      {{}, 1, {}, "Help > Set user level"},
      {{}, 0, QStringLiteral("/somewhere/Pump"), "Help > Set user level"},
      {{}, 2, {}, nullptr},
      {{"-CLI"}, 1, {}, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Arguments.join(' ').toStdString() + " level " + std::to_string(c.Level));
    Settings().WriteInteger("Licence", "Level", c.Level);
    // The folder is set in the model directly, since these paths need not exist and only the
    // question whether a project is open matters to the hint.
    Model.Directory = c.Project;
    TFormMain& window = Create(c.Arguments);
    window.UpdateEmptyHints();
    EXPECT_EQ(!window.EmptyHint()->isHidden(), c.Hint != nullptr);
    if (c.Hint) EXPECT_TRUE(window.EmptyHint()->text().contains(QString::fromUtf8(c.Hint)));
    // A level that shows the project panels takes the hint away at once.
    if (c.Level < 2 && c.Arguments.isEmpty()) {
      // Raising the level at run time must hide the hint by itself; UpdateEmptyHints is not called
      // again here.
      window.ApplyUserLevel(2);
      EXPECT_TRUE(window.EmptyHint()->isHidden());
    }
    Window.reset();
  }
  Model.Directory.clear();
}

TEST_F(FormMainTest, StartUpSetsTheVersionLevelAndPathTokens) {
  Settings().WriteInteger("Licence", "Level", 3);
  TFormMain& window = Create({});
  TTokens& tokens = window.Tokens();
  EXPECT_EQ(QString::fromStdString(tokens.Get("banner")), window.windowTitle());
  EXPECT_TRUE(window.windowTitle().startsWith("vela by "));
  EXPECT_TRUE(window.windowTitle().contains(QString::fromStdString(" V" + tokens.Get("version") + " ")));
  EXPECT_EQ(tokens.Get("version"), "2.0a");
  // The same version cut into its parts, two numbers and a quoted letter, next to the joined text
  // "2.0a" that the caption shows.
  EXPECT_EQ(tokens.Get(".version"), "2, 0, 'a'");
  // --version prints the version exactly as the caption shows it.
  EXPECT_EQ(TCommandLine::VersionText(), "vela V" + QString::fromStdString(tokens.Get("version")) + "\n");
  EXPECT_EQ(tokens.Get(".licence.level"), "3");
  EXPECT_EQ(QString::fromStdString(tokens.Get(".libraryPath")), ProgramFolder() + "/Library");
  EXPECT_EQ(QString::fromStdString(tokens.Get(".resourcesPath")), ProgramFolder() + "/Resources");
  EXPECT_EQ(QString::fromStdString(tokens.Get(".resourcesModulesPath")), ProgramFolder() + "/Resources/Modules");
  // Empty stands for a start without the switch; with it the token reads "true".
  EXPECT_EQ(tokens.Get(".TerminateAtStop"), "");
  EXPECT_EQ(window.Console()->LineText(0), window.windowTitle());
  EXPECT_TRUE(window.Timer()->isActive());
  // The interval is in milliseconds, so the main loop runs about ten times a second.
  EXPECT_EQ(window.Timer()->interval(), 100);
}

// What the window needs to be shown is there before it is painted; the main Lua thread,
// the servers and the main loop follow its first paint, once.
TEST_F(FormMainTest, TheRestOfTheStartFollowsTheFirstPaintOnce) {
  TFormMain& window = CreateUnfinished({});
  EXPECT_FALSE(window.StartFinished());
  EXPECT_FALSE(window.windowTitle().isEmpty());
  EXPECT_EQ(window.Console()->LineText(0), window.windowTitle());
  // FormCreate alone leaves the window with its caption and first console line only; thread,
  // timer, servers and path tokens are still missing. That is the state a user sees at the first
  // paint.
  EXPECT_EQ(window.MainThread(), nullptr);
  EXPECT_FALSE(window.Timer()->isActive());
  EXPECT_FALSE(window.Servers().BlockLinkActive() || window.Servers().NetCatActive());
  EXPECT_EQ(window.Tokens().Get(".libraryPath"), "");

  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.repaint();
  // The rest of the start does not run inside repaint but needs the event loop afterwards, so the
  // test waits for it instead of checking at once.
  QTRY_VERIFY(window.StartFinished());
  // Kept to compare at the end of the test: a second pass through the start would show as a
  // different thread object.
  TLuaThread* thread = window.MainThread();
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(window.Timer()->isActive());
  EXPECT_EQ(QString::fromStdString(window.Tokens().Get(".libraryPath")), ProgramFolder() + "/Library");
  EXPECT_TRUE(ExitCodes.empty());

  // Later paints and calls start nothing a second time.
  window.repaint();
  window.FinishStart();
  QCoreApplication::processEvents();
  EXPECT_EQ(window.MainThread(), thread);
}

// Batch use with nothing to run says so at once and ends once its window is shown,
// without starting what it would end at once.
TEST_F(FormMainTest, BatchUseWithNothingToRunEndsOnceTheWindowIsShown) {
  TFormMain& window = CreateUnfinished({"-TerminateAtStop"});
  // The message is already there after FormCreate, while the exit code comes only with the
  // finished start. The code is 1, so a calling script sees that nothing was run.
  EXPECT_TRUE(HasLine("TerminateAtStop without Start: nothing runs"));
  EXPECT_TRUE(ExitCodes.empty()) << "the window is shown first";

  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.repaint();
  QTRY_VERIFY(window.StartFinished());
  ASSERT_EQ(ExitCodes.size(), 1u);
  EXPECT_EQ(ExitCodes[0], 1);
  EXPECT_EQ(window.MainThread(), nullptr);
  EXPECT_FALSE(window.Timer()->isActive());
  // Finishing the start a second time must not ask for the end again, so the count of exit codes
  // stays 1.
  window.FinishStart();
  EXPECT_EQ(ExitCodes.size(), 1u);
}

// A window closed before it was painted starts no thread, server or loop afterwards.
TEST_F(FormMainTest, AWindowClosedBeforeItsFirstPaintStartsNothingLater) {
  TFormMain& window = CreateUnfinished({});
  ASSERT_TRUE(window.FormCloseQuery());
  // Stands for the late call that a queued paint could still make. After the close query it must
  // return without effect, and StartFinished stays false.
  window.FinishStart();
  EXPECT_FALSE(window.StartFinished());
  EXPECT_EQ(window.MainThread(), nullptr);
  EXPECT_FALSE(window.Timer()->isActive());
  EXPECT_FALSE(window.Servers().BlockLinkActive() || window.Servers().NetCatActive());
}

// Closing the main window finishes a progress window that is still busy, so that it
// can be closed too.
TEST_F(FormMainTest, TheCloseQueryFinishesABusyProgressWindow) {
  TFormMain& window = Create({});
  // A QPointer becomes null when the object is deleted, so the check after the close query can
  // tell a finished progress window from one that was destroyed. The query leaves it in existence,
  // so the test deletes it.
  QPointer<TFormGenerator> progress = TFormGenerator::Open(&window);
  ASSERT_NE(progress, nullptr);
  // While busy, its button is disabled and the user could not close it; the close query has to
  // bring it to the finished state, where the button reads Close.
  progress->SetState(TFormGenerator::StateBusy);
  EXPECT_FALSE(progress->Button()->isEnabled());
  ASSERT_TRUE(window.FormCloseQuery());
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->State(), TFormGenerator::StateFinished);
  EXPECT_TRUE(progress->Button()->isEnabled());
  EXPECT_EQ(progress->Button()->text(), QStringLiteral("&Close"));
  delete progress;
}

TEST_F(FormMainTest, MissingFoldersAreLoggedAndTheFirstTickSaysSoOnce) {
  ASSERT_TRUE(QFile::exists(ProgramFolder() + "/Resources/TTF/Hack-Regular.ttf"))
      << "fonts-hack is not installed (scripts/install-deps.sh installs it)";
  {
    // The same start with all folders in place comes first, so the failure below can only come
    // from the folder that is removed.
    TFormMain& window = Create({});
    EXPECT_TRUE(window.EnvironmentOk()) << ConsoleLines().join('\n').toStdString();
    Window.reset();
  }
  QDir(ProgramFolder() + "/Library").removeRecursively();
  // The project folder given here exists, so an empty Model.Directory shows that the failed check
  // kept it from being opened, not a bad path.
  TFormMain& window = Create({"-Project", Temp->path()});
  EXPECT_FALSE(window.EnvironmentOk());
  EXPECT_TRUE(HasLine("Missing directory '" + ProgramFolder() + "/Library'"));
  EXPECT_TRUE(Model.Directory.isEmpty()) << "no start project while the checks fail";
  // Two ticks but one dialog: the tick remembers that it has reported the failure, otherwise the
  // message would come back ten times a second.
  window.TimerTimer();
  window.TimerTimer();
  EXPECT_EQ(Dialogs.count("Error"), 1);
  Window.reset();
  // The program folder is shared by the tests of the suite, so the folder must be back before the
  // next one starts a window.
  QDir().mkpath(ProgramFolder() + "/Library");

  // The compact layout skips the folder and font checks.
  QDir(ProgramFolder() + "/Library").removeRecursively();
  EXPECT_TRUE(Create({"-CLI"}).EnvironmentOk());
  Window.reset();
  QDir().mkpath(ProgramFolder() + "/Library");
}

// The code font joins the font database while the window is made, before its widgets
// ask for fonts (a font added later empties the database and every font cache); a
// missing file is logged once the console stands and fails the environment check.
TEST_F(FormMainTest, TheCodeFontIsAddedBeforeTheWidgetsAskForFontsAndAMissingFileIsLogged) {
  const QString italic = ProgramFolder() + "/Resources/TTF/Hack-Italic.ttf";
  ASSERT_TRUE(QFile::exists(italic)) << "fonts-hack is not installed (scripts/install-deps.sh installs it)";
  // Moved aside and not deleted, so the file can be put back further down for the second half and
  // for the other tests.
  ASSERT_TRUE(QFile::rename(italic, italic + ".away"));
  int changes = 0;
  const QMetaObject::Connection counting =
      QObject::connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, [&changes] { ++changes; });
  // Built step by step instead of with Create, because the count of font changes has to be read
  // between the constructor and FormCreate. The first must account for all of them, the second for
  // none.
  Window = std::make_unique<TFormMain>(TCommandLine::Parse({}, QDir::currentPath()), &Model);
  const int whileMade = changes;
  Window->SetTerminator([this](int code) { ExitCodes.push_back(code); });
  Window->FormCreate();
  QObject::disconnect(counting);
  EXPECT_EQ(whileMade, 3) << "the three files there";
  EXPECT_EQ(changes, whileMade) << "nothing added after the widgets stand";
  EXPECT_TRUE(QFontDatabase::families().contains("Hack"));
  EXPECT_FALSE(Window->EnvironmentOk());
  EXPECT_EQ(ConsoleLines().count("Missing font file '" + italic + "'. Fall back to system font."), 1);
  Window.reset();
  ASSERT_TRUE(QFile::rename(italic + ".away", italic));

  // The compact layout neither adds nor checks it.
  changes = 0;
  const QMetaObject::Connection compact =
      QObject::connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, [&changes] { ++changes; });
  EXPECT_TRUE(Create({"-CLI"}).EnvironmentOk());
  QObject::disconnect(compact);
  EXPECT_EQ(changes, 0);
}

TEST_F(FormMainTest, TheStartProjectIsOpenedAndAFailureIsLoggedWithoutEndingStartUp) {
  const QString project = Temp->filePath("project");
  QDir().mkpath(project);
  Create({"-Project", project});
  EXPECT_EQ(Model.Directory, project);
  EXPECT_TRUE(HasLine("Open project '" + project + "'"));
  Window.reset();

  Model.FailOpen = true;
  // A failed open is logged and the start goes on to thread and timer, so the user gets a working
  // window in which another project can be opened.
  TFormMain& window = Create({"-Project", project});
  EXPECT_TRUE(HasLine("Open project failed: " + project));
  EXPECT_NE(window.MainThread(), nullptr) << "start-up went on";
  EXPECT_TRUE(window.Timer()->isActive());
  Window.reset();

  // A folder that does not exist: nothing is opened and nothing said.
  Model.FailOpen = false;
  // The folder from the first start is cleared, so that an empty value at the end proves that
  // OpenProject was not called for the missing path.
  Model.Directory.clear();
  Create({"-Project", project + "/missing"});
  EXPECT_TRUE(Model.Directory.isEmpty());
  EXPECT_FALSE(ConsoleLines().join('\n').contains("missing"));
}

TEST_F(FormMainTest, TheMainLuaThreadRunsConsoleCommandsWithTheConsoleLibrary) {
  TFormMain& window = Create({});
  ASSERT_NE(window.MainThread(), nullptr);
  // The Lua thread starts up on its own, so the test makes ticks until it waits for commands.
  // Suspended is the state in which it has finished its start.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    window.TimerTimer();
    return window.MainThread()->State().Get() == TLuaThread::TState::Suspended;
  }, 5000));
  // One more tick, because lines posted after the last drain of the loop above are shown only by
  // the next one.
  window.TimerTimer();
  EXPECT_TRUE(HasLine("Main Lua task running...")) << ConsoleLines().join('\n').toStdString();
  EXPECT_TRUE(HasLine("Type help() for console functions"));
  EXPECT_EQ(window.EditMainLuaState()->text(), "Main Lua Thread: suspended");
  // A display: the focus never lands on it, so its text is never shown selected.
  EXPECT_EQ(window.EditMainLuaState()->focusPolicy(), Qt::NoFocus);
  EXPECT_FALSE(window.EditMainLuaState()->hasSelectedText());

  // set stores two values under one name and get returns both; exist gives 1 for a known name.
  // print puts tabs between them, hence "1\t7\tx".
  window.ExecuteConsoleCommand("set('w', 7, 'x') print(exist('print'), get('w'))");
  ASSERT_TRUE(QTest::qWaitFor([&] {
    window.TimerTimer();
    return HasLine("1\t7\tx");
  }, 5000)) << ConsoleLines().join('\n').toStdString();
  EXPECT_FALSE(window.Tokens().Get(".workspace.w").empty());
}

TEST_F(FormMainTest, TheMainLuaThreadHasTheBinaryPackerAndEveryLibraryOfItsList) {
  TFormMain& window = Create({});
  ASSERT_NE(window.MainThread(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    window.TimerTimer();
    return window.MainThread()->State().Get() == TLuaThread::TState::Suspended;
  }, 5000));
  // "A" is the program's packer's letter for plain string bytes; Lua's own has none.
  window.ExecuteConsoleCommand(
      "print('pack', #string.pack('A', 'abc'))\n"
      "print('serial', type(require('serial').new))\n"
      "print('m1', type(require('bachmann_m1com')), require('bachmann_m1com').newTarget)\n"
      "print('tinkerForge', type(require('tinkerForge').enumerate))\n"
      "for _, m in ipairs({'winFACT', 'dllBlock'}) do\n"
      "  local ok, e = pcall(function() return require(m).x end)\n"
      "  print('lib', m, ok, e)\n"
      "end\n"
      "print('done')");
  // Prints arrive in order, so once "done" is there all lines before it are too. A require that
  // failed outside the pcall would end the command early and show up as a timeout here.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    window.TimerTimer();
    return HasLine("done");
  }, 5000)) << ConsoleLines().join('\n').toStdString();
  const QString lines = ConsoleLines().join('\n');
  EXPECT_TRUE(HasLine("pack\t3")) << lines.toStdString();
  EXPECT_TRUE(HasLine("serial\tfunction")) << lines.toStdString();
  // Without the controller vendor's library the M1 module is there, without newTarget.
  EXPECT_TRUE(HasLine("m1\ttable\tnil")) << lines.toStdString();
  EXPECT_TRUE(HasLine("tinkerForge\tfunction")) << lines.toStdString();
  // The failure of this module is caught by the pcall in the script, which prints false and the
  // error text; the text has to say that the build lacks the module.
  for (const char* module : {"winFACT"})
    EXPECT_TRUE(lines.contains(QStringLiteral("lib\t%1\tfalse").arg(module)) &&
                lines.contains("not available in this build"))
        << module << "\n" << lines.toStdString();
  // dllBlock is built: its table has new and nothing else.
  EXPECT_TRUE(HasLine("lib\tdllBlock\ttrue\tnil")) << lines.toStdString();
}

TEST_F(FormMainTest, EachTickShowsAtMostOneHundredMessagesOfTheRunThreadInOrder) {
  TLuaThread run("Model .run", false, 0, "");
  // 250 messages against a limit of 100 a tick give 100, then 200, then 250 lines. The fourth tick
  // finds nothing left and must add nothing, which is why 250 is expected twice.
  for (int i = 0; i < 250; ++i) run.Post(new TLuaThread::TMessagePrint("r" + std::to_string(i) + "\n"));
  Model.Thread = &run;
  TFormMain& window = Create({});
  // Keeps only the lines of the run, which start with "r"; the window's own lines and those of the
  // main Lua thread share the same console.
  auto runLines = [&] {
    QStringList lines;
    for (const QString& line : ConsoleLines())
      if (line.startsWith('r')) lines << line;
    return lines;
  };
  for (int expected : {100, 200, 250, 250}) {
    window.TimerTimer();
    const QStringList lines = runLines();
    ASSERT_EQ(lines.size(), expected);
    for (int i = 0; i < expected; ++i) ASSERT_EQ(lines[i], "r" + QString::number(i));
  }
  run.Post(new TLuaThread::TMessageError("boom\n"));
  window.TimerTimer();
  EXPECT_TRUE(HasLine("[Run] Error:boom"));
  // The window has to go before the local run thread, which the model still points to; the thread
  // ends with this test, earlier than TearDown.
  Window.reset();
}

TEST_F(FormMainTest, TheEndOfARunIsReportedWithTheFinishTokens) {
  struct TCase {
    std::string Block, Level, Message;
    QString Line;
  };
  // A level of 0 is left out of the line, and without a block name only the message is shown,
  // whatever the level says; "x" shows that it need not even be a number.
  const TCase cases[] = {
      {"B1", "2", "done", "Block 'B1' Level 2 done"},
      {"B1", "0", "done", "Block 'B1' done"},
      {"", "x", "just this", "just this"},
  };
  TFormMain& window = Create({});
  for (const TCase& c : cases) {
    window.Tokens().Set("sim.finish.block", c.Block);
    window.Tokens().Set("sim.finish.level", c.Level);
    window.Tokens().Set("sim.finish.message", c.Message);
    // Set anew in each round, since TakeStopped clears it; one window thus reports three ends,
    // each with its own profiler report.
    Model.Stopped = true;
    const int reports = Model.ProfilerReports;
    window.TimerTimer();
    EXPECT_EQ(ConsoleLines().last(), c.Line);
    // The line before the last: the general message comes first and the text from the finish
    // tokens after it.
    EXPECT_EQ(ConsoleLines()[ConsoleLines().size() - 2], "Model has stopped");
    EXPECT_EQ(Model.ProfilerReports, reports + 1);
  }
  EXPECT_TRUE(ExitCodes.empty()) << "the program goes on without TerminateAtStop";
}

TEST_F(FormMainTest, StepCountAndRateAreShownWhileTheRunRuns) {
  double now = 0;
  TFormMain& window = Create({});
  // Replaces the clock before the first tick of the run, so the reference is step 10 at time 0.
  // The second tick sees 100 more steps in 0.5 s, exactly 200 a second.
  window.SetStepRateMeter(TFormMain::TStepRateMeter([&] { return now; }));
  Model.Directory = "/p";
  Model.Running = true;
  window.Tokens().Set("sim.step", "10");
  window.TimerTimer();
  EXPECT_EQ(window.SimulationLabel1()->text(), "Step 10");
  now = 0.5;
  window.Tokens().Set("sim.step", "110");
  window.TimerTimer();
  EXPECT_EQ(window.StepRateMeter().Rate(), 200);
  EXPECT_TRUE(window.SimulationLabel2()->text().endsWith(" steps/sec"));
  // A token that can't be read as a number counts as step 0 and does not break the tick.
  window.Tokens().Set("sim.step", "no number");
  window.TimerTimer();
  EXPECT_EQ(window.SimulationLabel1()->text(), "Step 0");
  Model.Running = false;
  window.TimerTimer();
  EXPECT_TRUE(window.SimulationLabel1()->text().isEmpty());
}

TEST_F(FormMainTest, TerminateAtStopEndsTheProgramWithTheRunsStatus) {
  struct TCase {
    bool FailStart, RunError;
    int ExitCode;
  };
  // A clean run ends with 0; an error in the run and a start that fails both end with 1. In the
  // last case the exit code is already there after Create, so no tick is made for it.
  for (const TCase& c : {TCase{false, false, 0}, TCase{false, true, 1}, TCase{true, false, 1}}) {
    SCOPED_TRACE(std::to_string(c.FailStart) + std::to_string(c.RunError));
    Model.FailStart = c.FailStart;
    Model.Error = false;
    ExitCodes.clear();
    // A real folder is needed, because the start creates a run folder through the model.
    QTemporaryDir project;
    Model.Directory = project.path();
    TFormMain& window = Create({"-Start", "-TerminateAtStop"});
    EXPECT_TRUE(ModalAnswerer::IsBatch());
    EXPECT_EQ(window.Tokens().Get(".TerminateAtStop"), "true");
    if (!c.FailStart) {
      EXPECT_TRUE(ExitCodes.empty());
      // The end of the run is set up completely before the tick, as the tick takes the stop and
      // reads the error state for the exit code in one go.
      Model.Error = c.RunError;
      Model.Running = false;
      Model.Stopped = true;
      window.TimerTimer();
      EXPECT_TRUE(HasLine("Model has stopped")) << "written before the program ends";
    }
    ASSERT_EQ(ExitCodes.size(), 1u);
    EXPECT_EQ(ExitCodes[0], c.ExitCode);
    Window.reset();
    // Switched off between the rounds, so that the IsBatch check above proves that each start
    // switches it on itself.
    ModalAnswerer::SetBatch(false);
  }
}

// Batch use never waits for a run that has no thread to end.
TEST_F(FormMainTest, TerminateAtStopEndsWhenTheStartMadeNoRunThread) {
  QTemporaryDir project;
  Model.Directory = project.path();
  TFormMain& window = Create({"-Start", "-TerminateAtStop"});
  // Not running, no stop to take and no thread: nothing would ever report an end, so the tick has
  // to notice this itself and end the program with 1.
  Model.Running = false;
  window.TimerTimer();
  ASSERT_EQ(ExitCodes.size(), 1u);
  EXPECT_EQ(ExitCodes[0], 1);
  EXPECT_TRUE(HasLine("The run has no run thread"));
}

// The loop goes on after a failing tick instead of stopping for the rest of the run.
TEST_F(FormMainTest, AnErrorInATickIsShownAndTheLoopGoesOn) {
  TLuaThread run("Model .run", false, 0, "");
  Model.Thread = &run;
  TFormMain& window = Create({});
  // Set after Create, so that the error hits the next tick and not the start.
  Model.ThrowInTick = true;
  window.TimerTimer();
  EXPECT_TRUE(window.Timer()->isActive());
  EXPECT_TRUE(ConsoleLines().join('\n').contains("tick failed"));
  // The message is posted after the failure, so its appearance shows that the next tick drains the
  // run thread again.
  run.Post(new TLuaThread::TMessagePrint("after\n"));
  window.TimerTimer();
  EXPECT_TRUE(HasLine("after"));
  Window.reset();
}

TEST_F(FormMainTest, TheCloseQueryKeepsTheWindowOnCancelAndStoresThePlacementOtherwise) {
  TFormMain& window = Create({});
  window.show();
  Model.Directory = "/p";
  Model.Modified = true;  // the save-all query asks for the open project, and the answerer cancels it
  window.MenuAction("MenuItemExit")->trigger();  // E&xit goes through the close query
  EXPECT_EQ(Dialogs, QStringList{"Save"});
  EXPECT_TRUE(Model.Modified);
  EXPECT_TRUE(window.isVisible());
  EXPECT_NE(window.MainThread(), nullptr);
  EXPECT_TRUE(window.Timer()->isActive());

  // With nothing left to save the query is not held up. The run is still going, so closing has to
  // terminate it, once, before the main thread is gone.
  Model.Modified = false;
  Model.Running = true;
  window.MenuAction("MenuItemExit")->trigger();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.MainThread(), nullptr);
  EXPECT_FALSE(window.Timer()->isActive());
  EXPECT_EQ(Model.Terminates, 1);
  EXPECT_TRUE(HasLine("Simulation terminate"));
  EXPECT_TRUE(Settings().ValueExists("MainWindow", "Width"));
  // The default -1 tells a stored 0 from a missing value.
  EXPECT_EQ(Settings().ReadInteger("MainWindow", "Maximized", -1), 0);
}

// Guards: the window opens where it was closed, start after start (it used to move down
// by its frame at every start); a place on no screen comes back onto the screen.
TEST_F(FormMainTest, TheWindowOpensWhereItWasClosedStartAfterStart) {
  Settings().WriteInteger("MainWindow", "Left", 30);
  Settings().WriteInteger("MainWindow", "Top", 40);
  Settings().WriteInteger("MainWindow", "Width", 720);
  Settings().WriteInteger("MainWindow", "Height", 450);
  Settings().WriteInteger("MainWindow", "Maximized", 0);
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    TFormMain& window = Create({});
    window.show();
    QCoreApplication::processEvents();
    // The stored position is that of the frame, while the stored size is that of the window
    // without its frame, so the two are compared through different calls. Mixing them would shift
    // the window by the frame's height at each start.
    EXPECT_EQ(window.frameGeometry().topLeft(), QPoint(30, 40));
    EXPECT_EQ(window.size(), QSize(720, 450));
    window.MenuAction("MenuItemExit")->trigger();
    // Compared in every round, so a drift of even one pixel between opening and storing fails at
    // once.
    EXPECT_EQ(Settings().ReadInteger("MainWindow", "Left", -1), 30);
    EXPECT_EQ(Settings().ReadInteger("MainWindow", "Top", -1), 40);
    EXPECT_EQ(Settings().ReadInteger("MainWindow", "Width", -1), 720);
    EXPECT_EQ(Settings().ReadInteger("MainWindow", "Height", -1), 450);
    Window.reset();
  }

  Settings().WriteInteger("MainWindow", "Left", -5000);
  Settings().WriteInteger("MainWindow", "Top", 9000);
  TFormMain& window = Create({});
  window.show();
  QCoreApplication::processEvents();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(window.frameGeometry().topLeft(), screen.topLeft());
}

// A placement at the ends of 32 bits (a damaged settings file) is clamped on reading:
// no overflow, and the window comes back onto the screen.
TEST_F(FormMainTest, APlacementAtTheEndsOf32BitsOpensOnTheScreen) {
  // Written as a difference because 2147483648 does not fit into an int, so the minimum can't be
  // written as one int literal.
  Settings().WriteInteger("MainWindow", "Left", -2147483647 - 1);
  Settings().WriteInteger("MainWindow", "Top", 2147483647);
  Settings().WriteInteger("MainWindow", "Width", 2147483647);
  Settings().WriteInteger("MainWindow", "Height", 2147483647);
  Settings().WriteInteger("MainWindow", "Maximized", 0);
  TFormMain& window = Create({});
  window.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(window.frameGeometry().topLeft(), QGuiApplication::primaryScreen()->availableGeometry().topLeft());
  // A damaged size is bounded by the screens, never a window of 2^31 pixels a side.
  const QSize screens = QGuiApplication::primaryScreen()->availableVirtualGeometry().size();
  // The larger of the two counts, so the bound still holds for a screen narrower than 200 pixels.
  EXPECT_LE(window.width(), std::max(screens.width(), 200));
  EXPECT_LE(window.height(), std::max(screens.height(), 150));
}

TEST_F(FormMainTest, CustomColoursAreReadUpToTheFirstGapAndWhiteIsNotWrittenBack) {
  Settings().EraseSection("CustomColors");
  // Entry 1 is white, entry 2 a colour, entry 3 is missing and ends the reading before entry 4.
  Settings().WriteString("CustomColors", "1", "FFFFFFFF");
  Settings().WriteString("CustomColors", "2", "123456");
  Settings().WriteString("CustomColors", "4", "ABCDEF");
  Create({});
  // Changed behind the window's back after it has read the colours: if closing wrote white back,
  // "old" would be overwritten.
  Settings().WriteString("CustomColors", "1", "old");
  Window->close();
  EXPECT_EQ(Settings().ReadString("CustomColors", "1", ""), "old");
  EXPECT_EQ(Settings().ReadString("CustomColors", "2", ""), "123456");
  EXPECT_EQ(Settings().ReadString("CustomColors", "3", ""), "");
}

TEST_F(FormMainTest, TheUserLevelDialogIsAskedAtLevelZeroButNotInBatchUse) {
  Settings().WriteInteger("Licence", "Level", 0);
  TFormMain& window = Create({});
  // The dialog is asked for in the tick, so the start itself is not held up by it. The answerer
  // rejects it and its title is counted.
  window.TimerTimer();
  EXPECT_EQ(Dialogs.size(), 1);
  Window.reset();
  Dialogs.clear();
  // Written again, so that the second start begins at level 0 whatever the first dialog left
  // behind.
  Settings().WriteInteger("Licence", "Level", 0);
  // Makes the start fail at once, so the batch case needs no run; it only has to show that a tick
  // at level 0 opens no dialog.
  Model.FailStart = true;
  Create({"-Start", "-TerminateAtStop"}).TimerTimer();
  EXPECT_TRUE(Dialogs.isEmpty());
  EXPECT_EQ(Settings().ReadInteger("Licence", "Level", -1), 0) << "nothing stored unseen";
}

}  // namespace
