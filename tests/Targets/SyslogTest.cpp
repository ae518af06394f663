#include "Targets/Syslog51514.h"
#include "common/WaitFor.h"

#include "Core/IniFile.h"
#include "Core/Services.h"
#include "Frames/FrameConsole.h"
#include "Targets/IPHelper.h"
#include "Targets/IPPool.h"
#include "Targets/SyslogConsole.h"
#include "Targets/UdpReceiver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace {

struct TRecorder : TSyslog51514::THandler {
  std::vector<std::pair<std::string, std::string>> Seen;
  std::vector<int>* Order = nullptr;
  int Id = 0;
  void Handle(const std::string& message, const std::string& peer) override {
    Seen.emplace_back(message, peer);
    if (Order) Order->push_back(Id);
  }
};

// Runs the event loop until done() or a generous limit.
class Syslog : public ::testing::Test {
protected:
  void SetUp() override { TSyslog51514::SetBinding("127.0.0.1", 0); }
  void TearDown() override {
    TSyslog51514::Release();
    TSyslog51514::SetBinding(QString(), TSyslog51514::DefaultPort);
  }
  void Send(const QByteArray& datagram) {
    Sender.writeDatagram(datagram, QHostAddress::LocalHost, TSyslog51514::Instance()->Port());
  }
  QUdpSocket Sender;
};

TEST_F(Syslog, TheInstanceIsMadeOnceAndReleasedWithItsHandlers) {
  TSyslog51514* first = TSyslog51514::Instance();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->IsActive());
  EXPECT_EQ(TSyslog51514::Instance(), first);
  TRecorder recorder;
  first->AddHandler(&recorder);
  TSyslog51514::Release();
  EXPECT_FALSE(TSyslog51514::Exists());
  TSyslog51514* second = TSyslog51514::Instance();
  ASSERT_NE(second, nullptr);
  Send("<13>after release");
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(recorder.Seen.empty());
}

TEST_F(Syslog, EveryMessageReachesTheHandlersInRegistrationOrder) {
  TSyslog51514* receiver = TSyslog51514::Instance();
  ASSERT_NE(receiver, nullptr);
  std::vector<int> order;
  TRecorder a, b;
  a.Order = b.Order = &order;
  a.Id = 1;
  b.Id = 2;
  receiver->AddHandler(&a);
  receiver->AddHandler(&b);
  receiver->AddHandler(&a);  // registered once only
  Send("<11>disk full\r\n");
  Send(QByteArray("<12>two\nlines\0tail", 18));
  ASSERT_TRUE(WaitFor([&] { return b.Seen.size() == 2; }));
  EXPECT_EQ(a.Seen, b.Seen);
  EXPECT_EQ(a.Seen[0], std::make_pair(std::string("<11>disk full"), std::string("127.0.0.1")));
  // Line breaks and other control characters inside a message become blanks.
  EXPECT_EQ(a.Seen[1].first, "<12>two lines tail");
  EXPECT_EQ(order, std::vector<int>({1, 2, 1, 2}));

  // A handler taken off the list hears nothing more; the others go on, in their order,
  // and it can be put back (at the end).
  receiver->RemoveHandler(&a);
  Send("<14>three");
  ASSERT_TRUE(WaitFor([&] { return b.Seen.size() == 3; }));
  receiver->AddHandler(&a);
  Send("<14>four");
  ASSERT_TRUE(WaitFor([&] { return a.Seen.size() == 3; }));
  EXPECT_EQ(a.Seen[2].first, "<14>four");
  EXPECT_EQ(b.Seen[2].first, "<14>three");
  EXPECT_EQ(order, std::vector<int>({1, 2, 1, 2, 2, 2, 1}));
}

TEST(SyslogText, DatagramsAreCutAndMadeOneLine) {
  const std::string big(10000, 'a');
  EXPECT_EQ(SyslogMessageText(big.data(), big.size()).size(), std::size_t(TSyslog51514::MaxMessage));
  EXPECT_EQ(SyslogMessageText("", 0), "");
  EXPECT_EQ(SyslogMessageText("\xff\xfe<1>x\n", 7), "\xef\xbf\xbd\xef\xbf\xbd<1>x");
  // Plain ASCII and text with other characters lose their control characters alike.
  EXPECT_EQ(SyslogMessageText("a\tb\x7f" "c\r\n", 7), "a b c");
  EXPECT_EQ(SyslogMessageText("\xc3\xa4\tb\x7f" "c\r\n", 8), "\xc3\xa4 b c");
}

