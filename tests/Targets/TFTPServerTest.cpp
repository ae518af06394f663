// The injector's TFTP server with small loopback clients: transfers run side by side,
// a slow client is cut at the least rate and a silent one after its resends, without
// holding up the others, and one address holds at most its share of the places.
#include "Targets/TFTPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/CpuClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

// A TFTP client on one loopback address: asks, receives and acknowledges by hand.
class TClient {
public:
  explicit TClient(const char* address = "127.0.0.1") {
    FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &local.sin_addr);
    FBound = ::bind(FFd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  }
  ~TClient() { ::close(FFd); }
  bool Bound() const { return FBound; }

  void Ask(int port, const std::string& name) {
    std::string packet("\0\1", 2);
    packet += name;
    packet += '\0';
    packet += "octet";
    packet += '\0';
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(std::uint16_t(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(FFd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
  }
  // The next data block within ms (its number, -1 on time-out); the sender becomes the
  // transfer's peer.
  int Receive(int ms, std::string* data = nullptr) {
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return -1;
    char buffer[600];
    socklen_t length = sizeof FPeer;
    const ssize_t got = ::recvfrom(FFd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&FPeer), &length);
    if (got < 4 || buffer[1] != 3) return -1;
    if (data) data->assign(buffer + 4, std::size_t(got - 4));
    return (std::uint8_t(buffer[2]) << 8) | std::uint8_t(buffer[3]);
  }
  void Ack(int block) {
    const char packet[4] = {0, 4, char(block >> 8), char(block & 0xFF)};
    ::sendto(FFd, packet, 4, 0, reinterpret_cast<sockaddr*>(&FPeer), sizeof FPeer);
  }
  // The whole file, acknowledging at once; empty when a block stays away for ms.
  std::string Fetch(int port, const std::string& name, int ms = 5000) {
    Ask(port, name);
    std::string file, data;
    int expected = 1;
    for (;;) {
      const int block = Receive(ms, &data);
      if (block < 0) return {};
      Ack(block);
      if (block != expected) continue;
      file += data;
      ++expected;
      if (data.size() < 512) return file;
    }
  }

private:
  int FFd = -1;
  bool FBound = false;
  sockaddr_in FPeer{};
};

std::string Content(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = char(i * 7 % 251);
  return content;
}

bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(TFTPServer, ASlowClientIsCutAtTheLeastRateWhileAnotherIsServed) {
  TTFTPServer server;
  TTFTPLimits limits;
  limits.RateGraceMs = 600;
  limits.MinBlocksPerSecond = 8;
  server.SetLimits(limits);
  const std::string content = Content(40 * 512 + 100);
  server.SetFile("boot.img", content);
  std::string error;
  ASSERT_TRUE(server.Open(0, "127.0.0.1", error)) << error;

  TClient slow;
  slow.Ask(server.Port(), "boot.img");
  ASSERT_EQ(slow.Receive(5000), 1);
  // The slow client acknowledges every 300 ms in a thread of its own.
  int slowBlocks = 1;
  std::thread slowPeer([&] {
    int block = 1;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      slow.Ack(block);
      const int next = slow.Receive(1500);
      if (next < 0) return;
      block = next;
      slowBlocks = next;
    }
  });
  TClient fast;
  EXPECT_EQ(fast.Fetch(server.Port(), "boot.img"), content);
  // The slow transfer ends after the grace time: the client hears nothing more.
  slowPeer.join();
  EXPECT_LT(slowBlocks, 41);
  EXPECT_TRUE(WaitFor([&] { return server.Transfers() == 0; }));
  // The places are free: the file is served again.
  TClient again;
  EXPECT_EQ(again.Fetch(server.Port(), "boot.img"), content);
}

TEST(TFTPServer, SilentClientsHoldOnlyTheirAddressShareAndOnlyUntilTheirResendsEnd) {
  TClient other("127.0.0.3");
  if (!other.Bound()) GTEST_SKIP() << "not on this machine: no second loopback address";
  TTFTPServer server;
  TTFTPLimits limits;
  // Long enough that both silent clients still wait while the others are served, on a
  // busy machine and in the sanitizer builds too.
  limits.AckTimeoutMs = int(500 * (SanitizerSlowdown > 1 ? 4 : 1));
  limits.Retries = 3;
  server.SetLimits(limits);
  const std::string content = Content(3 * 512 + 7);
  server.SetFile("boot.img", content);
  std::string error;
  ASSERT_TRUE(server.Open(0, "127.0.0.1", error)) << error;

  // Two silent clients take the places of 127.0.0.1; a third request from there waits.
  TClient silent1, silent2, third;
  silent1.Ask(server.Port(), "boot.img");
  silent2.Ask(server.Port(), "boot.img");
  ASSERT_EQ(silent1.Receive(5000), 1);
  ASSERT_EQ(silent2.Receive(5000), 1);
  // The server counts a transfer on its own thread, possibly just after its first block left.
  EXPECT_TRUE(WaitFor([&] { return server.Transfers() == 2; }, 5000)) << server.Transfers();
  third.Ask(server.Port(), "boot.img");
  // Another address is served at once.
  EXPECT_EQ(other.Fetch(server.Port(), "boot.img"), content);
  EXPECT_EQ(third.Receive(100), -1);
  // The silent ones end after their resends (1 + 3 sends, one time-out apart); the third
  // client, asking again as clients do, gets its file.
  EXPECT_TRUE(WaitFor([&] { return server.Transfers() == 0; }));
  EXPECT_EQ(third.Fetch(server.Port(), "boot.img"), content);
  int resent = 0;
  while (silent1.Receive(50) == 1) ++resent;
  EXPECT_EQ(resent, 3);
}

}  // namespace
