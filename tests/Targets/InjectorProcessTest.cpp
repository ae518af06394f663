// The process table of injector states: a target script starts a program detached with
// an argument vector, asks whether it runs and ends it; it can end no other process. The
// local target's folder is the user's own, its files are written without following a
// link, its key comes from the system's random source, and a program started with a
// pid file has a keeper that removes the file when the program ends.
#include "Targets/Injector.h"
#include "InjectorFixture.h"

#include "Core/Services.h"
#include "Targets/InjectorProcessInternal.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/sysmacros.h>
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
// not, group write counts as another user's, and a link above the folder is followed
// to the folder's real path.
TEST_F(InjectorProcess, AFolderBelowAFolderOthersMayWriteToIsRefused) {
  const auto parent = [&](const char* name, mode_t mode) {
    const QString path = Host.filePath(QString::fromLatin1(name));
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
  };
  ASSERT_TRUE(parent("open", 0777));
  ASSERT_TRUE(parent("group", 0775));
  ASSERT_TRUE(parent("sticky", 01777));
  ASSERT_TRUE(parent("real", 0755));
  ASSERT_TRUE(QFile::link(Host.filePath("real"), Host.filePath("alias")));
  const std::string host = Host.path().toStdString();
  struct TCase {
    const char* Folder;
    std::string Printed;
  } const cases[] = {
      {"open/target", "nil\tCan't use the target folder '" + host + "/open/target', other users may write to '" +
                          host + "/open' above it\n"},
      {"group/deeper/target", "nil\tCan't use the target folder '" + host +
                                  "/group/deeper/target', other users may write to '" + host + "/group' above it\n"},
      {"sticky/target", host + "/sticky/target\n"},
      {"alias/target", host + "/real/target\n"},
  };
  for (const TCase& c : cases) {
    Services.Console.Printed.clear();
    Run("print(process.privateFolder('" + host + "/" + c.Folder + "'))");
    EXPECT_EQ(Services.Console.Printed, c.Printed) << c.Folder;
  }
  // Nothing was made below a refused folder.
  EXPECT_FALSE(QFileInfo::exists(Host.filePath("open/target")));
  EXPECT_FALSE(QFileInfo::exists(Host.filePath("group/deeper")));
}

// Another account (uid 65534) that owns a folder above the target folder, or a link on
// the way to it, or may replace such a link, could repoint the path to a folder of its
// own after the check: each is refused and nothing is made below it.
TEST_F(InjectorProcess, AFolderReachedThroughAnotherAccountsFolderOrLinkIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "another account's folder and link (uid 65534) need root to be made";
  const std::string host = Host.path().toStdString();
  const auto path = [&](const char* name) { return QFile::encodeName(Host.filePath(QString::fromLatin1(name))); };
  ASSERT_TRUE(QDir().mkpath(Host.filePath("others")));
  ASSERT_EQ(::chown(path("others").constData(), 65534, 65534), 0);
  ASSERT_TRUE(QDir().mkpath(Host.filePath("mine")));
  ASSERT_TRUE(QDir().mkpath(Host.filePath("sticky")));
  ASSERT_EQ(::chmod(path("sticky").constData(), 01777), 0);
  ASSERT_TRUE(QDir().mkpath(Host.filePath("open")));
  ASSERT_EQ(::chmod(path("open").constData(), 0777), 0);
  // A link of another account in a sticky folder (as XDG_RUNTIME_DIR in /tmp might be),
  // a link of this user there, one of this user in a folder anyone may write to, and
  // a chain of this user's link to the other account's.
  ASSERT_EQ(::symlink(path("mine").constData(), path("sticky/theirs").constData()), 0);
  ASSERT_EQ(::lchown(path("sticky/theirs").constData(), 65534, 65534), 0);
  ASSERT_EQ(::symlink(path("mine").constData(), path("sticky/own").constData()), 0);
  ASSERT_EQ(::symlink(path("mine").constData(), path("open/own").constData()), 0);
  ASSERT_EQ(::symlink(path("sticky/theirs").constData(), path("chain").constData()), 0);
  struct TCase {
    const char* Folder;
    std::string Printed;
  } const cases[] = {
      {"others/target", "nil\tCan't use the target folder '" + host + "/others/target', '" + host +
                            "/others' above it belongs to another user\n"},
      {"sticky/theirs/target", "nil\tCan't use the target folder '" + host + "/sticky/theirs/target', '" + host +
                                   "/sticky/theirs' above it is a link of another user\n"},
      {"open/own/target", "nil\tCan't use the target folder '" + host + "/open/own/target', other users may write "
                          "to '" + host + "/open' above it\n"},
      {"chain/target", "nil\tCan't use the target folder '" + host + "/chain/target', '" + host +
                           "/sticky/theirs' above it is a link of another user\n"},
      {"sticky/own/target", host + "/mine/target\n"},
  };
  for (const TCase& c : cases) {
    Services.Console.Printed.clear();
    Run("print(process.privateFolder('" + host + "/" + c.Folder + "'))");
    EXPECT_EQ(Services.Console.Printed, c.Printed) << c.Folder;
  }
  // Nothing was made below a refused folder; only the accepted one made its target.
  EXPECT_FALSE(QFileInfo::exists(Host.filePath("others/target")));
  EXPECT_EQ(QDir(Host.filePath("mine")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"target"});
}