TEST_F(Syslog, AHeldPortGivesNoInstanceAndItsHolderIsNamed) {
  QUdpSocket holder;
  ASSERT_TRUE(holder.bind(QHostAddress::LocalHost, 0));
  TSyslog51514::SetBinding("127.0.0.1", holder.localPort());
  EXPECT_EQ(TSyslog51514::Instance(), nullptr);
  EXPECT_FALSE(TSyslog51514::Exists());
  const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  EXPECT_EQ(PortOwnerName(holder.localPort()), self);
}

TEST_F(Syslog, ReceivedMessagesAreShownInTheConsoleAndStoredInThePool) {
  QTemporaryDir dir;
  TIniFile ini(dir.filePath("settings.ini"));
  TIPPool pool(ini);
  TFrameConsole console;
  TSyslog51514HandlerIPPool poolHandler(&pool);
  TSyslog51514HandlerConsole consoleHandler([&](int level, const QString& line) { console.AddLine(level, line); },
                                            &pool);
  TSyslog51514* receiver = TSyslog51514::Instance();
  ASSERT_NE(receiver, nullptr);
  receiver->AddHandler(&poolHandler);
  receiver->AddHandler(&consoleHandler);
  Send("<11>disk full");
  Send("<13>boot [{\"startup\":\"2024-05-01 10:00\"},{\"type\":\"CN-Controller\"},{\"mac\":\"00:11:22:33:44:55\"}]");
  Send("no priority");
  ASSERT_TRUE(WaitFor([&] { return console.LineCount() >= 3; }));
  const struct {
    const char* Start;
    TColor Background;
  } lines[] = {{"--Syslog 127.0.0.1 <11>disk full", 0xC0C0FF},
               {"--Syslog 127.0.0.1 <13>boot [{", 0xFFE1E1},
               {"--Syslog 127.0.0.1 no priority", 0xFFE1E1}};
  int at = console.LineCount() - 3;
  for (const auto& l : lines) {
    EXPECT_TRUE(console.LineText(at).startsWith(l.Start)) << console.LineText(at).toStdString();
    EXPECT_EQ(console.LineText(at).size(), 9 + 256);
    EXPECT_EQ(console.LineTag(at), TColor(0xFF6060));
    EXPECT_EQ(console.LineBackground(at), l.Background);
    ++at;
  }
  EXPECT_EQ(ini.ReadString("127.0.0.1", ".Group1", ""), "SysLog.51514");
  EXPECT_EQ(ini.ReadString("127.0.0.1", ".Group2", ""), "CN-Controller");
  EXPECT_EQ(ini.ReadString("127.0.0.1", "Startup", ""), "2024-05-01 10:00");
  EXPECT_EQ(ini.ReadString("127.0.0.1", "MAC", ""), "00:11:22:33:44:55");
}

// A flood of datagrams neither grows the queue past its cap nor starves the event loop.
TEST_F(Syslog, AFloodStaysBoundedAndTheLoopKeepsRunning) {
  TSyslog51514* receiver = TSyslog51514::Instance();
  ASSERT_NE(receiver, nullptr);
  struct TSlow : TSyslog51514::THandler {
    std::uint64_t Count = 0;
    void Handle(const std::string&, const std::string&) override {
      volatile int spin = 0;
      for (int i = 0; i < 2000; ++i) spin = spin + i;
      ++Count;
    }
  } handler;
  receiver->AddHandler(&handler);
  quint64 shownDropped = 0;
  QObject::connect(receiver, &TSyslog51514::DroppedChanged, [&](quint64 n) { shownDropped = n; });
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(1);
  const QByteArray datagram("<14>flood message with some text in it");
  const quint16 port = receiver->Port();
  int ticksWhileSending = 0;
  for (int i = 0; i < 100000; ++i) {
    Sender.writeDatagram(datagram, QHostAddress::LocalHost, port);
    if (i % 500 == 499) {
      QCoreApplication::processEvents();
      ticksWhileSending = ticks;
    }
  }
  ASSERT_TRUE(WaitFor([&] { return receiver->Queued() == 0; }));
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  RecordProperty("handled", std::to_string(handler.Count));
  RecordProperty("dropped", std::to_string(receiver->Dropped()));
  RecordProperty("maxQueued", std::to_string(receiver->MaxQueued()));
  EXPECT_GT(ticksWhileSending, 0);
  EXPECT_LE(receiver->MaxQueued(), TSyslog51514::QueueCap);
  EXPECT_GT(handler.Count, 0u);
  EXPECT_LE(handler.Count + receiver->Dropped(), 100000u);
  EXPECT_EQ(shownDropped, receiver->Dropped());
}

}  // namespace

