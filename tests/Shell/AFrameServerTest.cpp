// The A-Frame page server over loopback: the page with its fragments in order for every
// path, the port that it follows at each tick (stopping within one 100 ms tick), a port
// that is taken, and the bounds on what a client may send.
#include "Shell/AFrameServer.h"

#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaLibAFrame.h"
#include "Model/AFrame.h"
#include "common/TestSupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

quint16 FreePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

// Sends the bytes and reads the answer until the server closes or 5 s pass.
QByteArray Exchange(quint16 port, const QByteArray& request) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  QDeadlineTimer deadline(5000);
  while (socket.state() != QAbstractSocket::ConnectedState && socket.state() != QAbstractSocket::UnconnectedState &&
         !deadline.hasExpired())
    QTest::qWait(5);
  if (socket.state() != QAbstractSocket::ConnectedState) return "refused";
  socket.write(request);
  QByteArray answer;
  while (!deadline.hasExpired()) {
    QTest::qWait(5);
    answer += socket.readAll();
    if (socket.state() == QAbstractSocket::UnconnectedState) break;
    // A whole answer (headers and the body of its length) ends the exchange too.
    const qsizetype end = answer.indexOf("\r\n\r\n");
    if (end >= 0) {
      const QByteArray head = answer.left(end).toLower();
      const qsizetype at = head.indexOf("content-length:");
      const qsizetype length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
      if (answer.size() >= end + 4 + length) break;
    }
  }
  answer += socket.readAll();
  return answer;
}

