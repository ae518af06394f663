#include "Core/Error.h"
#include "Lua/LuaLibs/LoopbackReceivers.h"
#include "Targets/ICMP.h"
#include "Targets/IPHelper.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

QString Self() { return QFileInfo(QCoreApplication::applicationFilePath()).fileName(); }

TEST(IPHelper, TheOwnerOfATestsSocketsIsThisProgram) {
  QUdpSocket udp;
  ASSERT_TRUE(udp.bind(QHostAddress::LocalHost, 0));
  QTcpServer tcp;
  ASSERT_TRUE(tcp.listen(QHostAddress::LocalHost, 0));
  TIPHelper helper;
  EXPECT_EQ(helper.UDPPortOwner(udp.localPort()), Self());
  EXPECT_EQ(helper.TCPPortOwner(tcp.serverPort()), Self());
  // The UDP port is not held over TCP, unless by chance.
  if (udp.localPort() != tcp.serverPort()) EXPECT_NE(helper.TCPPortOwner(udp.localPort()), Self());
}

TEST(IPHelper, APortNobodyHoldsHasNoOwner) {
  quint16 port = 0;
  {
    QUdpSocket probe;
    ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
    port = probe.localPort();
  }
  EXPECT_EQ(TIPHelper().UDPPortOwner(port), QString());
  EXPECT_EQ(TIPHelper().UDPPortOwner(0), QString());
  EXPECT_EQ(TIPHelper().UDPPortOwner(70000), QString());
}

// The bounds of every lookup of the process narrowed, as the tests of the check of who
// receives at 127.0.0.1 narrow them, until the object goes.
struct TNarrowedLookups {
  LoopbackReceivers::TBounds Saved = LoopbackReceivers::Defaults();
  explicit TNarrowedLookups(const LoopbackReceivers::TBounds& bounds) { LoopbackReceivers::Defaults() = bounds; }
  ~TNarrowedLookups() { LoopbackReceivers::Defaults() = Saved; }
};

// A lookup keeps to the bounds of the check of who receives at 127.0.0.1 (2 s): cut
// before it was whole (no time left, or the records of the kernel's answer or of the
// tables of /proc/net used up before the port's socket) it says "not determined in
// time", never a name it did not find; whole, it names this program, also where a
// thousand sockets of other ports stand beside it (the kernel sends those of the port
// alone: two records are enough).
TEST(IPHelper, ALookupCutByItsBoundsSaysItWasNotDeterminedInTime) {
  using namespace std::chrono_literals;
  QUdpSocket udp;
  ASSERT_TRUE(udp.bind(QHostAddress::LocalHost, 0));
  QTcpServer tcp;
  ASSERT_TRUE(tcp.listen(QHostAddress::LocalHost, 0));
  std::vector<std::unique_ptr<QUdpSocket>> others;
  for (int i = 0; i < 900; ++i) {
    others.push_back(std::make_unique<QUdpSocket>());
    ASSERT_TRUE(others.back()->bind(QHostAddress::LocalHost, 0)) << i;
  }
  const QString late = QStringLiteral("not determined in time");
  struct TCase {
    const char* What;
    LoopbackReceivers::TBounds Bounds;
    bool Whole;
  } const cases[] = {
      {"whole", {2000ms, std::size_t(-1), true}, true},
      {"two records", {2000ms, 2, true}, true},
      {"whole, from the tables", {2000ms, std::size_t(-1), false}, true},
      {"no time", {0ms, std::size_t(-1), true}, false},
      {"no time for the tables", {0ms, std::size_t(-1), false}, false},
      {"no record of the kernel's answer", {2000ms, 0, true}, false},
      {"no line of the tables", {2000ms, 0, false}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TNarrowedLookups narrowed(c.Bounds);
    EXPECT_EQ(PortOwnerName(udp.localPort()), c.Whole ? Self() : late);
    EXPECT_EQ(TIPHelper().TCPPortOwner(tcp.serverPort()), c.Whole ? Self() : late);
  }
}

TEST(IPHelper, TheLoopbackAdapterIsListedWithItsAddress) {
  TIPHelper helper;
  const TIPHelper::TIPAdapterInfo& adapters = helper.Adapters();
  ASSERT_GT(adapters.Count(), 0);
  EXPECT_EQ(adapters.Get(-1), nullptr);
  EXPECT_EQ(adapters.Get(adapters.Count()), nullptr);
  bool loopback = false;
  for (int i = 0; i < adapters.Count(); ++i) {
    const auto* a = adapters.Get(i);
    if (a->GetIPList().contains("127.0.0.1")) {
      loopback = true;
      EXPECT_EQ(a->GetIP(), "127.0.0.1");
      EXPECT_EQ(a->GetMAC(), "000000000000");
    }
  }
  EXPECT_TRUE(loopback);
  EXPECT_FALSE(TIPHelper::LocalAddresses().contains("127.0.0.1"));
}

TEST(ICMP, PingsOfLoopbackAreAnsweredAndBadAddressesAreNot) {
  TICMPDLL* icmp = nullptr;
  try {
    icmp = &GetIcmp();
  } catch (const TError& e) {
    EXPECT_NE(e.Text().find("net.ipv4.ping_group_range"), std::string::npos);
    GTEST_SKIP() << "not on this machine: the system refuses both ICMP socket kinds: " << e.Text();
  }
  EXPECT_TRUE(icmp->Ping("127.0.0.1", 100));
  EXPECT_EQ(icmp->PingTagged("127.0.0.1", 1234, 100), 1234u);
  EXPECT_FALSE(icmp->Ping("not an address", 100));
  EXPECT_FALSE(icmp->Ping("255.255.255.255", 100));
  EXPECT_EQ(icmp->PingTagged("no.such.host", 1234, 100), 0u);
  EXPECT_EQ(icmp->PingTagged("203.0.113.1", 1234, 100), 0u);  // a documentation address: no host
}

}  // namespace
