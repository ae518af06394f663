// Who receives a datagram sent to 127.0.0.1 at a port: the socket diagnostics tell a
// v6-only socket on every IPv6 address (which does not receive there) from a dual-stack
// one (which does), so another account's v6-only socket does not make the key refused.
#include "Lua/LuaLibs/LoopbackReceivers.h"
#include "Lua/LuaLibs/LuaLibSysRestricted.h"

#include <QFileInfo>

#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// A UDP socket of the family bound to the address (text) at the port, with SO_REUSEADDR
// so that a socket of another kind may share the port; -1 when it cannot be made.
int Bind(int family, const char* address, std::uint16_t port, bool v6only) {
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1, only = v6only ? 1 : 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int bound = -1;
  if (family == AF_INET) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &at.sin_addr);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  } else {
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_port = htons(port);
    ::inet_pton(AF_INET6, address, &at.sin6_addr);
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) == 0)
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  }
  if (bound != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::uint16_t PortOf(int fd) {
  sockaddr_in at{};
  socklen_t size = sizeof at;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) == 0 ? ntohs(at.sin_port) : 0;
}

// Sockets of uid 65534 in a child process, held until the holder goes: one socket, or
// those that a function binds in the child (true when all were bound; only system
// calls there, the child of a threaded process).
class TOtherAccountSocket {
public:
  TOtherAccountSocket(int family, const char* address, std::uint16_t port, bool v6only)
      : TOtherAccountSocket([=] { return Bind(family, address, port, v6only) >= 0; }) {}
  template <class TBinder>
  explicit TOtherAccountSocket(TBinder bind) {
    int ready[2], done[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(done) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    FChild = ::fork();
    if (FChild == 0) {
      // Only system calls in the child of a threaded process.
      ::close(ready[0]);
      ::close(done[1]);
      const rlimit files{8192, 8192};
      if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(5);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      if (!bind()) ::_exit(3);
      char c = 1;
      if (::write(ready[1], &c, 1) != 1) ::_exit(4);
      (void)::read(done[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    FDone = done[1];
    char c = 0;
    FBound = FChild > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~TOtherAccountSocket() {
    if (FDone >= 0) ::close(FDone);
    int status = 0;
    if (FChild > 0) ::waitpid(FChild, &status, 0);
  }
  bool Bound() const { return FBound; }

private:
  pid_t FChild = -1;
  int FDone = -1;
  bool FBound = false;
};

TEST(LoopbackReceivers, ThisUsersSocketIsFoundWithItsProgramAndAFreePortHasNone) {
  const int own = Bind(AF_INET, "127.0.0.1", 0, false);
  ASSERT_GE(own, 0);
  const std::uint16_t port = PortOf(own);
  std::vector<LoopbackReceivers::TReceiver> receivers;
  std::string reason;
  ASSERT_TRUE(LoopbackReceivers::Find(port, receivers, reason)) << reason;
  ASSERT_EQ(receivers.size(), 1u);
  EXPECT_EQ(receivers[0].Uid, ::geteuid());
  EXPECT_EQ(RestrictedKey::LoopbackPortRefusal(port), "");
  // The kernel keeps the program's name to 15 bytes.
  const std::string program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section('/', -1)
                                  .left(15).toStdString();
  EXPECT_EQ(LoopbackReceivers::Holder(port),
            "'" + program + "' (process " + std::to_string(::getpid()) + ") of this user");
  ::close(own);
  ASSERT_TRUE(LoopbackReceivers::Find(port, receivers, reason)) << reason;
  EXPECT_TRUE(receivers.empty());
  EXPECT_EQ(LoopbackReceivers::Holder(port), "");
}

// Sockets of another account beside this user's socket on 127.0.0.1: only those that
// would receive a datagram sent to 127.0.0.1 refuse the port.
TEST(LoopbackReceivers, OnlyAnotherAccountsSocketThatReceivesAt127001RefusesThePort) {
  if (::geteuid() != 0) GTEST_SKIP() << "a socket of another account (uid 65534) needs root to be made";
  struct TCase {
    int Family;
    const char* Address;
    bool V6Only;
    bool Refused;
  } const cases[] = {
      {AF_INET6, "::", true, false},                 // v6-only: 127.0.0.1 goes to the IPv4 socket
      {AF_INET6, "::", false, true},                 // dual stack: it receives 127.0.0.1 too
      {AF_INET6, "::ffff:127.0.0.1", false, true},   // the mapped loopback address
      {AF_INET6, "::1", false, false},               // the IPv6 loopback address only
      {AF_INET, "0.0.0.0", false, true},
      {AF_INET, "127.0.0.2", false, false},
  };
  for (const TCase& c : cases) {
    const int probe = Bind(AF_INET, "127.0.0.1", 0, false);
    ASSERT_GE(probe, 0);
    const std::uint16_t port = PortOf(probe);
    ::close(probe);
    const std::string where = std::string(c.Address) + (c.V6Only ? " v6-only" : "");
    TOtherAccountSocket other(c.Family, c.Address, port, c.V6Only);
    ASSERT_TRUE(other.Bound()) << where;
    const int own = Bind(AF_INET, "127.0.0.1", port, false);
    ASSERT_GE(own, 0) << where;
    EXPECT_EQ(RestrictedKey::LoopbackPortRefusal(port),
              c.Refused ? "127.0.0.1 port " + std::to_string(port) + " is held by another user (uid 65534)" : "")
        << where;
    if (c.Refused) EXPECT_EQ(LoopbackReceivers::Holder(port), "another account (uid 65534)") << where;
    ::close(own);
  }
}

// Another account's sockets that do not receive at 127.0.0.1 have no cap: however many
// it holds on the port (on other loopback addresses, or v6-only on every IPv6 address),
// the answer stays whole and the port stays this user's; one receiving socket among
// them refuses it.
TEST(LoopbackReceivers, ManySocketsOfAnotherAccountThatDoNotReceiveThereRefuseNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "sockets of another account (uid 65534) need root to be made";
  constexpr int Many = 4200;
  struct TCase {
    const char* What;
    bool OtherAddresses;  // Many sockets on 127.1.x.y
    int V6Only;           // that many v6-only sockets on every IPv6 address
    bool Receiver;        // one socket on 127.0.0.1 as well
  } const cases[] = {
      {"127.1.x.y and one v6-only", true, 1, false},
      {"v6-only sockets only", false, Many, false},
      {"127.1.x.y and one on 127.0.0.1", true, 0, true},
  };
  for (const TCase& c : cases) {
    const int probe = Bind(AF_INET, "127.0.0.1", 0, false);
    ASSERT_GE(probe, 0);
    const std::uint16_t port = PortOf(probe);
    ::close(probe);
    TOtherAccountSocket other([&] {
      for (int i = 0; c.OtherAddresses && i < Many; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(0x7F010000u | std::uint32_t(i / 250) << 8 | std::uint32_t(i % 250 + 1));
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return false;
      }
      for (int i = 0; i < c.V6Only; ++i)
        if (Bind(AF_INET6, "::", port, true) < 0) return false;
      return !c.Receiver || Bind(AF_INET, "127.0.0.1", port, false) >= 0;
    });
    ASSERT_TRUE(other.Bound()) << c.What;
    const int own = Bind(AF_INET, "127.0.0.1", port, false);
    ASSERT_GE(own, 0) << c.What;
    std::vector<LoopbackReceivers::TReceiver> receivers;
    std::string reason;
    ASSERT_TRUE(LoopbackReceivers::Find(port, receivers, reason)) << c.What << ": " << reason;
    if (c.Receiver) {
      EXPECT_EQ(RestrictedKey::LoopbackPortRefusal(port),
                "127.0.0.1 port " + std::to_string(port) + " is held by another user (uid 65534)")
          << c.What;
      EXPECT_EQ(LoopbackReceivers::Holder(port), "another account (uid 65534)") << c.What;
    } else {
      ASSERT_EQ(receivers.size(), 1u) << c.What;
      EXPECT_EQ(receivers[0].Uid, ::geteuid()) << c.What;
      EXPECT_EQ(RestrictedKey::LoopbackPortRefusal(port), "") << c.What;
    }
    ::close(own);
  }
}

}  // namespace
