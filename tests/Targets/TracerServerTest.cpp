// The tracer server: records of each kind, their bounds, peers and their windows, and
// the UDP receiver that feeds it (a recorded stream replayed over loopback, a flood, its
// time budget per turn and its count of drops), and the cost of a record against many
// sources.
#include "Targets/TracerServer.h"
#include "common/CpuClock.h"
#include "common/WaitFor.h"
#include "Targets/UdpReceiver.h"

#include "Model/Profiler.h"
#include "common/TestSupport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QUdpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>
#include <thread>

namespace {

// Send uses this peer when a test names none. As the first peer a server meets it gets index 0,
// which is why the tests read their results from GetTrace(0), GetCoverage(0) and so on.
const std::string Peer = "192.0.2.7";

class TracerServerTest : public ::testing::Test {
protected:
  // Hands the records to Receive one by one in list order and ignores its result. The order
  // matters, because the current source, the profiler's state and the open sections carry over
  // from one record to the next.
  void Send(std::initializer_list<const char*> records, const std::string& peer = Peer) {
    for (const char* record : records) Server.Receive(peer, record);
  }
  TTracerServer Server;
};

TEST_F(TracerServerTest, LineRecordsFillTraceAndCoverageAndAtKeepsTheSource) {
  Send({"@main.lua;3;4;4", "@;4"});
  auto trace = Server.GetTrace(0);
  ASSERT_EQ(trace->Count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(trace->Name(i), "@main.lua");
  EXPECT_EQ(trace->Line(3), 4);
  auto coverage = Server.GetCoverage(0);
  ASSERT_EQ(coverage->GetCount(), 1);
  EXPECT_EQ(coverage->GetHits(0, 3), 1);
  EXPECT_EQ(coverage->GetHits(0, 4), 3);
  EXPECT_EQ(coverage->GetMax(), 3u);
}

TEST_F(TracerServerTest, SourcesDifferingInCaseShareACoverageColumnButNotATraceName) {
  Send({"@main.lua;1", "@Main.lua;1"});
  auto coverage = Server.GetCoverage(0);
  ASSERT_EQ(coverage->GetCount(), 1);
  EXPECT_EQ(coverage->GetName(0), "@main.lua");
  EXPECT_EQ(coverage->GetHits(0, 1), 2);
  auto trace = Server.GetTrace(0);
  ASSERT_EQ(trace->Count(), 2);
  EXPECT_EQ(trace->Name(1), "@Main.lua");
}

TEST_F(TracerServerTest, LineFieldsAreReadAsTheFormSays) {
  struct TCase {
    const char* Record;
    std::vector<int32_t> Lines;  // traced, in order
  } cases[] = {
      {"@a.lua", {}},                       // no ";": nothing, source unchanged
      {"@a.lua;", {}},                      // nothing after ";"
      {"@a.lua;5;", {5}},                   // a trailing ";" gives no field
      {"@a.lua;;x;7", {0, 0, 7}},           // empty and unreadable fields count as 0
      {"@a.lua;99999999999", {0}},          // beyond 32 bits: unreadable
      {"@a.lua;-3;1000", {-3, 1000}},       // traced, but not counted
  };
  // Each case gets a server of its own whose trace already holds one row, that of "@first.lua;1".
  // The record's own rows therefore start at index 1, and a record that traces nothing leaves the
  // count at 1.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Record);
    TTracerServer server;
    server.Receive(Peer, "@first.lua;1");
    server.Receive(Peer, c.Record);
    auto trace = server.GetTrace(0);
    ASSERT_EQ(trace->Count(), int(c.Lines.size()) + 1);
    for (size_t i = 0; i < c.Lines.size(); ++i) EXPECT_EQ(trace->Line(int(i) + 1), c.Lines[i]);
  }
  TTracerServer server;
  server.Receive(Peer, "@first.lua;1");
  // A record without ";" does not even change the current source. The following "@;2" is therefore
  // traced under "@first.lua", not under "@other.lua".
  server.Receive(Peer, "@other.lua");
  server.Receive(Peer, "@;2");
  EXPECT_EQ(server.GetTrace(0)->Name(1), "@first.lua");
  // All three lines go to the trace, but only 999 is counted, the highest line shown to have a
  // counter. "@other.lua" made no column, so "@a.lua" has index 1. No line has been hit twice, so
  // the maximum is 1.
  server.Receive(Peer, "@a.lua;-3;1000;999");
  auto coverage = server.GetCoverage(0);
  ASSERT_EQ(coverage->GetCount(), 2);
  EXPECT_EQ(coverage->GetHits(1, 999), 1);
  EXPECT_EQ(coverage->GetMax(), 1u);
}

TEST_F(TracerServerTest, TheProfilerRunsFromPToPAndTicksAreMilliseconds) {
  Send({"+step;120"});
  // Until the first "P" there is no profiler at all, so the pointer is null and not an empty
  // profiler. The "+step" sent before it is lost.
  EXPECT_EQ(Server.GetProfiler(0), nullptr);
  // The section runs from tick 120 to tick 150, so one call with a total of 30 ms is booked.
  Send({"P", "+step;120", "-step;150"});
  auto profiler = Server.GetProfiler(0);
  ASSERT_NE(profiler, nullptr);
  const TProfiler::TItem* item = profiler->Find("step");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Count, 1);
  EXPECT_EQ(item->Total, 30);
  // After "p" sections are no longer booked, but the results stay readable: the count is still 1
  // and not 2.
  Send({"p", "+step;200", "-step;300"});
  EXPECT_EQ(Server.GetProfiler(0)->Find("step")->Count, 1);
  // A new "P" starts with an empty profiler, so "step" is gone.
  Send({"P"});
  EXPECT_EQ(Server.GetProfiler(0)->Find("step"), nullptr);
}

