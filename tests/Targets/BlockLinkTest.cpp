// Block-link datagrams: the UUID text of their first value, and a flood of them through
// the UDP receiver that feeds the block windows.
#include "Targets/BlockLink.h"
#include "Targets/UdpReceiver.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QUdpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

const QByteArray Uuid = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

// A MessagePack str 8 value: the byte 0xd9, one length byte, then the text. The UUID's 36
// characters give the length byte 0x24; the single byte limits the text to 255.
QByteArray Str8(const QByteArray& text) { return QByteArray("\xd9", 1) + char(text.size()) + text; }

TEST(BlockLink, TheFirstValueGivesTheUUIDTextWhenItIsATextOrANumber) {
  // The texts cover str 8 and the short form, where 0xa3 means three bytes; its literal is split
  // because "\xa3abc" would be read as one hex escape. The cut text announces 0x30 = 48 bytes and
  // brings 5. The first case shows that later values do not disturb the first.
  struct TCase {
    const char* What;
    QByteArray Datagram;
    std::string Text;
  } cases[] = {
      {"a UUID and more values", Str8(Uuid) + QByteArray("\x01\x92\x02\x03", 4), Uuid.toStdString()},
      {"a short text", QByteArray("\xa3" "abc"), "abc"},
      {"a number", QByteArray("\x2a"), "42"},
      {"a map", QByteArray("\x81\x01\x02"), ""},
      {"nil", QByteArray("\xc0"), ""},
      {"a text cut short", QByteArray("\xd9\x30" "short"), ""},
      {"an unknown format", QByteArray("\xc1"), ""},
      {"nothing", QByteArray(), ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(BlockLinkUUIDText(c.Datagram), c.Text);
  }
}

// A flood of datagrams neither grows the queue past its bound nor starves the loop.
TEST(BlockLink, AFloodStaysBoundedAndTheLoopKeepsRunning) {
  uint64_t handled = 0, named = 0;
  TUdpReceiver receiver([&](const std::string&, uint16_t, const QByteArray& data) {
    ++handled;
    if (BlockLinkUUIDText(data) == Uuid.toStdString()) ++named;
  });
  ASSERT_TRUE(receiver.Listen(QStringLiteral("127.0.0.1"), 0));
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(5);
  std::atomic<bool> stop{false};
  const quint16 port = receiver.Port();
  // The socket is created in the thread that uses it, as Qt's thread affinity requires.
  std::thread flood([&] {
    QUdpSocket socket;
    // 2 + 36 + 200 = 238 bytes: the UUID, then 200 small integers.
    const QByteArray datagram = Str8(Uuid) + QByteArray(200, '\x01');
    while (!stop) socket.writeDatagram(datagram, QHostAddress::LocalHost, port);
  });
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  stop = true;
  // The sender has to end before the drain, or the queue would keep filling.
  flood.join();
  clock.restart();
  while (receiver.Queued() > 0 && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(receiver.Queued(), 0);
  EXPECT_GE(ticks, 2);
  EXPECT_LE(receiver.MostQueued(), TUdpReceiver::QueueLimit);
  // Without a minimum, the equality below would also hold for 0 datagrams. The number sent is not
  // compared, since UDP may drop some.
  EXPECT_GT(handled, 100u);
  EXPECT_EQ(named, handled);
}

}  // namespace
