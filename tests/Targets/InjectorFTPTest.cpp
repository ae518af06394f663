// The shipped FTP target script uploads through TInjector::Inject to pyftpdlib's FTP
// server on loopback over TLS; the server's certificate is refused unless trusted.
#include "InjectorTestSupport.h"

#include "Core/Error.h"
#include "Core/Usul.h"
#include "Lua/LuaError.h"
#include "Targets/FTPClient.h"
#include "Model/RunServices.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// An FTP server with TLS required on both channels, for one user, with the folder as
// its home. It prints its port and serves until killed.
const char Server[] = R"(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_FTPHandler
from pyftpdlib.servers import FTPServer
from pyftpdlib.handlers import SSLConnection
# pyftpdlib 1.5.7 drops a data connection whose TLS handshake is still running (fixed
# upstream later): keep it readable while it accepts.
_readable = SSLConnection.readable
SSLConnection.readable = lambda self: self._ssl_accepting or _readable(self)
home, cert, key, user, password = sys.argv[1:6]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, home, perm='elradfmwMT')
handler = TLS_FTPHandler
handler.certfile = cert
handler.keyfile = key
handler.authorizer = authorizer
handler.tls_control_required = True
handler.tls_data_required = True
server = FTPServer(('127.0.0.1', 0), handler)
print(server.address[1], flush=True)
server.serve_forever(timeout=0.5)
)";

// A file that can't be opened gives "<missing>", so a comparison tells an absent file from an
// empty one and the failure message shows which it was.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Makes the folders above the path first. A failed ASSERT here leaves only this helper, not the
// calling test, which then fails at its own checks.
void Write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// The injector states get their library as the program gives it.
class TInjectorLibraryOnly : public TRunLibraryService {
public:
  // The registration lasts exactly as long as this object, so no pointer to it stays behind for
  // the next test.
  TInjectorLibraryOnly() { RunServices::SetLibraries(this); }
  ~TInjectorLibraryOnly() override { RunServices::SetLibraries(nullptr); }
  TLuaLibrary* CreateLibrary(std::string_view name) override {
    return name == "Injector" ? new TLuaLibInjector : nullptr;
  }
};

// Each test gets its own temporary folder, certificate and server process. SetUp makes them in
// that order because the server needs the certificate files at its start, and the tests need the
// port it prints.
class InjectorFTP : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Root.isValid());
    const QString openssl = QStandardPaths::findExecutable("openssl");
    // Debian's Python, which has Debian's python3-pyftpdlib, before any other on the path.
    Python = QStandardPaths::findExecutable("python3", {"/usr/bin"});
    // The first search looks in /usr/bin alone; this one falls back to the whole path.
    if (Python.isEmpty()) Python = QStandardPaths::findExecutable("python3");
    // Trying the imports here turns a missing module into this clear message, instead of a server
    // that dies without printing its port.
    if (openssl.isEmpty() || Python.isEmpty() || RunTool(Python, {"-c", "import pyftpdlib, OpenSSL"}) != 0)
      FAIL()
          << "python3-pyftpdlib, python3-openssl or openssl is not installed"
          << " (scripts/install-deps.sh test installs them)";
    Cert = Root.path() + "/cert.pem";
    const QString key = Root.path() + "/key.pem";
    QByteArray output;
    // The certificate is self-signed, so the same file serves the server as its certificate and
    // the client as its CA file. The subjectAltName names the address the tests connect to, and
    // -nodes leaves the key without a passphrase, which the server could not ask for.
    ASSERT_EQ(RunTool(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", Cert, "-days",
                                "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                      &output),
              0)
        << output.toStdString();
    Home = Root.path() + "/ftphome";
    QDir().mkpath(Home);
    // The member Server hides the script constant of that name, hence the leading colons. After
    // -c, sys.argv[1] is the first argument that follows the script, so the order here must match
    // the script's unpacking of home, cert, key, user and password.
    Server.start(Python, {"-c", ::Server, Home, Cert, key, "deploy", Password});
    ASSERT_TRUE(Server.waitForStarted(10000));
    // Waits for the port line in up to 100 rounds of 100 ms, about ten seconds. The script binds
    // to port 0, so the system picks a free port, and prints it only once the server object
    // exists.
    for (int i = 0; i < 100 && !Server.canReadLine(); ++i) Server.waitForReadyRead(100);
    Port = QString::fromLatin1(Server.readLine()).trimmed();
    // An empty port means that the server ended or stayed silent; its error output then says why.
    ASSERT_FALSE(Port.isEmpty()) << Server.readAllStandardError().toStdString();
  }
  void TearDown() override {
    // Also runs after a SetUp that failed halfway, when the server may never have been started.
    if (Server.state() != QProcess::NotRunning) {
      Server.kill();
      Server.waitForFinished(5000);
    }
  }

  // With true, the server's own certificate is named as the CA file; with false, nothing vouches
  // for it. Verify keeps its default either way.
  TFTPOptions Options(bool trusted) {
    TFTPOptions options;
    options.Port = Port.toInt();
    options.Tls = true;
    if (trusted) options.CAFile = Cert.toStdString();
    return options;
  }

  // Members are destroyed in reverse order: the server process goes before the folder it serves,
  // and the library registration ends before Services does.
  TScopedServices Services;
  TInjectorLibraryOnly Libraries;
  QTemporaryDir Root;
  QString Python;
  QString Cert;
  QString Home;
  QString Port;
  QProcess Server;
  // A text unlikely to turn up by chance, so that finding it in a message or on the console means
  // it leaked.
  const QString Password = QStringLiteral("s3cret-Pa55");
};