// Ticks far out of range read as 0, so that the profiler's sums cannot overflow.
TEST_F(TracerServerTest, HugeTicksReadAsZero) {
  std::string_view name;
  // Starts at 1 so that the 0 expected below must have been written by the call.
  int64_t ticks = 1;
  SplitTracerSection("loop;9223372036854775807", name, ticks);
  EXPECT_EQ(name, "loop");
  EXPECT_EQ(ticks, 0);
  SplitTracerSection("loop", name, ticks);
  EXPECT_EQ(ticks, 0);
  // The name ends at the first ";". What follows it starts with "b" and is no number, so the ticks
  // are 0 and the 12 at the end is not picked up.
  SplitTracerSection("a;b;12", name, ticks);
  EXPECT_EQ(name, "a");
  EXPECT_EQ(ticks, 0);
  // Negative ticks within range are kept as they are.
  SplitTracerSection("x;-12", name, ticks);
  EXPECT_EQ(ticks, -12);
}

TEST_F(TracerServerTest, MemorySamplesAreKilobytesStoredAsBytesUpToAThousand) {
  // 1.5 KB is stored as 1.5 * 1024 = 1536 bytes. The other three, unreadable, empty and far too
  // large, add no sample, so the count is 1 and not 4.
  Send({"M1.5", "Mx", "M", "M1e300"});
  auto memory = Server.GetMemory(0);
  ASSERT_EQ(memory->Count, 1);
  EXPECT_EQ(memory->Samples[0], 1536);
  // One sample is there already, so the value i lands at index i + 1 and the list is full after i
  // = 998. Later samples are dropped and the oldest stay, which is why index 999 holds 998 KB.
  for (int i = 0; i < 1100; ++i) Server.Receive(Peer, "M" + std::to_string(i));
  memory = Server.GetMemory(0);
  EXPECT_EQ(memory->Count, 1000);
  EXPECT_EQ(memory->Samples[999], 998 * 1024);
  // Clearing makes room again: the next sample goes to index 0.
  Server.ClearMemory(0);
  Send({"M2"});
  memory = Server.GetMemory(0);
  ASSERT_EQ(memory->Count, 1);
  EXPECT_EQ(memory->Samples[0], 2048);
}

