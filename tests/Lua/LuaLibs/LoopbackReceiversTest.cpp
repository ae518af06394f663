// Who receives a datagram sent to 127.0.0.1 at a port: the socket diagnostics tell a
// v6-only socket on every IPv6 address (which does not receive there) from a dual-stack
// one (which does), so another account's v6-only socket does not make the key refused.
#include "Lua/LuaLibs/LoopbackReceivers.h"
#include "Lua/LuaLibs/LuaLibSysRestricted.h"

#include <QFileInfo>

#include <cerrno>
#include <chrono>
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
  LoopbackReceivers::TFound found = LoopbackReceivers::Find(port);
  ASSERT_TRUE(found.Whole) << found.Reason;
  ASSERT_EQ(found.Receivers.size(), 1u);
  EXPECT_EQ(found.Receivers[0].Uid, ::geteuid());
  EXPECT_EQ(RestrictedKey::LoopbackPortRefusal(port), "");
  // The kernel keeps the program's name to 15 bytes.
  const std::string program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section('/', -1)
                                  .left(15).toStdString();
  EXPECT_EQ(LoopbackReceivers::Holder(port),
            "'" + program + "' (process " + std::to_string(::getpid()) + ") of this user");
  ::close(own);
  found = LoopbackReceivers::Find(port);
  ASSERT_TRUE(found.Whole) << found.Reason;
  EXPECT_TRUE(found.Receivers.empty());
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
    const LoopbackReceivers::TFound found = LoopbackReceivers::Find(port);
    ASSERT_TRUE(found.Whole) << c.What << ": " << found.Reason;
    if (c.Receiver) {
      EXPECT_EQ(RestrictedKey::LoopbackPortRefusal(port),
                "127.0.0.1 port " + std::to_string(port) + " is held by another user (uid 65534)")
          << c.What;
      EXPECT_EQ(LoopbackReceivers::Holder(port), "another account (uid 65534)") << c.What;
    } else {
      ASSERT_EQ(found.Receivers.size(), 1u) << c.What;
      EXPECT_EQ(found.Receivers[0].Uid, ::geteuid()) << c.What;
      EXPECT_EQ(RestrictedKey::LoopbackPortRefusal(port), "") << c.What;
    }
    ::close(own);
  }
}

// A free port of 127.0.0.1 (bound for a moment by this process).
std::uint16_t FreePort() {
  const int probe = Bind(AF_INET, "127.0.0.1", 0, false);
  const std::uint16_t port = probe >= 0 ? PortOf(probe) : 0;
  if (probe >= 0) ::close(probe);
  return port;
}

// An answer cut before it was whole (the time of the check over, or the records it may
// read) beside another account's v6-only sockets on every IPv6 address, which the kernel
// sends but which do not receive at 127.0.0.1: the check refuses nothing and says that
// it was cut, with no scan of /proc/net (whose tables would count those sockets as
// receivers). A receiver of another account that a cut answer names does refuse the
// port; one it did not reach refuses nothing, and this user's bind of the port, as the
// model of the local target binds it, tells that it was not free.
TEST(LoopbackReceivers, ACutAnswerRefusesNothingItDidNotSeeAndSaysThatItWasCut) {
  if (::geteuid() != 0) GTEST_SKIP() << "sockets of another account (uid 65534) need root to be made";
  using namespace std::chrono_literals;
  struct TCase {
    const char* What;
    int V6Only;     // v6-only sockets of the other account on every IPv6 address
    bool Receiver;  // and one on 127.0.0.1
    LoopbackReceivers::TBounds Bounds;
    bool Refused;
  } const cases[] = {
      // This user's socket is the IPv4 answer's one record; the IPv6 answer is cut at its first.
      {"v6-only, cut after one record", 3, false, {2000ms, 1, true}, false},
      {"v6-only, no time", 3, false, {0ms, std::size_t(-1), true}, false},
      {"a receiver, cut after one record", 0, true, {2000ms, 1, true}, true},
      {"a receiver, no time", 0, true, {0ms, std::size_t(-1), true}, false},
  };
  for (const TCase& c : cases) {
    const std::uint16_t port = FreePort();
    ASSERT_NE(port, 0) << c.What;
    TOtherAccountSocket other([&] {
      for (int i = 0; i < c.V6Only; ++i)
        if (Bind(AF_INET6, "::", port, true) < 0) return false;
      return !c.Receiver || Bind(AF_INET, "127.0.0.1", port, false) >= 0;
    });
    ASSERT_TRUE(other.Bound()) << c.What;
    const std::string refusal = "127.0.0.1 port " + std::to_string(port) + " is held by another user (uid 65534)";
    if (!c.Receiver) {
      // The whole answer: this user's socket alone receives there.
      const int own = Bind(AF_INET, "127.0.0.1", port, false);
      ASSERT_GE(own, 0) << c.What;
      std::string cut = "?";
      EXPECT_EQ(RestrictedKey::LoopbackPortRefusal(port, cut), "") << c.What;
      EXPECT_EQ(cut, "") << c.What;
      const LoopbackReceivers::TFound cutFound = LoopbackReceivers::Find(port, c.Bounds);
      EXPECT_FALSE(cutFound.Whole) << c.What;
      EXPECT_NE(cutFound.Reason, "") << c.What;
      for (const LoopbackReceivers::TReceiver& receiver : cutFound.Receivers)
        EXPECT_EQ(receiver.Uid, ::geteuid()) << c.What;
      EXPECT_EQ(RestrictedKey::LoopbackPortRefusal(port, cut, c.Bounds), "") << c.What;
      EXPECT_NE(cut.find("The check of who receives at 127.0.0.1 port " + std::to_string(port) + " was cut ("),
                std::string::npos)
          << c.What << ": " << cut;
      EXPECT_NE(cut.find("the start goes on"), std::string::npos) << c.What << ": " << cut;
      ::close(own);
      continue;
    }
    std::string cut = "?";
    const std::string seen = RestrictedKey::LoopbackPortRefusal(port, cut, c.Bounds);
    EXPECT_EQ(seen, c.Refused ? refusal : "") << c.What;
    EXPECT_EQ(cut.empty(), c.Refused) << c.What << ": " << cut;
    // The model binds 127.0.0.1 at the port without sharing it: another account's
    // receiver there makes that fail, whatever the check saw.
    errno = 0;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << c.What;
    EXPECT_EQ(errno, EADDRINUSE) << c.What;
    ::close(fd);
  }
}

