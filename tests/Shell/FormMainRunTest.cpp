// The main window's run buttons on a real copy of the sample project: the run folder,
// the progress window, the console, stopping and terminating, and a failing start.
#include "Shell/FormMain.h"

#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Model/Main.h"
#include "Model/Model.h"
#include "Core/IniFile.h"
#include "Core/Tokens.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Frames/FrameConsole.h"
#include "Model/Project.h"
#include "Shell/MainModel.h"
#include "Shell/CommandLine.h"
#include "Shell/FormGenerator.h"
#include "Shell/FormPool.h"
#include "Base/ModalAnswerer.h"
#include "Shell/RunControl.h"
#include "SampleWindow.h"
#include "Tools/FrameWiki.h"
#include "WindowStack.h"
#include "common/ControlImage.h"
#include "common/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QPixmap>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include "Blocks/Forms/FormBase.h"

#include <functional>
#include <memory>

namespace {

// A block window that notes when it is asked to hand its edits over before a run.
class TRunBlockWindow : public TFormBase {
  Q_OBJECT

public:
  TRunBlockWindow() : TFormBase(nullptr, nullptr) {}
  void Save() override {}
  void BeforeRun() override { ++BeforeRuns; }
  int BeforeRuns = 0;
};

class FormMainRunTest : public TSampleWindowSuite {
protected:
  void SetUp() override { PrepareSample(2); }

  TFormMain& Create() {
    if (!QFile::exists(Usul->ProgramFolder() + "/Resources/TTF/Hack-Regular.ttf"))
      ADD_FAILURE() << "fonts-hack not installed";
    return CreateWindow();
  }

  QPushButton* Button(const char* name) const { return Window->RunButton(QString::fromUtf8(name)); }

  QStringList ConsoleLines() const {
    QStringList lines;
    for (int i = 0; i < Window->Console()->LineCount(); ++i) lines << Window->Console()->LineText(i);
    return lines;
  }
  bool HasLine(const QString& text) const { return ConsoleLines().contains(text); }


  void SetStartScript(const std::string& script) {
    TProject* project = Window->MainModel().Project();
    ASSERT_TRUE(project);
    project->GetSettings().StartScriptSource = script;
  }

  static QStringList ProgressLabels() {
    QStringList texts;
    if (TFormGenerator* form = TFormGenerator::Current())
      for (QLabel* label : form->Rows()->findChildren<QLabel*>()) texts.append(label->text());
    return texts;
  }

  // Steps the progress window's one-second timer until it closes itself.
  static bool CountDownProgress() {
    for (int i = 0; i < 100 && TFormGenerator::Current(); ++i) {
      TFormGenerator::Current()->TimerTimer();
      QCoreApplication::processEvents();
    }
    return !TFormGenerator::IsOpen();
  }
};


TEST_F(FormMainRunTest, StartBuildsTheRunFolderRunsToTheEndAndTheProgressWindowCountsDownAndCloses) {
  Create();
  ASSERT_TRUE(Button("ButtonSimulationStart")->isEnabled()) << ConsoleLines().join('\n').toStdString();
  EXPECT_FALSE(Button("ButtonSimulationStop")->isEnabled());
  EXPECT_FALSE(Button("ButtonSimulationTargetInject")->isEnabled()) << "no target deployer";

  // The block windows hand their edits to their blocks first; other windows are left alone.
  TRunBlockWindow blockWindow;
  QWidget otherWindow;
  Window->BlockWindows().Add(&otherWindow);
  Window->BlockWindows().Add(&blockWindow);

  Button("ButtonSimulationStart")->click();
  EXPECT_EQ(blockWindow.BeforeRuns, 1);
  EXPECT_TRUE(HasLine("Simulation start"));
  EXPECT_TRUE(QFileInfo::exists(Project + "/.run/startup.lua"));
  EXPECT_TRUE(QFileInfo::exists(Project + "/.run/.Settings.cfg"));
  TIniFile settings(Project + "/.run/.Settings.cfg");
  EXPECT_EQ(settings.ReadString("Settings", "StartupFile", ""), "Startup.lua");
  ASSERT_TRUE(TFormGenerator::IsOpen());
  EXPECT_EQ(TFormGenerator::Current()->State(), TFormGenerator::StateCountdown);

  Window->TimerTimer();
  EXPECT_FALSE(Button("ButtonSimulationStart")->isEnabled()) << "running or progress window open";

  ASSERT_TRUE(TickUntil([&] { return HasLine("Model has stopped"); })) << ConsoleLines().join('\n').toStdString();
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join(',').toStdString();
  const QStringList lines = ConsoleLines();
  const int start = lines.indexOf("Simulation start");
  const int stopped = lines.indexOf("Model has stopped");
  EXPECT_GT(stopped, start) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines.join('\n').contains("y at the end")) << "the run's own output\n" << lines.join('\n').toStdString();
  // The progress window (its own timer may have closed it already) closes by itself.
  ASSERT_TRUE(CountDownProgress());
  Window->TimerTimer();
  EXPECT_TRUE(Button("ButtonSimulationStart")->isEnabled()) << "a second start is possible";
}

