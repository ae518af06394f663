// Deploying the sample project to the shipped local target from the main window: the
// model runs as a separate headless vela process, its status codes arrive over UDP on
// loopback, and Target stop and Target reset end that process.
#include "Shell/FormMain.h"

#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Frames/FrameConsole.h"
#include "Model/Project.h"
#include "Shell/FormGenerator.h"
#include "Shell/MainModel.h"
#include "LocalTargetProcess.h"
#include "SampleWindow.h"
#include "Targets/Injector.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <csignal>
#include <map>

namespace {

class RemoteLocalTarget : public TSampleWindowSuite {
protected:
  void SetUp() override {
    PrepareSample(2);
    const QString built = BuiltProgram();
    ASSERT_FALSE(built.isEmpty()) << "the program is not built (it is built before this test)";
    Vela = PrivateProgramCopy(built, Folder.path());
    ASSERT_FALSE(Vela.isEmpty());
    // The shipped target script, where the program looks for it.
    const QString script = TInjector::TargetScriptPath("Local.Folder");
    QDir().mkpath(QFileInfo(script).path());
    QFile::remove(script);
    ASSERT_TRUE(QFile::copy(TestDataPath("../../resources/Remote/Local/Folder.lua"), script));
    const QString home = Folder.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
      Environment.Set(name, home.toUtf8());
    ASSERT_TRUE(Listener.bind(QHostAddress::LocalHost, 0));
    TargetFolder = Folder.filePath(QStringLiteral("target"));
  }

  void TearDown() override {
    // Whatever the test left running ends here.
    const qint64 pid = Pid();
    if (pid > 0 && ProcessAlive(pid)) ::kill(pid_t(pid), SIGKILL);
    TSampleWindowSuite::TearDown();
  }

  // The project's remote settings: the local target, its folder, the listener's port
  // and this build's program; a model that runs in real time for a minute.
  void ConfigureProject(const std::string& startScript = {}) {
    TProject* project = Window->MainModel().Project();
    ASSERT_TRUE(project);
    auto& settings = project->GetSettings();
    settings.EndTimeS = 60;
    settings.Flags.Set(TProject::TSimulationSettings::RunInRealtime);
    settings.StartScriptSource = startScript;
    settings.Remote->FEnabled = true;
    settings.Remote->FClearConsolBeforeUpload = false;
    settings.Remote->FTarget = "Local.Folder";
    settings.Remote->SetParameter("Local.Folder", "folder = '" + TargetFolder.toStdString() +
                                                      "', statusPort = " + std::to_string(Listener.localPort()) +
                                                      ", program = '" + Vela.toStdString() + "'");
  }

  qint64 Pid() const {
    QFile file(TargetFolder + QStringLiteral("/.vela-target.pid"));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return file.readLine().trimmed().toLongLong();
  }

  QPushButton* Button(const char* name) const { return Window->RunButton(QString::fromUtf8(name)); }

  // Waits for a status datagram whose code 0 is the state; collects every datagram.
  bool WaitForStatus(const QByteArray& state) {
    return WaitForDatagramThat(Listener, [&](const QByteArray& d) { return d.startsWith("0=" + state + ","); }, 30000,
                               &Datagrams);
  }

  // Waits for a datagram that is exactly the text.
  bool WaitForDatagram(const QByteArray& text) {
    return WaitForDatagramThat(Listener, [&](const QByteArray& d) { return d == text; }, 30000, &Datagrams);
  }

  void WritePid(qint64 pid) {
    QDir().mkpath(TargetFolder);
    QFile file(TargetFolder + QStringLiteral("/.vela-target.pid"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::number(pid) + "\n");
  }

  bool WaitUntilGone(qint64 pid) {
    QDeadlineTimer deadline(15000);
    while (ProcessAlive(pid) && !deadline.hasExpired()) QThread::msleep(20);
    return !ProcessAlive(pid);
  }

  QString Vela;
  QString TargetFolder;
  TScopedEnvironment Environment;
  QUdpSocket Listener;
  QList<QByteArray> Datagrams;
};

TEST_F(RemoteLocalTarget, TheSampleRunsOnTheLocalTargetSendsItsStatusAndStopAndResetEndIt) {
  TFormMain& window = CreateWindow();
  ConfigureProject("print('start script in ' .. require('sys').getCurrentDirectory())");
  window.TimerTimer();
  ASSERT_TRUE(Button("ButtonSimulationTargetInject")->isEnabled());

  Button("ButtonSimulationTargetInject")->click();
  const QString console = Console();
  EXPECT_TRUE(console.contains("Remote simulation start")) << console.toStdString();
  EXPECT_TRUE(console.contains("Local folder: model process")) << console.toStdString();
  // The start script ran in the same injector, in the remote folder.
  EXPECT_TRUE(console.contains("start script in " + QDir(Project).filePath(".remote"))) << console.toStdString();
  ASSERT_NE(TFormGenerator::Current(), nullptr);
  EXPECT_EQ(TFormGenerator::Current()->State(), TFormGenerator::StateCountdown);
  // Only the run folder's files went to the target, each to its path below the folder.
  EXPECT_TRUE(QFileInfo(TargetFolder + "/startup.lua").isFile());
  EXPECT_TRUE(QFileInfo(TargetFolder + "/ShowSubSystem.lua").isFile());
  EXPECT_FALSE(QFileInfo(TargetFolder + "/Project.vela").exists());
  EXPECT_FALSE(QFileInfo(TargetFolder + "/.Settings.cfg").exists());

  const qint64 pid = Pid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForStatus("1")) << Datagrams.join('|').toStdString();
  EXPECT_TRUE(ProcessAlive(pid));
  // What the model prints goes to its log in the target folder.
  EXPECT_TRUE(QFileInfo(TargetFolder + "/.vela-target.log").isFile());

