#pragma once
// Which UDP sockets of this computer would receive a datagram sent to 127.0.0.1 at a
// port, as the kernel's socket diagnostics (netlink) tell it: an IPv4 socket bound to
// 127.0.0.1 or to every address, an IPv6 socket bound to the mapped 127.0.0.1 or the
// mapped every address, or to every IPv6 address unless it takes IPv6 alone (v6-only:
// the kernel then gives 127.0.0.1 to an IPv4 socket). The tables in /proc/net do not
// show the v6-only flag, so they cannot tell a v6-only socket from one that receives.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace LoopbackReceivers {

struct TReceiver {
  unsigned Uid = 0;
  unsigned long long Inode = 0;  // the socket's inode ("socket:[inode]" in /proc/<pid>/fd)
};

// The bounds of one question. The whole question (both families, and the scan of the
// tables in /proc/net where the system has no socket diagnostics) ends within Time;
// Records caps the kernel's records read (the tests cut an answer so).
struct TBounds {
  std::chrono::milliseconds Time{2000};
  std::size_t Records = std::size_t(-1);
  bool Diagnostics = true;  // false: as on a system without socket diagnostics
};

// What a question found.
struct TFound {
  // The sockets that receive there: all of them when the answer is whole; otherwise
  // those seen before it was cut, each of which does receive there.
  std::vector<TReceiver> Receivers;
  bool Whole = false;
  // Why the answer is not whole: the system did not answer within the bounds, or more
  // than 4096 receivers of this user. The tables of /proc/net, read where the system
  // has no socket diagnostics, never give a whole answer unless they show another
  // account's receiver: they do not show the v6-only flag, and they can miss a socket
  // that comes or goes while they are read.
  std::string Reason;
};

// The sockets that would receive there. The kernel is asked for the sockets on the
// port whose address can receive there alone, so that however many sockets other
// addresses hold on the port, it has few to send; a socket of another account ends
// the list (nothing that follows can change what it means), and the answer counts as
// whole. An answer that is not whole within the bounds is cut, never guessed at: the
// caller must not read more into it than the receivers it names.
TFound Find(std::uint16_t port, const TBounds& bounds);
// Within the bounds that Defaults gives (what TBounds holds, unless a test narrowed
// them to make a cut answer of every question of the process).
TFound Find(std::uint16_t port);
TBounds& Defaults();

// The sockets of the protocol (IPPROTO_UDP or IPPROTO_TCP) bound to the local port on
// any address, within the bounds: the kernel is asked for the sockets on that port alone,
// so that however many sockets other ports hold, it has few to send; where the system has
// no socket diagnostics, the tables of /proc/net are read (each line a record). Whole
// when every socket was seen (up to 4096 of them); otherwise Reason says why the list was
// cut. Receivers are the sockets found, whatever they receive.
TFound OnPort(std::uint16_t port, int protocol, const TBounds& bounds);

// The id of a process that has one of the sockets open, 0 when none is seen: the
// processes of the sockets' owners are looked at first, then, where others is true, the
// rest (a socket handed on to a program of another account). inTime is false when the
// deadline came before every process was looked at.
long ProcessOf(const std::vector<TReceiver>& sockets, bool others, std::chrono::steady_clock::time_point deadline,
               bool& inTime);

// Who holds the port, in words for a message: "<program> (process <id>) of this user",
// "a program of this user", "another account (uid <n>)"; empty when nothing holds it
// or the system does not tell (within the bounds of Find).
std::string Holder(std::uint16_t port);

}  // namespace LoopbackReceivers