TEST_F(FormMainRunTest, StopAndTerminateEndARun) {
  // The sample's run is shorter than a tick: the handlers are called right after the
  // start, as the enabled buttons would.
  for (const char* ender : {"Simulation stop", "Simulation terminate"}) {
    SCOPED_TRACE(ender);
    Create();
    Button("ButtonSimulationStart")->click();
    if (QString(ender) == "Simulation stop") {
      Window->RunControl().ButtonSimulationStopClick();
      EXPECT_EQ(Window->Tokens().Get("sim.stop"), "yes");
    } else {
      Window->RunControl().ButtonSimulationTerminateClick();
      EXPECT_FALSE(Window->IsSimulationRunning()) << "the run thread ended at once";
    }
    EXPECT_TRUE(HasLine(ender));
    ASSERT_TRUE(TickUntil([&] { return !Window->IsSimulationRunning(); }));
    ASSERT_TRUE(CountDownProgress());
    ASSERT_TRUE(TickUntil([&] { return Button("ButtonSimulationStart")->isEnabled(); }));
    EXPECT_FALSE(Button("ButtonSimulationStop")->isEnabled());
    EXPECT_FALSE(Button("ButtonSimulationTerminate")->isEnabled());
    EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join(',').toStdString();
    Window.reset();
  }
}

// Restart asks the run to stop and starts it again at once: the new start clears the
// stop request, so the second run goes on to its end time.
TEST_F(FormMainRunTest, RestartStartsTheRunAgainWithoutWaitingForTheStop) {
  Create();
  Button("ButtonSimulationStart")->click();
  ASSERT_TRUE(QFile::remove(Project + "/.run/startup.lua"));
  Window->RunControl().ButtonSimulationRestartClick();
  EXPECT_TRUE(HasLine("Simulation restart"));
  EXPECT_TRUE(QFileInfo::exists(Project + "/.run/startup.lua")) << "the run folder was built again";
  EXPECT_EQ(Window->Tokens().Get("sim.stop"), "no");
  ASSERT_TRUE(TickUntil([&] { return !Window->IsSimulationRunning(); }));
  EXPECT_EQ(Window->Tokens().Get("sim.finish.message"), "End time reached");
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join(',').toStdString();
  ASSERT_TRUE(CountDownProgress());
  ASSERT_TRUE(TickUntil([&] { return Button("ButtonSimulationStart")->isEnabled(); }));
}