TEST_F(TracerServerTest, ClearEmptiesEverythingButKeepsTheLargestCountAndTheProfilersState) {
  Send({"@a.lua;1;1", "P", "+s;1", "-s;2", "M1"});
  Server.Clear();
  EXPECT_EQ(Server.GetTrace(0)->Count(), 0);
  EXPECT_EQ(Server.GetCoverage(0)->GetCount(), 0);
  EXPECT_EQ(Server.GetCoverage(0)->GetMax(), 2u);
  EXPECT_EQ(Server.GetMemory(0)->Count, 0);
  EXPECT_EQ(Server.GetProfiler(0)->Size(), 0u);
  // The profiler still runs without a new "P": 5 - 1 gives a total of 4 ms.
  Send({"+t;1", "-t;5"});
  EXPECT_EQ(Server.GetProfiler(0)->Find("t")->Total, 4);
  // The current source outlives Clear as well, so a record with an empty name is still traced
  // under "@a.lua".
  Send({"@;3"});
  EXPECT_EQ(Server.GetTrace(0)->Name(0), "@a.lua");
}

TEST_F(TracerServerTest, UnknownAndEmptyRecordsAreIgnored) {
  // Receive tells whether it took the record. An empty record and one whose first character is no
  // known kind are refused, even when a well-formed line record follows that character.
  EXPECT_FALSE(Server.Receive(Peer, ""));
  EXPECT_FALSE(Server.Receive(Peer, "x@a;1"));
  EXPECT_TRUE(Server.Receive(Peer, "@a;1"));
  EXPECT_EQ(Server.ClientCount(), 1);
}

