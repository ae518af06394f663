// The process table of injector states: a target script starts a program detached with
// an argument vector, asks whether it runs and ends it; it can end no other process. The
// local target's folder is the user's own, its files are written without following a
// link, its key comes from the system's random source, and a program started with a
// pid file has a keeper that removes the file when the program ends.
#include "Targets/Injector.h"
#include "InjectorFixture.h"

#include "Core/Services.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

class TQuietProgress : public TInjectorProgress {
public:
  void AddLabel(const QString&) override {}
  void SetState(unsigned char) override {}
  bool IsStopRequested() override { return false; }
};

using InjectorProcess = TInjectorFixture<TQuietProgress>;

TEST_F(InjectorProcess, AStartedProgramRunsUntilItIsStoppedAndGetsItsArgumentsAsTheyAre) {
  // The argument with blanks and a semicolon reaches the program as one argument.
  Run("local pid = assert(process.start({'/bin/sh', '-c', 'printf \"%s %s\" \"$1\" \"$VELA_TEST\"; exec sleep 30', "
      "'sh', 'a b; c'}, '" + Host.path().toStdString() + "', {VELA_TEST = 'yes'}, 'out.txt'))\n"
      "local text\n"
      "for i = 1, 1000000 do\n"
      "  local f = io.open('out.txt') text = f and f:read('a') if f then f:close() end\n"
      "  if text and #text > 0 then break end\n"
      "end\n"
      "print(text)\n"
      "print(process.running(pid))\n"
      "print(process.stop(pid, 2000))\n"
      "print(process.running(pid))\n");
  EXPECT_EQ(Services.Console.Printed, "a b; c yes\ntrue\ntrue\nfalse\n");
}

TEST_F(InjectorProcess, NoOtherProcessCanBeAskedAboutOrEnded) {
  Run("print(process.running(1))\n"
      "print(pcall(process.stop, 1))\n"
      "print(process.start({'/nonexistent/program'}))\n");
  EXPECT_NE(Services.Console.Printed.find("false\n"), std::string::npos);
  EXPECT_NE(Services.Console.Printed.find("was not started by this program"), std::string::npos)
      << Services.Console.Printed;
  EXPECT_NE(Services.Console.Printed.find("Can't start '/nonexistent/program'"), std::string::npos)
      << Services.Console.Printed;
}

// A process that ignores the request to end is killed after the grace, through the
// descriptor taken when it started.
TEST_F(InjectorProcess, AProcessThatIgnoresTheRequestToEndIsKilledAfterTheGrace) {
  Run("local pid = assert(process.start({'/bin/sh', '-c', 'trap \"\" TERM; : > ignoring; exec sleep 30'}, '.'))\n"
      "local guard = os.time() + 20\n"
      "while not io.open('ignoring') and os.time() < guard do end\n"
      "print(process.running(pid))\n"
      "print(process.stop(pid, 100))\n"
      "print(process.running(pid))\n");
  EXPECT_EQ(Services.Console.Printed, "true\ntrue\nfalse\n");
}

std::string Mode(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return "none";
  char text[8];
  std::snprintf(text, sizeof text, "%03o", unsigned(info.st_mode & 0777));
  return text;
}

TEST_F(InjectorProcess, APrivateFolderIsMadeForTheUserAloneAndOneOfOthersOrALinkIsRefused) {
  const QString made = Host.filePath("a/b/target");
  Run("local folder = process.privateFolder('" + made.toStdString() + "/')\n"
      "print(folder, folder.path)");
  EXPECT_EQ(Services.Console.Printed, made.toStdString() + "\t" + made.toStdString() + "\n");
  EXPECT_EQ(Mode(made), "700");
  EXPECT_EQ(Mode(Host.filePath("a")), "700");

  const QString open = Host.filePath("open"), link = Host.filePath("link"), other = Host.filePath("other");
  ASSERT_TRUE(QDir().mkpath(open));
  ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
  ASSERT_TRUE(QFile::link(made, link));
  struct TCase {
    QString Folder;
    const char* Reason;
  } cases[] = {{open, "other users may write to it"}, {link, "it is a link"}, {"relative", "is no absolute path"}};
  for (const TCase& c : cases) {
    Services.Console.Printed.clear();
    Run("print(process.privateFolder('" + c.Folder.toStdString() + "'))");
    EXPECT_NE(Services.Console.Printed.find(c.Reason), std::string::npos) << Services.Console.Printed;
    EXPECT_EQ(Services.Console.Printed.rfind("nil\t", 0), 0u) << Services.Console.Printed;
  }
  if (::geteuid() == 0) {
    ASSERT_TRUE(QDir().mkpath(other));
    ASSERT_EQ(::chown(QFile::encodeName(other).constData(), 65534, 65534), 0);
    Services.Console.Printed.clear();
    Run("print(process.privateFolder('" + other.toStdString() + "'))");
    EXPECT_NE(Services.Console.Printed.find("'" + other.toStdString() + "', it belongs to another user"),
              std::string::npos)
        << Services.Console.Printed;
  }
}

