/*
 * Checks the serial channel against a real byte stream: two channels opened on the ends of a socat
 * pseudo-terminal pair, so what one sends the other receives. The fixture starts socat, gives its
 * two links to a port pool as COM129 and COM130, and ends socat after each test. Bytes arrive some
 * time after they are sent, so the tests poll with a limit of 20 seconds instead of expecting them
 * at once. Errors are compared by their full text, together with whether the port is still open
 * afterwards. Two tests end socat themselves to play a lost device.
 */
#include "Hardware/COMPool.h"
#include "PseudoTerminalPair.h"
#include "Hardware/SerialChannel.h"

#include "Core/Error.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>

namespace {

// Gives the message of a TError, or an empty text when the call succeeds. Other exceptions pass
// through and fail the test.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const TError& e) {
    return e.Message();
  }
  return {};
}

TEST(SerialChannel, AChannelWithoutAnOpenPortRefusesTransfers) {
  TCOMPool pool;
  // Only the low byte of the number counts: 7 + 256 = 263 becomes port 7.
  TSerialChannel channel(7 + 256, &pool);
  EXPECT_EQ(channel.Port(), 7);
  EXPECT_EQ(ErrorOf([&] { channel.Send("x"); }), "Serial channel not open");
  EXPECT_EQ(ErrorOf([&] { channel.Recv({}); }), "Serial channel not open");
  EXPECT_EQ(ErrorOf([&] { channel.CTS(); }), "Serial channel not open");
  EXPECT_EQ(ErrorOf([&] { channel.Open(9600); }), "Can't open COM7 (in use of an other program?)");
  EXPECT_FALSE(channel.IsOpen());
}

// Two channels joined by a pseudo-terminal pair: COM129 and COM130.
class SerialPair : public ::testing::Test {
protected:
  void SetUp() override {
    // A failed assertion here skips the test body, but TearDown still runs; stopping a socat that
    // never started does nothing.
    ASSERT_FALSE(TPseudoTerminalPair::Socat().isEmpty())
        << "socat is not installed (scripts/install-deps.sh test installs it)";
    ASSERT_TRUE(Pair.Start());
    const QString &a = Pair.A, &b = Pair.B;
    // These two folders do not exist, which keeps the machine's real serial ports out of the pool;
    // the user devices below are what the tests open.
    Pool.SetFolders(Pair.Dir.path().toStdString() + "/nodev", Pair.Dir.path().toStdString() + "/nosys");
    Pool.SetUserDevices({a.toStdString(), b.toStdString()});
    Pool.Refresh();
    ASSERT_TRUE(Pool.IsAvailable(129));
    ASSERT_TRUE(Pool.IsAvailable(130));
  }
  // Channels are local to the test bodies, so they are closed before socat ends and do not meet a
  // lost far end here.
  void TearDown() override { Pair.Stop(); }
  // Reads from the channel until it has the count of bytes (bounded against a hang).
  static std::string ReadBytes(TSerialChannel& channel, std::size_t count) {
    std::string bytes;
    const auto start = std::chrono::steady_clock::now();
    // At the time limit the bytes so far are returned, so a missing byte shows as a failed
    // comparison, not a hang. The result can be longer than count, since each read takes all that
    // is queued.
    while (bytes.size() < count && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
      bytes += channel.ReadQueued();
      QThread::msleep(1);
    }
    return bytes;
  }

  TPseudoTerminalPair Pair;
  TCOMPool Pool;
};

