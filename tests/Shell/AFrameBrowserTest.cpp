// A real browser on the served page: headless Chromium loads the A-Frame page over
// loopback; its DOM holds the scene's elements in page order, and its screenshot is
// saved as the control image. Skips when Chromium is not installed.
#include "Shell/AFrameServer.h"

#include "Model/AFrame.h"
#include "common/ControlImage.h"
#include "common/TestSupport.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Runs Chromium headless with the arguments while this thread keeps serving; its
// standard output, or an empty text when it did not finish within a minute.
QByteArray RunChromium(const QString& program, const QStringList& arguments, const QString& profile) {
  QProcess chromium;
  chromium.setProcessChannelMode(QProcess::SeparateChannels);
  QStringList all{QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                  QStringLiteral("--no-first-run"), QStringLiteral("--user-data-dir=") + profile,
                  QStringLiteral("--virtual-time-budget=3000")};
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

  const QString shot = profile.filePath("page.png");
  RunChromium(chromium, {QStringLiteral("--screenshot=") + shot, QStringLiteral("--window-size=800,600"), url},
              profile.filePath("shot"));
  const QImage image(shot);
  ASSERT_FALSE(image.isNull()) << "chromium wrote no screenshot";
  EXPECT_EQ(image.size(), QSize(800, 600));
  SaveControlImage(image);
}

}  // namespace
