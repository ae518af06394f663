// A real browser on the served page: headless Chromium loads the A-Frame page over
// loopback; its DOM holds the scene's elements in page order, and its screenshot is
// saved as the control image. The page loads A-Frame from aframe.io; a small HTTPS server
// on loopback stands in for aframe.io (for this test browser only) with the copy of
// A-Frame that scripts/install-deps.sh test fetched, and the screenshot must show the
// drawn scene. Chromium and that copy come with the test set-up: without either the
// case fails, naming what is missing.
#include "Shell/AFrameServer.h"

#include "Model/AFrame.h"
#include "common/ControlImage.h"
#include "common/TestSupport.h"

#include <QColor>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Where scripts/install-deps.sh test keeps its copy of A-Frame 0.6.0 (the user's cache):
// the build hands the path over, since each test process has a cache folder of its own.
#ifndef VELA_AFRAME_COPY
#error "the build names the A-Frame copy (VELA_AFRAME_COPY)"
#endif
const char* const InstalledAFrame = VELA_AFRAME_COPY;
// The copy's SHA-1, as the install script checks it.
constexpr char AFrameSha1[] = "1ac874cbe8e207c7eac0cdb44d715242038940b4";

// Checks the copy of A-Frame at path: empty when it is there and intact, else what is
// wrong with it, its path and the command that fetches it.
QString CheckAFrameCopy(const QString& path) {
  const QString fetch = QStringLiteral(" (scripts/install-deps.sh test fetches it)");
  QFile file(path);
  if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
    return QStringLiteral("no copy of A-Frame 0.6.0 at ") + path + fetch;
  QCryptographicHash hash(QCryptographicHash::Sha1);
  if (!hash.addData(&file) || hash.result().toHex() != AFrameSha1)
    return QStringLiteral("the copy of A-Frame 0.6.0 at ") + path + QStringLiteral(" is not the one fetched") + fetch;
  return {};
}

// Answers every HTTPS request on a loopback port with the one script file; prints the
// port, and stops by itself after a few minutes should nobody stop it.
constexpr char kScriptServer[] = R"(import http.server, ssl, sys, threading
body = open(sys.argv[1], 'rb').read()
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header('Content-Type', 'application/javascript')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
threading.Timer(300, server.shutdown).start()
server.serve_forever()
)";

// Serves the A-Frame copy over HTTPS under a throwaway self-signed certificate for
// aframe.io. Port() is 0 when python3 or openssl is missing or the server did not come
// up, and Error() says which; the destructor stops the server.
class TLocalAFrameHost {
 public:
  TLocalAFrameHost(const QString& folder, const QString& script) {
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3")),
                  openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (python.isEmpty() || openssl.isEmpty()) {
      error_ = QStringLiteral("python3 or openssl is missing (scripts/install-deps.sh test installs them)");
      return;
    }
    const QString key = folder + QStringLiteral("/key.pem"), cert = folder + QStringLiteral("/cert.pem"),
                  code = folder + QStringLiteral("/serve.py");
    QProcess request;
    request.setProcessChannelMode(QProcess::MergedChannels);
    request.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                            QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-subj"),
                            QStringLiteral("/CN=aframe.io"), QStringLiteral("-days"), QStringLiteral("1"),
                            QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
    if (!request.waitForFinished(30000) || request.exitCode() != 0) {
      error_ = QStringLiteral("openssl made no certificate: ") + QString::fromLocal8Bit(request.readAll());
      request.kill();
      request.waitForFinished(5000);
      return;
    }
    QFile file(code);
    if (!file.open(QIODevice::WriteOnly) || file.write(kScriptServer) < 0) {
      error_ = QStringLiteral("cannot write ") + code;
      return;
    }
    file.close();
    server_.start(python, {code, script, cert, key});
    if (!server_.waitForStarted(10000)) {
      error_ = QStringLiteral("python3 did not start");
      return;
    }
    QDeadlineTimer deadline(20000);
    while (!server_.canReadLine() && server_.state() == QProcess::Running && !deadline.hasExpired())
      server_.waitForReadyRead(200);
    if (server_.canReadLine()) port_ = server_.readLine().trimmed().toUShort();
    if (port_ == 0) error_ = QStringLiteral("the HTTPS server for aframe.io did not come up");
  }
  ~TLocalAFrameHost() {
    if (server_.state() == QProcess::NotRunning) return;
    server_.kill();
    server_.waitForFinished(5000);
  }
  quint16 Port() const { return port_; }
  const QString& Error() const { return error_; }

 private:
  QProcess server_;
  quint16 port_ = 0;
  QString error_;
};

// The share of pixels that are not near white, and whether the box's cyan and the
// sphere's red are both seen.
struct TSceneLook {
  double coloured = 0;
  bool cyan = false, red = false;
};

TSceneLook LookAt(const QImage& image) {
  TSceneLook look;
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  qint64 coloured = 0;
  for (int y = 0; y < rgb.height(); ++y) {
    for (int x = 0; x < rgb.width(); ++x) {
      const QColor c(rgb.pixel(x, y));
      if (c.red() < 245 || c.green() < 245 || c.blue() < 245) ++coloured;
      if (c.red() < 130 && c.green() > 150 && c.blue() > 150) look.cyan = true;
      if (c.red() > 150 && c.green() < 110 && c.blue() < 160) look.red = true;
    }
  }
  if (!rgb.isNull()) look.coloured = double(coloured) / (double(rgb.width()) * rgb.height());
  return look;
}

