// The injector library in a state of its own: the progress-window functions, the
// utilities, the argument checks and the stopOnError rule, the TFTP server (with
// Debian's tftp client), UDP, TCP and adb through a stand-in program.
#include "InjectorTestSupport.h"

#include "Core/Flags.h"
#include "Lua/LuaError.h"
#include "Model/Project.h"
#include "Targets/InjectorServices.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

class TFakeWindows : public TInjectorWindowService {
public:
  TFakeWindows() { TargetsServices::SetInjectorWindows(this); }
  ~TFakeWindows() override { TargetsServices::SetInjectorWindows(nullptr); }
  int OpenLuaConsole(const std::string& name, const std::string& source, int fontColor, int backColor, int width,
                     int height, const std::string& emulation) override {
    Opened.push_back(name + "|" + source + "|" + std::to_string(fontColor) + "|" + std::to_string(backColor) + "|" +
                     std::to_string(width) + "|" + std::to_string(height) + "|" + emulation);
    return int(Opened.size());
  }
  void CloseLuaConsole(const QString& name) override { Closed << name; }
  TFlags* ProjectFlags() override { return HasProject ? &Flags : nullptr; }
  std::vector<std::string> Opened;
  QStringList Closed;
  TFlags Flags;
  bool HasProject = true;
};

class InjectorLibrary : public ::testing::Test {
protected:
  void SetUp() override { Lua = NewInjectorState(&Progress); }
  // Runs the chunk; what it prints comes back.
  std::string Run(const std::string& chunk) {
    Services.Console.Printed.clear();
    Lua->RunScript(chunk, 0);
    return Services.Console.Printed;
  }
  // The message of the Lua error the chunk raises.
  std::string Fails(const std::string& chunk) {
    try {
      Lua->RunScript(chunk, 0);
    } catch (const TLuaError& e) {
      return e.Message();
    }
    return "no error";
  }

  TScopedServices Services;
  TFakeWindows Windows;
  TRecordingInjectorProgress Progress;
  std::unique_ptr<TLua> Lua;
};

TEST_F(InjectorLibrary, HashIsTheProgramsTextHashWithSignedBytes) {
  EXPECT_EQ(Run("print(injector.hash(''), injector.hash('abc'))"), "37\t21340727361368791\n");
  EXPECT_EQ(Run("print(injector.hash('\\xff'), injector.hash('\\xff\\x01'))"), "-2075030\t-112174117523\n");
}

TEST_F(InjectorLibrary, LogAndDebugJoinTheirValuesEachFollowedByABlank) {
  Run("injector.log(1, 'a')\ninjector.log(true, nil, 2.5)\ninjector.debug('only to the debugger')");
  EXPECT_EQ(Progress.Log, (QStringList{"1 a ", "true nil 2.5 "}));
  for (const char* call : {"injector.log()", "injector.debug()"})
    EXPECT_NE(Fails(call).find("Got 0 arguments"), std::string::npos) << call;
}

TEST_F(InjectorLibrary, RowsOfTheProgressWindowAreNamedByTheirHandles) {
  Run("local l = injector.addLabel('<b>Upload</b>', 12.7)\n"
      "injector.setLabel(l, 'new')\ninjector.appendLabel(l, ' more')\n"
      "local f = injector.addFileList('Files')\ninjector.addFile(f, '/a/b.lua')\ninjector.addFile(f, '/c', 'note')\n"
      "local b = injector.addProgressBar('Bytes', 99.9, true)\n"
      "injector.setProgressBar(b, 5)\ninjector.setProgressBar(b, 6, 200)\n"
      "print(type(l), l ~= f)");
  EXPECT_EQ(Services.Console.Printed, "userdata\ttrue\n");
  EXPECT_EQ(Progress.FontSizes, std::vector<int>{12});
  EXPECT_EQ(Progress.Texts[1], "new more");
  EXPECT_EQ(Progress.Rows[2], "files:Files");
  EXPECT_EQ(Progress.Files, (QStringList{"2|/a/b.lua|", "2|/c|note"}));
  EXPECT_EQ(Progress.Rows[3], "bar:Bytes:99:infinite");
  EXPECT_EQ(Progress.Bars, (std::vector<std::vector<int>>{{3, 5, -1}, {3, 6, 200}}));
  EXPECT_NE(Fails("injector.addFileList('a', 'b')").find("Got 2 arguments"), std::string::npos);
}

