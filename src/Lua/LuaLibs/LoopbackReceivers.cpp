#include "Lua/LuaLibs/LoopbackReceivers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LoopbackReceivers {

namespace {

// Bounds of one question. The kernel sends only the sockets on the port whose address
// could receive there; of those, the v6-only ones on every IPv6 address do not, and
// are passed over without a cap of their own (the question's time bounds them).
// Another account's first receiver decides the answer; this user's receivers are kept
// up to a cap.
constexpr std::size_t MaxReceivers = 4096;

using TClock = std::chrono::steady_clock;

// The milliseconds left until the deadline, 0 when it has passed.
int MsLeft(TClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
  return left > 0 ? int(std::min<long long>(left, 1 << 30)) : 0;
}

struct TSocketFd {
  int Fd;
  ~TSocketFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

// Whether a socket of the family bound to the address receives datagrams sent to
// 127.0.0.1 (v6only: the socket's IPV6_V6ONLY, true only when the kernel said so).
bool Receives(int family, const std::uint32_t address[4], bool v6only) {
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  if (family == AF_INET) return address[0] == loopback || address[0] == 0;
  if (address[0] != 0 || address[1] != 0) return false;
  if (address[2] == 0 && address[3] == 0) return !v6only;
  return address[2] == htonl(0xFFFF) && (address[3] == loopback || address[3] == 0);
}

// The kernel's filter of the question (inet_diag bytecode): the socket's own address
// is one of those that can receive datagrams sent to 127.0.0.1, and its port is the
// port. Each condition but the last jumps to the end when it holds (through a jump
// op, as the kernel's check of the code wants every op on the chain of "yes"
// offsets) and to the next condition when not; the last one ends there or four bytes
// past the end, which refuses the socket.
std::vector<unsigned char> Filter(int family, std::uint16_t port) {
  std::vector<std::array<std::uint32_t, 4>> addresses;
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK), mapped = htonl(0xFFFF);
  if (family == AF_INET) {
    addresses = {{loopback, 0, 0, 0}, {0, 0, 0, 0}};
  } else {
    addresses = {{0, 0, 0, 0}, {0, 0, mapped, loopback}, {0, 0, mapped, 0}};
  }
  const std::size_t addressSize = family == AF_INET ? 4 : 16;
  const std::size_t condition = sizeof(inet_diag_bc_op) + sizeof(inet_diag_hostcond) + addressSize;
  const std::size_t jump = sizeof(inet_diag_bc_op);
  const std::size_t total = addresses.size() * condition + (addresses.size() - 1) * jump;
  std::vector<unsigned char> code(total, 0);
  std::size_t at = 0;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    inet_diag_bc_op op{};
    op.code = INET_DIAG_BC_S_COND;
    op.yes = static_cast<unsigned char>(condition);
    op.no = static_cast<unsigned short>(condition + jump);
    inet_diag_hostcond host{};
    host.family = static_cast<std::uint8_t>(family);
    host.prefix_len = static_cast<std::uint8_t>(8 * addressSize);
    host.port = port;
    std::memcpy(code.data() + at, &op, sizeof op);
    std::memcpy(code.data() + at + sizeof op, &host, sizeof host);
    std::memcpy(code.data() + at + sizeof op + sizeof host, addresses[i].data(), addressSize);
    at += condition;
    if (i + 1 == addresses.size()) break;
    inet_diag_bc_op skip{};
    skip.code = INET_DIAG_BC_JMP;
    skip.yes = static_cast<unsigned char>(jump);
    skip.no = static_cast<unsigned short>(total - at);
    std::memcpy(code.data() + at, &skip, sizeof skip);
    at += jump;
  }
  return code;
}