TEST_F(InjectorFTP, ShippedTargetScriptUploadsTheRunFolderOverTLS) {
  // The program folder of the test with the shipped target script in its Resources.
  TUsul usul(Root.path() + "/bin/vela", Root.path() + "/user", Root.path() + "/docs");
  // Set back to null below, because usul is a local of this test and the global pointer must not
  // outlive it.
  SetUsul(&usul);
  const QString script = TInjector::TargetScriptPath("Linux.FTP");
  QDir().mkpath(QFileInfo(script).path());
  ASSERT_TRUE(QFile::copy(TestDataPath("../../resources/Remote/Linux/FTP.lua"), script));

  const QString host = Root.path() + "/project/.remote";
  QByteArray binary;
  // The values run from 0 to 250, so NUL and both line end bytes occur and a text mode transfer
  // would show. The period 251 doesn't divide a power of two: byte 65536 has the value 25, not 0,
  // so a lost or repeated block would show too.
  for (int i = 0; i < 70000; ++i) binary += char(i % 251);
  Write(host + "/startup.lua", "print('model')\n");
  Write(host + "/lib/filter.lua", "return {}\n");
  Write(host + "/data/table.bin", binary);
  Write(host + "/.secret", "never uploaded");
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(host));
  // Written as the fields of a Lua table: the port is a bare number, the rest are quoted strings.
  // The folder is relative to the user's home on the server, so the files arrive below
  // Home/target/model.
  const std::string parameters = "host = '127.0.0.1', port = " + Port.toStdString() +
                                 ", user = 'deploy', password = '" + Password.toStdString() +
                                 "', folder = 'target/model', cafile = '" + Cert.toStdString() + "'";
  TRecordingInjectorProgress progress;
  QByteArray afterInject, afterStop;
  // Catching here lets the current directory and the global usul be restored below even when the
  // injection throws.
  try {
    TInjector injector(Root.path() + "/project", host, "Linux.FTP", parameters);
    injector.Inject(progress);
    // Read between the two calls, because stop writes its command to the same file.
    afterInject = ReadAll(Home + "/target/model/.vela-command");
    injector.CallTargetFunction("stop");
    afterStop = ReadAll(Home + "/target/model/.vela-command");
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  QDir::setCurrent(previous);
  SetUsul(nullptr);
  EXPECT_EQ(afterInject, "start\n");
  EXPECT_EQ(afterStop, "stop\n");
  EXPECT_TRUE(Services.ErrorDisplay.Errors.empty());

  const QString target = Home + "/target/model";
  EXPECT_EQ(ReadAll(target + "/startup.lua"), "print('model')\n");
  EXPECT_EQ(ReadAll(target + "/lib/filter.lua"), "return {}\n");
  EXPECT_EQ(ReadAll(target + "/data/table.bin"), binary);
  EXPECT_FALSE(QFileInfo::exists(target + "/.secret"));
  // Three of the four files written above count; .secret is neither uploaded nor reported. Each
  // uploaded file has a progress bar of its own.
  EXPECT_EQ(progress.Files.size(), 3);
  EXPECT_EQ(progress.Bars.size(), 3u);
  EXPECT_NE(Services.Console.Printed.find("3 files uploaded"), std::string::npos) << Services.Console.Printed;
  // The password is in no line the program wrote.
  EXPECT_EQ(Services.Console.Printed.find(Password.toStdString()), std::string::npos);
  for (const QString& label : progress.Labels) EXPECT_FALSE(label.contains(Password));
}

