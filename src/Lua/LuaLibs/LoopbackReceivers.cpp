#include "Lua/LuaLibs/LoopbackReceivers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
// Bounds of the search for the program that holds a socket.
constexpr int MaxProcesses = 32768;
constexpr int MaxDescriptors = 65536;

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

// What one question found.
enum class TAnswer { Whole, Decided, Cut, NoDiagnostics };

// Asks the kernel for the UDP sockets of the family on the port whose address can
// receive datagrams sent to 127.0.0.1; appends those that do to found. Decided once a
// socket of another account is among them (the rest of the answer cannot change that);
// Cut and the reason when the answer is not whole by the deadline or within the records
// left (which it counts down); NoDiagnostics when the kernel refuses the question.
TAnswer Ask(int netlink, int family, std::uint16_t port, unsigned seq, TClock::time_point deadline,
            std::size_t& records, TFound& found) {
  const std::vector<unsigned char> code = Filter(family, port);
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
  question.Request.sdiag_protocol = IPPROTO_UDP;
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
  const unsigned me = ::geteuid();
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
      if (!Receives(family, socket->id.idiag_src, v6only)) continue;
      found.Receivers.push_back({socket->idiag_uid, socket->idiag_inode});
      if (socket->idiag_uid != me) return TAnswer::Decided;
      if (found.Receivers.size() > MaxReceivers) {
        found.Reason = "more than " + std::to_string(MaxReceivers) + " sockets of this user";
        return TAnswer::Cut;
      }
    }
  }
}

// Where the system has no socket diagnostics: the UDP sockets of the kernel's table
// (/proc/net/udp or udp6) that receive datagrams sent to 127.0.0.1 at the port, appended
// to found. An IPv6 socket on every address may take IPv6 alone, which the table does
// not show: it counts as no receiver, and unknown tells of it. False when the deadline
// came first (the kernel walks the table from its start for each part read, so a long
// table takes long).
bool Scan(const char* table, bool six, std::uint16_t port, TClock::time_point deadline, TFound& found,
          std::string& unknown) {
  std::FILE* file = std::fopen(table, "re");
  if (!file) return true;
  char line[512];
  bool header = true, inTime = true;
  while (std::fgets(line, sizeof line, file)) {
    if (MsLeft(deadline) == 0) {
      inTime = false;
      break;
    }
    if (header) {
      header = false;
      continue;
    }
    char local[80] = {};
    unsigned uid = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, " %*[^:]: %79[0-9A-Fa-f:] %*s %*s %*s %*s %*s %u %*s %llu", local, &uid, &inode) != 3)
      continue;
    const char* colon = std::strchr(local, ':');
    if (!colon || std::strtoul(colon + 1, nullptr, 16) != port) continue;
    // The kernel writes each 32-bit word of the address as it lies in memory.
    const std::size_t words = std::size_t(colon - local) / 8;
    if (words != (six ? 4u : 1u)) continue;
    std::uint32_t word[4] = {};
    for (std::size_t i = 0; i < words; ++i)
      word[i] = std::uint32_t(std::strtoul(std::string(local + 8 * i, 8).c_str(), nullptr, 16));
    const int family = six ? AF_INET6 : AF_INET;
    if (six && word[0] == 0 && word[1] == 0 && word[2] == 0 && word[3] == 0) {
      if (unknown.empty())
        unknown = "the tables of /proc/net do not tell whether the IPv6 socket of uid " + std::to_string(uid) +
                  " on every address takes IPv6 alone";
      continue;
    }
    if (Receives(family, word, false)) found.Receivers.push_back({uid, inode});
  }
  std::fclose(file);
  return inTime;
}

// The name of the program of this user that holds the socket, with its id; empty when
// none is found within the bounds.
std::string OwnProgram(unsigned long long inode) {
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  DIR* proc = ::opendir("/proc");
  if (!proc) return {};
  std::string found;
  int processes = 0;
  while (const dirent* entry = ::readdir(proc)) {
    if (found.size() || ++processes > MaxProcesses) break;
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (!end || *end || pid <= 0) continue;
    const std::string folder = std::string("/proc/") + entry->d_name;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || info.st_uid != ::geteuid()) continue;
    DIR* fds = ::opendir((folder + "/fd").c_str());
    if (!fds) continue;
    int descriptors = 0;
    while (const dirent* fd = ::readdir(fds)) {
      if (++descriptors > MaxDescriptors) break;
      if (fd->d_name[0] == '.') continue;
      char target[64];
      const ssize_t length = ::readlink((folder + "/fd/" + fd->d_name).c_str(), target, sizeof target);
      if (length <= 0 || std::string(target, std::size_t(length)) != wanted) continue;
      char name[64] = {};
      if (std::FILE* comm = std::fopen((folder + "/comm").c_str(), "re")) {
        if (!std::fgets(name, sizeof name, comm)) name[0] = 0;
        std::fclose(comm);
      }
      std::string program = name;
      while (!program.empty() && (program.back() == '\n' || program.back() == ' ')) program.pop_back();
      found = (program.empty() ? std::string("a program") : "'" + program + "'") + " (process " +
              std::to_string(pid) + ")";
      break;
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return found;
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
    TSocketFd netlink{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (netlink.Fd < 0) why = std::strerror(errno);
    static unsigned sequence = 0;
    std::size_t records = bounds.Records;
    for (const int family : {AF_INET, AF_INET6}) {
      if (netlink.Fd < 0) break;
      switch (Ask(netlink.Fd, family, port, __atomic_add_fetch(&sequence, 1, __ATOMIC_RELAXED), deadline, records,
                  found)) {
        case TAnswer::Whole:
          continue;
        case TAnswer::Decided:
          found.Whole = true;
          found.Reason.clear();
          return found;
        case TAnswer::Cut:
          // No scan of /proc/net follows: it takes longer still where the kernel's answer
          // was slow, and cannot tell the v6-only sockets.
          found.Whole = false;
          return found;
        case TAnswer::NoDiagnostics:
          ::close(netlink.Fd);
          netlink.Fd = -1;
          why = found.Reason;
          break;
      }
    }
    if (netlink.Fd >= 0) {
      found.Whole = true;
      found.Reason.clear();
      return found;
    }
  }
  // No socket diagnostics: the tables of /proc/net, within what is left of the time.
  found.Receivers.clear();
  std::string unknown;
  const bool inTime = Scan("/proc/net/udp", false, port, deadline, found, unknown) &&
                      Scan("/proc/net/udp6", true, port, deadline, found, unknown);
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

std::string Holder(std::uint16_t port) {
  const TFound found = Find(port);
  for (const TReceiver& receiver : found.Receivers)
    if (receiver.Uid != ::geteuid()) return "another account (uid " + std::to_string(receiver.Uid) + ")";
  if (found.Receivers.empty()) return {};
  const std::string program = OwnProgram(found.Receivers.front().Inode);
  return program.empty() ? std::string("a program of this user") : program + " of this user";
}

}  // namespace LoopbackReceivers