TEST_F(TracerServerTest, NewPeersGetTheNextIndexAndGoToThePoolUnderTracer) {
  std::vector<std::pair<std::string, std::string>> pooled;
  // The hook is called once for each new peer, with the group it belongs to. The third record
  // comes from a known peer, so it adds a trace row at index 0 but no entry to the pool.
  Server.SetNewPeerHook([&](const std::string& peer, const std::string& group) { pooled.emplace_back(peer, group); });
  Send({"@a;1"}, "192.0.2.1");
  Send({"@a;1"}, "192.0.2.2");
  Send({"@a;2"}, "192.0.2.1");
  EXPECT_EQ(Server.Peers(), (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
  ASSERT_EQ(pooled.size(), 2u);
  EXPECT_EQ(pooled[1], (std::pair<std::string, std::string>{"192.0.2.2", "Tracer"}));
  EXPECT_EQ(Server.GetTrace(0)->Count(), 2);
  // An index past the last peer and a negative one both give null, so callers must check the
  // pointer before they use it.
  EXPECT_EQ(Server.GetTrace(5), nullptr);
  EXPECT_EQ(Server.GetCoverage(-1), nullptr);
}

// Records are outside input: peers, sources, sections, names and counters are bounded.
TEST_F(TracerServerTest, PeersSourcesSectionsAndNamesAreBounded) {
  // Once MaxPeers are known, further names are turned away and counted: five surplus peers with
  // one record each give DroppedPeers() == 5. The peers already known keep their indexes.
  for (int i = 0; i < TTracerServer::MaxPeers + 5; ++i) Server.Receive("peer" + std::to_string(i), "M1");
  EXPECT_EQ(Server.ClientCount(), TTracerServer::MaxPeers);
  EXPECT_EQ(Server.DroppedPeers(), 5u);
  for (int i = 0; i < TTracerServer::MaxSources + 10; ++i) Server.Receive("peer0", "@s" + std::to_string(i) + ";1");
  EXPECT_EQ(Server.GetCoverage(0)->GetCount(), TTracerServer::MaxSources);
  // A name that is too long makes the whole record fail. It is not shortened, and its line does
  // not reach the trace.
  EXPECT_FALSE(Server.Receive("peer1", "@" + std::string(300, 'x') + ";1"));
  EXPECT_EQ(Server.GetTrace(1)->Count(), 0);
  Server.Receive("peer1", "P");
  for (int i = 0; i < TTracerServer::MaxSections + 10; ++i) Server.Receive("peer1", "+f" + std::to_string(i) + ";1");
  EXPECT_EQ(Server.GetProfiler(1)->Size(), size_t(TTracerServer::MaxSections));
  std::string many = "@big.lua";
  for (int i = 0; i < 2000; ++i) many += ";7";
  for (int i = 0; i < 60; ++i) Server.Receive("peer2", many);
  EXPECT_EQ(Server.GetTrace(2)->Count(), TTracerServer::MaxTrace);
  EXPECT_EQ(Server.GetCoverage(2)->GetHits(0, 7), 120000);
}

// A record's cost is linear in its size however many sources the peer has: its source
// is looked up once per record. Measured against the same record with a single source,
// in the thread's CPU time, so that a busy machine does not matter.
TEST(TracerServerCost, ARecordAgainst256LongSourcesCostsAboutWhatItCostsAgainstOne) {
  // Three digits, 100 to 355, follow "@" and a run of "s", so each name has exactly MaxNameLength
  // characters: 1 + (MaxNameLength - 4) + 3. The names differ only in their last digits, so a
  // comparison has to go through nearly the whole name.
  const auto source = [](int i) { return "@" + std::string(TTracerServer::MaxNameLength - 4, 's') + std::to_string(100 + i); };
  ASSERT_EQ(source(255).size(), TTracerServer::MaxNameLength);
  std::string record = source(TTracerServer::MaxSources - 1);
  int lines = 0;
  // Appends ";7" until the record has about 65000 bytes. The loop counts the fields it added, and
  // the hits and trace rows below are checked against that count.
  for (; record.size() < 65000; ++lines) record += ";7";
  TTracerServer one, many;
  one.Receive(Peer, source(TTracerServer::MaxSources - 1) + ";1");
  // The record's source in another case, found only after every other source.
  for (int i = 0; i < TTracerServer::MaxSources; ++i) many.Receive(Peer, source(i) + ";1");
  std::string upper = record;
  // Index 0 is the "@", so this changes the first letter of the name. The record then matches its
  // column only when case is ignored.
  upper[1] = 'S';
  double start = ThreadCpuSeconds();
  ASSERT_TRUE(one.Receive(Peer, upper));
  const double baseline = ThreadCpuSeconds() - start;
  start = ThreadCpuSeconds();
  ASSERT_TRUE(many.Receive(Peer, upper));
  const double cost = ThreadCpuSeconds() - start;
  // The factor of 8 allows for the lookup among many names, and the 0.05 s covers the coarseness
  // of the clock when the baseline is tiny. A lookup for each of the many thousand lines would go
  // far beyond both.
  EXPECT_LT(cost, 8 * baseline + 0.05) << "baseline " << baseline;
  auto coverage = many.GetCoverage(0);
  ASSERT_EQ(coverage->GetCount(), TTracerServer::MaxSources);
  EXPECT_EQ(coverage->GetHits(TTracerServer::MaxSources - 1, 7), lines);
  // Each source sent one line during the set-up, and the long record added its own lines on top.
  EXPECT_EQ(many.GetTrace(0)->Count(), TTracerServer::MaxSources + lines);
  // "@" goes on with that source; a new record finds it again in its case.
  many.Receive(Peer, "@;7");
  many.Receive(Peer, source(TTracerServer::MaxSources - 1) + ";7");
  EXPECT_EQ(many.GetCoverage(0)->GetHits(TTracerServer::MaxSources - 1, 7), lines + 2);
  EXPECT_EQ(many.GetTrace(0)->Name(many.GetTrace(0)->Count() - 2), upper.substr(0, TTracerServer::MaxNameLength));
}

// Stands in for a real window: it counts how often it is raised and deletes itself in
// DestroyWindow, so it must be made with new.
struct TFakeWindow : TTracerWindow {
  int Raised = 0;
  // Points to a flag outside the object, because the object is gone by the time the flag is read.
  // It must be set before DestroyWindow is called, which writes through it unchecked.
  bool* Destroyed = nullptr;
  void BringToFront() override { ++Raised; }
  void DestroyWindow() override {
    *Destroyed = true;
    delete this;
  }
};

TEST(TracerServerWindows, OneWindowPerPeerUntilItIsClosed) {
  // Declared outside the server's block so that it can still be read after the server's destructor
  // has run.
  bool destroyed = false;
  int made = 0;
  TFakeWindow* last = nullptr;
  {
    TTracerServer server;
    server.SetWindowFactory([&](TTracerServer&, int index, const std::string& peer) -> TTracerWindow* {
      EXPECT_EQ(index, 0);
      EXPECT_EQ(peer, Peer);
      ++made;
      last = new TFakeWindow;
      last->Destroyed = &destroyed;
      return last;
    });
    // No peer has sent anything yet, so there is nothing to show and the factory is not called.
    EXPECT_FALSE(server.ShowClient(0));
    server.Receive(Peer, "@a;1");
    EXPECT_TRUE(server.ShowClient(0));
    // The second call finds the window of the first and only raises it, so made stays 1 and Raised
    // becomes 1.
    EXPECT_TRUE(server.ShowClient(0));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(last->Raised, 1);
    TFakeWindow* first = last;
    // CloseWindow makes the server forget the window without destroying it, so the test deletes it
    // itself. The next ShowClient then has to make a new one.
    server.CloseWindow(0);
    delete first;
    server.ShowClient(0);
    EXPECT_EQ(made, 2);
  }
  // The plain delete above does not set the flag. It can only come from the second window, which
  // the server destroyed as it went out of scope.
  EXPECT_TRUE(destroyed);
}

// ----------------------------------------------------------------------------
// Over loopback

TEST(TracerReceiver, ARecordedTraceStreamReplayedOverLoopbackGivesItsCountsAndTime) {
  QFile file(TestDataPath(QStringLiteral("Targets/trace_stream.txt")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // One record per line. The empty pieces after the last line break are removed next, or more
  // records would be sent than the file holds.
  QList<QByteArray> records = file.readAll().split('\n');
  while (!records.isEmpty() && records.last().isEmpty()) records.removeLast();
  TTracerServer server;
  int handled = 0;
  TUdpReceiver receiver([&](const std::string& peer, uint16_t, const QByteArray& data) {
    server.Receive(peer, data.toStdString());
    ++handled;
  });
  // Port 0 lets the system choose a free port, so that parallel runs do not collide. Port() tells
  // the sender which one it is.
  ASSERT_TRUE(receiver.Listen(QStringLiteral("127.0.0.1"), 0));
  QUdpSocket sender;
  for (const QByteArray& record : records) {
    sender.writeDatagram(record, QHostAddress::LocalHost, receiver.Port());
    // The receiver gets a turn after each datagram, so that the stream does not pile up in the
    // socket's buffer, where UDP would drop it without notice.
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(WaitFor([&] { return handled == records.size(); }));
  ASSERT_EQ(server.Peers(), std::vector<std::string>{"127.0.0.1"});
  auto coverage = server.GetCoverage(0);
  ASSERT_EQ(coverage->GetCount(), 2);
  EXPECT_EQ(coverage->GetName(0), "@main.lua");
  EXPECT_EQ(coverage->GetName(1), "@lib/util.lua");
  EXPECT_EQ(coverage->GetHits(0, 1), 1);
  EXPECT_EQ(coverage->GetHits(0, 5), 10);
  EXPECT_EQ(coverage->GetHits(1, 12), 20);
  EXPECT_EQ(coverage->GetMax(), 20u);
  auto profiler = server.GetProfiler(0);
  ASSERT_NE(profiler, nullptr);
  EXPECT_EQ(profiler->Find("loop")->Count, 10);
  EXPECT_EQ(profiler->Find("loop")->Total, 100);
  auto memory = server.GetMemory(0);
  ASSERT_EQ(memory->Count, 3);
  // The last sample is 3.5 KB, which is 3584 bytes.
  EXPECT_EQ(memory->Samples[2], 3 * 1024 + 512);
}

// A flood of datagrams neither grows the queue past its bound nor starves the loop.
TEST(TracerReceiver, AFloodStaysBoundedAndTheLoopKeepsRunning) {
  TTracerServer server;
  uint64_t handled = 0;
  TUdpReceiver receiver([&](const std::string& peer, uint16_t, const QByteArray& data) {
    server.Receive(peer, data.toStdString());
    ++handled;
  });
  ASSERT_TRUE(receiver.Listen(QStringLiteral("127.0.0.1"), 0));
  // The timer runs in the same event loop as the receiver. It can tick only if the receiver gives
  // the loop back between its turns, so the ticks show that the flood does not starve it.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(5);
  std::atomic<bool> stop{false};
  // Copied before the thread starts, so that the flooding thread never touches the receiver, which
  // belongs to this thread.
  const quint16 port = receiver.Port();
  std::thread flood([&] {
    // Made inside the thread, because a Qt socket has to be used in the thread that created it.
    QUdpSocket socket;
    int n = 0;
    while (!stop) {
      // The first line number runs from 0 to 1199 and so goes past the highest line that is
      // counted. The second runs from 0 to 6.
      const QByteArray record = "@flood.lua;" + QByteArray::number(n % 1200) + ";" + QByteArray::number(n % 7);
      socket.writeDatagram(record, QHostAddress::LocalHost, port);
      ++n;
    }
  });
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  stop = true;
  // The sender must have ended before the wait below, or the queue might never be seen empty.
  flood.join();
  EXPECT_TRUE(WaitFor([&] { return receiver.Queued() == 0; }));
  EXPECT_GE(ticks, 2);
  EXPECT_LE(receiver.MostQueued(), TUdpReceiver::QueueLimit);
  EXPECT_GT(handled, 100u);
  EXPECT_LE(server.GetTrace(0)->Count(), TTracerServer::MaxTrace);
}

// Each turn of the event loop ends once its time is spent: with 5 ms a datagram and a
// turn budget of 8 ms, no turn hands on more than two.
TEST(TracerReceiver, EachTurnEndsOnceItsTimeIsSpent) {
  int handled = 0;
  TUdpReceiver receiver([&](const std::string&, uint16_t, const QByteArray&) {
    // Spins for 5 ms instead of sleeping, so that the time is spent within the receiver's turn.
    QElapsedTimer busy;
    busy.start();
    while (busy.nsecsElapsed() < 5000000) {
    }
    ++handled;
  });
  // Two datagrams take at least 10 ms, which is over any budget below 10. A turn therefore hands
  // on two at most, and 60 datagrams need at least 60 / 2 = 30 turns.
  static_assert(TUdpReceiver::TurnBudgetMs < 10);
  ASSERT_TRUE(receiver.Listen(QStringLiteral("127.0.0.1"), 0));
  QUdpSocket sender;
  for (int i = 0; i < 60; ++i) sender.writeDatagram("@a.lua;1", QHostAddress::LocalHost, receiver.Port());
  ASSERT_TRUE(WaitFor([&] { return handled == 60; }, 30000));
  EXPECT_GE(receiver.Turns(), 30u);
  EXPECT_EQ(receiver.Dropped(), 0u);
}

// What the queue cannot take is dropped and counted, and told: every datagram read was
// either handled or counted.
TEST(TracerReceiver, EveryDatagramReadIsHandledOrCountedAsDropped) {
  uint64_t handled = 0;
  TUdpReceiver receiver([&](const std::string&, uint16_t, const QByteArray&) {
    QElapsedTimer busy;
    busy.start();
    // At 0.2 ms each, no more than 5000 datagrams a second are handled, far fewer than the flood
    // sends, so the queue fills up.
    while (busy.nsecsElapsed() < 200000) {
    }
    ++handled;
  });
  ASSERT_TRUE(receiver.Listen(QStringLiteral("127.0.0.1"), 0));
  // The signal carries the running total and not the increase, so the last value told must equal
  // Dropped().
  quint64 told = 0;
  QObject::connect(&receiver, &TUdpReceiver::DroppedChanged, [&](quint64 dropped) { told = dropped; });
  std::atomic<bool> stop{false};
  const quint16 port = receiver.Port();
  std::thread flood([&] {
    QUdpSocket socket;
    while (!stop) socket.writeDatagram("@flood.lua;1", QHostAddress::LocalHost, port);
  });
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 1500 && receiver.Dropped() == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  stop = true;
  // Received() must stop rising before handled and dropped can catch up with it.
  flood.join();
  // Read = handled + dropped + queued: true once the queue is empty.
  ASSERT_TRUE(WaitFor([&] { return receiver.Received() == handled + receiver.Dropped(); }, 30000));
  EXPECT_GT(receiver.Dropped(), 0u);
  EXPECT_EQ(told, receiver.Dropped());
  EXPECT_LE(receiver.MostQueued(), TUdpReceiver::QueueLimit);
}

// Datagrams of every size, more of them than one read takes, arrive whole, in order and
// from their sender; empty ones only when the receiver takes them.
TEST(TracerReceiver, DatagramsOfEverySizeArriveWholeAndInOrder) {
  // The first group has 22 datagrams, more than one read takes, with empty ones at its start,
  // within it and at its end. The second is the largest payload of a UDP datagram over IPv4: 65535
  // - 20 - 8 = 65507 bytes.
  const std::vector<std::vector<int>> groups = {
      {0, 1, 100, 1500, 9000, 2, 0, 30000, 7, 500, 3, 0, 20000, 11, 64, 1, 2, 3, 4, 5, 6, 0},
      {65507},
      {1, 2, 3},
  };
  static_assert(TUdpReceiver::ReadAtOnce < 22);
  for (const bool takesEmpty : {true, false}) {
    std::vector<QByteArray> seen;
    std::vector<uint16_t> ports;
    TUdpReceiver receiver([&](const std::string& peer, uint16_t port, const QByteArray& data) {
      EXPECT_EQ(peer, "127.0.0.1");
      seen.push_back(data);
      ports.push_back(port);
    });
    receiver.SetTakesEmpty(takesEmpty);
    ASSERT_TRUE(receiver.Listen(QStringLiteral("127.0.0.1"), 0));
    QUdpSocket sender;
    // Bound before sending so that the sender has a known port, with which the port reported for
    // each datagram is compared.
    ASSERT_TRUE(sender.bind(QHostAddress::LocalHost, 0));
    std::vector<QByteArray> expected;
    int number = 0;
    for (const std::vector<int>& group : groups) {
      // A group is sent while the loop waits, so that it is read in as few calls as can be.
      for (const int size : group) {
        QByteArray datagram(size, Qt::Uninitialized);
        // The pattern starts at a different byte for each datagram: number 1 begins with 31 and
        // number 2 with 62. Swapped, cut or mixed datagrams therefore show up in the comparison.
        for (int i = 0; i < size; ++i) datagram[i] = char((number * 31 + i) & 0xFF);
        ++number;
        ASSERT_EQ(sender.writeDatagram(datagram, QHostAddress::LocalHost, receiver.Port()), size);
        // An empty datagram is expected only when the receiver takes them. It is sent and numbered
        // in either case.
        if (size > 0 || takesEmpty) expected.push_back(datagram);
      }
      ASSERT_TRUE(WaitFor([&] { return seen.size() == expected.size(); })) << takesEmpty;
    }
    EXPECT_EQ(receiver.Dropped(), 0u);
    // Empty datagrams count as received even when they are not handed on. The last group has none,
    // so once its last datagram is seen, the empty ones sent before it have been read too.
    EXPECT_EQ(receiver.Received(), uint64_t(number));
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i], expected[i]) << takesEmpty << " datagram " << i;
      EXPECT_EQ(ports[i], sender.localPort());
    }
  }
}

}  // namespace
