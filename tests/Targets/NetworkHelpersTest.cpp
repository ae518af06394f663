#include "Core/Error.h"
#include "Targets/ICMP.h"
#include "Targets/IPHelper.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QUdpSocket>

#include <gtest/gtest.h>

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
