// The CAN monitor without its window: datagram records, time stamps, the recorder's
// limit, the process pages, frames and board commands sent to the peer, the board's
// port and the token source.
#include "Hardware/CANMonitor.h"
#include "CANDatagramBytes.h"
#include "common/TestSupport.h"
#include "common/WaitFor.h"

#include "Core/Tokens.h"
#include "Targets/UdpReceiver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using CANDatagramBytes::Frame;

// Takes ints so that values above 0x7F, such as 0xFF, can be listed without a cast at each call.
// Each int is cut to one byte.
QByteArray Bytes(std::initializer_list<int> bytes) {
  QByteArray a;
  for (int b : bytes) a += char(b);
  return a;
}

// Feeds a datagram straight to the parser, so these tests need neither a socket nor an event loop.
// The page tests look for the source name "test" given here.
void Parse(TCANMonitor& monitor, const QByteArray& datagram) {
  monitor.ParseDatagram(datagram.constData(), std::size_t(datagram.size()), "test");
}

// Data must list eight bytes, because the comparison takes all eight bytes of a record. A frame
// with two data bytes is therefore expected with six zeros after them.
struct TExpected {
  std::uint64_t Time;
  std::uint32_t Id;
  std::uint8_t Flags;
  std::vector<std::uint8_t> Data;
};

// A time record has the identifier 0x20000015, low byte first, then a code that says how many low
// bytes of the time follow. Code 1 thus turns 0x0102030405060708 into 0x01020304050607AA, and code
// 4 replaces the low 32 bits only. For the other meta record, the code 0x23 & 0x0F gives 3 bytes
// to skip; a wrong skip would misread the frame behind it, which is why most cases end with a
// known frame.
TEST(CANDatagram, RecordsTimeStampsAndMetaRecordsAreRead) {
  const QByteArray frame = Frame(0x123, 0x02, {1, 2});
  // The eight time bytes come lowest first, so this sets 0x0102030405060708. All bytes differ,
  // which shows exactly which of them a shorter time record replaces.
  const QByteArray stamp8 = Bytes({0x15, 0, 0, 0x20, 8, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01});
  const struct {
    const char* What;
    QByteArray Datagram;
    std::vector<TExpected> Records;
    std::uint64_t TimeAfter;
  } cases[] = {
      {"a full time stamp of 1,000,000 us", Bytes({0x15, 0, 0, 0x20, 8, 0x40, 0x42, 0x0F, 0, 0, 0, 0, 0}) + frame,
       {{1000000, 0x123, 0x02, {1, 2, 0, 0, 0, 0, 0, 0}}}, 1000000},
      {"code 1 after code 8 changes the lowest byte", stamp8 + Bytes({0x15, 0, 0, 0x20, 1, 0xAA}) + frame,
       {{0x01020304050607AA, 0x123, 0x02, {1, 2, 0, 0, 0, 0, 0, 0}}}, 0x01020304050607AA},
      {"code 4 after code 8 changes the low word", stamp8 + Bytes({0x15, 0, 0, 0x20, 4, 0x44, 0x33, 0x22, 0x11}) + frame,
       {{0x0102030411223344, 0x123, 0x02, {1, 2, 0, 0, 0, 0, 0, 0}}}, 0x0102030411223344},
      {"code 2 carries nothing", Bytes({0x15, 0, 0, 0x20, 2}) + frame, {{0, 0x123, 0x02, {1, 2, 0, 0, 0, 0, 0, 0}}}, 0},
      {"a meta record skips code & 0x0F bytes", Bytes({0x03, 0, 0, 0x20, 0x23, 0xAA, 0xBB, 0xCC}) + frame,
       {{0, 0x123, 0x02, {1, 2, 0, 0, 0, 0, 0, 0}}}, 0},
      {"length 10 consumes ten bytes and keeps eight", Frame(0x10, 0x0A, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) + frame,
       {{0, 0x10, 0x0A, {1, 2, 3, 4, 5, 6, 7, 8}}, {0, 0x123, 0x02, {1, 2, 0, 0, 0, 0, 0, 0}}}, 0},
      {"an extended identifier with flags", Frame(0x19930A00, 0xD4, {0, 0, 1, 0}),
       {{0, 0x19930A00, 0xD4, {0, 0, 1, 0, 0, 0, 0, 0}}}, 0},
      {"the largest frame identifier", Frame(0x1FFFFFFE, 0x10), {{0, 0x1FFFFFFE, 0x10, {0, 0, 0, 0, 0, 0, 0, 0}}}, 0},
      {"the end record stops parsing", frame + Bytes({0xFF, 0xFF, 0xFF, 0xFF}) + frame,
       {{0, 0x123, 0x02, {1, 2, 0, 0, 0, 0, 0, 0}}}, 0},
      {"a datagram ending two bytes into an identifier", frame + Bytes({0x23, 0x01}),
       {{0, 0x123, 0x02, {1, 2, 0, 0, 0, 0, 0, 0}}}, 0},
      {"missing data bytes read as 0xFF", Frame(0x10, 0x05, {1, 2}), {{0, 0x10, 0x05, {1, 2, 0xFF, 0xFF, 0xFF, 0, 0, 0}}}, 0},
      {"an empty datagram", QByteArray(), {}, 0},
  };
  // The time lasts as long as the monitor does, so each case gets a new one. The cases without a
  // full time stamp rely on starting from time 0.
  for (const auto& c : cases) {
    TCANMonitor monitor;
    Parse(monitor, c.Datagram);
    // This must stop the test on a mismatch, because the loop below reads records by the expected
    // count.
    ASSERT_EQ(monitor.Count(), c.Records.size()) << c.What;
    EXPECT_EQ(monitor.Received(), c.Records.size()) << c.What;
    EXPECT_EQ(monitor.CurrentTime(), c.TimeAfter) << c.What;
    for (std::size_t i = 0; i < c.Records.size(); ++i) {
      const TCANRecord& r = monitor.Record(std::uint32_t(i));
      EXPECT_EQ(std::uint64_t(r.Time), std::uint64_t(c.Records[i].Time)) << c.What;
      EXPECT_EQ(std::uint32_t(r.Id), std::uint32_t(c.Records[i].Id)) << c.What;
      EXPECT_EQ(int(r.Flags), int(c.Records[i].Flags)) << c.What;
      // Comparing the whole array also checks the padding: zeros after the stated length, but 0xFF
      // for bytes that the length promised and the datagram lacked.
      EXPECT_EQ(std::vector<std::uint8_t>(r.Data, r.Data + 8), c.Records[i].Data) << c.What;
    }
  }
}

