/*
 * Sends one ICMP echo request and waits for the reply that belongs to it. The constructor finds
 * out which kind of socket the system grants and remembers only the kind; Echo then opens a socket
 * of its own for each request. Ping and PingTagged differ just in the 32 data bytes they hand to
 * Echo and in what they make of the reply. FSequence is shared by all requests of the instance and
 * tells a late reply from the current one.
 */
#include "Targets/ICMP.h"

#include "Core/Error.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace {

const char Source[] = "Targets\\ICMP";

int OpenSocket(TICMPDLL::TKind kind) {
  return socket(AF_INET, (kind == TICMPDLL::TKind::Datagram ? SOCK_DGRAM : SOCK_RAW) | SOCK_CLOEXEC, IPPROTO_ICMP);
}

// Adds the bytes as big-endian 16-bit words, folds the carries back in and inverts. The bytes 08
// 00 00 00 00 01 00 01 sum to 0x0802 and give 0xF7FD. Folding has to repeat: 0x1FFFE becomes
// 0x10000 and only then 1.
std::uint16_t Checksum(const unsigned char* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += std::uint32_t(data[i] << 8 | data[i + 1]);
  if (size & 1) sum += std::uint32_t(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

TICMPDLL::TICMPDLL() {
  int probe = OpenSocket(TKind::Datagram);
  if (probe < 0) {
    probe = OpenSocket(TKind::Raw);
    if (probe < 0)
      throw TError(Source, __LINE__,
                   "Can't open an ICMP socket: the system allows unprivileged ICMP echo only to the groups in "
                   "net.ipv4.ping_group_range, and raw sockets need the capability CAP_NET_RAW");
    FKind = TKind::Raw;
  }
  close(probe);
}

bool TICMPDLL::Echo(const std::string& address, const unsigned char (&data)[32], int timeout,
                    unsigned char (&reply)[32]) {
  in_addr target{};
  target.s_addr = inet_addr(address.c_str());
  if (target.s_addr == INADDR_NONE) return false;
  const int fd = OpenSocket(FKind);
  if (fd < 0) return false;
  // Closes the socket on each of the returns below.
  std::unique_ptr<int, void (*)(int*)> guard(new int(fd), [](int* p) {
    close(*p);
    delete p;
  });
  const std::uint16_t id = static_cast<std::uint16_t>(getpid() & 0xFFFF);
  const std::uint16_t sequence = ++FSequence;
  unsigned char packet[8 + 32] = {};
  packet[0] = ICMP_ECHO;
  packet[4] = static_cast<unsigned char>(id >> 8);
  packet[5] = static_cast<unsigned char>(id);
  packet[6] = static_cast<unsigned char>(sequence >> 8);
  packet[7] = static_cast<unsigned char>(sequence);
  std::memcpy(packet + 8, data, 32);
  // Computed while bytes 2 and 3 are still zero, as the checksum covers its own field; filling
  // them earlier would spoil it.
  const std::uint16_t sum = Checksum(packet, sizeof packet);
  packet[2] = static_cast<unsigned char>(sum >> 8);
  packet[3] = static_cast<unsigned char>(sum);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = target;
  if (sendto(fd, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) return false;

  using Clock = std::chrono::steady_clock;
  // A timeout of zero or less still sends the request but returns false without looking for a
  // reply.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
  for (;;) {
    // Taken anew each round, so foreign packets and interrupted waits can't stretch the total
    // time.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    unsigned char buffer[1500];
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n <= 0) continue;
    std::size_t offset = 0;
    if (FKind == TKind::Raw) {
      // A raw socket hands over the IP header too, and every ICMP packet of the host.
      if (n < 20) continue;
      // The low four bits give the header's length in 32-bit words: 5 means 20 bytes, and options
      // make it longer.
      offset = static_cast<std::size_t>(buffer[0] & 0x0F) * 4;
    }
    if (static_cast<std::size_t>(n) < offset + 8) continue;
    const unsigned char* icmp = buffer + offset;
    // The type test also drops the request itself, which a raw socket sees when pinging the own
    // host.
    if (icmp[0] != ICMP_ECHOREPLY || from.sin_addr.s_addr != target.s_addr) continue;
    const std::uint16_t replySequence = static_cast<std::uint16_t>(icmp[6] << 8 | icmp[7]);
    const std::uint16_t replyId = static_cast<std::uint16_t>(icmp[4] << 8 | icmp[5]);
    // The kernel sets a datagram socket's identifier and routes only its own replies.
    if (replySequence != sequence || (FKind == TKind::Raw && replyId != id)) continue;
    const std::size_t size = static_cast<std::size_t>(n) - offset - 8;
    // reply is a reference to an array, so sizeof gives 32. A shorter answer is padded with zeros,
    // a longer one cut.
    std::memset(reply, 0, sizeof reply);
    std::memcpy(reply, icmp + 8, size < 32 ? size : 32);
    return true;
  }
}

bool TICMPDLL::Ping(const std::string& address, int timeout) {
  unsigned char data[32] = {};
  std::memcpy(data, "Tolm Ping", 9);
  unsigned char reply[32];
  return Echo(address, data, timeout, reply);
}

std::uint32_t TICMPDLL::PingTagged(const std::string& address, std::uint32_t tag, int timeout) {
  unsigned char data[32] = {};
  std::memcpy(data, &tag, 4);
  unsigned char reply[32];
  // No reply and a reply carrying tag 0 look the same, so callers need a tag other than 0.
  if (!Echo(address, data, timeout, reply)) return 0;
  std::uint32_t found = 0;
  std::memcpy(&found, reply, 4);
  return found;
}

TICMPDLL& GetIcmp() {
  static std::unique_ptr<TICMPDLL> instance;
  if (!instance) instance = std::make_unique<TICMPDLL>();
  return *instance;
}