TEST_F(FormMainRunTest, AFailingStartLeavesAClosableProgressWindowAndAnEnabledStart) {
  Create();
  // A file where the project folder was makes the run folder impossible to build, after
  // the progress window opened.
  ASSERT_TRUE(QDir(Project).removeRecursively());
  QFile blocker(Project);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  Button("ButtonSimulationStart")->click();
  EXPECT_TRUE(HasLine("Simulation start"));
  EXPECT_FALSE(Dialogs.isEmpty()) << "the error is shown";
  ASSERT_TRUE(TFormGenerator::IsOpen());
  EXPECT_EQ(TFormGenerator::Current()->State(), TFormGenerator::StateStayOpen);
  Window->TimerTimer();
  EXPECT_FALSE(Button("ButtonSimulationStart")->isEnabled()) << "not while the window is open";
  TFormGenerator::Current()->Button()->click();
  QCoreApplication::processEvents();
  ASSERT_FALSE(TFormGenerator::IsOpen());
  Window->TimerTimer();
  EXPECT_TRUE(Button("ButtonSimulationStart")->isEnabled());
  EXPECT_FALSE(Window->IsSimulationRunning());
}

TEST_F(FormMainRunTest, AStartScriptRunsInTheRunFolderBeforeTheRunAndPrintsToTheConsole) {
  Create();
  SetStartScript("print('start script ran')\n"
                 "local f = assert(io.open('from-start-script.txt', 'w'))\n"
                 "f:write('prepared') f:close()\n");
  Button("ButtonSimulationStart")->click();
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join(',').toStdString() << ConsoleLines().join('\n').toStdString();
  EXPECT_TRUE(ProgressLabels().contains("Starting start script")) << ProgressLabels().join(',').toStdString();
  EXPECT_TRUE(QFileInfo::exists(Project + "/.run/from-start-script.txt")) << "the run folder is its current folder";
  ASSERT_TRUE(TickUntil([&] { return HasLine("Model has stopped"); })) << ConsoleLines().join('\n').toStdString();
  const QStringList lines = ConsoleLines();
  const int script = lines.indexOf("start script ran");
  EXPECT_GE(script, 0) << lines.join('\n').toStdString();
  EXPECT_LT(script, lines.indexOf("Model has stopped"));
  EXPECT_EQ(Window->Tokens().Get("sim.finish.message"), "End time reached");
}

TEST_F(FormMainRunTest, AFailingStartScriptShowsItsErrorAndTheRunDoesNotStart) {
  Create();
  SetStartScript("error('the test board is not connected')");
  Button("ButtonSimulationStart")->click();
  EXPECT_FALSE(Dialogs.isEmpty()) << "the error is shown";
  EXPECT_FALSE(Window->IsSimulationRunning());
  EXPECT_TRUE(ConsoleLines().join('\n').contains("the test board is not connected"))
      << ConsoleLines().join('\n').toStdString();
  ASSERT_TRUE(TFormGenerator::IsOpen());
  EXPECT_EQ(TFormGenerator::Current()->State(), TFormGenerator::StateStayOpen);
  Window->TimerTimer();
  EXPECT_FALSE(HasLine("Model has stopped"));
}

TEST_F(FormMainRunTest, StopInTheProgressWindowEndsAStartScriptAndTheRunStillStarts) {
  Create();
  SetStartScript("while true do end");
  // The press arrives while the script runs: the script's hook keeps the windows live.
  QTimer::singleShot(200, [] {
    if (TFormGenerator* form = TFormGenerator::Current()) form->Button()->click();
  });
  Button("ButtonSimulationStart")->click();
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join(',').toStdString();
  EXPECT_TRUE(ProgressLabels().contains("<b>Stopped!</b>")) << ProgressLabels().join(',').toStdString();
  ASSERT_TRUE(TickUntil([&] { return HasLine("Model has stopped"); })) << ConsoleLines().join('\n').toStdString();
}

// The run keys from the model's own windows: at user level 1 F9 pressed in the
// sub-system window starts the run, as it does in the main window.
class RunKeysInBlockWindows : public TSampleWindowSuite {};

