// Test processes side by side do not share their folders: two processes of this test
// program run at the same time, each writes its own value into the settings file, the
// program folder and the home folder, waits until the other one has written its own and
// then reads back only what it wrote itself. ctest runs the tests of one program like
// that, in any order. The folder of a process that was killed goes when the next test
// process starts, and only such folders go: never one of another pid namespace, never
// across a mount point.
#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "common/Mounts.h"
#include "common/TestProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A generous bound against a hang: the processes start on a busy machine.
constexpr int WaitLimitMs = 120000;

QString Env(const char* name) { return qEnvironmentVariable(name); }

bool WaitForFile(const QString& path) {
  QDeadlineTimer deadline(WaitLimitMs);
  while (!QFileInfo::exists(path)) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(20);
  }
  return true;
}

void WriteFile(const QString& path, const QByteArray& text) {
  QFile file(path + ".part");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
  file.close();
  ASSERT_TRUE(QFile::rename(path + ".part", path));  // the other side never sees half of it
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One side, in a process of its own (this program again, filtered to this test).
TEST(TestProcessSide, KeepsItsOwnValues) {
  const QString side = Env("VELA_ISOLATION_SIDE");
  const QString meet = Env("VELA_ISOLATION_MEET");
  if (side.isEmpty() || meet.isEmpty()) GTEST_SKIP() << "runs as one side of TestProcess.TwoProcesses*";
  const QString other = side == "a" ? "b" : "a";
  TIniFile& settings = GetUsul().SettingsFile();
  const QString program = GetUsul().ProgramFolder();
  const QString home = QDir::homePath();

  // A new process starts with nothing that a process before it or beside it wrote.
  EXPECT_FALSE(settings.ValueExists("Isolation", "Side"));
  EXPECT_TRUE(QDir(program).isEmpty());
  // The runtime folder is the process's own and private, as Qt wants it.
  const QString runtime = Env("XDG_RUNTIME_DIR");
  EXPECT_TRUE(runtime.startsWith(Env("VELA_TEST_PROCESS_FOLDER") + "/"));
  EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation), runtime);
  struct stat status {};
  ASSERT_EQ(::stat(runtime.toLocal8Bit().constData(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
    EXPECT_TRUE(Env(name).startsWith(Env("VELA_TEST_PROCESS_FOLDER") + "/")) << name;

  settings.WriteString("Isolation", "Side", side);
  WriteFile(program + "/side.txt", side.toUtf8());
  WriteFile(home + "/side.txt", side.toUtf8());
  WriteFile(meet + "/" + side + ".ready",
            (settings.FileName() + "\n" + program + "\n" + home + "\n" + Env("VELA_TEST_PROCESS_FOLDER")).toUtf8());
  ASSERT_TRUE(WaitForFile(meet + "/" + other + ".ready")) << "the other side never wrote its values";

  // Both have written: each still reads its own value, through the object and from disk.
  EXPECT_EQ(settings.ReadString("Isolation", "Side", ""), side);
  EXPECT_EQ(TIniFile(settings.FileName()).ReadString("Isolation", "Side", ""), side);
  EXPECT_EQ(ReadFile(program + "/side.txt"), side.toUtf8());
  EXPECT_EQ(ReadFile(home + "/side.txt"), side.toUtf8());
  WriteFile(meet + "/" + side + ".done", {});
  // The folders stay until the other side has read its own.
  EXPECT_TRUE(WaitForFile(meet + "/" + other + ".done"));
}

// One side that ctest's time-out kills: it tells its folder and waits to be killed.
TEST(TestProcessSide, WaitsToBeKilled) {
  const QString meet = Env("VELA_KILL_MEET");
  if (meet.isEmpty()) GTEST_SKIP() << "runs as the killed side of TestProcess.AKilledProcess*";
  WriteFile(meet + "/folder", Env("VELA_TEST_PROCESS_FOLDER").toUtf8());
  EXPECT_FALSE(WaitForFile(meet + "/end")) << "the test ended without killing this side";
}

TEST(TestProcess, TwoProcessesSideBySideDoNotSeeEachOthersSettings) {
  QTemporaryDir meet;
  ASSERT_TRUE(meet.isValid());
  QProcess sides[2];
  const char* names[2] = {"a", "b"};
  for (int i = 0; i < 2; ++i) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELA_ISOLATION_SIDE", names[i]);
    environment.insert("VELA_ISOLATION_MEET", meet.path());
    sides[i].setProcessEnvironment(environment);
    sides[i].setProcessChannelMode(QProcess::ForwardedChannels);
    sides[i].start(QCoreApplication::applicationFilePath(), {"--gtest_filter=TestProcessSide.KeepsItsOwnValues"});
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(sides[i].waitForFinished(2 * WaitLimitMs + 30000)) << names[i] << " did not end";
    EXPECT_EQ(sides[i].exitStatus(), QProcess::NormalExit) << names[i];
    EXPECT_EQ(sides[i].exitCode(), 0) << names[i];
  }
  const QStringList a = QString::fromUtf8(ReadFile(meet.filePath("a.ready"))).split('\n');
  const QStringList b = QString::fromUtf8(ReadFile(meet.filePath("b.ready"))).split('\n');
  ASSERT_EQ(a.size(), 4);
  ASSERT_EQ(b.size(), 4);
  // Neither used this process's folders (theirs lie inside its folder, so that they go
  // with it even when a side is killed).
  const QStringList own = {GetUsul().SettingsFile().FileName(), GetUsul().ProgramFolder(), QDir::homePath(),
                           Env("VELA_TEST_PROCESS_FOLDER")};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(a[i], b[i]) << "both sides used " << a[i].toStdString();
    EXPECT_NE(a[i], own[i]) << a[i].toStdString();
    EXPECT_NE(b[i], own[i]) << b[i].toStdString();
  }
  EXPECT_TRUE(a[3].startsWith(own[3] + "/child-")) << a[3].toStdString();
  // Each side's folder went with its process.
  EXPECT_FALSE(QFileInfo::exists(a[3]));
  EXPECT_FALSE(QFileInfo::exists(b[3]));
  // Nothing of theirs reached this process's settings.
  EXPECT_FALSE(GetUsul().SettingsFile().ValueExists("Isolation", "Side"));
}

