// The netcat console server over loopback: lines with their peer, at most three
// clients, bounded lines, and control characters shown as blanks.
#include "Targets/NetCatServer.h"
#include "common/WaitFor.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs the line server against real TCP sockets on loopback. The fixture starts a fresh server for
// each test, and its handler appends every line with its peer address to Lines. A test writes
// through client sockets, waits with WaitFor until a count or a socket state is reached, and only
// then looks at the contents. Checking without that wait would race with the delivery of the data.
class NetCatServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, which Connect reads back through Port(), so runs
    // side by side do not collide.
    ASSERT_TRUE(Server.Listen(QString(), 0));
  }
  std::unique_ptr<QTcpSocket> Connect() {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, Server.Port());
    // An EXPECT, because the ASSERT macros return without a value and do not compile here. It also
    // passes for a client the server then refuses, since the TCP handshake is done before the
    // server can close the socket.
    EXPECT_TRUE(socket->waitForConnected(5000));
    return socket;
  }
  std::vector<std::pair<QString, QString>> Lines;
  // Declared after Lines and therefore destroyed before it: the handler writes into Lines through
  // this.
  TNetCatServer Server{[this](const QString& peer, const QString& line) { Lines.emplace_back(peer, line); }};
};

TEST_F(NetCatServerTest, ItListensOnTheLoopbackAddressByDefault) {
  EXPECT_TRUE(Server.IsActive());
  TNetCatServer other([](const QString&, const QString&) {});
  ASSERT_TRUE(other.Listen(QString(), 0));
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, other.Port());
  EXPECT_TRUE(socket.waitForConnected(5000));
  TNetCatServer taken([](const QString&, const QString&) {});
  EXPECT_FALSE(taken.Listen(QStringLiteral("127.0.0.1"), other.Port()));
}

TEST_F(NetCatServerTest, EachLineReachesTheHandlerWithThePeerAndIsNeverRun) {
  auto client = Connect();
  // The \r before \n is not part of the line. "half" has no line end yet, so only two lines may
  // arrive from this write.
  client->write("hello\r\nos.exit()\nhalf");
  client->flush();
  ASSERT_TRUE(WaitFor([&] { return Lines.size() >= 2; }));
  EXPECT_EQ(Lines[0], (std::pair<QString, QString>{"127.0.0.1", "hello"}));
  EXPECT_EQ(Lines[1].second, QStringLiteral("os.exit()"));
  // Completes the buffered "half" to "half line". In the next line ESC and BEL become one blank
  // each, while the printable "[2J" between them stays.
  client->write(" line\n\x1b[2Jbell\x07\n");
  ASSERT_TRUE(WaitFor([&] { return Lines.size() >= 4; }));
  EXPECT_EQ(Lines[2].second, QStringLiteral("half line"));
  EXPECT_EQ(Lines[3].second, QStringLiteral(" [2Jbell "));
  // A rest without a line end is delivered when its client disconnects.
  client->write("no end");
  client->disconnectFromHost();
  ASSERT_TRUE(WaitFor([&] { return Lines.size() >= 5; }));
  EXPECT_EQ(Lines[4].second, QStringLiteral("no end"));
  ASSERT_TRUE(WaitFor([&] { return Server.Connections() == 0; }));
}

TEST_F(NetCatServerTest, AFourthConnectionIsRefusedAndAFreedPlaceIsTakenAgain) {
  std::vector<std::unique_ptr<QTcpSocket>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(Connect());
  ASSERT_TRUE(WaitFor([&] { return Server.Connections() == 3; }));
  auto fourth = Connect();
  ASSERT_TRUE(WaitFor([&] { return Server.Refused() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return fourth->state() == QAbstractSocket::UnconnectedState; }));
  // The socket is already unconnected, so this text must not turn up among the lines checked
  // below.
  fourth->write("lost\n");
  for (int i = 0; i < 3; ++i) clients[size_t(i)]->write(QByteArray("from ") + QByteArray::number(i) + "\n");
  ASSERT_TRUE(WaitFor([&] { return Lines.size() >= 3; }));
  for (const auto& line : Lines) EXPECT_NE(line.second, QStringLiteral("lost"));
  clients[0]->disconnectFromHost();
  ASSERT_TRUE(WaitFor([&] { return Server.Connections() == 2; }));
  auto again = Connect();
  again->write("again\n");
  ASSERT_TRUE(WaitFor([&] { return Lines.size() >= 4; }));
  EXPECT_EQ(Lines.back().second, QStringLiteral("again"));
  // Refused() is a running total: it stays at 1 although a place was freed and taken since.
  EXPECT_EQ(Server.Refused(), 1);
}