// Another user who may change a folder above the target folder could put a folder of
// theirs in its place: such a folder is refused, one with the sticky bit (as /tmp) is
// not, and a link above the folder is followed to the folder's real path.
TEST_F(InjectorProcess, AFolderBelowAFolderAnotherUserMayChangeIsRefused) {
  const auto parent = [&](const char* name, mode_t mode, uid_t owner) {
    const QString path = Host.filePath(QString::fromLatin1(name));
    const QByteArray bytes = QFile::encodeName(path);
    return QDir().mkpath(path) && ::chmod(bytes.constData(), mode) == 0 &&
           (owner == ::geteuid() || ::chown(bytes.constData(), owner, owner) == 0);
  };
  const bool root = ::geteuid() == 0;
  ASSERT_TRUE(parent("open", 0777, ::geteuid()));
  ASSERT_TRUE(parent("group", 0775, ::geteuid()));
  ASSERT_TRUE(parent("sticky", 01777, ::geteuid()));
  ASSERT_TRUE(parent("real", 0755, ::geteuid()));
  ASSERT_TRUE(QFile::link(Host.filePath("real"), Host.filePath("alias")));
  if (root) ASSERT_TRUE(parent("others", 0755, 65534));
  const std::string host = Host.path().toStdString();
  struct TCase {
    const char* Folder;
    std::string Printed;
    bool NeedsRoot;
  } const cases[] = {
      {"open/target", "nil\tCan't use the target folder '" + host + "/open/target', other users may write to '" +
                          host + "/open' above it\n", false},
      {"group/deeper/target", "nil\tCan't use the target folder '" + host +
                                  "/group/deeper/target', other users may write to '" + host + "/group' above it\n",
       false},
      {"others/target", "nil\tCan't use the target folder '" + host + "/others/target', '" + host +
                            "/others' above it belongs to another user\n", true},
      {"sticky/target", host + "/sticky/target\n", false},
      {"alias/target", host + "/real/target\n", false},
  };
  for (const TCase& c : cases) {
    if (c.NeedsRoot && !root) continue;
    Services.Console.Printed.clear();
    Run("print(process.privateFolder('" + host + "/" + c.Folder + "'))");
    EXPECT_EQ(Services.Console.Printed, c.Printed) << c.Folder;
  }
  // Nothing was made below a refused folder.
  EXPECT_FALSE(QFileInfo::exists(Host.filePath("open/target")));
  EXPECT_FALSE(QFileInfo::exists(Host.filePath("group/deeper")));
  if (root) EXPECT_FALSE(QFileInfo::exists(Host.filePath("others/target")));
}

// The folder object holds the folder it checked: when the folder is swapped for
// another one after the check, every write still goes into the checked folder, and the
// start of a program there is refused, since its path names the other folder now.
TEST_F(InjectorProcess, AFolderSwappedAfterItsCheckKeepsEveryWriteAndRefusesTheStart) {
  const std::string folder = Host.filePath("target").toStdString(), moved = Host.filePath("moved").toStdString();
  Run("local folder = assert(process.privateFolder('" + folder + "'))\n"
      "assert(os.rename('" + folder + "', '" + moved + "'))\n"
      "assert(process.makeFolder('" + folder + "'))\n"
      "print(process.checkFile(folder, 'startup.lua'))\n"
      "print(process.writeFile(folder, 'startup.lua', 'checked'))\n"
      "print(process.writeFile(folder, 'sub/module.lua', 'checked'))\n"
      "print(process.start({'/bin/sleep', '30'}, folder, nil, 'log', 'pid'))\n"
      "print(process.removeFile(folder, 'startup.lua'))\n"
      "print(folder.path)\n");
  EXPECT_EQ(Services.Console.Printed, "true\ntrue\ntrue\nnil\tCan't start '/bin/sleep', the folder '" + folder +
                                          "' is no longer the one that was checked\ntrue\n" + folder + "\n");
  EXPECT_TRUE(QDir(QString::fromStdString(folder)).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(moved + "/startup.lua")));
  QFile module(QString::fromStdString(moved + "/sub/module.lua"));
  ASSERT_TRUE(module.open(QIODevice::ReadOnly));
  EXPECT_EQ(module.readAll(), "checked");
}