// A process that is gone: its marker text, taken while it ran.
std::string GoneProcessMark() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::pause();
    ::_exit(0);
  }
  if (pid < 0) return {};
  const std::string mark = TTestProcess::OwnerMark(pid);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return mark;
}

void MakeFolder(const QString& path, const std::string& marker = {}) {
  ASSERT_TRUE(QDir().mkpath(path));
  if (!marker.empty()) WriteFile(path + "/.owner", QByteArray::fromStdString(marker));
}

// The parts of a marker: "<pid> <start> <boot> <namespace>".
struct TMark {
  long Pid = 0;
  long long Start = 0;
  std::string Boot;
  unsigned long long Namespace = 0;
  std::string Text() const {
    return std::to_string(Pid) + " " + std::to_string(Start) + " " + Boot + " " + std::to_string(Namespace) + "\n";
  }
};

TMark Parse(const std::string& marker) {
  TMark mark;
  char boot[64] = {};
  EXPECT_EQ(std::sscanf(marker.c_str(), "%ld %lld %63s %llu", &mark.Pid, &mark.Start, boot, &mark.Namespace), 4)
      << marker;
  mark.Boot = boot;
  return mark;
}

TEST(TestProcess, OnlyFoldersOfProcessesProvenGoneInThisNamespaceAreRemoved) {
  QTemporaryDir base;
  ASSERT_TRUE(base.isValid());
  const QString b = base.path();
  const std::string gone = GoneProcessMark();
  const std::string running = TTestProcess::OwnerMark(::getpid());
  ASSERT_FALSE(gone.empty());
  ASSERT_FALSE(running.empty());
  const TMark live = Parse(running), dead = Parse(gone);
  struct stat space {};
  ASSERT_EQ(::stat("/proc/self/ns/pid", &space), 0);
  EXPECT_EQ(live.Namespace, space.st_ino) << "the marker names this pid namespace";
  TMark reused = live, otherBoot = dead, otherSpace = dead, otherSpaceLive = live;
  reused.Start += 1;
  otherBoot.Boot = "00000000-0000-0000-0000-000000000000";
  otherSpace.Namespace += 1;
  otherSpaceLive.Namespace += 1;
  const std::string withoutSpace =
      std::to_string(dead.Pid) + " " + std::to_string(dead.Start) + " " + dead.Boot + "\n";

  // Left behind: what it holds goes, a link inside goes as a link, its target stays.
  MakeFolder(b + "/vela-test-gone", gone);
  MakeFolder(b + "/vela-test-gone/home/deep/deeper");
  WriteFile(b + "/vela-test-gone/home/deep/deeper/file", "x");
  MakeFolder(b + "/keep");
  WriteFile(b + "/keep/precious", "kept");
  ASSERT_TRUE(QFile::link(b + "/keep", b + "/vela-test-gone/home/outside"));
  ASSERT_TRUE(QFile::link(b + "/keep/precious", b + "/vela-test-gone/home/precious"));
  MakeFolder(b + "/vela-test-reused", reused.Text());  // another process under the owner's id
  // Kept: the owner runs; the owner cannot be told: another boot (or machine sharing the
  // folder), another pid namespace (a container sharing /tmp: there the id may name a
  // running process), a marker without a namespace, no marker, not a marker; the name is
  // not a test folder's; a link (never followed, also not to a left folder); a marker
  // that is a link.
  MakeFolder(b + "/vela-test-running", running);
  MakeFolder(b + "/vela-test-otherboot", otherBoot.Text());
  MakeFolder(b + "/vela-test-otherspace", otherSpace.Text());
  MakeFolder(b + "/vela-test-otherspacelive", otherSpaceLive.Text());
  MakeFolder(b + "/vela-test-nospace", withoutSpace);
  MakeFolder(b + "/vela-test-nomarker");
  MakeFolder(b + "/vela-test-garbage", "not a marker\n");
  MakeFolder(b + "/other-gone", gone);
  MakeFolder(b + "/target-gone", gone);
  ASSERT_TRUE(QFile::link(b + "/target-gone", b + "/vela-test-link"));
  MakeFolder(b + "/vela-test-markerlink");
  ASSERT_TRUE(QFile::link(b + "/target-gone/.owner", b + "/vela-test-markerlink/.owner"));

  EXPECT_EQ(TTestProcess::RemoveLeftFolders(b.toStdString()), 2);
  for (const char* name : {"vela-test-gone", "vela-test-reused"})
    EXPECT_FALSE(QFileInfo(b + "/" + name).exists() || QFileInfo(b + "/" + name).isSymLink()) << name;
  for (const char* name : {"vela-test-running", "vela-test-otherboot", "vela-test-otherspace",
                           "vela-test-otherspacelive", "vela-test-nospace", "vela-test-nomarker", "vela-test-garbage",
                           "other-gone", "target-gone/.owner", "vela-test-markerlink/.owner", "keep/precious"})
    EXPECT_TRUE(QFileInfo::exists(b + "/" + name)) << name;
  EXPECT_TRUE(QFileInfo(b + "/vela-test-link").isSymLink());
  EXPECT_EQ(ReadFile(b + "/keep/precious"), "kept");
  EXPECT_EQ(TTestProcess::RemoveLeftFolders(b.toStdString()), 0) << "nothing more to remove";
  EXPECT_EQ(TTestProcess::RemoveLeftFolders((b + "/missing").toStdString()), 0);
}