  // Target stop ends the process; its last datagram may or may not make it out.
  delete TFormGenerator::Current();
  Button("ButtonSimulationTargetStop")->click();
  EXPECT_TRUE(Console().contains("Remote simulation stop"));
  EXPECT_TRUE(WaitUntilGone(pid));
  EXPECT_EQ(Pid(), 0) << "the pid file goes with the process";

  // Uploaded again, Target reset ends the new process.
  Button("ButtonSimulationTargetInject")->click();
  const qint64 second = Pid();
  ASSERT_GT(second, 0);
  EXPECT_NE(second, pid);
  Datagrams.clear();
  ASSERT_TRUE(WaitForStatus("1")) << Datagrams.join('|').toStdString();
  delete TFormGenerator::Current();
  Button("ButtonSimulationTargetReset")->click();
  EXPECT_TRUE(Console().contains("Remote simulation reset"));
  EXPECT_TRUE(WaitUntilGone(second));
}

TEST_F(RemoteLocalTarget, AModelThatEndsByItselfReportsItsStopAndTargetStopFindsNothingToEnd) {
  TFormMain& window = CreateWindow();
  ConfigureProject();
  window.MainModel().Project()->GetSettings().EndTimeS = 0.5;
  window.TimerTimer();
  Button("ButtonSimulationTargetInject")->click();
  const qint64 pid = Pid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForStatus("0")) << Datagrams.join('|').toStdString();
  EXPECT_TRUE(WaitUntilGone(pid));
  delete TFormGenerator::Current();
  Button("ButtonSimulationTargetStop")->click();
  EXPECT_TRUE(Console().contains("Local folder: model process " + QString::number(pid) + " ended"))
      << Console().toStdString();
}

// The shipped target ends the model process, so the model cannot send its final
// status: the target sends it, and the status-code window shows the model stopped.
TEST_F(RemoteLocalTarget, TargetStopAndResetSendTheFinalStatusOfTheEndedModel) {
  TFormMain& window = CreateWindow();
  ConfigureProject();
  window.TimerTimer();
  for (const char* button : {"ButtonSimulationTargetStop", "ButtonSimulationTargetReset"}) {
    Button("ButtonSimulationTargetInject")->click();
    const qint64 pid = Pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForStatus("1")) << Datagrams.join('|').toStdString();
    delete TFormGenerator::Current();
    Button(button)->click();
    EXPECT_TRUE(WaitUntilGone(pid));
    Datagrams.clear();
    EXPECT_TRUE(WaitForDatagram("0=0")) << button << ": " << Datagrams.join('|').toStdString();
  }
}

// The pid file of a model that an earlier session started and that has ended since is
// removed without a word at the next upload; one that still runs is named and left.
TEST_F(RemoteLocalTarget, AnUploadAfterARestartCleansUpTheStalePidFileWithoutAnInternalMessage) {
  TFormMain& window = CreateWindow();
  ConfigureProject();
  window.TimerTimer();
  QProcess ended;
  ended.start(QStringLiteral("/bin/true"), {});
  ASSERT_TRUE(ended.waitForStarted());
  const qint64 stale = ended.processId();
  ASSERT_TRUE(ended.waitForFinished());
  WritePid(stale);
  Button("ButtonSimulationTargetInject")->click();
  QString console = Console();
  EXPECT_FALSE(console.contains("stopOnError")) << console.toStdString();
  EXPECT_FALSE(console.contains("was not started")) << console.toStdString();
  EXPECT_FALSE(console.contains("no model runs")) << console.toStdString();
  const qint64 pid = Pid();
  ASSERT_GT(pid, 0);
  EXPECT_NE(pid, stale);
  ASSERT_TRUE(WaitForStatus("1")) << Datagrams.join('|').toStdString();
  delete TFormGenerator::Current();
  Button("ButtonSimulationTargetStop")->click();
  EXPECT_TRUE(WaitUntilGone(pid));

  // A model of this folder that an earlier session left running.
  QProcess earlier;
  earlier.start(QStringLiteral("/bin/sh"), {"-c", "sleep 60", "vela", "-RunFolder", TargetFolder});
  ASSERT_TRUE(earlier.waitForStarted());
  WritePid(earlier.processId());
  window.Console()->Clear();
  Button("ButtonSimulationTargetStop")->click();
  console = Console();
  EXPECT_TRUE(console.contains(QStringLiteral("Local folder: model process %1 still runs from an earlier vela session")
                                   .arg(earlier.processId())))
      << console.toStdString();
  EXPECT_FALSE(console.contains("stopOnError")) << console.toStdString();
  EXPECT_TRUE(ProcessAlive(earlier.processId()));
  EXPECT_EQ(Pid(), earlier.processId());
  earlier.kill();
  earlier.waitForFinished();
}

}  // namespace
