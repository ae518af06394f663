// Test processes side by side do not share their folders: two processes of this test
// program run at the same time, each writes its own value into the settings file, the
// program folder and the home folder, waits until the other one has written its own and
// then reads back only what it wrote itself. ctest runs the tests of one program like
// that, in any order.
#include "Core/IniFile.h"
#include "Core/Usul.h"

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

#include <sys/stat.h>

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
    sides[i].start(QCoreApplication::applicationFilePath(), {"--gtest_filter=TestProcessSide.*"});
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

}  // namespace