TEST_F(InjectorLibrary, AssertFailsWithItsTextAloneAndWithAFalseCondition) {
  Run("injector.assert(true, 'fine')\ninjector.assert(1 == 1, 'fine too')");
  EXPECT_TRUE(Progress.Labels.isEmpty());
  EXPECT_NE(Fails("injector.assert('board missing')").find("board missing"), std::string::npos);
  EXPECT_EQ(Progress.Labels, QStringList{"<FONT color=\"#800000\"><b>board missing</b></FONT>"});
  EXPECT_EQ(Progress.States, std::vector<int>{TInjectorProgress::StateCountdown});
  EXPECT_NE(Fails("injector.assert(false, 'no answer')").find("no answer"), std::string::npos);
  Run("injector.close()\ninjector.delayedClose()");
  EXPECT_EQ(Progress.States, (std::vector<int>{24, 24, 8, 24}));
}

// Stop and reset run without a progress window: the window functions change nothing.
TEST_F(InjectorLibrary, WithoutAProgressWindowTheWindowFunctionsDoNothingButAssertStillFails) {
  Lua = NewInjectorState(nullptr);
  EXPECT_EQ(Run("local l = injector.addLabel('x')\ninjector.setLabel(l, 'y')\ninjector.log('z')\n"
                "injector.setProgressBar(injector.addProgressBar('p', 3), 1)\ninjector.close()\nprint('ok')"),
            "ok\n");
  EXPECT_NE(Fails("injector.assert('still fails')").find("still fails"), std::string::npos);
}

TEST_F(InjectorLibrary, UtilitiesQuoteMakeFoldersAndAskTheUser) {
  QTemporaryDir dir;
  const std::string folder = (dir.path() + "/a/b/c").toStdString();
  Services.MessageBox.Answer = 6;
  EXPECT_EQ(Run("print(injector.wrapString('a\\nb'))\n"
                "print(injector.createDirectory('" + folder + "'))\n"
                "print(injector.messageBox('Go on?', 'Target', injector.MB_YESNO + injector.MB_ICONQUESTION))\n"
                "print(injector.MR_YES, injector.MB_ABORT, injector.MB_DONTSHOWAGAIN)"),
            "'a\\nb'\ntrue\n6\n6\t3\t65536\n");
  EXPECT_TRUE(QFileInfo(QString::fromStdString(folder)).isDir());
  ASSERT_EQ(Services.MessageBox.Texts.size(), 1u);
  EXPECT_EQ(Services.MessageBox.Texts[0], "Go on?");
}

TEST_F(InjectorLibrary, ConsolesOpenAndCloseThroughTheWindowService) {
  EXPECT_EQ(Run("print(injector.spanLuaConsole('Board', 'print(1)', 'red', 0, 400, 300, 'VT100'))\n"
                "print(injector.spanLuaConsole('Plain', ''))\ninjector.closeLuaConsole('Board')"),
            "1\n2\n");
  EXPECT_EQ(Windows.Opened, (std::vector<std::string>{"Board|print(1)|255|0|400|300|VT100",
                                                      "Plain||0|16777215|0|0|"}));
  EXPECT_EQ(Windows.Closed, QStringList{"Board"});
}

TEST_F(InjectorLibrary, ProjectFlagsAreTestedAndSetByName) {
  const std::string first = TProject::TSimulationSettings::FlagName(0);
  const std::string second = TProject::TSimulationSettings::FlagName(1);
  EXPECT_EQ(Run("print(injector.projectHasFlags(), injector.projectHasFlags('" + first + "'))\n"
                "injector.projectSetFlags('" + first + "', '" + second + "')\n"
                "print(injector.projectHasFlags('" + first + "', '" + second + "'))"),
            "true\tfalse\ntrue\n");
  EXPECT_TRUE(Windows.Flags.Test(0));
  EXPECT_TRUE(Windows.Flags.Test(1));
  EXPECT_NE(Fails("injector.projectHasFlags('NoSuchFlag')").find("Unknown flag 'NoSuchFlag'"), std::string::npos);
  Windows.HasProject = false;
  EXPECT_NE(Fails("injector.projectSetFlags('" + first + "')").find("No project is open"), std::string::npos);
}

TEST_F(InjectorLibrary, VersionCheckPassesForOldVersionsAndNamesTheNeededOne) {
  EXPECT_EQ(Run("print(injector.needVelaVersion(0, 0, 'a'))"), "true\n");
  EXPECT_NE(Fails("injector.needVelaVersion(999, 5, 'c')")
                .find("This block needs a vela version equal or newer then <b>V999.5c</b>"),
            std::string::npos);
}

TEST_F(InjectorLibrary, ReportedErrorsFollowStopOnErrorAndMethodsCheckTheirObject) {
  EXPECT_NE(Fails("injector.newFTP():put('a', 'b')").find("Not connected"), std::string::npos);
  EXPECT_EQ(Run("debug.getregistry().stopOnError = false\n"
                "print(injector.newFTP():put('a', 'b'))\n"
                "print(injector.projectHasFlags('Nope'))"),
            "nil\tNot connected\nnil\tUnknown flag 'Nope'\n");
  for (const char* call : {"local f = injector.newFTP(); f.put({}, 'a', 'b')",
                           "local t = injector.newTFTPServer(); t.status(injector.newFTP())"})
    EXPECT_NE(Fails(call).find("First argument must be the class 'self' pointer"), std::string::npos) << call;
}