// The first datagram holds only a time record, and the frame in the second still gets its time,
// 0x10. In the third, code 1 replaces the lowest byte, so 0x10 becomes 0x20.
TEST(CANDatagram, TheTimeStampLastsFromDatagramToDatagram) {
  TCANMonitor monitor;
  Parse(monitor, Bytes({0x15, 0, 0, 0x20, 4, 0x10, 0, 0, 0}));
  Parse(monitor, Frame(0x7FF, 0));
  Parse(monitor, Bytes({0x15, 0, 0, 0x20, 1, 0x20}) + Frame(0x7FE, 0));
  ASSERT_EQ(monitor.Count(), 2u);
  EXPECT_EQ(std::uint64_t(monitor.Record(0).Time), 0x10u);
  EXPECT_EQ(std::uint64_t(monitor.Record(1).Time), 0x20u);
}

// The loop sends 1001 * 1000 = 1,001,000 frames and the last datagram two more, so 1,001,002 are
// received. One of them is rejected, which leaves 1,001,001 recorded. Recorded thus counts
// accepted frames even when the recorder is full, and Dropped counts only the rejected one.
TEST(CANRecorder, TheMillionAndFirstAcceptedFrameIsCountedButNotStored) {
  TCANMonitor monitor;
  QByteArray datagram;
  std::uint32_t id = 0;
  for (int batch = 0; batch < 1001; ++batch) {
    datagram.clear();
    // The identifier runs on across the batches, so frame n carries 0x800 + n and a stored record
    // tells its place in the stream.
    for (int k = 0; k < 1000; ++k, ++id) datagram += Frame(0x800 + id, 0x10);
    Parse(monitor, datagram);
  }
  Parse(monitor, Frame(0x900, 0x10) + Frame(0x1FFFFFFF, 0x10));  // the last one is rejected
  EXPECT_EQ(monitor.Count(), TCANMonitor::Capacity);
  EXPECT_EQ(monitor.Received(), 1001002u);
  EXPECT_EQ(monitor.Recorded(), 1001001u);
  EXPECT_EQ(monitor.Dropped(), 1u);
  // The last slot holds frame number Capacity - 1, so a full recorder keeps the earliest frames
  // and does not overwrite them with later ones.
  EXPECT_EQ(std::uint32_t(monitor.Record(TCANMonitor::Capacity - 1).Id), 0x800u + TCANMonitor::Capacity - 1);
  // Clear empties the recorder and keeps the counters.
  monitor.Clear();
  EXPECT_EQ(monitor.Count(), 0u);
  // An index past the count still gives a record, with identifier 0.
  EXPECT_EQ(std::uint32_t(monitor.Record(0).Id), 0u);
  EXPECT_EQ(monitor.Recorded(), 1001001u);
  Parse(monitor, Frame(0x123, 0));
  EXPECT_EQ(monitor.Count(), 1u);
}