// Where the system has no socket diagnostics, the tables of /proc/net answer within the
// same time. They cannot tell a v6-only socket on every IPv6 address from one that
// receives, and they can miss a socket that comes or goes while they are read (other
// tests make and close sockets all the while): so what they show of another account's
// receiver refuses the port, and anything else leaves the answer open, said as such,
// never a refusal. Tables that cannot be read within the time (hundreds of thousands
// of other processes' sockets on a busy machine) give a cut answer that refuses
// nothing: the test takes it as it is and checks its line, as it does for a check
// that has no time at all.
TEST(LoopbackReceivers, WithoutSocketDiagnosticsTheTablesRefuseOnlyWhatSurelyReceives) {
  if (::geteuid() != 0) GTEST_SKIP() << "a socket of another account (uid 65534) needs root to be made";
  LoopbackReceivers::TBounds tables;
  tables.Diagnostics = false;
  LoopbackReceivers::TBounds untimely = tables;
  untimely.Time = std::chrono::milliseconds(0);
  const auto lateLine = [](std::uint16_t port) {
    return "The check of who receives at 127.0.0.1 port " + std::to_string(port) +
           " was cut (no socket diagnostics (not asked), and the tables of /proc/net were not read in time): the "
           "start goes on, and the model's own bind of the port tells whether it was free";
  };
  struct TCase {
    int Family;
    const char* Address;
    bool V6Only;
    bool Refused;
  } const cases[] = {
      {AF_INET6, "::", true, false},  {AF_INET6, "::", false, false}, {AF_INET6, "::ffff:127.0.0.1", false, true},
      {AF_INET6, "::1", false, false}, {AF_INET, "0.0.0.0", false, true}, {AF_INET, "127.0.0.1", false, true},
      {AF_INET, "127.0.0.2", false, false},
  };
  for (const TCase& c : cases) {
    const std::uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    const std::string where = std::string(c.Address) + (c.V6Only ? " v6-only" : "");
    TOtherAccountSocket other(c.Family, c.Address, port, c.V6Only);
    ASSERT_TRUE(other.Bound()) << where;
    const int own = Bind(AF_INET, "127.0.0.1", port, false);
    ASSERT_GE(own, 0) << where;
    std::string cut, refusal;
    bool late = false;
    // A receiver that one reading missed shows in the next; tables not read in time are
    // not read again.
    for (int reading = 0; reading < (c.Refused ? 100 : 3) && refusal.empty() && !late; ++reading) {
      refusal = RestrictedKey::LoopbackPortRefusal(port, cut, tables);
      if (refusal.empty()) {
        EXPECT_NE(cut.find("no socket diagnostics (not asked), and "), std::string::npos) << where << ": " << cut;
        late = cut.find("were not read in time") != std::string::npos;
        if (late) {
          EXPECT_EQ(cut, lateLine(port)) << where;
        }
      }
    }
    EXPECT_EQ(refusal, c.Refused && !late
                           ? "127.0.0.1 port " + std::to_string(port) + " is held by another user (uid 65534)"
                           : "")
        << where;
    // No time to read the tables: the cut answer, which refuses nothing, and its line.
    EXPECT_EQ(RestrictedKey::LoopbackPortRefusal(port, cut, untimely), "") << where;
    EXPECT_EQ(cut, lateLine(port)) << where;
    ::close(own);
  }
}

}  // namespace