TEST_F(SerialPair, OpenKeepsTheFrameFormatAndRefusesBadParityAndStopBits) {
  TSerialChannel channel(129, &Pool);
  channel.Open(19200, 8, "N", 1);
  const TSerialChannel::TConfig config = channel.Config();
  EXPECT_EQ(config.Port, 129);
  EXPECT_EQ(config.BaudRate, 19200);
  EXPECT_EQ(config.DataBits, 8);
  EXPECT_EQ(config.Parity, 'N');
  EXPECT_EQ(config.StopBits, 1);
  // A bad parity or stop bit count is refused before the open port is touched, so the channel
  // stays open.
  EXPECT_EQ(ErrorOf([&] { channel.Open(9600, 8, "e"); }), "For parity only 'No', 'Even', 'Odd', 'Mark' or 'Space'");
  EXPECT_TRUE(channel.IsOpen());
  EXPECT_EQ(ErrorOf([&] { channel.Open(9600, 8, "N", 3); }), "Only 1 or 2 stop bits");
  EXPECT_TRUE(channel.IsOpen());
  // Nine data bits fail only when the settings are applied to the port, and by then the earlier
  // connection is given up.
  EXPECT_EQ(ErrorOf([&] { channel.Open(9600, 9, "N", 1); }), "Can't set the comm state");
  EXPECT_FALSE(channel.IsOpen());
  // A pseudo-terminal keeps 8N1; where the driver takes 7O2 the channel reports it back.
  const std::string error = ErrorOf([&] { channel.Open(19200, 7, "Odd", 2); });
  if (error.empty()) {
    EXPECT_EQ(channel.Config().DataBits, 7);
    EXPECT_EQ(channel.Config().Parity, 'O');
    EXPECT_EQ(channel.Config().StopBits, 2);
  } else {
    EXPECT_EQ(error, "Can't set the comm state");
    EXPECT_FALSE(channel.IsOpen());
  }
}

TEST_F(SerialPair, StuffingDoublesTheCharacterOnTheWireAndUndoesItOnReceipt) {
  TSerialChannel a(129, &Pool), b(130, &Pool);
  a.Open(9600);
  b.Open(9600);
  a.SetStuffing(0x10);
  // The count returned is that of the bytes on the wire: three given, plus one for the doubled
  // 0x10.
  EXPECT_EQ(a.Send(std::string("\x01\x10\x02", 3)), 4);
  // The receiver has no stuffing set yet, so it shows the wire bytes as they are.
  EXPECT_EQ(ReadBytes(b, 4), std::string("\x01\x10\x10\x02", 4));
  b.SetStuffing(0x10);
  // -1 turns stuffing off, so the doubled pair goes out as given and only the receiver's undoing
  // is tested.
  a.SetStuffing(-1);
  a.Send(std::string("\x01\x10\x10\x02", 4));
  EXPECT_EQ(ReadBytes(b, 3), std::string("\x01\x10\x02", 3));
}

TEST_F(SerialPair, AnImmediateMatchReturnsUpToThePatternAndKeepsTheRest) {
  TSerialChannel a(129, &Pool), b(130, &Pool);
  a.Open(9600);
  b.Open(9600);
  b.Send("ab\r\nc");
  TSerialChannel::TRecvResult result;
  const auto start = std::chrono::steady_clock::now();
  // Without a time-out Recv does not wait for the pattern, so it is repeated until the bytes have
  // come through.
  while (result.Kind != TSerialChannel::TRecvResult::TKind::Match &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    result = a.Recv({"\r\n"});
    QThread::msleep(1);
  }
  ASSERT_EQ(result.Kind, TSerialChannel::TRecvResult::TKind::Match);
  EXPECT_EQ(result.Text, "ab\r\n");
  // Patterns are counted from 1, as in Lua.
  EXPECT_EQ(result.Index, 1);
  ReadBytes(a, 0);
  EXPECT_EQ(a.Buffer(), "c");
}

TEST_F(SerialPair, AnEmptyPatternNeverMatchesAndTheBytesStayBuffered) {
  TSerialChannel a(129, &Pool), b(130, &Pool);
  a.Open(9600);
  b.Open(9600);
  b.Send("xyz");
  const auto start = std::chrono::steady_clock::now();
  while (a.Buffer().size() < 3 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    // A plain text search would find an empty pattern at the start of any text; here it must count
    // as no match and take nothing from the buffer.
    EXPECT_EQ(a.Recv({""}).Kind, TSerialChannel::TRecvResult::TKind::NoMatch);
    QThread::msleep(1);
  }
  EXPECT_EQ(a.Buffer(), "xyz");
}