TEST_F(RunKeysInBlockWindows, F9InTheSubSystemWindowStartsTheRun) {
  PrepareSample(1);
  if (HasFatalFailure()) return;
  // The avatars' shared module beside the program, as the program ships it.
  QFile::copy(TestDataPath("../../resources/Lua/avatarBase.lua"), Usul->ProgramFolder() + "/Resources/Lua/avatarBase.lua");
  CreateWindow();
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  TBlock* top = Window->Main()->GetProject().GetModel()->GetBlockPool()->FindByName("ShowSubSystem");
  ASSERT_NE(top, nullptr);
  top->ShowForm(false);
  QWidget* level = top->GetForm();
  ASSERT_NE(level, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(level));
  const auto activate = [level] {
    level->activateWindow();
    // The application follows the window system's activation on its next turn.
    return QTest::qWaitForWindowActive(level) &&
           QTest::qWaitFor([&] { return QApplication::activeWindow() == level; }, 10000);
  };
  ASSERT_TRUE(Window->RunButton(QStringLiteral("ButtonSimulationStart"))->isEnabled());
  // To the widget that has the window's focus (the diagram), as a key press goes.
  const auto press = [level](Qt::Key key) {
    QTest::keyClick(level->focusWidget() ? level->focusWidget() : level, key);
  };

  ASSERT_TRUE(activate());
  press(Qt::Key_F9);
  EXPECT_TRUE(Console().contains("Simulation start")) << Console().toStdString();
  ASSERT_TRUE(TickUntil([&] { return Console().contains("Model has stopped"); })) << Console().toStdString();
  EXPECT_EQ(Console().count("Simulation start"), 1) << "one press, one start";

  // Shown modally (as a script may show a block window), the window starts nothing:
  // the main window's Start button cannot be pressed then either.
  if (TFormGenerator* progress = TFormGenerator::Current()) delete progress;
  ASSERT_TRUE(TickUntil([&] { return Window->RunButton(QStringLiteral("ButtonSimulationStart"))->isEnabled(); }));
  level->hide();
  level->setWindowModality(Qt::ApplicationModal);
  level->show();
  ASSERT_TRUE(activate());
  QAction* f9 = nullptr;
  for (QAction* action : level->actions())
    if (action->shortcut() == QKeySequence(Qt::Key_F9)) f9 = action;
  ASSERT_NE(f9, nullptr);
  QSignalSpy pressed(f9, &QAction::triggered);
  press(Qt::Key_F9);
  EXPECT_EQ(pressed.count(), 1) << "the key reached the window";
  Window->TimerTimer();
  EXPECT_EQ(Console().count("Simulation start"), 1) << Console().toStdString();
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join(',').toStdString() << Console().toStdString();
}

// The TableRead sample run from the Start button: the run ends at the table's end, and
// the line that tells why shows in the progress window under "Model has stopped", the
// window in front; the console shows "Model has stopped". The sample's texts say where
// to look.
TEST_F(FormMainRunTest, TheTableReadSampleEndsWithItsTablesMessageInTheProgressWindowAsItsTextsSay) {
  Answerer.reset();  // before the new one: the old one removes the answerer as it goes
  PrepareSample(2, "TableRead");
  if (HasFatalFailure()) return;
  Create();
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  const QString line = QStringLiteral("Block 'table' End of table reached (table has 5 rows)");
  Button("ButtonSimulationStart")->click();
  ASSERT_TRUE(TickUntil([&] { return HasLine("Model has stopped"); })) << ConsoleLines().join('\n').toStdString();
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join(',').toStdString();
  EXPECT_TRUE(Console().contains("y(0.4) = 2.5")) << Console().toStdString();

  TFormGenerator* progress = TFormGenerator::Current();
  ASSERT_NE(progress, nullptr) << "the run ended while its progress window counts down";
  const QStringList labels = ProgressLabels();
  const int stopped = labels.indexOf("Model has stopped");
  ASSERT_GE(stopped, 0) << labels.join('|').toStdString();
  EXPECT_EQ(labels.value(stopped + 1), line) << labels.join('|').toStdString();
  // In sight in the window, which stands over the main window.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(progress));
  QLabel* shown = nullptr;
  for (QLabel* label : progress->Rows()->findChildren<QLabel*>())
    if (label->text() == line) shown = label;
  ASSERT_NE(shown, nullptr);
  EXPECT_FALSE(shown->visibleRegion().isEmpty()) << "the line lies out of sight";
  EXPECT_TRUE(IsTransientOf(*progress, *Window));

  const auto read = [](const char* path) {
    QFile file(TestDataPath(QString::fromLatin1(path)));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  };
  for (const char* path : {"../../samples/README.txt", "../../resources/Wiki/vela/Samples"}) {
    SCOPED_TRACE(path);
    const QString text = read(path).simplified();
    EXPECT_TRUE(text.contains(line)) << text.toStdString();
    EXPECT_TRUE(text.contains("progress window")) << "where to look";
    EXPECT_TRUE(text.contains("Stay open"));
  }
}

