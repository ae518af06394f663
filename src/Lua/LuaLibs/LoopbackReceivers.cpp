#include "Lua/LuaLibs/LoopbackReceivers.h"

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
// are passed over without a cap. Another account's first receiver decides the answer;
// this user's receivers are kept up to a cap. The whole answer must end in time.
constexpr std::size_t MaxReceivers = 4096;
constexpr int AnswerMs = 2000;
// Bounds of the search for the program that holds a socket.
constexpr int MaxProcesses = 32768;
constexpr int MaxDescriptors = 65536;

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
enum class TAnswer { Whole, Decided, Cut };

// Asks the kernel for the UDP sockets of the family on the port whose address can
// receive datagrams sent to 127.0.0.1; appends those that do. Decided once a socket of
// another account is among them (the rest of the answer cannot change that); Cut and
// the reason when the answer is not whole.
TAnswer Ask(int netlink, int family, std::uint16_t port, unsigned seq, std::vector<TReceiver>& receivers,
            std::string& reason) {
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
    reason = "the receivers' filter does not fit its request";
    return TAnswer::Cut;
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
    reason = std::strerror(errno);
    return TAnswer::Cut;
  }
  alignas(nlmsghdr) static thread_local char buffer[1 << 15];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AnswerMs);
  const unsigned me = ::geteuid();
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd wait{netlink, POLLIN, 0};
    int ready = 0;
    if (left > 0) {
      do ready = ::poll(&wait, 1, int(left));
      while (ready < 0 && errno == EINTR);
    }
    if (ready <= 0) {
      reason = "the kernel did not answer in time";
      return TAnswer::Cut;
    }
    const ssize_t got = ::recv(netlink, buffer, sizeof buffer, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      reason = std::strerror(errno);
      return TAnswer::Cut;
    }
    int length = int(got);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
      if (message->nlmsg_seq != seq) continue;
      if (message->nlmsg_type == NLMSG_DONE) return TAnswer::Whole;
      if (message->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
        reason = message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error < 0
                     ? std::string(std::strerror(-error->error))
                     : std::string("an error without a reason");
        return TAnswer::Cut;
      }
      if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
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
      receivers.push_back({socket->idiag_uid, socket->idiag_inode});
      if (socket->idiag_uid != me) return TAnswer::Decided;
      if (receivers.size() > MaxReceivers) {
        reason = "too many sockets of this user";
        return TAnswer::Cut;
      }
    }
  }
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

bool Find(std::uint16_t port, std::vector<TReceiver>& receivers, std::string& reason) {
  receivers.clear();
  TSocketFd netlink{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (netlink.Fd < 0) {
    reason = std::string("no socket diagnostics (") + std::strerror(errno) + ")";
    return false;
  }
  static unsigned sequence = 0;
  for (const int family : {AF_INET, AF_INET6}) {
    switch (Ask(netlink.Fd, family, port, __atomic_add_fetch(&sequence, 1, __ATOMIC_RELAXED), receivers, reason)) {
      case TAnswer::Whole:
        break;
      case TAnswer::Decided:
        return true;
      case TAnswer::Cut:
        reason = "no socket diagnostics (" + reason + ")";
        receivers.clear();
        return false;
    }
  }
  return true;
}

std::string Holder(std::uint16_t port) {
  std::vector<TReceiver> receivers;
  std::string reason;
  if (!Find(port, receivers, reason) || receivers.empty()) return {};
  for (const TReceiver& receiver : receivers)
    if (receiver.Uid != ::geteuid()) return "another account (uid " + std::to_string(receiver.Uid) + ")";
  const std::string program = OwnProgram(receivers.front().Inode);
  return program.empty() ? std::string("a program of this user") : program + " of this user";
}

}  // namespace LoopbackReceivers
