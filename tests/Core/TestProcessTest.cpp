// Test processes side by side do not share their folders: two processes of this test
// program run at the same time, each writes its own value into the settings file, the
// program folder and the home folder, waits until the other one has written its own and
// then reads back only what it wrote itself. ctest runs the tests of one program like
// that, in any order. The folder of a process that was killed goes when the next test
// process starts, and only such folders go.
#include "Core/IniFile.h"
#include "Core/Usul.h"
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

TEST(TestProcess, OnlyFoldersOfProcessesThatAreGoneAreRemoved) {
  QTemporaryDir base;
  ASSERT_TRUE(base.isValid());
  const QString b = base.path();
  const std::string gone = GoneProcessMark();
  const std::string running = TTestProcess::OwnerMark(::getpid());
  ASSERT_FALSE(gone.empty());
  ASSERT_FALSE(running.empty());
  long pid = 0;
  long long start = 0;
  char boot[64] = {};
  ASSERT_EQ(std::sscanf(running.c_str(), "%ld %lld %63s", &pid, &start, boot), 3);
  const std::string reused = std::to_string(pid) + " " + std::to_string(start + 1) + " " + boot + "\n";
  const std::string otherBoot = std::to_string(pid) + " " + std::to_string(start) + " 00000000-0000-0000-0000-000000000000\n";

  // Left behind: what it holds goes, a link inside goes as a link, its target stays.
  MakeFolder(b + "/vela-test-gone", gone);
  MakeFolder(b + "/vela-test-gone/home/deep/deeper");
  WriteFile(b + "/vela-test-gone/home/deep/deeper/file", "x");
  MakeFolder(b + "/keep");
  WriteFile(b + "/keep/precious", "kept");
  ASSERT_TRUE(QFile::link(b + "/keep", b + "/vela-test-gone/home/outside"));
  ASSERT_TRUE(QFile::link(b + "/keep/precious", b + "/vela-test-gone/home/precious"));
  MakeFolder(b + "/vela-test-reused", reused);      // another process under the owner's id
  MakeFolder(b + "/vela-test-otherboot", otherBoot);  // made before the machine started
  // Kept: the owner runs, the owner cannot be told, the name is not a test folder's, a
  // link (never followed, also not to a left folder), a marker that is a link.
  MakeFolder(b + "/vela-test-running", running);
  MakeFolder(b + "/vela-test-nomarker");
  MakeFolder(b + "/vela-test-garbage", "not a marker\n");
  MakeFolder(b + "/other-gone", gone);
  MakeFolder(b + "/target-gone", gone);
  ASSERT_TRUE(QFile::link(b + "/target-gone", b + "/vela-test-link"));
  MakeFolder(b + "/vela-test-markerlink");
  ASSERT_TRUE(QFile::link(b + "/target-gone/.owner", b + "/vela-test-markerlink/.owner"));

  EXPECT_EQ(TTestProcess::RemoveLeftFolders(b.toStdString()), 3);
  for (const char* name : {"vela-test-gone", "vela-test-reused", "vela-test-otherboot"})
    EXPECT_FALSE(QFileInfo(b + "/" + name).exists() || QFileInfo(b + "/" + name).isSymLink()) << name;
  for (const char* name : {"vela-test-running", "vela-test-nomarker", "vela-test-garbage", "other-gone",
                           "target-gone/.owner", "vela-test-markerlink/.owner", "keep/precious"})
    EXPECT_TRUE(QFileInfo::exists(b + "/" + name)) << name;
  EXPECT_TRUE(QFileInfo(b + "/vela-test-link").isSymLink());
  EXPECT_EQ(ReadFile(b + "/keep/precious"), "kept");
  EXPECT_EQ(TTestProcess::RemoveLeftFolders(b.toStdString()), 0) << "nothing more to remove";
  EXPECT_EQ(TTestProcess::RemoveLeftFolders((b + "/missing").toStdString()), 0);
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
