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
#include <QRegularExpression>
#include <QStandardPaths>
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

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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

  // Starts the program detached with the arguments in the folder, as an earlier session
  // (or any other program of this user) does; its id, 0 when it did not start.
  static qint64 StartByHand(const QString& program, const QStringList& arguments, const QString& folder) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(folder);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    qint64 pid = 0;
    return process.startDetached(&pid) ? pid : 0;
  }

  // Uploads the project, waits for the model's status and ends it with Target stop: the
  // target folder then holds an uploaded model that nothing runs.
  void UploadAndStop() {
    Button("ButtonSimulationTargetInject")->click();
    const qint64 pid = Pid();
    ASSERT_GT(pid, 0) << Console().toStdString();
    ASSERT_TRUE(WaitForStatus("1")) << Datagrams.join('|').toStdString();
    delete TFormGenerator::Current();
    Button("ButtonSimulationTargetStop")->click();
    ASSERT_TRUE(WaitUntilGone(pid));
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
    const qint64 old = StartByHand(Vela, {"-RunFolder", TargetFolder, "-TerminateAtStop", "-CLI"}, TargetFolder);
    ASSERT_GT(old, 0);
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

// A runtime folder reached through a link that another account owns (in a folder with
// the sticky bit, as /tmp) could be repointed to a folder of that account's after
// Upload: Upload refuses the default folder below it, names the link, and writes nothing.
TEST_F(RemoteLocalTarget, UploadRefusesADefaultFolderBelowALinkOfAnotherAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another account (uid 65534) needs root to be made";
  TFormMain& window = CreateWindow();
  ConfigureProject();
  window.TimerTimer();
  const QString sticky = Folder.filePath(QStringLiteral("sticky")), real = Folder.filePath(QStringLiteral("real"));
  ASSERT_TRUE(QDir().mkpath(sticky));
  ASSERT_TRUE(QDir().mkpath(real));
  ASSERT_EQ(::chmod(QFile::encodeName(sticky).constData(), 01777), 0);
  const QString runtime = sticky + "/runtime";
  ASSERT_TRUE(QFile::link(real, runtime));
  ASSERT_EQ(::lchown(QFile::encodeName(runtime).constData(), 65534, 65534), 0);
  Environment.Set("XDG_RUNTIME_DIR", runtime.toUtf8());
  TargetFolder = runtime + "/vela-target";
  Window->MainModel().Project()->GetSettings().Remote->SetParameter(
      "Local.Folder", "statusPort = " + std::to_string(Listener.localPort()) + ", program = '" + Vela.toStdString() + "'");
  delete TFormGenerator::Current();
  Button("ButtonSimulationTargetInject")->click();
  EXPECT_TRUE(Console().contains("Can't use the target folder '" + TargetFolder + "', '" + runtime +
                                 "' above it is a link of another user"))
      << Console().toStdString();
  EXPECT_FALSE(Console().contains("model process")) << Console().toStdString();
  EXPECT_TRUE(QDir(real).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// A model an earlier session started is ended whichever form of the run-folder switch
// its command line uses (each runs the same folder), so that two models never share a
// folder; a process of the same user that only looks like one (another program with
// the same arguments, even named in the pid file) is left alone.
TEST_F(RemoteLocalTarget, TargetStopEndsAModelStartedWithEachFormOfTheSwitchAndSparesALookAlike) {
  TFormMain& window = CreateWindow();
  ConfigureProject();
  window.TimerTimer();
  UploadAndStop();
  if (HasFatalFailure()) return;
  const QString alias = Folder.filePath(QStringLiteral("alias"));
  ASSERT_TRUE(QFile::link(TargetFolder, alias));
  struct TCase {
    const char* Name;
    QStringList Arguments;
    QString In;
  } const cases[] = {
      {"-RunFolder <folder>/", {"-RunFolder", TargetFolder + "/", "-TerminateAtStop", "-CLI"}, Folder.path()},
      {"-RunFolder:<folder>", {"-RunFolder:" + TargetFolder, "-TerminateAtStop", "-CLI"}, Folder.path()},
      {"-CLI -RunFolder <folder>", {"-CLI", "-RunFolder", TargetFolder, "-TerminateAtStop"}, Folder.path()},
      {"/RunFolder <folder>", {"/RunFolder", TargetFolder, "-TerminateAtStop", "-CLI"}, Folder.path()},
      {"a relative folder", {"-RunFolder", "target", "-TerminateAtStop", "-CLI"}, Folder.path()},
      {"a link to the folder", {"-RunFolder", alias, "-TerminateAtStop", "-CLI"}, Folder.path()},
  };
  for (const TCase& c : cases) {
    // The status that follows comes from this case's model.
    WaitForDatagramThat(Listener, [](const QByteArray&) { return false; }, 0);
    const qint64 model = StartByHand(Vela, c.Arguments, c.In);
    ASSERT_GT(model, 0) << c.Name;
    Datagrams.clear();
    ASSERT_TRUE(WaitForStatus("1")) << c.Name << ": " << Datagrams.join('|').toStdString();
    window.Console()->Clear();
    Button("ButtonSimulationTargetStop")->click();
    EXPECT_TRUE(Console().contains(QStringLiteral("model process %1 of an earlier vela session ended").arg(model)))
        << c.Name << ": " << Console().toStdString();
    EXPECT_TRUE(WaitUntilGone(model)) << c.Name;
  }

  // The look-alike: another program whose command line reads "sleep -RunFolder <folder>
  // -TerminateAtStop -CLI" (it writes that over its own arguments).
  const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  ASSERT_FALSE(python.isEmpty()) << "python3 is needed for the look-alike";
  const QString code = QStringLiteral(
      "import sys, time\n"
      "rest = open('/proc/self/stat').read().rsplit(')', 1)[1].split()\n"
      "start, end = int(rest[45]), int(rest[46])\n"
      "text = '\\0'.join(sys.argv[1:]).encode() + b'\\0'\n"
      "with open('/proc/self/mem', 'r+b', buffering=0) as mem:\n"
      "    mem.seek(start)\n"
      "    mem.write(text + b'\\0' * (end - start - len(text)))\n"
      "time.sleep(120)\n");
  const qint64 lookAlike =
      StartByHand(python, {"-c", code, "sleep", "-RunFolder", TargetFolder, "-TerminateAtStop", "-CLI"}, TargetFolder);
  ASSERT_GT(lookAlike, 0);
  const QByteArray looks = QByteArray("sleep\0-RunFolder\0", 17) + QFile::encodeName(TargetFolder) + '\0';
  QDeadlineTimer deadline(15000);
  while (!ReadFile(QStringLiteral("/proc/%1/cmdline").arg(lookAlike)).startsWith(looks) && !deadline.hasExpired())
    QThread::msleep(10);
  ASSERT_TRUE(ReadFile(QStringLiteral("/proc/%1/cmdline").arg(lookAlike)).startsWith(looks));
  WritePid(lookAlike);
  window.Console()->Clear();
  Button("ButtonSimulationTargetStop")->click();
  EXPECT_TRUE(Console().contains("Local folder: no model runs in " + TargetFolder)) << Console().toStdString();
  EXPECT_TRUE(ProcessAlive(lookAlike));
  ::kill(pid_t(lookAlike), SIGKILL);
}

// A model that ends while it starts (here: another program holds the port of its
// command loop) makes Upload fail with the model's own message, and the project's
// remote folder then tells that no model of its Upload runs.
TEST_F(RemoteLocalTarget, UploadReportsAModelThatEndsAtItsStartWithItsOwnMessage) {
  PrepareSample(4, "RemoteLua");
  QUdpSocket holder;
  ASSERT_TRUE(holder.bind(QHostAddress::LocalHost, 0));
  const QString loop = Project + "/.ShowSubSystem--ShowSubSystem/CommandLoop--target";
  QByteArray text = ReadFile(loop);
  ASSERT_TRUE(text.contains("port = 11111,"));
  text.replace("port = 11111,", "port = " + QByteArray::number(holder.localPort()) + ",");
  {
    QFile file(loop);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }
  TFormMain& window = CreateWindow();
  ConfigureProject();
  window.TimerTimer();
  const std::string remote = (Project + "/.remote").toStdString();
  std::string reason;
  Button("ButtonSimulationTargetInject")->click();
  const QString console = Console();
  const QRegularExpression ended(QStringLiteral("Local folder: model process \\d+ ended at its start: .*"
                                                "The command loop cannot listen on 127.0.0.1 port %1 "
                                                "\\(address already in use\\)")
                                     .arg(holder.localPort()));
  EXPECT_TRUE(console.contains(ended)) << console.toStdString();
  // Which program holds the port, and no place inside the scripts.
  EXPECT_TRUE(console.contains(QStringLiteral("(address already in use); the port is held by '%1' (process %2) of this "
                                              "user")
                                   .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15))
                                   .arg(::getpid())))
      << console.toStdString();
  EXPECT_FALSE(console.contains(QRegularExpression(" line \\d+"))) << console.toStdString();
  EXPECT_FALSE(console.contains(QRegularExpression("model process \\d+ started"))) << console.toStdString();
  EXPECT_FALSE(LocalTargetModelRuns(remote, reason));
  EXPECT_EQ(reason, "no model runs in '" + TargetFolder.toStdString() + "'");
}

// Whether the model of the project's last Upload runs is known from the project's
// remote folder: before an Upload, while the model runs, after Target stop, and when
// another Upload (another key) runs in the folder.
TEST_F(RemoteLocalTarget, WhetherTheModelOfTheLastUploadRunsIsKnownFromTheRemoteFolder) {
  TFormMain& window = CreateWindow();
  ConfigureProject();
  window.TimerTimer();
  const std::string remote = (Project + "/.remote").toStdString();
  std::string reason;
  EXPECT_FALSE(LocalTargetModelRuns(remote, reason));
  EXPECT_EQ(reason, "nothing was uploaded to Local.Folder from this project");
  Button("ButtonSimulationTargetInject")->click();
  const qint64 pid = Pid();
  ASSERT_GT(pid, 0) << Console().toStdString();
  EXPECT_TRUE(LocalTargetModelRuns(remote, reason)) << reason;
  EXPECT_TRUE(LocalFolderModelRuns(TargetFolder.toStdString()));
  {
    QFile key(TargetFolder + "/.vela-target.key");
    ASSERT_TRUE(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
    key.write(QByteArray(64, 'a'));
  }
  EXPECT_FALSE(LocalTargetModelRuns(remote, reason));
  EXPECT_EQ(reason, "the model in '" + TargetFolder.toStdString() + "' is not the one of this project's last Upload");
  delete TFormGenerator::Current();
  Button("ButtonSimulationTargetStop")->click();
  EXPECT_TRUE(WaitUntilGone(pid));
  EXPECT_FALSE(LocalTargetModelRuns(remote, reason));
  EXPECT_EQ(reason, "no model runs in '" + TargetFolder.toStdString() + "'");
}

// Another user who may change a folder above the target folder could put a folder of
// theirs in its place during Upload: such a folder is refused before anything is
// written or started.
TEST_F(RemoteLocalTarget, UploadRefusesAFolderBelowAFolderAnotherUserMayChange) {
  TFormMain& window = CreateWindow();
  const QString shared = Folder.filePath(QStringLiteral("shared"));
  TargetFolder = shared + "/target";
  ConfigureProject();
  window.TimerTimer();
  const QByteArray bytes = QFile::encodeName(shared);
  struct TCase {
    const char* Name;
    std::function<bool()> Make;
    QString Message;
    bool NeedsRoot;
  };
  const std::vector<TCase> cases = {
      {"a parent folder of another user", [&] { return ::chown(bytes.constData(), 65534, 65534) == 0; },
       "Can't use the target folder '" + TargetFolder + "', '" + shared + "' above it belongs to another user", true},
      {"a parent folder others may write to", [&] { return ::chmod(bytes.constData(), 0777) == 0; },
       "Can't use the target folder '" + TargetFolder + "', other users may write to '" + shared + "' above it",
       false},
  };
  for (const TCase& c : cases) {
    if (c.NeedsRoot && ::geteuid() != 0) {
      std::cout << "[ NOTE ] not root: " << c.Name << " is not tried\n";
      continue;
    }
    QDir(shared).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(bytes.constData(), 0755), 0);
    ASSERT_TRUE(c.Make()) << c.Name;
    window.Console()->Clear();
    delete TFormGenerator::Current();
    Button("ButtonSimulationTargetInject")->click();
    EXPECT_TRUE(Console().contains(c.Message)) << c.Name << ": " << Console().toStdString();
    EXPECT_FALSE(Console().contains("model process")) << c.Name << ": " << Console().toStdString();
    EXPECT_TRUE(QDir(shared).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) << c.Name;
  }
}

// A link on the way to the target folder that leads elsewhere after Upload keeps neither
// Target stop nor Target reset from ending the model this session started: it ends
// through the process this vela holds, wherever the folder setting's path leads now.
TEST_F(RemoteLocalTarget, StopAndResetEndTheModelOfThisSessionAfterALinkOnTheWayMoved) {
  const QString real = Folder.filePath(QStringLiteral("real")), other = Folder.filePath(QStringLiteral("other")),
                link = Folder.filePath(QStringLiteral("link"));
  ASSERT_TRUE(QDir().mkpath(real));
  ASSERT_TRUE(QDir().mkpath(other + "/target"));
  TargetFolder = link + "/target";
  TFormMain& window = CreateWindow();
  ConfigureProject();
  window.TimerTimer();
  for (const char* button : {"ButtonSimulationTargetStop", "ButtonSimulationTargetReset"}) {
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(real, link));
    window.Console()->Clear();
    delete TFormGenerator::Current();
    Button("ButtonSimulationTargetInject")->click();
    const qint64 pid = Pid();
    ASSERT_GT(pid, 0) << Console().toStdString();
    ASSERT_TRUE(WaitForStatus("1")) << Datagrams.join('|').toStdString();
    // The link now leads to another folder of this user's, where no model runs.
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(other, link));
    delete TFormGenerator::Current();
    Button(button)->click();
    EXPECT_TRUE(WaitUntilGone(pid)) << button << ": " << Console().toStdString();
    EXPECT_TRUE(Console().contains(QStringLiteral("Local folder: model process %1 ended").arg(pid)))
        << button << ": " << Console().toStdString();
  }
}

