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

#include <algorithm>
#include <csignal>
#include <functional>
#include <iostream>
#include <map>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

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

  // This user's processes that run the model of the target folder.
  QList<qint64> ModelsOfFolder() const {
    QList<qint64> models;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      bool number = false;
      const qint64 pid = name.toLongLong(&number);
      if (!number || !ProcessAlive(pid)) continue;
      QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
      if (!file.open(QIODevice::ReadOnly)) continue;
      const QList<QByteArray> arguments = file.readAll().split('\0');
      if (arguments.size() >= 3 && arguments[1] == "-RunFolder" && arguments[2] == QFile::encodeName(TargetFolder))
        models << pid;
    }
    std::sort(models.begin(), models.end());
    return models;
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
  // The model's keeper takes the pid file along.
  QDeadlineTimer removed(15000);
  while (QFileInfo::exists(TargetFolder + "/.vela-target.pid") && !removed.hasExpired()) QThread::msleep(20);
  EXPECT_FALSE(QFileInfo::exists(TargetFolder + "/.vela-target.pid"));
  delete TFormGenerator::Current();
  Button("ButtonSimulationTargetStop")->click();
  EXPECT_TRUE(Console().contains("Local folder: no model runs in " + TargetFolder)) << Console().toStdString();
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
// removed without a word at the next upload.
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
}

// A model that an earlier vela session left running in the folder (started here by
// hand, as that session did) is ended by the next session's Upload, Target stop and
// Target reset, each saying so in one line; there is never more than one model.
TEST_F(RemoteLocalTarget, TheNextSessionEndsTheModelAnEarlierSessionLeftRunning) {
  TFormMain& window = CreateWindow();
  ConfigureProject();
  window.TimerTimer();
  Button("ButtonSimulationTargetInject")->click();
  const qint64 first = Pid();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitForStatus("1")) << Datagrams.join('|').toStdString();
  delete TFormGenerator::Current();
  Button("ButtonSimulationTargetStop")->click();
  ASSERT_TRUE(WaitUntilGone(first));

  for (const char* button : {"ButtonSimulationTargetInject", "ButtonSimulationTargetStop",
                             "ButtonSimulationTargetReset"}) {
    // The earlier session's model: the same program on the same folder, not started by
    // this session.
    QProcess earlier;
    earlier.setProgram(Vela);
    earlier.setArguments({"-RunFolder", TargetFolder, "-TerminateAtStop", "-CLI"});
    earlier.setWorkingDirectory(TargetFolder);
    earlier.setStandardOutputFile(QProcess::nullDevice());
    earlier.setStandardErrorFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    earlier.setProcessEnvironment(environment);
    qint64 old = 0;
    ASSERT_TRUE(earlier.startDetached(&old));
    WritePid(old);
    Datagrams.clear();
    ASSERT_TRUE(WaitForStatus("1")) << button << ": " << Datagrams.join('|').toStdString();
    ASSERT_EQ(ModelsOfFolder(), QList<qint64>{old});
    window.Console()->Clear();
    delete TFormGenerator::Current();
    Button(button)->click();
    const QString console = Console();
    EXPECT_TRUE(console.contains(QStringLiteral("Local folder: model process %1 of an earlier vela session ended")
                                     .arg(old)))
        << button << ": " << console.toStdString();
    EXPECT_FALSE(console.contains("stopOnError")) << console.toStdString();
    EXPECT_TRUE(WaitUntilGone(old)) << button;
    const QList<qint64> models = ModelsOfFolder();
    if (QByteArray(button) == "ButtonSimulationTargetInject") {
      EXPECT_EQ(models, QList<qint64>{Pid()}) << "exactly the new model runs";
      delete TFormGenerator::Current();
      Button("ButtonSimulationTargetStop")->click();
      for (qint64 pid : models) EXPECT_TRUE(WaitUntilGone(pid));
    } else {
      EXPECT_TRUE(models.isEmpty()) << button;
    }
  }
}