// The kernel's filter of the sockets whose own port is the port, on any address: the
// port at least the port (else past the end, which refuses the socket), then at most it.
std::vector<unsigned char> PortFilter(std::uint16_t port) {
  constexpr unsigned char Condition = 2 * sizeof(inet_diag_bc_op);
  const inet_diag_bc_op code[4] = {
      {INET_DIAG_BC_S_GE, Condition, 2 * Condition + 4},
      {0, 0, port},
      {INET_DIAG_BC_S_LE, Condition, Condition + 4},
      {0, 0, port},
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(code);
  return std::vector<unsigned char>(bytes, bytes + sizeof code);
}

// What one question found.
enum class TAnswer { Whole, Decided, Cut, NoDiagnostics };

// What a question does with a socket the kernel sent: takes it into found and goes on,
// or ends the answer, decided (nothing that follows can change it) or cut (Reason says
// why). v6only is the socket's IPV6_V6ONLY, true only when the kernel said so.
enum class TTaken { GoOn, Decided, Cut };
using TTake = std::function<TTaken(const inet_diag_msg& socket, bool v6only, TFound& found)>;

// Asks the kernel for the sockets of the family and protocol on the port that the filter
// (kernel bytecode) lets through, and hands each to take. Decided where take decided;
// Cut and the reason where take cut the answer or it is not whole by the deadline or
// within the records left (which it counts down); NoDiagnostics when the kernel refuses
// the question.
TAnswer Ask(int netlink, int family, int protocol, std::uint16_t port, const std::vector<unsigned char>& code,
            unsigned seq, TClock::time_point deadline, std::size_t& records, TFound& found, const TTake& take) {
  struct TQuestion {
    nlmsghdr Header;
    inet_diag_req_v2 Request;
    nlattr Filter;
    unsigned char Code[128];
  } question{};
  static_assert(offsetof(TQuestion, Filter) == NLMSG_LENGTH(sizeof(inet_diag_req_v2)));
  // The filters of today take at most 92 bytes; one that outgrew the room is no question
  // to ask, and the caller's scan answers instead.
  if (code.size() > sizeof question.Code) {
    found.Reason = "the receivers' filter does not fit its request";
    return TAnswer::NoDiagnostics;
  }
  question.Filter.nla_type = INET_DIAG_REQ_BYTECODE;
  question.Filter.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + code.size());
  std::memcpy(question.Code, code.data(), code.size());
  question.Header.nlmsg_len = static_cast<std::uint32_t>(offsetof(TQuestion, Code) + NLA_ALIGN(code.size()));
  question.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  question.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  question.Header.nlmsg_seq = seq;
  question.Request.sdiag_family = std::uint8_t(family);
  question.Request.sdiag_protocol = std::uint8_t(protocol);
  question.Request.idiag_states = ~0u;
  question.Request.id.idiag_sport = htons(port);
  question.Request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  question.Request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink, &question, question.Header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    found.Reason = std::strerror(errno);
    return TAnswer::NoDiagnostics;
  }
  alignas(nlmsghdr) static thread_local char buffer[1 << 15];
  bool answered = false;
  for (;;) {
    // The kernel makes each part of a long answer while it is read: the deadline is
    // checked before every part, and a part takes the kernel one pass over the port's
    // sockets.
    pollfd wait{netlink, POLLIN, 0};
    int ready = 0;
    for (int left = MsLeft(deadline); left > 0; left = MsLeft(deadline)) {
      ready = ::poll(&wait, 1, left);
      if (ready >= 0 || errno != EINTR) break;
    }
    if (ready <= 0) {
      found.Reason = "the kernel did not answer within the check's time";
      return TAnswer::Cut;
    }
    const ssize_t got = ::recv(netlink, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      found.Reason = std::strerror(errno);
      return TAnswer::Cut;
    }
    int length = int(got);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
      if (message->nlmsg_seq != seq) continue;
      if (message->nlmsg_type == NLMSG_DONE) return TAnswer::Whole;
      if (message->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
        found.Reason = message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error < 0
                           ? std::string(std::strerror(-error->error))
                           : std::string("an error without a reason");
        // A refusal before any record: the kernel does not tell UDP sockets.
        return answered ? TAnswer::Cut : TAnswer::NoDiagnostics;
      }
      if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      answered = true;
      if (records == 0) {
        found.Reason = "the kernel's answer was cut after its records to read";
        return TAnswer::Cut;
      }
      --records;
      const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
      if (socket->idiag_family != family || ntohs(socket->id.idiag_sport) != port) continue;
      bool v6only = false;
      int rest = int(message->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
      for (auto* attribute = reinterpret_cast<const nlattr*>(reinterpret_cast<const char*>(socket) +
                                                             NLMSG_ALIGN(sizeof(inet_diag_msg)));
           rest >= int(sizeof(nlattr)) && attribute->nla_len >= sizeof(nlattr) && int(attribute->nla_len) <= rest;) {
        if ((attribute->nla_type & NLA_TYPE_MASK) == INET_DIAG_SKV6ONLY && attribute->nla_len > NLA_HDRLEN)
          v6only = *(reinterpret_cast<const unsigned char*>(attribute) + NLA_HDRLEN) != 0;
        const int step = NLA_ALIGN(attribute->nla_len);
        rest -= step;
        attribute = reinterpret_cast<const nlattr*>(reinterpret_cast<const char*>(attribute) + step);
      }
      switch (take(*socket, v6only, found)) {
        case TTaken::GoOn:
          break;
        case TTaken::Decided:
          return TAnswer::Decided;
        case TTaken::Cut:
          return TAnswer::Cut;
      }
    }
  }
}