// The folder is checked once and then held open: when it is swapped for another folder
// between the check and the writes (the test's copy of the target script does that at
// its first write), every file goes into the checked folder, nothing into the other
// one, and the model does not start in it.
TEST_F(RemoteLocalTarget, AFolderSwappedDuringUploadGetsNothingWrittenOutsideTheCheckedFolder) {
  const QString moved = Folder.filePath(QStringLiteral("moved"));
  {
    QFile script(TInjector::TargetScriptPath("Local.Folder"));
    ASSERT_TRUE(script.open(QIODevice::Append));
    // The script also runs where there is no process library (to write the program).
    script.write(("\nif process then\n"
                  "  local writeFile, swapped = process.writeFile, false\n"
                  "  process.writeFile = function(folder, ...)\n"
                  "    if not swapped and type(folder) == 'userdata' then\n"
                  "      swapped = true\n"
                  "      assert(os.rename('" + TargetFolder + "', '" + moved + "'))\n"
                  "      assert(process.makeFolder('" + TargetFolder + "'))\n"
                  "    end\n"
                  "    return writeFile(folder, ...)\n"
                  "  end\n"
                  "end\n").toUtf8());
  }
  TFormMain& window = CreateWindow();
  ConfigureProject();
  window.TimerTimer();
  Button("ButtonSimulationTargetInject")->click();
  const QString console = Console();
  EXPECT_TRUE(console.contains("the folder '" + TargetFolder + "' is no longer the one that was checked"))
      << console.toStdString();
  EXPECT_FALSE(console.contains(QRegularExpression("model process \\d+ started"))) << console.toStdString();
  EXPECT_TRUE(QDir(TargetFolder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
      << QDir(TargetFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(' ').toStdString();
  EXPECT_TRUE(QFileInfo(moved + "/startup.lua").isFile());
  EXPECT_TRUE(QFileInfo(moved + "/.vela-target.key").isFile());
  EXPECT_TRUE(ModelsOfFolder().isEmpty());
}

}  // namespace