// The side in a pid namespace of its own (started through unshare by the test below):
// its folder lies beside the test's, and its start-up clean-up has run over them.
TEST(TestProcessSide, RunsInAnotherPidNamespace) {
  const QString meet = Env("VELA_NAMESPACE_MEET");
  if (meet.isEmpty()) GTEST_SKIP() << "runs as the side of TestProcess.APidNamespace*";
  WriteFile(meet + "/folder", Env("VELA_TEST_PROCESS_FOLDER").toUtf8());
  EXPECT_TRUE(WaitForFile(meet + "/end")) << "the test never ended this side";
}

// The command that runs a program in a pid namespace of its own with its own /proc, as a
// container does: unshare from util-linux; without root in a user namespace of its own.
QStringList InNewPidNamespace(const QStringList& command) {
  QStringList arguments{"--fork", "--pid", "--mount-proc"};
  if (::geteuid() != 0) arguments = QStringList{"--user", "--map-root-user"} + arguments;
  return arguments + command;
}

// A test process in another pid namespace that shares /tmp, where the same process ids
// name other processes: neither side's clean-up takes the other's folder while it runs,
// nor one whose owner is gone on the other side.
TEST(TestProcess, APidNamespaceSharingTheFolderLeavesTheOthersFoldersAlone) {
  const QString unshare = QStandardPaths::findExecutable("unshare");
  ASSERT_FALSE(unshare.isEmpty()) << "unshare (util-linux) is missing";
  if (QProcess::execute(unshare, InNewPidNamespace({"true"})) != 0)
    GTEST_SKIP() << "not on this machine: no pid namespace can be made here (neither root nor user namespaces)";
  QTemporaryDir base, meet;
  ASSERT_TRUE(base.isValid());
  ASSERT_TRUE(meet.isValid());
  const QString b = base.path();
  const std::string gone = GoneProcessMark();
  ASSERT_FALSE(gone.empty());
  MakeFolder(b + "/vela-test-ours", TTestProcess::OwnerMark(::getpid()));  // this running process
  MakeFolder(b + "/vela-test-gone", gone);  // gone here; the other side cannot tell

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove("VELA_TEST_PROCESS_FOLDER");  // a process that ctest started
  environment.insert("TMPDIR", b);
  environment.insert("VELA_NAMESPACE_MEET", meet.path());
  QProcess side;
  side.setProcessEnvironment(environment);
  side.setProcessChannelMode(QProcess::ForwardedChannels);
  side.start(unshare, InNewPidNamespace({QCoreApplication::applicationFilePath(),
                                         "--gtest_filter=TestProcessSide.RunsInAnotherPidNamespace"}));
  const bool told = WaitForFile(meet.filePath("folder"));
  const QString folder = QString::fromUtf8(ReadFile(meet.filePath("folder")));
  // Its clean-up ran at its start, in its namespace.
  EXPECT_TRUE(QFileInfo::exists(b + "/vela-test-ours/.owner"))
      << "the other namespace took a running process's folder";
  EXPECT_TRUE(QFileInfo::exists(b + "/vela-test-gone/.owner"))
      << "the other namespace cannot tell this one's processes";
  // This side's clean-up while the other side runs.
  const int removed = told ? TTestProcess::RemoveLeftFolders(b.toStdString()) : -1;
  const bool stayed = QFileInfo(folder + "/home").isDir();
  WriteFile(meet.filePath("end"), {});
  ASSERT_TRUE(side.waitForFinished(WaitLimitMs)) << "the side did not end";
  ASSERT_TRUE(told) << "the side never told its folder";
  ASSERT_TRUE(folder.startsWith(b + "/vela-test-")) << folder.toStdString();
  EXPECT_EQ(removed, 1) << "only the folder of the process gone in this namespace";
  EXPECT_TRUE(stayed) << "the clean-up took the folder of a process running in another namespace";
  EXPECT_FALSE(QFileInfo::exists(b + "/vela-test-gone"));
  EXPECT_TRUE(QFileInfo::exists(b + "/vela-test-ours/.owner"));
  EXPECT_EQ(side.exitCode(), 0);
  EXPECT_FALSE(QFileInfo::exists(folder)) << "the side removes its own folder at its end";
}