// The receivers at 127.0.0.1 among the sockets of the family: another account's first
// one decides the answer; this user's are kept up to a cap.
TTake TakeReceivers(int family) {
  return [family, me = unsigned(::geteuid())](const inet_diag_msg& socket, bool v6only, TFound& found) {
    if (!Receives(family, socket.id.idiag_src, v6only)) return TTaken::GoOn;
    found.Receivers.push_back({socket.idiag_uid, socket.idiag_inode});
    if (socket.idiag_uid != me) return TTaken::Decided;
    if (found.Receivers.size() > MaxReceivers) {
      found.Reason = "more than " + std::to_string(MaxReceivers) + " sockets of this user";
      return TTaken::Cut;
    }
    return TTaken::GoOn;
  };
}

// Every socket on the port that has an inode (a closing TCP connection has none), up to
// the cap.
TTaken TakeHolder(const inet_diag_msg& socket, bool, TFound& found) {
  if (socket.idiag_inode == 0) return TTaken::GoOn;
  found.Receivers.push_back({socket.idiag_uid, socket.idiag_inode});
  if (found.Receivers.size() > MaxReceivers) {
    found.Reason = "more than " + std::to_string(MaxReceivers) + " sockets on the port";
    return TTaken::Cut;
  }
  return TTaken::GoOn;
}

// Asks the kernel about both families, IPv4 first, each with its filter and what it
// takes. Whole when both answers were whole; Decided or Cut where one was; NoDiagnostics
// and why where the system has no socket diagnostics.
TAnswer AskBoth(int protocol, std::uint16_t port, const std::function<std::vector<unsigned char>(int)>& filter,
                const std::function<TTake(int)>& take, TClock::time_point deadline, std::size_t records,
                TFound& found, std::string& why) {
  TSocketFd netlink{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (netlink.Fd < 0) {
    why = std::strerror(errno);
    return TAnswer::NoDiagnostics;
  }
  static unsigned sequence = 0;
  for (const int family : {AF_INET, AF_INET6}) {
    const TAnswer answer = Ask(netlink.Fd, family, protocol, port, filter(family),
                               __atomic_add_fetch(&sequence, 1, __ATOMIC_RELAXED), deadline, records, found, take(family));
    if (answer == TAnswer::NoDiagnostics) why = found.Reason;
    if (answer != TAnswer::Whole) return answer;
  }
  return TAnswer::Whole;
}

// Where the system has no socket diagnostics: the sockets on the port in the kernel's
// table (/proc/net/udp, udp6, tcp or tcp6; six: an IPv6 one), each handed to visit with
// its address (one 32-bit word, four for IPv6, each as the kernel writes it: as it lies
// in memory), its uid and its inode. False when the deadline came first (the kernel walks
// the table from its start for each part read, so a long table takes long) or records
// ran out (one is counted for each socket read).
bool Scan(const std::string& table, bool six, std::uint16_t port, TClock::time_point deadline, std::size_t& records,
          const std::function<void(const std::uint32_t* word, unsigned uid, unsigned long long inode)>& visit) {
  std::FILE* file = std::fopen(table.c_str(), "re");
  if (!file) return true;
  char line[512];
  bool header = true, whole = true;
  while (std::fgets(line, sizeof line, file)) {
    if (MsLeft(deadline) == 0) {
      whole = false;
      break;
    }
    if (header) {
      header = false;
      continue;
    }
    if (records == 0) {
      whole = false;
      break;
    }
    --records;
    char local[80] = {};
    unsigned uid = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, " %*[^:]: %79[0-9A-Fa-f:] %*s %*s %*s %*s %*s %u %*s %llu", local, &uid, &inode) != 3)
      continue;
    const char* colon = std::strchr(local, ':');
    if (!colon || std::strtoul(colon + 1, nullptr, 16) != port) continue;
    const std::size_t words = std::size_t(colon - local) / 8;
    if (words != (six ? 4u : 1u)) continue;
    std::uint32_t word[4] = {};
    for (std::size_t i = 0; i < words; ++i)
      word[i] = std::uint32_t(std::strtoul(std::string(local + 8 * i, 8).c_str(), nullptr, 16));
    visit(word, uid, inode);
  }
  std::fclose(file);
  return whole;
}