namespace {

// The console as the main window registers it, counting the calls that reach it.
class TCountingConsole final : public TConsoleService {
public:
  explicit TCountingConsole(TFrameConsole& console) : FConsole(console) {}
  void Print(std::string_view text) override { FConsole.Print(text); }
  void AddLine(int level, const QString& text) override {
    ++Calls;
    FConsole.AddLine(level, text);
  }
  void AddLines(int level, const QStringList& lines, int padTo) override {
    ++Calls;
    FConsole.AddLines(level, lines, padTo);
  }
  void Clear() override { FConsole.Clear(); }
  int Calls = 0;

private:
  TFrameConsole& FConsole;
};

// Sends count datagrams to the port while the event loop does not run (the receiver's
// turn is held); the sender's socket has a buffer large enough that none stays behind.
int Flood(quint16 port, int count, const QByteArray& text) {
  QUdpSocket sender;
  int sent = 0;
  for (int i = 0; i < count; ++i)
    if (sender.writeDatagram(text + QByteArray::number(i), QHostAddress::LocalHost, port) > 0) ++sent;
  return sent;
}

// The console recording the calls that reach it; without TakesLatin1 it leaves Latin-1
// lines to the service's own way, through AddLines.
class TCallRecordingConsole final : public TConsoleService {
public:
  struct TCall {
    std::string Name;
    QStringList Lines;
    int PadTo;
    bool operator==(const TCall&) const = default;
  };
  void Print(std::string_view) override {}
  void AddLine(int, const QString& text) override { Calls.push_back({"AddLine", {text}, 0}); }
  void AddLines(int, const QStringList& lines, int padTo) override { Calls.push_back({"AddLines", lines, padTo}); }
  void AddLatin1Lines(int level, const std::string_view* lines, std::size_t count, int padTo) override {
    if (!TakesLatin1) {
      TConsoleService::AddLatin1Lines(level, lines, count, padTo);
      return;
    }
    QStringList texts;
    for (std::size_t i = 0; i < count; ++i) texts << QString::fromLatin1(lines[i].data(), qsizetype(lines[i].size()));
    Calls.push_back({"AddLatin1Lines", texts, padTo});
  }
  void Clear() override {}
  bool TakesLatin1 = true;
  std::vector<TCall> Calls;
};

void PrintTo(const TCallRecordingConsole::TCall& call, std::ostream* out) {
  *out << call.Name << " " << call.Lines.join(" | ").toStdString() << " pad " << call.PadTo;
}

// A batch's plain ASCII lines go to the console as Latin-1 text, a run at a time; a line
// that is not ASCII goes as a QString in its place; either way the same lines, in order.
TEST(SyslogConsole, PlainAsciiRunsReachTheConsoleAsLatin1TextInOrder) {
  QTemporaryDir dir;
  TIniFile ini(dir.filePath("settings.ini"));
  TIPPool pool(ini);
  TSyslog51514HandlerConsole handler({}, &pool);
  const std::vector<TSyslog51514::TMessage> messages = {
      {"<14>one", "10.0.0.1"},
      {"<14>two", "10.0.0.1"},
      {"<12>gr\xC3\xBC\xC3\x9F" "e", "10.0.0.2"},
      {"<14>three", "10.0.0.2"},
  };
  const QString one = "--Syslog 10.0.0.1 <14>one", two = "--Syslog 10.0.0.1 <14>two";
  const QString odd = QString::fromUtf8("--Syslog 10.0.0.2 <12>gr\xC3\xBC\xC3\x9F" "e");
  const QString three = "--Syslog 10.0.0.2 <14>three";
  constexpr int Pad = 9 + 256;
  const struct {
    bool TakesLatin1;
    std::vector<TCallRecordingConsole::TCall> Expected;
  } cases[] = {
      {true, {{"AddLatin1Lines", {one, two}, Pad}, {"AddLines", {odd}, Pad}, {"AddLatin1Lines", {three}, Pad}}},
      {false, {{"AddLines", {one, two}, Pad}, {"AddLines", {odd}, Pad}, {"AddLines", {three}, Pad}}},
  };
  for (const auto& c : cases) {
    TCallRecordingConsole console;
    console.TakesLatin1 = c.TakesLatin1;
    Services::SetConsole(&console);
    handler.HandleBatch(messages.data(), messages.size());
    handler.HandleBatch(messages.data(), 0);  // an empty batch calls nothing
    Services::SetConsole(nullptr);
    EXPECT_EQ(console.Calls, c.Expected) << c.TakesLatin1;
  }
  EXPECT_EQ(ini.ReadString("10.0.0.2", ".Group1", ""), "SysLog.51514");
}

}  // namespace