// With only 11-bit frames captured, 0x800 with the extended flag 0x10 is dropped, while 0x7FF and
// the echo frame 0x12 are recorded. Received counts all three, because it counts before the filter
// decides.
TEST(CANRecorder, TheFilterDecidesWhatIsRecorded) {
  TCANMonitor monitor;
  TCANAcceptanceFilter filter;
  filter.CaptureFlags = 1;  // 11-bit frames only
  monitor.SetFilter(filter);
  Parse(monitor, Frame(0x7FF, 0) + Frame(0x800, 0x10) + Frame(0x12, 0x20));
  EXPECT_EQ(monitor.Received(), 3u);
  EXPECT_EQ(monitor.Recorded(), 2u);
  EXPECT_EQ(monitor.Dropped(), 1u);
  ASSERT_EQ(monitor.Count(), 2u);
  EXPECT_EQ(std::uint32_t(monitor.Record(1).Id), 0x12u);
}

// A page that notes each call before it throws or returns, so Seen also holds the frame on which
// it failed.
struct TPage : TCANProcess {
  std::vector<std::uint32_t> Seen;
  std::vector<std::string> Sources;
  // Returning true ends the offer of a frame, so pages added later do not see it.
  bool Consume = false;
  bool Throw = false;
  bool Process(const TCANRecord& record, const std::string& source) override {
    Seen.push_back(record.Id);
    Sources.push_back(source);
    if (Throw) throw std::runtime_error("page failed");
    return Consume;
  }
};

TEST(CANProcessPages, NonEchoFramesAreOfferedInOrderUntilOneConsumesThem) {
  TCANMonitor monitor;
  TPage a, b;
  EXPECT_EQ(monitor.AddProcess(&a), 0);
  EXPECT_EQ(monitor.AddProcess(&b), 1);
  // Adding a page again returns its first index and does not list it twice; otherwise page a would
  // see 0x100 two times below.
  EXPECT_EQ(monitor.AddProcess(&a), 0);
  Parse(monitor, Frame(0x100, 0) + Frame(0x101, 0x20));
  EXPECT_EQ(a.Seen, std::vector<std::uint32_t>{0x100});
  EXPECT_EQ(b.Seen, std::vector<std::uint32_t>{0x100});
  EXPECT_EQ(a.Sources[0], "test");
  // The echo frame reached no page but is recorded.
  EXPECT_EQ(monitor.Count(), 2u);
  a.Consume = true;
  // Page a now consumes the frame, so b stays at one frame. Consuming does not keep the frame out
  // of the recorder.
  Parse(monitor, Frame(0x102, 0));
  EXPECT_EQ(b.Seen.size(), 1u);
  EXPECT_EQ(monitor.Count(), 3u);
  monitor.RemoveProcess(&a);
  Parse(monitor, Frame(0x103, 0));
  EXPECT_EQ(b.Seen.back(), 0x103u);
}