QByteArray Get(quint16 port, const QByteArray& path = "/") {
  return Exchange(port, "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
}

QByteArray Body(const QByteArray& answer) {
  const qsizetype at = answer.indexOf("\r\n\r\n");
  return at < 0 ? QByteArray() : answer.mid(at + 4);
}

class AFrameServerTest : public ::testing::Test {
protected:
  TScopedServices services;
  TAFrame page;
  TAFrameServer server{&page};
};

TEST_F(AFrameServerTest, TheFirstTickTurnsTheStartPortOff) {
  EXPECT_EQ(server.DefaultPort(), 8888);
  EXPECT_FALSE(server.IsActive());
  EXPECT_EQ(server.Address(), QHostAddress(QHostAddress::LocalHost));
  EXPECT_EQ(server.Apply(), QString());
  EXPECT_EQ(server.DefaultPort(), 0);
  EXPECT_FALSE(server.IsActive());
}

TEST_F(AFrameServerTest, EveryGetAnswersTheWholePageWithItsFragmentsInOrder) {
  const quint16 port = FreePort();
  ASSERT_NE(port, 0);
  page.SetPort(port);
  EXPECT_EQ(server.Apply(), QString());
  ASSERT_TRUE(server.IsActive());
  const QByteArray answer = Get(port);
  EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.left(100).toStdString();
  EXPECT_TRUE(answer.contains("text/html"));
  const QByteArray head = answer.left(answer.indexOf("\r\n\r\n") + 2);
  EXPECT_TRUE(head.contains("\r\nServer: VELA AFrame Server/1.0\r\n")) << head.toStdString();
  EXPECT_EQ(Body(answer).toStdString(), std::string(TAFrame::Header) + TAFrame::DemoScene + TAFrame::Footer);

  // A scene written by a script, through the aFrame library.
  AFrameServices::SetPage(&page);
  {
    TLua lua("aFrame", "", TLua::MaskRestricted);
    lua.AddLibrary(new TLuaLibAFrame, true);
    lua.RunScript("local s = require('aFrame').newScene() s:box({position = {1, 2, 3}})"
                  " s:sphere({radius = 0.5}) return 0", 1);
  }
  AFrameServices::SetPage(nullptr);
  const std::string expected = std::string(TAFrame::Header) + "<a-box position=\"1 2 3\"></a-box>\n" +
                               "<a-sphere radius=\"0.5\"></a-sphere>\n" + TAFrame::Footer;
  EXPECT_EQ(Body(Get(port, "/index.html?x=1")).toStdString(), expected);
  EXPECT_EQ(Body(Get(port, "/../../etc/passwd")).toStdString(), expected);
}

TEST_F(AFrameServerTest, TheServerStopsAtTheNextTickOfTheMainLoop) {
  const quint16 port = FreePort();
  ASSERT_NE(port, 0);
  // The main loop's 100 ms timer, which gives the server its turn.
  QTimer tick;
  tick.setInterval(100);
  QObject::connect(&tick, &QTimer::timeout, [&] { server.Apply(); });
  tick.start();
  page.SetPort(port);
  QSignalSpy ticks(&tick, &QTimer::timeout);
  ASSERT_TRUE(ticks.wait(2000));
  ASSERT_TRUE(server.IsActive());
  EXPECT_TRUE(Get(port).startsWith("HTTP/1.1 200"));

  page.SetPort(0);
  ticks.clear();
  ASSERT_TRUE(ticks.wait(2000));
  // One tick (100 ms) after the close the server is off and the port refuses.
  EXPECT_FALSE(server.IsActive());
  EXPECT_EQ(Get(port), "refused");
  ASSERT_TRUE(ticks.wait(2000));
  EXPECT_FALSE(server.IsActive());
}

TEST_F(AFrameServerTest, TheSamePortDoesNotRestartTheServer) {
  const quint16 port = FreePort();
  page.SetPort(port);
  server.Apply();
  // A connection made before the tick still gets its answer: the server was not
  // restarted (a restart drops every open connection).
  QTcpSocket early;
  early.connectToHost(QHostAddress::LocalHost, port);
  ASSERT_TRUE(QTest::qWaitFor([&] { return early.state() == QAbstractSocket::ConnectedState; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.OpenConnections() == 1; }, 20000));  // the server holds it
  page.SetPort(port);
  EXPECT_EQ(server.Apply(), QString());
  EXPECT_TRUE(server.IsActive());
  early.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  QByteArray answer;
  QTest::qWaitFor([&] { answer += early.readAll(); return answer.contains("</html>"); }, 5000);
  EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.left(60).toStdString();
}

TEST_F(AFrameServerTest, ATakenPortIsReportedOnceAndNotTriedAgain) {
  QTcpServer other;
  ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
  page.SetPort(other.serverPort());
  const QString error = server.Apply();
  EXPECT_TRUE(error.contains(QString::number(other.serverPort()))) << error.toStdString();
  EXPECT_FALSE(server.IsActive());
  EXPECT_EQ(server.Apply(), QString());
}

// A client may not send an endless request, hold more than the allowed connections, or
// use another method than GET.
TEST_F(AFrameServerTest, RequestsAreBoundedInSizeCountAndMethod) {
  const quint16 port = FreePort();
  page.SetPort(port);
  server.Apply();
  ASSERT_TRUE(server.IsActive());

  const QByteArray huge = "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + QByteArray(TAFrameServer::MaxRequestBytes * 2, 'a');
  const QByteArray cut = Exchange(port, huge);
  EXPECT_FALSE(cut.contains("200 OK"));

  const QByteArray refused =
      Exchange(port, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(refused.startsWith("HTTP/1.1 405"));
  EXPECT_TRUE(refused.contains("\r\nServer: VELA AFrame Server/1.0\r\n")) << refused.toStdString();
  // The server notices that those clients have gone.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.OpenConnections() == 0; }, 20000));

  std::vector<std::unique_ptr<QTcpSocket>> held;
  for (int i = 0; i < TAFrameServer::MaxConnections; ++i) {
    held.push_back(std::make_unique<QTcpSocket>());
    held.back()->connectToHost(QHostAddress::LocalHost, port);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.OpenConnections() == TAFrameServer::MaxConnections; }, 20000));
  // The next connection is closed at once without an answer.
  EXPECT_FALSE(Get(port).contains("200 OK"));
  held.clear();
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.OpenConnections() == 0; }, 20000));
  EXPECT_TRUE(Get(port).startsWith("HTTP/1.1 200"));
}

// A script that opens the page on the start port before the first tick (a run started
// with -Start) is served on that port.
TEST_F(AFrameServerTest, OpeningTheStartPortBeforeTheFirstTickServesIt) {
  {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, TAFrameServer::StartPort))
      GTEST_SKIP() << "not on this machine: port " << TAFrameServer::StartPort << " is taken";
  }
  AFrameServices::SetPage(&page);
  {
    TLua lua("aFrame", "", TLua::MaskRestricted);
    lua.AddLibrary(new TLuaLibAFrame, true);
    lua.RunScript("require('aFrame').open(8888) return 0", 1);
  }
  AFrameServices::SetPage(nullptr);
  ASSERT_EQ(page.GetPort(), 8888);
  EXPECT_EQ(server.Apply(), QString());
  ASSERT_TRUE(server.IsActive());
  EXPECT_TRUE(Get(8888).startsWith("HTTP/1.1 200"));
  // The next ticks leave it running; closing the page stops it.
  EXPECT_EQ(server.Apply(), QString());
  EXPECT_TRUE(server.IsActive());
  page.SetPort(0);
  server.Apply();
  EXPECT_FALSE(server.IsActive());
}