// A left folder that holds a mount point (a bind mount of a folder of the same file
// system, where the device does not tell; a file system of its own) stays with all that
// the mounts show; removing a folder by itself removes what lies beside a mount and
// leaves the mount and the folders around it. Once unmounted, the folders go.
TEST(TestProcess, TheCleanUpNeverCrossesAMountPoint) {
  if (::geteuid() != 0) GTEST_SKIP() << "not on this machine: mounting needs root";
  {
    QTemporaryDir probe;
    ASSERT_TRUE(probe.isValid());
    TMounts mounts;
    if (!mounts.Tmpfs(probe.path()) && errno == EPERM) GTEST_SKIP() << "not on this machine: root may not mount here";
  }
  QTemporaryDir base, outside;
  ASSERT_TRUE(base.isValid());
  ASSERT_TRUE(outside.isValid());
  const QString b = base.path(), o = outside.path();
  const std::string gone = GoneProcessMark();
  ASSERT_FALSE(gone.empty());
  MakeFolder(o + "/shared/inner");
  WriteFile(o + "/shared/precious", "kept");
  WriteFile(o + "/shared/inner/deeper", "kept too");
  TMounts mounts;
  for (const char* name : {"vela-test-bind", "vela-test-tmpfs", "vela-test-own"}) {
    MakeFolder(b + "/" + name, gone);
    MakeFolder(b + "/" + name + "/home/mounted");
    WriteFile(b + "/" + name + "/home/beside", "goes");
  }
  ASSERT_TRUE(mounts.Bind(o + "/shared", b + "/vela-test-bind/home/mounted")) << std::strerror(errno);
  ASSERT_TRUE(mounts.Tmpfs(b + "/vela-test-tmpfs/home/mounted")) << std::strerror(errno);
  WriteFile(b + "/vela-test-tmpfs/home/mounted/precious", "kept");
  ASSERT_TRUE(mounts.Bind(o + "/shared", b + "/vela-test-own/home/mounted")) << std::strerror(errno);

  EXPECT_EQ(TTestProcess::RemoveLeftFolders(b.toStdString()), 0);
  for (const char* name : {"vela-test-bind/home/beside", "vela-test-tmpfs/home/beside", "vela-test-bind/.owner",
                           "vela-test-tmpfs/.owner"})
    EXPECT_TRUE(QFileInfo::exists(b + "/" + name)) << name << ": a folder holding a mount stays whole";
  EXPECT_EQ(ReadFile(b + "/vela-test-tmpfs/home/mounted/precious"), "kept");
  // A process's own folder goes at its end: all but the mount and the folders around it.
  EXPECT_FALSE(TTestProcess::RemoveFolder((b + "/vela-test-own").toStdString()));
  EXPECT_FALSE(QFileInfo::exists(b + "/vela-test-own/home/beside"));
  EXPECT_FALSE(QFileInfo::exists(b + "/vela-test-own/.owner"));
  EXPECT_TRUE(QFileInfo(b + "/vela-test-own/home/mounted").isDir());
  EXPECT_EQ(ReadFile(o + "/shared/precious"), "kept");
  EXPECT_EQ(ReadFile(o + "/shared/inner/deeper"), "kept too");
  EXPECT_EQ(ReadFile(b + "/vela-test-bind/home/mounted/precious"), "kept");

  mounts.Remove();
  EXPECT_EQ(TTestProcess::RemoveLeftFolders(b.toStdString()), 2) << "unmounted, the left folders go";
  EXPECT_TRUE(TTestProcess::RemoveFolder((b + "/vela-test-own").toStdString()));
  EXPECT_TRUE(QDir(b).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
  EXPECT_EQ(ReadFile(o + "/shared/precious"), "kept");
  EXPECT_EQ(ReadFile(o + "/shared/inner/deeper"), "kept too");
}

TEST(TestProcess, AKilledProcessesFolderGoesWhenTheNextTestProcessStarts) {
  QTemporaryDir base, meet;
  ASSERT_TRUE(base.isValid());
  ASSERT_TRUE(meet.isValid());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove("VELA_TEST_PROCESS_FOLDER");  // a process that ctest started
  environment.insert("TMPDIR", base.path());
  QProcess killed;
  QProcessEnvironment killedEnvironment = environment;
  killedEnvironment.insert("VELA_KILL_MEET", meet.path());
  killed.setProcessEnvironment(killedEnvironment);
  killed.setProcessChannelMode(QProcess::ForwardedChannels);
  killed.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=TestProcessSide.WaitsToBeKilled"});
  const bool told = WaitForFile(meet.filePath("folder"));
  WriteFile(meet.filePath("end"), {});  // ends the side if it was not told
  const QString folder = QString::fromUtf8(ReadFile(meet.filePath("folder")));
  killed.kill();
  ASSERT_TRUE(killed.waitForFinished(WaitLimitMs));
  ASSERT_TRUE(told) << "the side never told its folder";
  ASSERT_TRUE(folder.startsWith(base.path() + "/vela-test-")) << folder.toStdString();
  ASSERT_TRUE(QFileInfo(folder + "/home").isDir()) << "a killed process leaves its folder";

  QProcess next;
  next.setProcessEnvironment(environment);
  next.setProcessChannelMode(QProcess::ForwardedChannels);
  next.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=NoSuchTest.AtAll"});  // starts, runs nothing
  ASSERT_TRUE(next.waitForFinished(WaitLimitMs));
  EXPECT_EQ(next.exitCode(), 0);
  EXPECT_FALSE(QFileInfo::exists(folder)) << "the next test process removes the folder left behind";
  EXPECT_TRUE(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
      << "and its own when it ends";
}

}  // namespace