// A file is written as a new one: a file there with another name (a hard link to a
// file outside) keeps its content under that name. The log of a program is opened
// only when it is a plain file of this user's with no other name.
TEST_F(InjectorProcess, AnExistingFileIsReplacedWholeAndItsOtherNamesKeepTheirContent) {
  const QString folder = Host.filePath("target"), outside = Host.filePath("outside.txt");
  ASSERT_TRUE(QDir().mkpath(folder));
  {
    QFile file(outside);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the user's own");
  }
  for (const char* name : {"/startup.lua", "/log"})
    ASSERT_EQ(::link(QFile::encodeName(outside).constData(), QFile::encodeName(folder + name).constData()), 0);
  const std::string f = folder.toStdString();
  Run("local folder = assert(process.privateFolder('" + f + "'))\n"
      "print(process.writeFile(folder, 'startup.lua', 'new'))\n"
      "print(process.start({'/bin/sleep', '30'}, folder, nil, 'log'))\n");
  EXPECT_EQ(Services.Console.Printed,
            "true\nnil\tCan't start '/bin/sleep': 'log' is no plain file of this user's alone\n");
  QFile original(outside), written(folder + "/startup.lua");
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  EXPECT_EQ(original.readAll(), "the user's own");
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), "new");
  EXPECT_EQ(Mode(folder + "/startup.lua"), "600");
  // No temporary file stays behind.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{"log", "startup.lua"}));
}

TEST_F(InjectorProcess, FilesAreWrittenBelowTheFolderWithoutFollowingALink) {
  const QString folder = Host.filePath("target"), outside = Host.filePath("outside");
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(QDir().mkpath(outside));
  ASSERT_TRUE(QFile::link(outside + "/victim", folder + "/file.lua"));
  ASSERT_TRUE(QFile::link(outside, folder + "/sub"));
  const std::string f = folder.toStdString();
  Run("print(process.checkFile('" + f + "', 'new/deeper.lua'))\n"
      "print(process.checkFile('" + f + "', 'file.lua'))\n"
      "print(process.checkFile('" + f + "', 'sub/x.lua'))\n"
      "print(process.checkFile('" + f + "', '../x.lua'))\n"
      "print(process.writeFile('" + f + "', 'file.lua', 'x'))\n"
      "print(process.writeFile('" + f + "', 'sub/x.lua', 'x'))\n"
      "print(process.writeFile('" + f + "', 'new/deeper.lua', 'data'))\n");
  const std::string printed = Services.Console.Printed;
  EXPECT_EQ(printed.rfind("true\n", 0), 0u) << printed;
  EXPECT_NE(printed.find("nil\t'" + f + "/file.lua' is a link\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("nil\t'" + f + "/sub' is a link\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("nil\t'../x.lua' is not below the folder\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("nil\tCan't write, '" + f + "/file.lua' is a link\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("nil\tCan't write, '" + f + "/sub' is a link\n"), std::string::npos) << printed;
  EXPECT_TRUE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
  QFile written(folder + "/new/deeper.lua");
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), "data");
  EXPECT_EQ(Mode(folder + "/new/deeper.lua"), "600");
  EXPECT_EQ(Mode(folder + "/new"), "700");
}

TEST_F(InjectorProcess, RandomKeysAre64HexDigitsAndDiffer) {
  Run("local a, b = process.randomKey(), process.randomKey()\n"
      "print(#a, a:find('^[0-9a-f]+$') ~= nil, a ~= b)\n");
  EXPECT_EQ(Services.Console.Printed, "64\ttrue\ttrue\n");
}

// The keeper of a program started with a pid file writes the program's id there and
// removes the file once the program ends, by itself or when it is stopped.
TEST_F(InjectorProcess, TheKeeperWritesThePidFileAndRemovesItWhenTheProgramEnds) {
  const std::string pidFile = Host.filePath("model.pid").toStdString();
  Run("local pid = assert(process.start({'/bin/sleep', '30'}, nil, nil, nil, '" + pidFile + "'))\n"
      "local f = io.open('" + pidFile + "') local written = f:read('n') f:close()\n"
      "print(written == pid, process.running(pid))\n"
      "print(process.stop(pid, 2000))\n"
      "for i = 1, 1000000 do if not io.open('" + pidFile + "') then break end end\n"
      "print(io.open('" + pidFile + "') == nil)\n"
      "local short = assert(process.start({'/bin/sh', '-c', 'sleep 0.2'}, nil, nil, nil, '" + pidFile + "'))\n"
      "while io.open('" + pidFile + "') do end\n"
      "print(process.running(short))\n");
  EXPECT_EQ(Services.Console.Printed, "true\ttrue\ntrue\ntrue\nfalse\n");
}

}  // namespace