// F1 in the sub-system window opens the help, as Help > Help... (F1) does in the main
// window, in front of the window the key was pressed in.
class HelpKey : public TSampleWindowSuite {
protected:
  QWidget* Level = nullptr;
  QPointer<TDialogWiki> Help;

  void TearDown() override {
    if (Help) {
      Help->close();
      delete Help.data();
    }
    TSampleWindowSuite::TearDown();
  }

  void PressF1InTheSubSystemWindow() {
    PrepareSample(1);
    if (HasFatalFailure()) return;
    QFile::copy(TestDataPath("../../resources/Lua/avatarBase.lua"),
                Usul->ProgramFolder() + "/Resources/Lua/avatarBase.lua");
    CreateWindow();
    // The help pages beside the program, as the program ships them.
    ASSERT_TRUE(QDir().mkpath(WikiFolder(QStringLiteral("vela"))));
    ASSERT_TRUE(CopyDirectory(TestDataPath("../../resources/Wiki/vela"), WikiFolder(QStringLiteral("vela"))));
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    TBlock* top = Window->Main()->GetProject().GetModel()->GetBlockPool()->FindByName("ShowSubSystem");
    ASSERT_NE(top, nullptr);
    // At user level 1 the first tick opened it.
    top->ShowForm(false);
    Level = top->GetForm();
    ASSERT_NE(Level, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Level));
    Level->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == Level; }, 10000));
    const auto helps = [] {
      QList<TDialogWiki*> list;
      for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* help = qobject_cast<TDialogWiki*>(window); help && help->isVisible()) list << help;
      return list;
    };
    ASSERT_TRUE(helps().isEmpty());
    QTest::keyClick(Level->focusWidget() ? Level->focusWidget() : Level, Qt::Key_F1);
    const QList<TDialogWiki*> opened = helps();
    ASSERT_EQ(opened.size(), 1) << "one press, one help window";
    Help = opened.first();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Help));
  }
};

TEST_F(HelpKey, F1InTheSubSystemWindowOpensTheHelpInFront) {
  PressF1InTheSubSystemWindow();
  if (HasFatalFailure()) return;
  EXPECT_EQ(QDir(Help->Frame()->Folder()).canonicalPath(),
            QDir(WikiFolder(QStringLiteral("vela"))).canonicalPath()) << "the help that Help > Help... opens";
  EXPECT_EQ(Help->Frame()->Page(), "Main");
  EXPECT_TRUE(IsTransientOf(*Help, *Window));
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == Help; }, 10000)) << "in front";
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join(',').toStdString();
}

// On the screen the help stands over the main window and over the window the key was
// pressed in. The control image is the screen with the help over the sub-system window.
TEST_F(HelpKey, ControlImageOfTheHelpOverTheSubSystemWindow) {
  if (!CanReadStacking()) GTEST_SKIP() << "runs in the entry FormShowSubSystemHelp_screenshot (under Xvfb)";
  PressF1InTheSubSystemWindow();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(IsOverItsOwner(*Help, *Window));
  EXPECT_TRUE(StandsAbove(*Help, *Level)) << "over the window the key was pressed in";
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == Help; }, 10000)) << "in front";
  QTest::qWait(100);  // a short settle for late paints before the picture
  SaveControlImage(QGuiApplication::primaryScreen()->grabWindow(0).toImage());
}

}  // namespace

#include "FormMainRunTest.moc"