TEST_F(InjectorLibrary, RequireGivesTheSameTable) {
  EXPECT_EQ(Run("print(require('injector') == injector, type(injector.introduce))"), "true\tfunction\n");
}

// ------------------------------------------------------------------ TFTP

// A server that a target script left offering its file stops when the offer is
// discarded; the script's object stays and reports the closed server.
TEST_F(InjectorLibrary, ADiscardedTFTPOfferNoLongerAnswers) {
  Run("server = injector.newTFTPServer()\nserver:addFileContent('boot.img', 'image')\n"
      "print(server:open(0, '127.0.0.1'))\nstate, message = server:status()\nport = message:match('port (%d+)$')");
  ASSERT_EQ(Run("print((server:status()))"), "wait\n");
  std::string port = Run("print(port)");
  ASSERT_GT(port.size(), 1u);
  port.pop_back();
  EXPECT_EQ(Run("print(injector.tftpGet('127.0.0.1', " + port + ", 'boot.img'))"), "image\n");
  TInjector::DiscardTFTPOffers();
  EXPECT_EQ(Run("print((server:status()))"), "close\n");
  EXPECT_EQ(Run("print((pcall(injector.tftpGet, '127.0.0.1', " + port + ", 'boot.img', 300)))"), "false\n");
  // Discarding again finds nothing left to close.
  TInjector::DiscardTFTPOffers();
}

// The served file through Debian's tftp client and through the library's own client;
// a request for another name leaves the server's state alone.
TEST_F(InjectorLibrary, TFTPServerServesItsOneFileToTheTftpClient) {
  const QString tftp = QStandardPaths::findExecutable(QStringLiteral("tftp"));
  ASSERT_FALSE(tftp.isEmpty()) << "tftp-hpa is not installed (scripts/install-deps.sh test installs it)";
  QTemporaryDir dir;
  Run("server = injector.newTFTPServer()\nprint(server:status())\n"
      "content = {}\nfor i = 0, 1299 do content[#content + 1] = string.char(i % 256) end\n"
      "content = table.concat(content)\n"
      "server:addFileContent('boot.img', content)\nprint(server:open(0, '127.0.0.1'))\n"
      "state, message = server:status()\nprint(state)\nport = message:match('port (%d+)$')\nprint(port)");
  const QStringList lines = QString::fromStdString(Services.Console.Printed).split('\n');
  ASSERT_GE(lines.size(), 4);
  EXPECT_EQ(lines[0], "close\t\t0");
  EXPECT_EQ(lines[1], "true");
  EXPECT_EQ(lines[2], "wait");
  const QString port = lines[3];
  ASSERT_FALSE(port.isEmpty());

  const QString other = dir.path() + "/other";
  QByteArray output;
  RunTool(tftp, {"127.0.0.1", port, "-m", "binary", "-c", "get", "other.img", other}, &output);
  EXPECT_EQ(Run("print(server:status())"), "wait\tTFTP server waiting for client connection on port " +
                                               port.toStdString() + "\t0\n");

  const QString target = dir.path() + "/boot.img";
  EXPECT_EQ(RunTool(tftp, {"127.0.0.1", port, "-m", "binary", "-c", "get", "boot.img", target}, &output), 0)
      << output.toStdString();
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray got = file.readAll();
  ASSERT_EQ(got.size(), 1300);
  for (int i = 0; i < got.size(); ++i) ASSERT_EQ(quint8(got[i]), i % 256) << i;
  // The client is done once it sent its last acknowledgement; the server thread marks the
  // transfer finished when it has read it, a moment later on a busy machine.
  std::string status;
  for (int i = 0; i < 500; ++i) {
    status = Run("print(server:status())");
    if (status.rfind("finish", 0) == 0) break;
    QThread::msleep(10);
  }
  EXPECT_EQ(status, "finish\tTransfer finished\t100\n");

  EXPECT_EQ(Run("print(injector.tftpGet('127.0.0.1', " + port.toStdString() + ", 'boot.img') == content)\n"
                "print(pcall(injector.tftpGet, '127.0.0.1', " + port.toStdString() + ", 'nope.img'))"),
            "true\nfalse\t[sys.stopOnError == true]\nTFTP error: File not found\n");
  // A content of whole blocks ends with an empty block.
  EXPECT_EQ(Run("server:addFileContent('boot.img', string.rep('z', 1024))\n"
                "print(#injector.tftpGet('127.0.0.1', " + port.toStdString() + ", 'boot.img'))"),
            "1024\n");
  EXPECT_EQ(Run("server:close()\nprint(server:status())"), "close\tClosed\t100\n");
}