TEST_F(InjectorFTP, AnUntrustedCertificateIsRefusedUnlessVerifyingIsSwitchedOff) {
  // One client goes through all the steps, which also shows that a refused connection leaves it
  // fit for another attempt.
  TFTPClient client;
  try {
    client.Connect("127.0.0.1", "deploy", Password.toStdString(), Options(false));
    ADD_FAILURE() << "connected";
  } catch (const TError& e) {
    EXPECT_EQ(e.Message().rfind("Can't connect: ", 0), 0u) << e.Message();
    // The reason must be the certificate; without this check a wrong port or a dead server would
    // pass as a refusal.
    EXPECT_NE(e.Message().find("certificate"), std::string::npos) << e.Message();
    EXPECT_EQ(e.Message().find(Password.toStdString()), std::string::npos);
  }
  EXPECT_THROW(client.PutString("x", "a.txt"), TError) << "not connected";
  TFTPOptions insecure = Options(false);
  insecure.Verify = false;
  client.Connect("127.0.0.1", "deploy", Password.toStdString(), insecure);
  // The result is the number of bytes sent, 5 for "plain".
  EXPECT_EQ(client.PutString("plain", "a.txt"), 5);
  EXPECT_EQ(ReadAll(Home + "/a.txt"), "plain");
}