TEST_F(SerialPair, ATimedReceiveWaitsForTheFirstPatternThatArrives) {
  TSerialChannel a(129, &Pool), b(130, &Pool);
  a.Open(9600);
  b.Open(9600);
  b.Send("xxERRORyy");
  // The 20 seconds are only an upper limit: the call ends when a pattern arrives. "ERROR" is the
  // second pattern, hence index 2, and the "yy" after it is not part of the text.
  const TSerialChannel::TRecvResult result = a.Recv({"OK", "ERROR"}, 20.0);
  ASSERT_EQ(result.Kind, TSerialChannel::TRecvResult::TKind::Match);
  EXPECT_EQ(result.Text, "xxERROR");
  EXPECT_EQ(result.Index, 2);
}

TEST_F(SerialPair, ATimedReceiveWithoutPatternsEndsByTheTimeOutWithAllBytes) {
  TSerialChannel a(129, &Pool), b(130, &Pool);
  a.Open(9600);
  b.Open(9600);
  // With no patterns nothing can match, so the result is Timeout both with and without data; what
  // was received is in its text.
  TSerialChannel::TRecvResult result = a.Recv({}, 0.05);
  EXPECT_EQ(result.Kind, TSerialChannel::TRecvResult::TKind::Timeout);
  EXPECT_EQ(result.Text, "");
  b.Send("abc");
  ReadBytes(b, 0);
  result = a.Recv({}, 0.5, 0.2);
  EXPECT_EQ(result.Kind, TSerialChannel::TRecvResult::TKind::Timeout);
  EXPECT_EQ(result.Text, "abc");
}

TEST_F(SerialPair, TracingWritesEveryTransferWhileDebugIsOn) {
  TSerialChannel a(129, &Pool), b(130, &Pool);
  std::vector<std::string> lines;
  a.SetTraceSink([&](const std::string& line) { lines.push_back(line); });
  a.Open(9600);
  b.Open(9600);
  a.Send("q");
  // A sink alone traces nothing; debug must be on as well.
  EXPECT_TRUE(lines.empty());
  a.SetDebug(true);
  a.Send("hi");
  ASSERT_EQ(lines.size(), 1u);
  // The 2 in brackets is the number of bytes sent.
  EXPECT_NE(lines[0].find("[S>(2)]"), std::string::npos) << lines[0];
  // Seconds since the open, twelve wide with three decimals and a point in every locale.
  ASSERT_GE(lines[0].size(), 13u);
  // Twelve wide with three decimals: the decimals fill indexes 9 to 11, which puts the point at 8
  // and the separating space at 12.
  EXPECT_EQ(lines[0][8], '.') << lines[0];
  EXPECT_EQ(lines[0][12], ' ') << lines[0];
}

// A far end that goes away is an error of the call that meets it, and the port closes.
TEST_F(SerialPair, AClosedFarEndLosesThePortWithAClearError) {
  TSerialChannel a(129, &Pool);
  a.Open(9600);
  std::vector<std::string> trace;
  a.SetDebug(true);
  a.SetTraceSink([&](const std::string& line) { trace.push_back(line); });
  // Ending socat closes both pseudo-terminals, which the open channel sees as a device that went
  // away.
  Pair.Process.terminate();
  ASSERT_TRUE(Pair.Process.waitForFinished(10000));
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  // Reads are repeated until one reports the loss; a read that finds nothing queued is not an
  // error.
  while (error.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    error = ErrorOf([&] { a.ReadQueued(); });
    QThread::msleep(1);
  }
  EXPECT_EQ(error, "COM129 is lost (device removed or far end closed)");
  EXPECT_FALSE(a.IsOpen());
  // The loss itself is traced, as the last line.
  ASSERT_FALSE(trace.empty());
  EXPECT_NE(trace.back().find("[SE"), std::string::npos) << trace.back();
  // The loss is reported once; after that the channel is simply not open.
  EXPECT_EQ(ErrorOf([&] { a.Send("x"); }), "Serial channel not open");
}

TEST_F(SerialPair, SendingToAClosedFarEndFailsInsteadOfCountingTheBytes) {
  TSerialChannel a(129, &Pool);
  a.Open(9600);
  Pair.Process.terminate();
  ASSERT_TRUE(Pair.Process.waitForFinished(10000));
  // One send must be enough to notice the loss, without a read before it.
  EXPECT_EQ(ErrorOf([&] { a.Send("abc"); }), "COM129 is lost (device removed or far end closed)");
  EXPECT_FALSE(a.IsOpen());
}

}  // namespace