// The processes' ids in /proc, read until the deadline (false when it came first).
bool ProcessIds(TClock::time_point deadline, std::vector<long>& pids) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return true;
  bool inTime = true;
  while (const dirent* entry = ::readdir(proc)) {
    if (MsLeft(deadline) == 0) {
      inTime = false;
      break;
    }
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end && !*end && pid > 0) pids.push_back(pid);
  }
  ::closedir(proc);
  return inTime;
}

// Whether the process has one of the sockets open; false also when its descriptors
// cannot be read. inTime turns false when the deadline comes first.
bool HoldsOne(long pid, const std::vector<TReceiver>& sockets, TClock::time_point deadline, bool& inTime) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd/";
  DIR* fds = ::opendir(folder.c_str());
  if (!fds) return false;
  bool holds = false;
  int read = 0;
  while (const dirent* fd = ::readdir(fds)) {
    // The clock is read once for a few descriptors: a process may hold a hundred thousand.
    if (++read % 64 == 0 && MsLeft(deadline) == 0) {
      inTime = false;
      break;
    }
    if (fd->d_name[0] == '.') continue;
    char target[64];
    const ssize_t length = ::readlink((folder + fd->d_name).c_str(), target, sizeof target - 1);
    if (length <= 9 || std::strncmp(target, "socket:[", 8) != 0) continue;
    target[length] = 0;
    const unsigned long long inode = std::strtoull(target + 8, nullptr, 10);
    for (const TReceiver& socket : sockets)
      if (socket.Inode == inode) holds = true;
    if (holds) break;
  }
  ::closedir(fds);
  return holds;
}

// The program's name as the kernel keeps it (at most 15 bytes), empty when not seen.
std::string ProgramName(long pid) {
  char name[64] = {};
  if (std::FILE* comm = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re")) {
    if (!std::fgets(name, sizeof name, comm)) name[0] = 0;
    std::fclose(comm);
  }
  std::string program = name;
  while (!program.empty() && (program.back() == '\n' || program.back() == ' ')) program.pop_back();
  return program;
}

// The name of the program of this user that holds the socket, with its id; empty when
// none is found within the bounds.
std::string OwnProgram(unsigned long long inode) {
  bool inTime = true;
  const long pid = ProcessOf({{::geteuid(), inode}}, false, TClock::now() + Defaults().Time, inTime);
  if (pid <= 0) return {};
  const std::string program = ProgramName(pid);
  return (program.empty() ? std::string("a program") : "'" + program + "'") + " (process " + std::to_string(pid) + ")";
}

// What the kernel's answer settles: true where found is final (whole, or cut short, after
// which no scan of /proc/net follows: it takes longer still where the kernel's answer was
// slow, and cannot tell the v6-only sockets); false where the tables are to be read.
bool KernelSettled(TAnswer answer, TFound& found) {
  switch (answer) {
    case TAnswer::Whole:
    case TAnswer::Decided:
      found.Whole = true;
      found.Reason.clear();
      return true;
    case TAnswer::Cut:
      found.Whole = false;
      return true;
    case TAnswer::NoDiagnostics:
      break;
  }
  return false;
}

}  // namespace

TBounds& Defaults() {
  static TBounds bounds;
  return bounds;
}

TFound Find(std::uint16_t port) { return Find(port, Defaults()); }

