#include "Lua/LuaLibs/LoopbackReceivers.h"

#include <cerrno>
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

// Bounds of one question: the answer of a port is a few sockets; more than this, or an
// answer that does not end in time, is not taken as complete.
constexpr int MaxReads = 64;
constexpr std::size_t MaxSockets = 4096;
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

// Asks the kernel for the UDP sockets of the family with the local port; appends those
// that receive at 127.0.0.1. False and the reason when the answer is not whole.
bool Ask(int netlink, int family, std::uint16_t port, unsigned seq, std::vector<TReceiver>& receivers,
         std::string& reason) {
  struct {
    nlmsghdr Header;
    inet_diag_req_v2 Request;
  } question{};
  question.Header.nlmsg_len = sizeof question;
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
  if (::sendto(netlink, &question, sizeof question, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    reason = std::strerror(errno);
    return false;
  }
  alignas(nlmsghdr) static thread_local char buffer[1 << 15];
  std::size_t seen = 0;
  for (int read = 0; read < MaxReads; ++read) {
    pollfd wait{netlink, POLLIN, 0};
    int ready = 0;
    do ready = ::poll(&wait, 1, AnswerMs);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
      reason = "the kernel did not answer";
      return false;
    }
    const ssize_t got = ::recv(netlink, buffer, sizeof buffer, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      reason = std::strerror(errno);
      return false;
    }
    int length = int(got);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
      if (message->nlmsg_seq != seq) continue;
      if (message->nlmsg_type == NLMSG_DONE) return true;
      if (message->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
        reason = message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error < 0
                     ? std::string(std::strerror(-error->error))
                     : std::string("an error without a reason");
        return false;
      }
      if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      if (++seen > MaxSockets) {
        reason = "too many sockets";
        return false;
      }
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
      if (Receives(family, socket->id.idiag_src, v6only)) receivers.push_back({socket->idiag_uid, socket->idiag_inode});
    }
  }
  reason = "the answer did not end";
  return false;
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
    if (!Ask(netlink.Fd, family, port, __atomic_add_fetch(&sequence, 1, __ATOMIC_RELAXED), receivers, reason)) {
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