// Datagrams that arrive while the loop is held reach the console in batches: every
// line, each as the console's syslog line of its message, in far fewer calls.
TEST_F(Syslog, ABurstReachesTheConsoleInBatches) {
  QTemporaryDir dir;
  TIniFile ini(dir.filePath("settings.ini"));
  TIPPool pool(ini);
  TFrameConsole console;
  TCountingConsole counting(console);
  Services::SetConsole(&counting);
  TSyslog51514HandlerIPPool poolHandler(&pool);
  TSyslog51514HandlerConsole consoleHandler({}, &pool);
  TSyslog51514* receiver = TSyslog51514::Instance();
  ASSERT_NE(receiver, nullptr);
  receiver->AddHandler(&poolHandler);
  receiver->AddHandler(&consoleHandler);
  constexpr int Count = 2000;
  // Plain text and text that is no ASCII come out as the console's own syslog line.
  QUdpSocket sender;
  const QByteArray odd("<12>gr\xc3\xbc\xc3\x9f" "e\tand \x7f", 15);
  sender.writeDatagram(odd, QHostAddress::LocalHost, receiver->Port());
  const int sent = 1 + Flood(receiver->Port(), Count - 1, "<14>burst message ");
  ASSERT_TRUE(WaitFor([&] { return console.LineCount() + int(receiver->Dropped()) >= sent; }, 30000));
  Services::SetConsole(nullptr);
  EXPECT_EQ(receiver->Dropped(), 0u);
  ASSERT_EQ(console.LineCount(), sent);
  EXPECT_LT(counting.Calls, Count / 20);
  EXPECT_EQ(console.LineText(0), TFrameConsole::SyslogLine(QString::fromUtf8("<12>gr\u00fc\u00dfe and  "),
                                                           QStringLiteral("127.0.0.1")));
  EXPECT_EQ(console.LineText(sent - 1),
            TFrameConsole::SyslogLine(QStringLiteral("<14>burst message %1").arg(Count - 2), QStringLiteral("127.0.0.1")));
  EXPECT_EQ(console.LineBackground(sent - 1), TColor(0xFFE1E1));
  EXPECT_EQ(ini.ReadString("127.0.0.1", ".Group1", ""), "SysLog.51514");
}

// A flood larger than the socket's buffer while the loop is held: what the system drops
// is counted and told, so that every datagram sent is either handled or counted.
TEST_F(Syslog, DatagramsTheSystemDropsAreCountedAndTold) {
  TSyslog51514* receiver = TSyslog51514::Instance();
  ASSERT_NE(receiver, nullptr);
  TRecorder recorder;
  receiver->AddHandler(&recorder);
  quint64 told = 0;
  QObject::connect(receiver, &TSyslog51514::DroppedChanged, [&](quint64 n) { told = n; });
  // Far more than the buffer the system granted holds (each datagram takes at least
  // its own bytes of it).
  const int count = std::max(20000, receiver->Receiver().GrantedBuffer() / 256);
  const int sent = Flood(receiver->Port(), count, QByteArray(500, 'x'));
  ASSERT_TRUE(WaitFor([&] { return recorder.Seen.size() + receiver->Dropped() >= std::size_t(sent); }, 60000))
      << recorder.Seen.size() << " + " << receiver->Dropped() << " of " << sent;
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(recorder.Seen.size() + receiver->Dropped(), std::size_t(sent));
  EXPECT_GT(receiver->Receiver().KernelDropped(), 0u);
  EXPECT_EQ(told, receiver->Dropped());
  EXPECT_EQ(receiver->Receiver().Received(), std::uint64_t(sent));
}
