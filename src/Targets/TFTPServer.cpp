#include "Targets/TFTPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr int BlockSize = 512;
constexpr int AckTimeoutMs = 1000;
constexpr int Retries = 5;
constexpr int PollMs = 100;

void Put16(std::string& out, unsigned v) {
  out += char((v >> 8) & 0xFF);
  out += char(v & 0xFF);
}

std::string ErrorPacket(int code, const char* text) {
  std::string packet;
  Put16(packet, 5);
  Put16(packet, unsigned(code));
  packet += text;
  packet += '\0';
  return packet;
}

class TSocket {
public:
  TSocket() = default;
  explicit TSocket(int fd) : FFd(fd) {}
  ~TSocket() {
    if (FFd >= 0) ::close(FFd);
  }
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;
  int Fd() const { return FFd; }

private:
  int FFd = -1;
};

// Waits for a datagram on fd for up to ms; false on time-out.
bool WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
}

}  // namespace

bool ParseTFTPRequest(std::string_view datagram, TTFTPRequest& request) {
  if (datagram.size() < 4) return false;
  const int opcode = (std::uint8_t(datagram[0]) << 8) | std::uint8_t(datagram[1]);
  if (opcode != 1 && opcode != 2) return false;
  const std::string_view rest = datagram.substr(2);
  const size_t nameEnd = rest.find('\0');
  if (nameEnd == std::string_view::npos || nameEnd == 0 || nameEnd > 255) return false;
  const size_t modeEnd = rest.find('\0', nameEnd + 1);
  if (modeEnd == std::string_view::npos || modeEnd == nameEnd + 1 || modeEnd - nameEnd > 16) return false;
  request.Opcode = opcode;
  request.FileName.assign(rest.substr(0, nameEnd));
  request.Mode.assign(rest.substr(nameEnd + 1, modeEnd - nameEnd - 1));
  // Options may follow the mode (RFC 2347); this server answers without them.
  return true;
}

struct TTFTPServer::TShared {
  mutable std::mutex Lock;
  int State = StateClose;
  std::string Message;
  int Percent = 0;
  std::string Name;
  std::string Content;
  std::atomic<bool> Stop{false};
  std::thread Thread;
  int Port = 0;
  bool Open = false;

  void Set(int state, const std::string& message, int percent = -1) {
    std::lock_guard<std::mutex> guard(Lock);
    State = state;
    Message = message;
    if (percent >= 0) Percent = percent;
  }

  // Sends the content to the client from a socket of its own (the transfer id).
  void Transfer(const sockaddr_in& client, const std::string& content) {
    TSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.Fd() < 0) return;
    if (::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&client), sizeof client) != 0) return;
    const size_t size = content.size();
    size_t position = 0;
    unsigned block = 1;
    for (;;) {
      const size_t n = std::min<size_t>(BlockSize, size - position);
      std::string packet;
      Put16(packet, 3);
      Put16(packet, block & 0xFFFF);
      packet.append(content, position, n);
      // Every block read from the content moves the percentage.
      Set(StateTransfer, "Transfer file", int((long long)(position + n) * 100 / (long long)size));
      bool acknowledged = false;
      for (int attempt = 0; attempt <= Retries && !acknowledged && !Stop; ++attempt) {
        if (::send(socket.Fd(), packet.data(), packet.size(), 0) < 0) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AckTimeoutMs);
        while (!acknowledged && !Stop) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                 std::chrono::steady_clock::now());
          if (left.count() <= 0 || !WaitReadable(socket.Fd(), int(std::min<long long>(left.count(), PollMs)))) {
            if (left.count() <= 0) break;
            continue;
          }
          unsigned char reply[BlockSize + 4];
          const ssize_t got = ::recv(socket.Fd(), reply, sizeof reply, 0);
          if (got < 4) continue;
          const unsigned opcode = (reply[0] << 8) | reply[1];
          const unsigned number = (reply[2] << 8) | reply[3];
          if (opcode == 5) return;  // the client gave up
          if (opcode == 4 && number == (block & 0xFFFF)) acknowledged = true;
        }
      }
      if (!acknowledged) return;
      position += n;
      ++block;
      if (n < BlockSize) return;
    }
  }

  void Run(int fd) {
    TSocket listener(fd);
    while (!Stop) {
      if (!WaitReadable(fd, PollMs)) continue;
      char datagram[1024];
      sockaddr_in client{};
      socklen_t length = sizeof client;
      const ssize_t got =
          ::recvfrom(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&client), &length);
      if (got <= 0 || length != sizeof client) continue;
      TTFTPRequest request;
      if (!ParseTFTPRequest(std::string_view(datagram, size_t(got)), request)) continue;
      std::string content;
      bool served = false;
      {
        std::lock_guard<std::mutex> guard(Lock);
        served = request.Opcode == 1 && request.FileName == Name && !Content.empty();
        if (served) content = Content;
      }
      if (!served) {
        const std::string error = request.Opcode == 1 ? ErrorPacket(1, "File not found")
                                                       : ErrorPacket(2, "Access violation");
        ::sendto(fd, error.data(), error.size(), 0, reinterpret_cast<sockaddr*>(&client), length);
        continue;
      }
      char ip[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &client.sin_addr, ip, sizeof ip);
      Set(StateWait, "Read access for '" + request.FileName + "' from " + ip);
      Transfer(client, content);
      // Finished also after a failed transfer.
      Set(StateFinish, "Transfer finished");
    }
  }
};

TTFTPServer::TTFTPServer() : FShared(std::make_shared<TShared>()) {}

TTFTPServer::~TTFTPServer() { Close(); }

bool TTFTPServer::Open(int port, const QString& address, std::string& error) {
  Close();
  TShared& s = *FShared;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(std::uint16_t(port));
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!address.isEmpty() && ::inet_pton(AF_INET, address.toLatin1().constData(), &local.sin_addr) != 1) {
    error = "Bad address '" + address.toStdString() + "'";
    s.Set(StateClose, "Error: " + error);
    return false;
  }
  if (port < 0 || port > 65535) {
    error = "Bad port " + std::to_string(port);
    s.Set(StateClose, "Error: " + error);
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    s.Set(StateClose, "Error: " + error);
    return false;
  }
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  s.Port = ntohs(local.sin_port);
  s.Stop = false;
  s.Open = true;
  s.Set(StateWait, "TFTP server waiting for client connection on port " + std::to_string(s.Port));
  s.Thread = std::thread([shared = FShared, fd] { shared->Run(fd); });
  return true;
}

void TTFTPServer::Close() {
  TShared& s = *FShared;
  if (!s.Open) return;
  s.Stop = true;
  if (s.Thread.joinable()) s.Thread.join();
  s.Open = false;
  s.Set(StateClose, "Closed");
}

bool TTFTPServer::IsOpen() const { return FShared->Open; }
int TTFTPServer::Port() const { return FShared->Port; }

void TTFTPServer::SetFile(const std::string& name, const std::string& content) {
  std::lock_guard<std::mutex> guard(FShared->Lock);
  FShared->Name = name;
  FShared->Content = content;
}

void TTFTPServer::Status(int& state, std::string& message, int& percent) const {
  std::lock_guard<std::mutex> guard(FShared->Lock);
  state = FShared->State;
  message = FShared->Message;
  percent = FShared->Percent;
}

const char* TTFTPServer::StateName(int state) {
  switch (state) {
    case StateClose: return "close";
    case StateWait: return "wait";
    case StateTransfer: return "transfer";
    case StateFinish: return "finish";
    default: return "fail";
  }
}