// Runs Chromium headless with the arguments while this thread keeps serving; its
// standard output, or an empty text when it did not finish within a minute.
QByteArray RunChromium(const QString& program, const QStringList& arguments, const QString& profile) {
  QProcess chromium;
  chromium.setProcessChannelMode(QProcess::SeparateChannels);
  QStringList all{QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                  QStringLiteral("--no-first-run"), QStringLiteral("--user-data-dir=") + profile,
                  QStringLiteral("--virtual-time-budget=5000")};
  all += arguments;
  chromium.start(program, all);
  if (!chromium.waitForStarted(10000)) return {};
  QDeadlineTimer deadline(60000);
  while (chromium.state() != QProcess::NotRunning && !deadline.hasExpired()) QTest::qWait(20);
  if (chromium.state() != QProcess::NotRunning) {
    chromium.kill();
    chromium.waitForFinished(5000);
    return {};
  }
  return chromium.readAllStandardOutput();
}

// The copy is found where the install script puts it; a missing or other file is an error
// that names the path and the command that fetches the copy.
TEST(AFrameCopy, AMissingOrOtherCopyNamesItsPathAndTheCommandThatFetchesIt) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString missing = folder.filePath("aframe.min.js"), other = folder.filePath("other.js"),
                inFolder = folder.filePath("folder");
  QFile file(other);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("console.log('not A-Frame');\n");
  file.close();
  ASSERT_TRUE(QDir().mkpath(inFolder));
  const struct {
    QString Path;
    const char* Says;
  } cases[] = {{missing, "no copy of A-Frame 0.6.0 at "}, {inFolder, "no copy of A-Frame 0.6.0 at "},
               {other, "is not the one fetched"}};
  for (const auto& c : cases) {
    const QString error = CheckAFrameCopy(c.Path);
    EXPECT_TRUE(error.contains(c.Says)) << error.toStdString();
    EXPECT_TRUE(error.contains(c.Path)) << error.toStdString();
    EXPECT_TRUE(error.contains("scripts/install-deps.sh test")) << error.toStdString();
  }
  EXPECT_TRUE(QString::fromUtf8(InstalledAFrame).endsWith("/vela-test/aframe-0.6.0/aframe.min.js")) << InstalledAFrame;
  EXPECT_FALSE(QString::fromUtf8(InstalledAFrame).startsWith(qEnvironmentVariable("VELA_TEST_PROCESS_FOLDER")))
      << "the copy lies in the user's cache, not in the test process's own";
}

TEST(AFrameBrowser, HeadlessChromiumLoadsTheServedScene) {
  const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
  ASSERT_FALSE(chromium.isEmpty()) << "chromium is not installed (scripts/install-deps.sh test installs it)";
  const QString aframeCopy = QString::fromUtf8(InstalledAFrame);
  const QString copyError = CheckAFrameCopy(aframeCopy);
  ASSERT_TRUE(copyError.isEmpty()) << copyError.toStdString();
  TScopedServices services;
  TAFrame page;
  page.Clear();
  page.AddHeaderAndFooter();
  page.Add(1, "<a-box position=\"-1 0.5 -3\" color=\"#4cc3d9\"></a-box>\n");
  page.Add(2, "<a-sphere position=\"0 1.25 -5\" radius=\"1.25\" color=\"#ef2d5e\"></a-sphere>\n");
  page.Add(3, "<a-sky color=\"#ececec\"></a-sky>\n");
  quint16 port = 0;
  {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    port = probe.serverPort();
  }
  page.SetPort(port);
  TAFrameServer server(&page);
  ASSERT_EQ(server.Apply(), QString());
  ASSERT_TRUE(server.IsActive());
  const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(port);

  QTemporaryDir profile;
  const QByteArray dom = RunChromium(chromium, {QStringLiteral("--dump-dom"), url}, profile.filePath("dom"));
  ASSERT_FALSE(dom.isEmpty()) << "chromium gave no page";
  EXPECT_TRUE(dom.contains("<title>Hello, WebVR! - A-Frame</title>")) << dom.left(400).toStdString();
  const qsizetype scene = dom.indexOf("<a-scene"), box = dom.indexOf("<a-box"), sphere = dom.indexOf("<a-sphere"),
                  sky = dom.indexOf("<a-sky");
  EXPECT_GE(scene, 0);
  EXPECT_LT(scene, box);
  EXPECT_LT(box, sphere);
  EXPECT_LT(sphere, sky);

  // With the local A-Frame standing in for aframe.io the scene is drawn, by software GL.
  TLocalAFrameHost aframe(profile.path(), aframeCopy);
  ASSERT_NE(aframe.Port(), 0) << aframe.Error().toStdString();
  const QStringList shotArguments{
      QStringLiteral("--screenshot=") + profile.filePath("page.png"), QStringLiteral("--window-size=800,600"),
      QStringLiteral("--host-resolver-rules=MAP aframe.io 127.0.0.1:%1").arg(aframe.Port()),
      QStringLiteral("--ignore-certificate-errors"), QStringLiteral("--use-angle=swiftshader"),
      QStringLiteral("--enable-unsafe-swiftshader"), url};
  RunChromium(chromium, shotArguments, profile.filePath("shot"));
  const QImage image(profile.filePath("page.png"));
  ASSERT_FALSE(image.isNull()) << "chromium wrote no screenshot";
  EXPECT_EQ(image.size(), QSize(800, 600));
  SaveControlImage(image);
  const TSceneLook look = LookAt(image);
  EXPECT_GT(look.coloured, 0.5) << "the screenshot is mostly blank";
  EXPECT_TRUE(look.cyan) << "the box is not drawn";
  EXPECT_TRUE(look.red) << "the sphere is not drawn";
}

}  // namespace