// A folder named in the settings is used only when it is the user's own and no one else
// may write to it; a link where an uploaded file goes makes Upload refuse. Either way
// the message names the folder and the reason, and nothing is written or started.
TEST_F(RemoteLocalTarget, UploadRefusesAFolderOfAnotherUserOrWithALinkAndWritesNothing) {
  TFormMain& window = CreateWindow();
  ConfigureProject();
  window.TimerTimer();
  const QString outside = Folder.filePath(QStringLiteral("outside"));
  QDir().mkpath(outside);
  const QString victim = outside + "/victim.lua";
  {
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("-- the user's own file\n");
  }
  const QByteArray folder = QFile::encodeName(TargetFolder);
  const QString link = TargetFolder + "/startup.lua";
  struct TCase {
    const char* Name;
    std::function<bool()> Make;
    QString Message;
    bool NeedsRoot;
  };
  const std::vector<TCase> cases = {
      {"another user's folder", [&] { return ::chown(folder.constData(), 65534, 65534) == 0; },
       "Can't use the target folder '" + TargetFolder + "', it belongs to another user", true},
      {"a folder others may write to", [&] { return ::chmod(folder.constData(), 0777) == 0; },
       "Can't use the target folder '" + TargetFolder + "', other users may write to it", false},
      {"a link in the folder", [&] { return QFile::link(victim, link); },
       "Refused to upload into '" + TargetFolder + "', '" + link + "' is a link", false},
      {"a link as the folder",
       [&] { return QDir(TargetFolder).removeRecursively() && QFile::link(outside, TargetFolder); },
       "Can't use the target folder '" + TargetFolder + "', it is a link", false},
  };
  for (const TCase& c : cases) {
    if (c.NeedsRoot && ::geteuid() != 0) {
      std::cout << "[ NOTE ] not root: " << c.Name << " is not tried\n";
      continue;
    }
    QDir(TargetFolder).removeRecursively();
    QFile::remove(TargetFolder);
    ASSERT_TRUE(QDir().mkpath(TargetFolder));
    ASSERT_EQ(::chmod(folder.constData(), 0700), 0);
    ASSERT_TRUE(c.Make()) << c.Name;
    const auto entries = [](const QString& path) {
      return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    };
    const QStringList before = entries(outside);
    const QStringList linkOnly = QFileInfo(link).isSymLink() ? QStringList{"startup.lua"} : QStringList();
    window.Console()->Clear();
    delete TFormGenerator::Current();
    Button("ButtonSimulationTargetInject")->click();
    EXPECT_TRUE(Console().contains(c.Message)) << c.Name << ": " << Console().toStdString();
    EXPECT_FALSE(Console().contains("model process")) << c.Name << ": " << Console().toStdString();
    EXPECT_TRUE(ModelsOfFolder().isEmpty()) << c.Name;
    if (!QFileInfo(TargetFolder).isSymLink()) {
      EXPECT_EQ(entries(TargetFolder), linkOnly) << c.Name << ": " << entries(TargetFolder).join(' ').toStdString();
    }
    EXPECT_EQ(entries(outside), before) << c.Name;
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "-- the user's own file\n") << c.Name;
  }
  QFile::remove(TargetFolder);
}

// Without a folder in the settings the model goes below XDG_RUNTIME_DIR, or below the
// user's state folder where there is none, into a folder made for the user alone.
TEST_F(RemoteLocalTarget, TheDefaultFolderIsTheUsersOwnBelowTheRuntimeOrTheStateFolder) {
  TFormMain& window = CreateWindow();
  ConfigureProject();
  window.TimerTimer();
  const QString runtime = Folder.filePath(QStringLiteral("runtime"));
  ASSERT_TRUE(QDir().mkpath(runtime));
  ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
  struct TCase {
    const char* Runtime;
    QString Folder;
  } const cases[] = {{"runtime", runtime + "/vela-target"},
                     {nullptr, Folder.filePath(QStringLiteral("home")) + "/vela-target"}};
  for (const TCase& c : cases) {
    if (c.Runtime)
      Environment.Set("XDG_RUNTIME_DIR", runtime.toUtf8());
    else
      Environment.Unset("XDG_RUNTIME_DIR");
    TargetFolder = c.Folder;
    Window->MainModel().Project()->GetSettings().Remote->SetParameter(
        "Local.Folder", "statusPort = " + std::to_string(Listener.localPort()) + ", program = '" + Vela.toStdString() + "'");
    delete TFormGenerator::Current();
    Button("ButtonSimulationTargetInject")->click();
    EXPECT_TRUE(Console().contains("files uploaded to " + c.Folder)) << Console().toStdString();
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(c.Folder).constData(), &info), 0) << c.Folder.toStdString();
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(QFileInfo(c.Folder + "/startup.lua").isFile());
    const qint64 pid = Pid();
    ASSERT_GT(pid, 0);
    delete TFormGenerator::Current();
    Button("ButtonSimulationTargetStop")->click();
    EXPECT_TRUE(WaitUntilGone(pid));
  }
}

}  // namespace