TEST_F(InjectorFTP, LibraryObjectPutsGetsAndReportsServerRefusals) {
  auto lua = NewInjectorState(nullptr);
  // ftp is a global of the Lua state, so the second script below still has the connection made
  // here.
  const std::string connect = "ftp = injector.newFTP()\nprint(ftp:connect('127.0.0.1', 'deploy', '" +
                              Password.toStdString() + "', {Port = " + Port.toStdString() + "}, {cafile = '" +
                              Cert.toStdString() + "'}))\n";
  Write(Root.path() + "/local.txt", "from host");
  lua->RunScript(connect + "print(ftp:put('" + (Root.path() + "/local.txt").toStdString() + "', 'in/a/b.txt'))\n" +
                     "print(ftp:putString('bytes\\0here', 'top.bin'))\n" +
                     "print(ftp:getString('in/a/b.txt'))\n" +
                     "print(ftp:get('top.bin', '" + (Root.path() + "/back.bin").toStdString() + "'))\n",
                 0);
  // One line for each print: connect gives true, put the 9 bytes of "from host", putString 10 (5 +
  // a NUL + 4), then the text read back and the 10 bytes fetched. Home starts empty, so put must
  // have made the folders in/a itself.
  EXPECT_EQ(Services.Console.Printed, "true\n9\n10\nfrom host\n10\n");
  EXPECT_EQ(ReadAll(Home + "/in/a/b.txt"), "from host");
  // The explicit length keeps the bytes after the NUL, where a plain literal would end.
  EXPECT_EQ(ReadAll(Root.path() + "/back.bin"), QByteArray("bytes\0here", 10));
  Services.Console.Printed.clear();
  // With stopOnError false a failing call returns nil and a message, which print joins with a tab,
  // so one script can go through four failures. The last uses a new object, since ftp is
  // disconnected by then.
  lua->RunScript("debug.getregistry().stopOnError = false\n"
                 "print(ftp:getString('no/such.txt'))\n"
                 "print(ftp:put('/no/such/host/file', 'x.txt'))\n"
                 "ftp:disconnect()\nprint(ftp:putString('x', 'y'))\n"
                 "print(injector.newFTP():connect('127.0.0.1', 'deploy', 'wrong', {Port = " +
                     Port.toStdString() + "}, {cafile = '" + Cert.toStdString() + "'}))\n",
                 0);
  const std::string& out = Services.Console.Printed;
  EXPECT_NE(out.find("nil\tCan't change directory to 'no' "), std::string::npos) << out;
  EXPECT_NE(out.find("nil\tCan't open '/no/such/host/file'"), std::string::npos) << out;
  EXPECT_NE(out.find("nil\tNot connected"), std::string::npos) << out;
  EXPECT_NE(out.find("nil\tCan't connect: "), std::string::npos) << out;
  // The refused password is the word itself, so no message may contain it, not even in a reply
  // quoted from the server.
  EXPECT_EQ(out.find("wrong"), std::string::npos) << out;
}

// A long transfer does not hold the window: the progress window's Stop ends it.
TEST_F(InjectorFTP, StopOfTheProgressWindowEndsATransfer) {
  TRecordingInjectorProgress progress;
  auto lua = NewInjectorState(&progress);
  lua->RunScript("ftp = injector.newFTP()\nftp:connect('127.0.0.1', 'deploy', '" + Password.toStdString() +
                     "', {Port = " + Port.toStdString() + "}, {cafile = '" + Cert.toStdString() + "'})\n",
                 0);
  // Set only after the connection is made, so that the stop meets the transfer and not the
  // connect.
  progress.Stop = true;
  try {
    lua->RunScript("ftp:putString(string.rep('x', 100000), 'big.bin')", 0);
    // Reached only if the transfer ran to its end despite the stop.
    ADD_FAILURE() << "no stop";
  } catch (const TLuaError& e) {
    EXPECT_NE(e.Message().find("<STOP>"), std::string::npos) << e.Message();
  }
}

}  // namespace

namespace {

// The run-program generator runs the script in a state without io and os: it loads,
// and its generate leaves every section as generated.
TEST(ShippedFTPTarget, LoadsInTheGeneratorsStateAndLeavesTheGeneratedTextAlone) {
  TScopedServices services;
  QFile file(TestDataPath("../../resources/Remote/Linux/FTP.lua"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  TLua lua(QStringLiteral("TFrameRemote"), file.readAll().toStdString(), TLua::MaskRestricted);
  lua.AddLibrary(new TLuaLibInjector, true);
  // Runs the script's main chunk, which defines the functions of target that are looked up next.
  lua.Run(0);
  EXPECT_TRUE(lua.IsFunction("target.generate"));
  for (const char* f : {"target.init", "target.open", "target.apply", "target.inject", "target.stop", "target.reset"})
    EXPECT_TRUE(lua.IsFunction(f)) << f;
  // Empty text with a false replace flag means that nothing is added to the section and nothing in
  // it is replaced.
  lua.DoString("local text, replace = target:generate('GENERATOR_MAIN', 'main()')\n"
               "print(text == '', replace, target.lua)");
  EXPECT_EQ(services.Console.Printed, "true\tfalse\t5.3\n");
}

}  // namespace
