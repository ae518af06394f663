// A real browser on the served page: headless Chromium loads the A-Frame page over
// loopback; its DOM holds the scene's elements in page order, and its screenshot is
// saved as the control image. Skips when Chromium is not installed. The page loads
// A-Frame from aframe.io; when scripts/install-deps.sh left a local copy of it, a small
// HTTPS server on loopback stands in for aframe.io (for this test browser only) and the
// screenshot must show the drawn scene, else that check is skipped.
#include "Shell/AFrameServer.h"

#include "Model/AFrame.h"
#include "common/ControlImage.h"
#include "common/TestSupport.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Where scripts/install-deps.sh keeps its copy of A-Frame 0.6.0. Read from the
// environment as the script does: Qt's test mode moves QStandardPaths elsewhere.
QString LocalAFrameScript() {
  QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
  if (cache.isEmpty()) cache = qEnvironmentVariable("HOME") + QStringLiteral("/.cache");
  return cache + QStringLiteral("/vela-test/aframe-0.6.0/aframe.min.js");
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

// Serves the local A-Frame copy over HTTPS under a throwaway self-signed certificate
// for aframe.io. Port() is 0 when the copy, python3 or openssl is missing or the
// server did not come up; the destructor stops the server.
class TLocalAFrameHost {
 public:
  explicit TLocalAFrameHost(const QString& folder) {
    const QString script = LocalAFrameScript(), python = QStandardPaths::findExecutable(QStringLiteral("python3")),
                  openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (!QFile::exists(script) || python.isEmpty() || openssl.isEmpty()) return;
    const QString key = folder + QStringLiteral("/key.pem"), cert = folder + QStringLiteral("/cert.pem"),
                  code = folder + QStringLiteral("/serve.py");
    QProcess request;
    request.setProcessChannelMode(QProcess::MergedChannels);
    request.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                            QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-subj"),
                            QStringLiteral("/CN=aframe.io"), QStringLiteral("-days"), QStringLiteral("1"),
                            QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
    if (!request.waitForFinished(30000) || request.exitCode() != 0) {
      request.kill();
      request.waitForFinished(5000);
      return;
    }
    QFile file(code);
    if (!file.open(QIODevice::WriteOnly) || file.write(kScriptServer) < 0) return;
    file.close();
    server_.start(python, {code, script, cert, key});
    if (!server_.waitForStarted(10000)) return;
    QDeadlineTimer deadline(20000);
    while (!server_.canReadLine() && server_.state() == QProcess::Running && !deadline.hasExpired())
      server_.waitForReadyRead(200);
    if (server_.canReadLine()) port_ = server_.readLine().trimmed().toUShort();
  }
  ~TLocalAFrameHost() {
    if (server_.state() == QProcess::NotRunning) return;
    server_.kill();
    server_.waitForFinished(5000);
  }
  quint16 Port() const { return port_; }

 private:
  QProcess server_;
  quint16 port_ = 0;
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

TEST(AFrameBrowser, HeadlessChromiumLoadsTheServedScene) {
  const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
  if (chromium.isEmpty()) GTEST_SKIP() << "chromium is not installed";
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
  TLocalAFrameHost aframe(profile.path());
  QStringList shotArguments{QStringLiteral("--screenshot=") + profile.filePath("page.png"),
                            QStringLiteral("--window-size=800,600")};
  if (aframe.Port() != 0)
    shotArguments << QStringLiteral("--host-resolver-rules=MAP aframe.io 127.0.0.1:%1").arg(aframe.Port())
                  << QStringLiteral("--ignore-certificate-errors") << QStringLiteral("--use-angle=swiftshader")
                  << QStringLiteral("--enable-unsafe-swiftshader");
  shotArguments << url;
  RunChromium(chromium, shotArguments, profile.filePath("shot"));
  const QImage image(profile.filePath("page.png"));
  ASSERT_FALSE(image.isNull()) << "chromium wrote no screenshot";
  EXPECT_EQ(image.size(), QSize(800, 600));
  SaveControlImage(image);
  if (aframe.Port() == 0)
    GTEST_SKIP() << "no local A-Frame copy at " << LocalAFrameScript().toStdString()
                 << " (scripts/install-deps.sh test fetches it), so the scene is not drawn";
  const TSceneLook look = LookAt(image);
  EXPECT_GT(look.coloured, 0.5) << "the screenshot is mostly blank";
  EXPECT_TRUE(look.cyan) << "the box is not drawn";
  EXPECT_TRUE(look.red) << "the sphere is not drawn";
}

}  // namespace