// A client cannot make the console hold one endless line.
TEST_F(NetCatServerTest, AnOverLongLineIsCutAtTheBoundAndItsRestDropped) {
  auto client = Connect();
  QByteArray line(TNetCatServer::MaxLine * 3, 'x');
  line += "\nnext\n";
  client->write(line);
  ASSERT_TRUE(WaitFor([&] { return Lines.size() >= 2; }));
  // Each x is one byte and one character, so the size compares directly with MaxLine. The other
  // two thirds are skipped up to the line end, and "next" starts clean.
  EXPECT_EQ(Lines[0].second.size(), TNetCatServer::MaxLine);
  EXPECT_EQ(Lines[1].second, QStringLiteral("next"));
  // Splitting the long line at the bound instead of dropping its rest would give four lines here.
  EXPECT_EQ(Lines.size(), 2u);
}

TEST_F(NetCatServerTest, ManyLinesArriveInOrderWhileTheLoopKeepsRunning) {
  auto client = Connect();
  QByteArray text;
  // About 49 KB in one write, so the lines need not reach the server in one piece.
  for (int i = 0; i < 5000; ++i) text += "line " + QByteArray::number(i) + "\n";
  client->write(text);
  ASSERT_TRUE(WaitFor([&] { return Lines.size() >= 5000; }));
  EXPECT_EQ(Lines[4999].second, QStringLiteral("line 4999"));
  EXPECT_EQ(Lines[1234].second, QStringLiteral("line 1234"));
}

// Idle clients give their places back after the idle limit; a client that keeps sending
// stays, and the places freed take new clients.
TEST_F(NetCatServerTest, IdleClientsAreClosedAfterTheIdleLimit) {
  EXPECT_EQ(Server.IdleLimit(), TNetCatServer::DefaultIdleLimitMs);
  Server.SetIdleLimit(400);
  std::vector<std::unique_ptr<QTcpSocket>> idle;
  for (int i = 0; i < 2; ++i) idle.push_back(Connect());
  auto busy = Connect();
  ASSERT_TRUE(WaitFor([&] { return Server.Connections() == 3; }));
  QElapsedTimer clock;
  clock.start();
  int sent = 0;
  // The busy client writes every 50 ms while the idle ones are closed.
  ASSERT_TRUE(WaitFor([&] {
    // At most one tick for each poll: at 120 ms with one sent, 120 / 50 = 2 is greater than 1 and
    // "tick 2" goes out.
    if (clock.elapsed() / 50 > sent) busy->write("tick " + QByteArray::number(++sent) + "\n");
    return idle[0]->state() == QAbstractSocket::UnconnectedState &&
           idle[1]->state() == QAbstractSocket::UnconnectedState;
  }));
  // Below the limit of 400 ms because the idle clients connected before the clock was started.
  EXPECT_GE(clock.elapsed(), 300);
  EXPECT_EQ(Server.Connections(), 1);
  EXPECT_EQ(busy->state(), QAbstractSocket::ConnectedState);
  auto next = Connect();
  next->write("next\n");
  // The ticks fill Lines too, so the wait is for the text of the last line and not for a count.
  ASSERT_TRUE(WaitFor([&] { return !Lines.empty() && Lines.back().second == QStringLiteral("next"); }));
  EXPECT_EQ(Server.Refused(), 0);
  // Left alone, every client goes.
  ASSERT_TRUE(WaitFor([&] { return Server.Connections() == 0; }));
}

}  // namespace