// The exception must not leave the parser. The failing page is removed at its first throw and
// never sees 0x101, while the next page still gets 0x100, the very frame that caused the failure.
TEST(CANProcessPages, APageThatThrowsIsDroppedAndTheFrameStillRecorded) {
  TCANMonitor monitor;
  TPage failing, next;
  failing.Throw = true;
  monitor.AddProcess(&failing);
  monitor.AddProcess(&next);
  Parse(monitor, Frame(0x100, 0) + Frame(0x101, 0));
  EXPECT_EQ(failing.Seen, std::vector<std::uint32_t>{0x100});
  EXPECT_EQ(next.Seen, (std::vector<std::uint32_t>{0x100, 0x101}));
  EXPECT_EQ(monitor.Processes().size(), 1u);
  EXPECT_EQ(monitor.Count(), 2u);
}

// A sent frame is the identifier with its low byte first, a byte of flags and length, the data,
// and the end record of four 0xFF bytes. For 0x19930A00 with four data bytes the fifth byte is
// 0x10 | 4 = 0x14. The extended flag 0x10 is set on request, and also for an identifier above
// 0x7FF when not requested, as 0x800 shows.
TEST(CANSendFrame, FramesAreBuiltAsTheBoardReadsThem) {
  const std::uint8_t data[4] = {0, 0, 1, 0};
  EXPECT_EQ(TCANMonitor::FrameDatagram(0x19930A00, 4, true, data),
            Bytes({0x00, 0x0A, 0x93, 0x19, 0x14, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(TCANMonitor::FrameDatagram(0x100, 0, false, nullptr), Bytes({0, 1, 0, 0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(TCANMonitor::FrameDatagram(0x800, 0, false, nullptr), Bytes({0, 8, 0, 0, 0x10, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(TCANMonitor::FrameDatagram(0x100, 0, true, nullptr).at(4), char(0x10));
  // Without data the length is 0.
  EXPECT_EQ(TCANMonitor::FrameDatagram(0x100, 5, false, nullptr).size(), 9);
  TCANMonitor monitor;
  // Lengths outside 0 to 8 are refused, as is 0x1FFFFFFF, one past the largest frame identifier.
  EXPECT_FALSE(monitor.SendFrame(0x100, 9, false, data));
  EXPECT_FALSE(monitor.SendFrame(0x100, -1, false, data));
  EXPECT_FALSE(monitor.SendFrame(0x1FFFFFFF, 0, true, data));
  EXPECT_TRUE(monitor.SendFrame(0x1FFFFFFE, 0, true, nullptr));  // no peer yet: nothing leaves
  EXPECT_FALSE(monitor.IsActive());
}

// A plain UDP socket plays the board on the loopback address. Port 0 lets the system choose free
// ports, so the tests must ask BoundPort for the monitor's port after Start.
class CANLoopback : public ::testing::Test {
protected:
  void SetUp() override {
    TCANMonitor::SetBinding(QStringLiteral("127.0.0.1"), 0);
    ASSERT_TRUE(Board.bind(QHostAddress::LocalHost, 0));
  }
  // The binding is static and outlives the monitor, so it is put back for the tests that follow.
  void TearDown() override { TCANMonitor::SetBinding(QString(), TCANMonitor::BasePort); }
  void Send(TCANMonitor& monitor, const QByteArray& datagram) {
    Board.writeDatagram(datagram, QHostAddress::LocalHost, monitor.BoundPort());
  }
  // Gives "none" after the wait, so a datagram that never comes shows up as a failed comparison
  // and not as a hang.
  QByteArray NextAtBoard() {
    if (!WaitFor([&] { return Board.hasPendingDatagrams(); }, 5000)) return "none";
    return Board.receiveDatagram().data();
  }
  QUdpSocket Board;
};

TEST_F(CANLoopback, DatagramsAreRecordedAndFramesAndCommandsGoBackToThePeer) {
  TCANMonitor monitor;
  monitor.OpenBoard(0);
  ASSERT_TRUE(monitor.Start());
  ASSERT_TRUE(monitor.IsActive());
  int peers = 0;
  // Connected before the first datagram is sent, since that one makes the board's socket the peer.
  QObject::connect(&monitor, &TCANMonitor::PeerChanged, [&] { ++peers; });
  Send(monitor, Frame(0x123, 0x02, {1, 2}));
  ASSERT_TRUE(WaitFor([&] { return monitor.Count() == 1; }));
  EXPECT_EQ(monitor.PeerAddress(), "127.0.0.1");
  EXPECT_EQ(monitor.PeerPort(), Board.localPort());
  EXPECT_EQ(peers, 1);

  const std::uint8_t data[1] = {2};
  ASSERT_TRUE(monitor.SendFrame(0x11930A01, 1, true, data));
  EXPECT_EQ(NextAtBoard(), Bytes({0x01, 0x0A, 0x93, 0x11, 0x11, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}));
  monitor.Reset();
  EXPECT_EQ(NextAtBoard(), Bytes({0x00, 0x00, 0x00, 0x20, 0x00}));
  EXPECT_TRUE(monitor.IsActive());
  // Read while the monitor is still active, because the frame sent after Reboot has to go to the
  // port it was using.
  const std::uint16_t port = monitor.BoundPort();
  monitor.Reboot();
  EXPECT_EQ(NextAtBoard(), Bytes({0x01, 0x00, 0x00, 0x20, 0x00}));
  EXPECT_FALSE(monitor.IsActive());
  // After Reboot nothing is received until Start.
  Board.writeDatagram(Frame(0x124, 0), QHostAddress::LocalHost, port);
  // There is no condition to wait for when nothing should happen, so the event loop gets ten
  // rounds in which a wrongly received frame could appear.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(monitor.Count(), 1u);
  // Start zeroes the counters but keeps the recorder.
  ASSERT_TRUE(monitor.Start());
  EXPECT_EQ(monitor.Received(), 0u);
  EXPECT_EQ(monitor.Count(), 1u);
  Send(monitor, Frame(0x125, 0));
  ASSERT_TRUE(WaitFor([&] { return monitor.Count() == 2; }));
  // Reset of an inactive monitor sends and leaves it inactive.
  monitor.Stop();
  // The command still reaches the board, so the peer's address is kept through Stop.
  monitor.Reset();
  EXPECT_EQ(NextAtBoard(), Bytes({0x00, 0x00, 0x00, 0x20, 0x00}));
  EXPECT_FALSE(monitor.IsActive());
}

TEST_F(CANLoopback, ALargeDatagramIsParsedWhole) {
  TCANMonitor monitor;
  monitor.OpenBoard(0);
  ASSERT_TRUE(monitor.Start());
  QByteArray big;
  while (big.size() < 60000) big += Frame(0x200, 0x08, {1, 2, 3, 4, 5, 6, 7, 8});
  Send(monitor, big);
  // Each frame takes 4 + 1 + 8 = 13 bytes. The loop stops at 4616 frames, or 60,008 bytes, which
  // still fits into one UDP datagram.
  const std::uint32_t frames = std::uint32_t(big.size() / 13);
  ASSERT_TRUE(WaitFor([&] { return monitor.Count() == frames; }));
  EXPECT_EQ(monitor.Received(), frames);
}

// A flood larger than the socket's buffer while the monitor's turn is held: every
// datagram is a recorded frame or counted as lost, and the loss is told in the console
// as the other receivers tell theirs.
TEST_F(CANLoopback, DatagramsLostInAFloodAreCountedAndToldInTheConsole) {
  TScopedServices services;
  TCANMonitor monitor;
  monitor.OpenBoard(0);
  ASSERT_TRUE(monitor.Start());
  // More datagrams than the buffer the system granted can hold (each takes at least its
  // own bytes of it).
  const QByteArray frame = Frame(0x123, 0x08, {1, 2, 3, 4, 5, 6, 7, 8}) + QByteArray(400, char(0xFF));
  // A datagram is 13 + 400 = 413 bytes, so one for every 200 bytes of buffer carries over twice
  // what the buffer holds. A granted 8,000,000 bytes gives 40,000 datagrams. The padding begins
  // with an end record, so each datagram yields exactly one frame and Received can be added to the
  // datagrams lost.
  const int count = std::max(20000, monitor.Receiver().GrantedBuffer() / 200);
  // Only datagrams the socket accepted are counted; the monitor cannot account for one that was
  // never sent.
  int sent = 0;
  for (int i = 0; i < count; ++i)
    if (Board.writeDatagram(frame, QHostAddress::LocalHost, monitor.BoundPort()) > 0) ++sent;
  ASSERT_TRUE(WaitFor([&] { return monitor.Received() + monitor.LostDatagrams() >= std::uint64_t(sent); }, 60000))
      << monitor.Received() << " + " << monitor.LostDatagrams() << " of " << sent;
  // The wait ends at "at least", so this also catches a datagram counted both as received and as
  // lost.
  EXPECT_EQ(monitor.Received() + monitor.LostDatagrams(), std::uint64_t(sent));
  EXPECT_GT(monitor.LostDatagrams(), 0u);
  EXPECT_EQ(monitor.Count(), monitor.Received());
  const QString told = QStringLiteral("CAN monitor: %1 datagrams dropped, the receiver could not keep up")
                           .arg(monitor.LostDatagrams());
  ASSERT_TRUE(WaitFor([&] {
    return !services.Console.Lines.empty() && services.Console.Lines.back().second == told;
  })) << (services.Console.Lines.empty() ? std::string("no line") : services.Console.Lines.back().second.toStdString());
  EXPECT_EQ(services.Console.Lines.back().first, 2);
}

TEST(CANBoard, TheMonitorOfBoard3ListensOnPort51164) {
  // The fixed base port is needed here, since port 0 would not show how the board number leads to
  // a port.
  TCANMonitor::SetBinding(QStringLiteral("127.0.0.1"), TCANMonitor::BasePort);
  TCANMonitor monitor;
  monitor.OpenBoard(3);
  EXPECT_EQ(monitor.DefaultPort(), 51164);
  EXPECT_FALSE(monitor.IsActive());
  // Another program may hold the port, in which case Start fails and there is no bound port to
  // compare.
  if (monitor.Start()) EXPECT_EQ(monitor.BoundPort(), 51164);
  monitor.Close();
  EXPECT_FALSE(monitor.IsActive());
  TCANMonitor::SetBinding(QString(), TCANMonitor::BasePort);
}

TEST(CANToken, TheTokenIsTakenOnlyBetweenStartAndStop) {
  // Declared before the monitor, which gets a pointer to it, so that it is destroyed after the
  // monitor.
  TTokens tokens;
  TCANMonitor monitor;
  monitor.SetTokens(&tokens);
  monitor.OpenToken(".can.bus");
  EXPECT_TRUE(monitor.IsTokenSource());
  const QByteArray frame = Frame(0x321, 0x01, {9});
  tokens.Set(".can.bus", frame.toStdString());
  // Not started yet, so the waiting frame is neither recorded nor removed; Start has to clear it.
  monitor.TakeToken();
  EXPECT_EQ(monitor.Count(), 0u);
  // Start discards what waited in the token.
  ASSERT_TRUE(monitor.Start());
  EXPECT_TRUE(monitor.IsRunning());
  // A token source runs without being active, so callers that want to know whether it takes data
  // must ask IsRunning.
  EXPECT_FALSE(monitor.IsActive());
  EXPECT_EQ(tokens.Get(".can.bus"), "");
  monitor.TakeToken();
  EXPECT_EQ(monitor.Count(), 0u);
  tokens.Set(".can.bus", (frame + frame).toStdString());
  TPage page;
  monitor.AddProcess(&page);
  // One token value may hold several frames. Both are parsed, with the token's name as their
  // source, and the token is emptied so that they are not taken twice.
  monitor.TakeToken();
  EXPECT_EQ(monitor.Count(), 2u);
  EXPECT_EQ(page.Sources, (std::vector<std::string>{".can.bus", ".can.bus"}));
  EXPECT_EQ(tokens.Get(".can.bus"), "");
  monitor.Stop();
  tokens.Set(".can.bus", frame.toStdString());
  monitor.TakeToken();
  EXPECT_EQ(monitor.Count(), 2u);
  EXPECT_FALSE(monitor.IsRunning());
}

}  // namespace
