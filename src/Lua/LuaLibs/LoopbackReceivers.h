#pragma once
// Which UDP sockets of this computer would receive a datagram sent to 127.0.0.1 at a
// port, as the kernel's socket diagnostics (netlink) tell it: an IPv4 socket bound to
// 127.0.0.1 or to every address, an IPv6 socket bound to the mapped 127.0.0.1 or the
// mapped every address, or to every IPv6 address unless it takes IPv6 alone (v6-only:
// the kernel then gives 127.0.0.1 to an IPv4 socket). The tables in /proc/net do not
// show the v6-only flag, so they cannot tell a v6-only socket from one that receives.

#include <cstdint>
#include <string>
#include <vector>

namespace LoopbackReceivers {

struct TReceiver {
  unsigned Uid = 0;
  unsigned long long Inode = 0;  // the socket's inode ("socket:[inode]" in /proc/<pid>/fd)
};

// The sockets that would receive there. The kernel is asked for the sockets on the
// port whose address can receive there alone, so that however many sockets other
// addresses hold on the port, the answer is whole; a socket of another account ends
// the list (nothing that follows can change what it means). False and the reason when
// the system does not tell (no socket diagnostics, an answer that does not end within
// two seconds, more than 4096 receivers of this user): the caller must then assume the
// worst.
bool Find(std::uint16_t port, std::vector<TReceiver>& receivers, std::string& reason);

// Who holds the port, in words for a message: "<program> (process <id>) of this user",
// "a program of this user", "another account (uid <n>)"; empty when nothing holds it
// or the system does not tell.
std::string Holder(std::uint16_t port);

}  // namespace LoopbackReceivers
