// The check of who receives at 127.0.0.1 on a port (RestrictedKey::LoopbackPortRefusal)
// beside many IPv6-only sockets of another account on every IPv6 address of that port,
// and some on other loopback addresses: its time on the clock and what it said. The
// check must end within its two seconds, whole or cut, and never refuse the port for
// those sockets, which do not receive there.
//   bench_loopback_check [sockets...]   (as root; default 10000 30000; the other account's
//                                       binds take long: each looks at every socket of the port)
// Each count: five checks, their times and the median, with the load average.
#include "Lua/LuaLibs/LoopbackReceivers.h"
#include "Lua/LuaLibs/LuaLibSysRestricted.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int BindV6Only(std::uint16_t port) {
  const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  sockaddr_in6 at{};
  at.sin6_family = AF_INET6;
  at.sin6_port = htons(port);
  at.sin6_addr = in6addr_any;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int BindV4(std::uint32_t address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::uint16_t FreePort() {
  const int fd = BindV4(INADDR_LOOPBACK, 0);
  sockaddr_in at{};
  socklen_t size = sizeof at;
  const std::uint16_t port = fd >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) == 0
                                 ? ntohs(at.sin_port) : 0;
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (::geteuid() != 0) {
    std::fprintf(stderr, "bench_loopback_check: run as root (sockets of another account, uid 65534)\n");
    return 2;
  }
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {10000, 30000};
  for (const int count : counts) {
    const std::uint16_t port = FreePort();
    // The other account's sockets, in processes of at most 15,000 each (a process may
    // hold only so many files).
    int ready[2], done[2];
    if (port == 0 || ::pipe(ready) != 0 || ::pipe(done) != 0) return 1;
    std::vector<pid_t> children;
    for (int first = 0; first < count; first += 15000) {
      const int share = std::min(15000, count - first);
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(5);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        for (int i = 0; i < share; ++i)
          if (BindV6Only(port) < 0) ::_exit(errno < 100 ? 10 + errno : 3);
        for (int i = 0; first == 0 && i < 1000; ++i)
          if (BindV4(0x7F020000u | std::uint32_t(i / 250) << 8 | std::uint32_t(i % 250 + 1), port) < 0) ::_exit(3);
        char c = 1;
        if (::write(ready[1], &c, 1) != 1) ::_exit(4);
        (void)::read(done[0], &c, 1);
        ::_exit(0);
      }
      children.push_back(child);
    }
    ::close(ready[1]);
    ::close(done[0]);
    for (std::size_t i = 0; i < children.size(); ++i) {
      char c = 0;
      if (::read(ready[0], &c, 1) != 1) {
        std::fprintf(stderr, "%d sockets: the other account could not bind them\n", count);
        return 1;
      }
    }
    const int own = BindV4(INADDR_LOOPBACK, port);
    std::vector<double> seconds;
    std::string said;
    for (int run = 0; run < 5; ++run) {
      std::string cut;
      const auto start = std::chrono::steady_clock::now();
      const std::string refusal = RestrictedKey::LoopbackPortRefusal(port, cut);
      seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      said = !refusal.empty() ? "refused: " + refusal : !cut.empty() ? "cut: " + cut : "whole, not refused";
      std::printf("%6d sockets  check %d: %.3f s  %s\n", count, run + 1, seconds.back(), said.c_str());
    }
    std::sort(seconds.begin(), seconds.end());
    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf("%6d sockets  median %.3f s, longest %.3f s  (load average %.2f %.2f %.2f)\n", count, seconds[2],
                seconds.back(), load[0], load[1], load[2]);
    if (own >= 0) ::close(own);
    ::close(done[1]);
    ::close(ready[0]);
    for (const pid_t child : children) {
      int status = 0;
      ::waitpid(child, &status, 0);
    }
  }
  return 0;
}