QByteArray Answer(QTcpSocket& socket) {
  socket.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  QByteArray answer;
  QTest::qWaitFor([&] { answer += socket.readAll(); return answer.contains("</html>"); }, 5000);
  return answer;
}

// Connections that send nothing, or too slowly, are cut after the request limit and
// cannot keep other clients out.
TEST_F(AFrameServerTest, SlowAndIdleConnectionsAreCutAfterTheRequestLimit) {
  EXPECT_EQ(server.RequestLimit(), TAFrameServer::DefaultRequestMs);
  server.SetRequestLimit(400);
  const quint16 port = FreePort();
  page.SetPort(port);
  server.Apply();
  ASSERT_TRUE(server.IsActive());
  std::vector<std::unique_ptr<QTcpSocket>> held;
  for (int i = 0; i < TAFrameServer::MaxConnections; ++i) {
    held.push_back(std::make_unique<QTcpSocket>());
    held.back()->connectToHost(QHostAddress::LocalHost, port);
  }
  // One of them sends its request a byte at a time, never finishing it in time.
  QElapsedTimer clock;
  clock.start();
  const QByteArray request = "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + QByteArray(200, 'a') + "\r\n\r\n";
  int sent = 0;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        if (held[0]->state() == QAbstractSocket::ConnectedState && sent < request.size() && clock.elapsed() / 20 > sent)
          held[0]->write(request.mid(sent++, 1));
        for (const auto& socket : held)
          if (socket->state() != QAbstractSocket::UnconnectedState) return false;
        return true;
      },
      10000));
  EXPECT_GE(clock.elapsed(), 300);
  EXPECT_TRUE(Get(port).startsWith("HTTP/1.1 200"));

  // A connection that keeps asking in time stays: each answer gives the next request the
  // whole limit again.
  QTcpSocket steady;
  steady.connectToHost(QHostAddress::LocalHost, port);
  ASSERT_TRUE(QTest::qWaitFor([&] { return steady.state() == QAbstractSocket::ConnectedState; }, 5000));
  for (int i = 0; i < 4; ++i) {
    QTest::qWait(200);  // time passes on purpose: together the pauses outlast one request limit
    EXPECT_TRUE(Answer(steady).startsWith("HTTP/1.1 200")) << i;
  }
}

// Every place held by a connection that asks nothing: after a while a new client takes
// the place of the one that waited longest.
TEST_F(AFrameServerTest, ANewClientTakesThePlaceOfTheLongestWaitingConnection) {
  const quint16 port = FreePort();
  page.SetPort(port);
  server.Apply();
  std::vector<std::unique_ptr<QTcpSocket>> held;
  for (int i = 0; i < TAFrameServer::MaxConnections; ++i) {
    held.push_back(std::make_unique<QTcpSocket>());
    held.back()->connectToHost(QHostAddress::LocalHost, port);
    QTest::qWait(5);  // apart in time on purpose: the first one has waited longest
  }
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (const auto& socket : held)
          if (socket->state() != QAbstractSocket::ConnectedState) return false;
        return true;
      },
      5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.OpenConnections() == TAFrameServer::MaxConnections; }, 20000));
  // The rule itself is about time: a place is given up only after this long.
  QTest::qWait(TAFrameServer::ReplaceAfterMs + 100);
  EXPECT_TRUE(Get(port).startsWith("HTTP/1.1 200"));
  // The first one gave its place up; the others still hold theirs.
  ASSERT_TRUE(QTest::qWaitFor([&] { return held[0]->state() == QAbstractSocket::UnconnectedState; }, 5000));
  int open = 0;
  for (const auto& socket : held) open += socket->state() == QAbstractSocket::ConnectedState;
  EXPECT_EQ(open, TAFrameServer::MaxConnections - 1);
}

}  // namespace