TFound Find(std::uint16_t port, const TBounds& bounds) {
  const TClock::time_point deadline = TClock::now() + bounds.Time;
  TFound found;
  const unsigned me = ::geteuid();
  const auto decided = [&] {
    for (const TReceiver& receiver : found.Receivers)
      if (receiver.Uid != me) return true;
    return false;
  };
  std::string why = "not asked";
  if (bounds.Diagnostics) {
    const auto filter = [port](int family) { return Filter(family, port); };
    if (KernelSettled(AskBoth(IPPROTO_UDP, port, filter, TakeReceivers, deadline, bounds.Records, found, why), found))
      return found;
  }
  // No socket diagnostics: the tables of /proc/net, within what is left of the time. An
  // IPv6 socket on every address may take IPv6 alone, which the table does not show: it
  // counts as no receiver, and unknown tells of it.
  found.Receivers.clear();
  std::string unknown;
  const auto receivers = [&](bool six) {
    return [&, six](const std::uint32_t* word, unsigned uid, unsigned long long inode) {
      if (six && word[0] == 0 && word[1] == 0 && word[2] == 0 && word[3] == 0) {
        if (unknown.empty())
          unknown = "the tables of /proc/net do not tell whether the IPv6 socket of uid " + std::to_string(uid) +
                    " on every address takes IPv6 alone";
        return;
      }
      if (Receives(six ? AF_INET6 : AF_INET, word, false)) found.Receivers.push_back({uid, inode});
    };
  };
  std::size_t records = std::size_t(-1);
  const bool inTime = Scan("/proc/net/udp", false, port, deadline, records, receivers(false)) &&
                      Scan("/proc/net/udp6", true, port, deadline, records, receivers(true));
  // The kernel writes a table part by part, each part from the place where the last one
  // ended as counted from its start: a socket that goes meanwhile moves that place, and
  // one that comes moves what lies behind it, so the tables can miss a socket. What they
  // show stands; they never show that no socket receives.
  found.Whole = decided();
  found.Reason = found.Whole ? std::string()
                 : !inTime   ? "no socket diagnostics (" + why + "), and the tables of /proc/net were not read in time"
                 : !unknown.empty()
                     ? "no socket diagnostics (" + why + "), and " + unknown
                     : "no socket diagnostics (" + why + "), and the tables of /proc/net can miss a socket that comes " +
                           "or goes while they are read";
  return found;
}

TFound OnPort(std::uint16_t port, int protocol, const TBounds& bounds) {
  const TClock::time_point deadline = TClock::now() + bounds.Time;
  TFound found;
  std::string why = "not asked";
  if (bounds.Diagnostics) {
    const auto filter = [port](int) { return PortFilter(port); };
    const auto take = [](int) { return TTake(TakeHolder); };
    if (KernelSettled(AskBoth(protocol, port, filter, take, deadline, bounds.Records, found, why), found))
      return found;
  }
  found.Receivers.clear();
  const auto holders = [&](const std::uint32_t*, unsigned uid, unsigned long long inode) {
    if (inode != 0 && found.Receivers.size() <= MaxReceivers) found.Receivers.push_back({uid, inode});
  };
  const std::string table = std::string("/proc/net/") + (protocol == IPPROTO_TCP ? "tcp" : "udp");
  std::size_t records = bounds.Records;
  found.Whole = Scan(table, false, port, deadline, records, holders) &&
                Scan(table + "6", true, port, deadline, records, holders);
  found.Reason = found.Whole ? std::string()
                             : "no socket diagnostics (" + why + "), and the tables of /proc/net were not read in time";
  return found;
}

long ProcessOf(const std::vector<TReceiver>& sockets, bool others, TClock::time_point deadline, bool& inTime) {
  inTime = true;
  if (sockets.empty()) return 0;
  std::vector<long> pids;
  if (!ProcessIds(deadline, pids)) inTime = false;
  // The processes of the sockets' owners first: a socket is mostly held by the process
  // that made it. The others' ids are kept for a second look, each process's owner asked
  // of the system once.
  std::vector<long> rest;
  for (const long pid : pids) {
    if (!inTime) return 0;
    struct stat info {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0) continue;
    const bool owner = std::any_of(sockets.begin(), sockets.end(),
                                   [&info](const TReceiver& socket) { return socket.Uid == info.st_uid; });
    if (!owner) {
      if (others) rest.push_back(pid);
    } else if (HoldsOne(pid, sockets, deadline, inTime)) {
      return pid;
    }
  }
  for (const long pid : rest) {
    if (!inTime) return 0;
    if (HoldsOne(pid, sockets, deadline, inTime)) return pid;
  }
  return 0;
}

std::string Holder(std::uint16_t port) {
  const TFound found = Find(port);
  for (const TReceiver& receiver : found.Receivers)
    if (receiver.Uid != ::geteuid()) return "another account (uid " + std::to_string(receiver.Uid) + ")";
  if (found.Receivers.empty()) return {};
  const std::string program = OwnProgram(found.Receivers.front().Inode);
  return program.empty() ? std::string("a program of this user") : program + " of this user";
}

}  // namespace LoopbackReceivers