TEST_F(InjectorLibrary, TFTPServerReportsAPortItCannotBind) {
  // Another socket holds the port.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  const std::string port = std::to_string(ntohs(a.sin_port));
  EXPECT_NE(Fails("injector.newTFTPServer():open(" + port + ", '127.0.0.1')").find("Can't open: "), std::string::npos);
  ::close(fd);
}

// ------------------------------------------------------------------ UDP, TCP, adb

TEST_F(InjectorLibrary, UdpDatagramsTravelOverLoopback) {
  EXPECT_EQ(Run("print(injector.udpReceive(0, 10))"), "nil\n");
  // A receiver on a port of its own; the sender runs in a second state.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  EXPECT_EQ(Run("print(injector.udpSend('127.0.0.1', " + std::to_string(ntohs(a.sin_port)) + ", 'hi\\0there'))"),
            "8\n");
  char buffer[64];
  EXPECT_EQ(::recv(fd, buffer, sizeof buffer, 0), 8);
  EXPECT_EQ(std::string(buffer, 8), std::string("hi\0there", 8));
  ::close(fd);
}

TEST_F(InjectorLibrary, TcpRequestSendsAndCollectsTheReplyUntilThePeerCloses) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(listener, 1);
  socklen_t length = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
  std::thread peer([listener] {
    const int c = ::accept(listener, nullptr, nullptr);
    char buffer[64];
    const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
    const std::string reply = "re:" + std::string(buffer, size_t(std::max<ssize_t>(n, 0)));
    ::send(c, reply.data(), reply.size(), 0);
    ::close(c);
  });
  EXPECT_EQ(Run("print(injector.tcpRequest('127.0.0.1', " + std::to_string(ntohs(a.sin_port)) + ", 'ping', 5000))"),
            "re:ping\n");
  peer.join();
  ::close(listener);
  EXPECT_NE(Fails("injector.tcpRequest('127.0.0.1', " + std::to_string(ntohs(a.sin_port)) + ", 'x', 500)")
                .find("Can't connect to 127.0.0.1:"),
            std::string::npos);
}

// The arguments reach adb one by one, never through a shell.
TEST_F(InjectorLibrary, AdbRunsTheProgramOnThePathWithTheArgumentVector) {
  QTemporaryDir bin;
  const QString record = bin.path() + "/arguments";
  {
    QFile adb(bin.path() + "/adb");
    ASSERT_TRUE(adb.open(QIODevice::WriteOnly));
    adb.write(("#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + record.toStdString() +
               "'\necho pushed\nexit 3\n")
                  .c_str());
    adb.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", bin.path().toUtf8() + ":" + path);
  const std::string out = Run("print(injector.adb('push', 'a file;rm -rf x', '$(id)', '/data/local/tmp'))");
  qputenv("PATH", path);
  EXPECT_EQ(out, "3\tpushed\n\n");
  QFile file(record);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), "[push]\n[a file;rm -rf x]\n[$(id)]\n[/data/local/tmp]\n");
}

TEST_F(InjectorLibrary, AdbThatIsNotInstalledIsAReportedError) {
  QTemporaryDir empty;
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", empty.path().toUtf8());
  const std::string message = Fails("injector.adb('devices')");
  qputenv("PATH", path);
  EXPECT_NE(message.find("Can't run adb: program 'adb' not found"), std::string::npos) << message;
}

}  // namespace

namespace {

// Text of a project outside a run never reaches the network, a program or the disk.
TEST(InjectorLibraryRestricted, FunctionsThatReachOutsideRefuseInARestrictedState) {
  TScopedServices services;
  TLua lua(QStringLiteral("TLuaInjector"), std::string(), TLua::MaskAll);
  lua.Restrict();
  lua.AddLibrary(new TLuaLibInjector, true);
  for (const char* call : {"injector.newFTP()", "injector.newTFTPServer()", "injector.newFatFs(100)",
                           "injector.udpSend('127.0.0.1', 9, 'x')", "injector.tcpRequest('127.0.0.1', 9, 'x')",
                           "injector.tftpGet('127.0.0.1', 69, 'a')", "injector.adb('devices')",
                           "injector.createDirectory('/tmp/x')", "injector.spanLuaConsole('a', 'b')"}) {
    try {
      lua.RunScript(call, 0);
      ADD_FAILURE() << call;
    } catch (const TLuaError& e) {
      EXPECT_NE(e.Message().find("is not available outside a run"), std::string::npos) << e.Message();
    }
  }
  lua.RunScript("print(injector.hash('abc'))", 0);
  EXPECT_EQ(services.Console.Printed, "21340727361368791\n");
}

}  // namespace