// On a file system whose owners and modes are a server's word (FUSE, network file
// systems) a folder shows whatever owner and mode the server likes, and the server
// sees every byte written there: such a folder, or one below such a folder, is refused
// unless the mount table shows a FUSE mount as this user's own. The tests cannot mount
// a FUSE file system of another account, so the folder's file system type and the
// mount table come through the check's probe.
TEST_F(InjectorProcess, AFolderOnAFileSystemWhoseServerTellsTheOwnersIsRefusedUnlessThisUserMountedIt) {
  const QString mount = Host.filePath("mount");
  ASSERT_TRUE(QDir().mkpath(mount + "/inner"));
  struct stat mounted {};
  ASSERT_EQ(::stat(QFile::encodeName(mount).constData(), &mounted), 0);
  const std::string host = Host.path().toStdString(), device =
      std::to_string(major(mounted.st_dev)) + ":" + std::to_string(minor(mounted.st_dev));
  const std::string me = std::to_string(::geteuid());
  // Every folder from the mount folder down is on the probed file system.
  const auto below = [&](int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    return QFileInfo(QString::fromLatin1(link)).symLinkTarget().startsWith(mount);
  };
  struct TCase {
    const char* Name;
    long Type;
    std::string Table;
    const char* Folder;
    std::string Printed;
  } const cases[] = {
      {"another account's FUSE mount with allow_other", 0x65735546, "40 27 " + device + " / " + host +
       "/mount rw,nosuid,nodev - fuse.standin standin rw,user_id=65534,group_id=65534,allow_other\n",
       "mount/inner/target", "nil\tCan't use the target folder '" + host + "/mount/inner/target', '" + host +
       "/mount' above it is on a FUSE file system that this user did not mount (its server tells any owner and "
       "mode and sees every byte)\n"},
      {"a FUSE mount the table does not show", 0x65735546, "", "mount/target",
       "nil\tCan't use the target folder '" + host + "/mount/target', '" + host + "/mount' above it is on a FUSE "
       "file system that this user did not mount (its server tells any owner and mode and sees every byte)\n"},
      {"the target folder itself on NFS", 0x6969, "", "mount",
       "nil\tCan't use the target folder '" + host + "/mount', it is on a network file system (NFS) that this "
       "user did not mount (its server tells any owner and mode and sees every byte)\n"},
      {"this user's own FUSE mount", 0x65735546, "40 27 " + device + " / " + host +
       "/mount rw - fuse.own own rw,user_id=" + me + ",group_id=0\n", "mount/inner/target",
       host + "/mount/inner/target\n"},
      {"a local file system", 0xEF53, "", "mount/inner/local", host + "/mount/inner/local\n"},
  };
  for (const TCase& c : cases) {
    ProcessLib::SetFileSystemProbe([&](int fd) { return below(fd) ? c.Type : 0xEF53; },
                                   [&] { return c.Table; });
    Services.Console.Printed.clear();
    Run("print(process.privateFolder('" + host + "/" + c.Folder + "'))");
    ProcessLib::SetFileSystemProbe({}, {});
    EXPECT_EQ(Services.Console.Printed, c.Printed) << c.Name;
  }
  EXPECT_FALSE(QFileInfo::exists(mount + "/target"));
}

// A model started in a folder object is found by the path the object was asked for,
// through the descriptor this program holds, also when a link on that path leads
// elsewhere by now: it can still be ended.
TEST_F(InjectorProcess, AProgramStartedInAFolderIsFoundByItsPathAfterALinkOnItMoved) {
  const QString real = Host.filePath("real"), other = Host.filePath("other"), link = Host.filePath("link");
  ASSERT_TRUE(QDir().mkpath(real));
  ASSERT_TRUE(QDir().mkpath(other));
  ASSERT_TRUE(QFile::link(real, link));
  const std::string given = link.toStdString() + "/target";
  Run("local folder = assert(process.privateFolder('" + given + "'))\n"
      "print(assert(process.start({'/bin/sleep', '30'}, folder, nil, 'log', 'pid')))\n");
  const std::string pid = Services.Console.Printed;
  ASSERT_FALSE(pid.empty());
  // The link now leads to another folder of this user, with a folder of that name.
  ASSERT_TRUE(QFile::remove(link));
  ASSERT_TRUE(QFile::link(other, link));
  ASSERT_TRUE(QDir().mkpath(other + "/target"));
  Services.Console.Printed.clear();
  Run("local found = process.started('" + given + "')\n"
      "print(#found, found[1], #process.started('" + real.toStdString() + "/target'))\n"
      "print(process.stop(found[1], 2000), #process.started('" + given + "'))\n");
  std::string first = pid;
  first.pop_back();
  EXPECT_EQ(Services.Console.Printed, "1\t" + first + "\t0\ntrue\t0\n");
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
