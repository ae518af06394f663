/*
 * Serves one file held in memory to several TFTP clients from a single background thread. Open
 * binds the listening socket and starts the thread, whose loop polls that socket and one more for
 * each transfer, moves the transfers on and then admits new requests. The server object and the
 * thread share one state block, where a mutex guards the file, the limits and the status. A
 * transfer keeps the content it began with, so the file can be replaced while it runs. Close stops
 * the thread and waits for it, and Open calls Close first.
 */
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
#include <vector>

namespace {

// The block size of plain TFTP; a block shorter than this marks the end of the file.
constexpr int BlockSize = 512;
// The longest wait of one loop turn, so a stop request or a due resend may be noticed about this
// much late.
constexpr int PollMs = 100;

// High byte first, as TFTP wants its 16-bit fields: 3 becomes 00 03.
void Put16(std::string& out, unsigned v) {
  out += char((v >> 8) & 0xFF);
  out += char(v & 0xFF);
}

// Opcode 5, the code, the text and a closing zero byte; "File not found" makes a packet of 2 + 2 +
// 14 + 1 = 19 bytes.
std::string ErrorPacket(int code, const char* text) {
  std::string packet;
  Put16(packet, 5);
  Put16(packet, unsigned(code));
  packet += text;
  packet += '\0';
  return packet;
}

// Owns a descriptor and closes it once, hence no copying; -1 stands for none.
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


}  // namespace

// Expects a 2-byte opcode (1 read, 2 write), then the file name and the mode, each closed by a
// zero byte. The request is filled only after all checks, so a refused datagram leaves it
// unchanged.
bool ParseTFTPRequest(std::string_view datagram, TTFTPRequest& request) {
  if (datagram.size() < 4) return false;
  const int opcode = (std::uint8_t(datagram[0]) << 8) | std::uint8_t(datagram[1]);
  if (opcode != 1 && opcode != 2) return false;
  const std::string_view rest = datagram.substr(2);
  const size_t nameEnd = rest.find('\0');
  // Positions count from after the opcode. For "a.bin" and "octet" the name ends at 5 and the mode
  // at 11. A name may have 1 to 255 bytes, a mode 1 to 15.
  if (nameEnd == std::string_view::npos || nameEnd == 0 || nameEnd > 255) return false;
  const size_t modeEnd = rest.find('\0', nameEnd + 1);
  if (modeEnd == std::string_view::npos || modeEnd == nameEnd + 1 || modeEnd - nameEnd > 16) return false;
  request.Opcode = opcode;
  request.FileName.assign(rest.substr(0, nameEnd));
  request.Mode.assign(rest.substr(nameEnd + 1, modeEnd - nameEnd - 1));
  // Options may follow the mode (RFC 2347); this server answers without them.
  return true;
}

// Held by shared_ptr from both the server and the thread's lambda, so it lives as long as either
// needs it. Lock guards the status, the name, the content and the limits; Stop and Active are
// atomic and read without it. Port and Open are used by the server's methods only, not by the
// thread.
struct TTFTPServer::TShared {
  mutable std::mutex Lock;
  int State = StateClose;
  std::string Message;
  int Percent = 0;
  std::string Name;
  // Never null; empty content means there is no file to serve.
  std::shared_ptr<const std::string> Content = std::make_shared<const std::string>();
  TTFTPLimits Limits;
  std::atomic<bool> Stop{false};
  std::thread Thread;
  int Port = 0;
  bool Open = false;
  std::atomic<int> Active{0};

  // A negative percent keeps the old one, so the waiting and finished messages leave the last
  // progress standing.
  void Set(int state, const std::string& message, int percent = -1) {
    std::lock_guard<std::mutex> guard(Lock);
    State = state;
    Message = message;
    if (percent >= 0) Percent = percent;
  }

  using TClock = std::chrono::steady_clock;

  // One transfer: its own socket (the transfer id), the block in flight and its clocks.
  struct TTransfer {
    std::unique_ptr<TSocket> Socket;
    sockaddr_in Peer{};
    // A share of the content as it was at the request; SetFile puts in a new string and leaves
    // this one alone.
    std::shared_ptr<const std::string> Content;
    std::size_t Position = 0;  // of the block in flight
    // Counts on past 65535, while the packet carries only the low 16 bits: block 65536 goes out as
    // number 0. The full count is needed for the rate check.
    unsigned Block = 1;
    // Kept as sent, so that a resend repeats the same bytes.
    std::string Packet;
    int Attempts = 0;
    TClock::time_point Started, Resend;
  };

  static bool SamePeer(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
  }

  // Builds the packet of the block at the transfer's position and sends it.
  bool SendBlock(TTransfer& t, const TTFTPLimits& limits) {
    const std::size_t size = t.Content->size();
    // May be 0: content of 1024 bytes goes out as 512, 512 and an empty block, which tells the
    // client that the file ended. Content of 1300 bytes ends with a block of 276.
    const std::size_t n = std::min<std::size_t>(BlockSize, size - t.Position);
    t.Packet.clear();
    Put16(t.Packet, 3);
    Put16(t.Packet, t.Block & 0xFFFF);
    t.Packet.append(*t.Content, t.Position, n);
    // Every block read from the content moves the percentage.
    Set(StateTransfer, "Transfer file", int((long long)(t.Position + n) * 100 / (long long)size));
    // The first sending counts as an attempt, which the retry check in InTime builds on.
    t.Attempts = 1;
    t.Resend = TClock::now() + std::chrono::milliseconds(limits.AckTimeoutMs);
    return ::send(t.Socket->Fd(), t.Packet.data(), t.Packet.size(), 0) >= 0;
  }

  // Reads the waiting acknowledgements (a bounded number); false when the transfer ends.
  bool TakeAcks(TTransfer& t, const TTFTPLimits& limits) {
    // Bounded so that one busy client cannot keep the loop from the other transfers.
    for (int k = 0; k < 16; ++k) {
      unsigned char reply[BlockSize + 4];
      const ssize_t got = ::recv(t.Socket->Fd(), reply, sizeof reply, MSG_DONTWAIT);
      // An empty queue or an interrupted call keeps the transfer going; any other socket error
      // ends it.
      if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      if (got < 4) continue;
      const unsigned opcode = (reply[0] << 8) | reply[1];
      const unsigned number = (reply[2] << 8) | reply[3];
      if (opcode == 5) return false;  // the client gave up
      // A late or repeated acknowledgement is passed over without a resend; answering each one
      // would double every following packet.
      if (opcode != 4 || number != (t.Block & 0xFFFF)) continue;
      const std::size_t n = std::min<std::size_t>(BlockSize, t.Content->size() - t.Position);
      // False stands for success here as it does for failure elsewhere; the caller removes the
      // transfer in both cases.
      if (n < BlockSize) return false;  // the last block is acknowledged
      t.Position += n;
      ++t.Block;
      if (!SendBlock(t, limits)) return false;
    }
    return true;
  }

  // Starts a transfer for the client, unless it has one running, or every place is
  // taken, or its address holds its share already (it then tries again later, as TFTP
  // clients do after a time-out).
  void Start(std::vector<TTransfer>& transfers, const sockaddr_in& client, const TTFTPRequest& request,
             std::shared_ptr<const std::string> content, const TTFTPLimits& limits) {
    int sameAddress = 0;
    for (const TTransfer& t : transfers) {
      // The client's request was sent again before our first block reached it; the running
      // transfer resends that block by itself.
      if (SamePeer(t.Peer, client)) return;  // a repeated request
      if (t.Peer.sin_addr.s_addr == client.sin_addr.s_addr) ++sameAddress;
    }
    if (int(transfers.size()) >= limits.MaxTransfers || sameAddress >= limits.MaxTransfersPerAddress) return;
    auto socket = std::make_unique<TSocket>(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket->Fd() < 0) return;
    // Connecting makes the kernel deliver only datagrams from this client's address and port, and
    // lets send work without an address. The socket gets a port of its own, which is the server's
    // transfer id.
    if (::connect(socket->Fd(), reinterpret_cast<const sockaddr*>(&client), sizeof client) != 0) return;
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &client.sin_addr, ip, sizeof ip);
    Set(StateWait, "Read access for '" + request.FileName + "' from " + ip);
    TTransfer t;
    t.Socket = std::move(socket);
    t.Peer = client;
    t.Content = std::move(content);
    t.Started = TClock::now();
    // When sending fails, the local transfer goes out of scope, closes its socket and never takes
    // a place in the list.
    if (!SendBlock(t, limits)) return;
    transfers.push_back(std::move(t));
    Active = int(transfers.size());
  }

  // False when the transfer has run out of time: its ACK did not come after the last
  // attempt, it took longer than the total limit, or it goes slower than the least rate.
  bool InTime(TTransfer& t, const TTFTPLimits& limits, TClock::time_point now) {
    const auto ms = [](TClock::duration d) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    const long long running = ms(now - t.Started);
    if (running > limits.TransferLimitMs) return false;
    // Block - 1 is the number of blocks acknowledged. With a least rate of 10 per second and 5000
    // ms running, fewer than 50 blocks end the transfer. The grace time keeps a slow start from
    // being judged.
    if (running > limits.RateGraceMs && (long long)(t.Block - 1) * 1000 < (long long)limits.MinBlocksPerSecond * running)
      return false;
    if (now < t.Resend) return true;
    // Attempts starts at 1, so a Retries of 3 allows three resends, four sendings in all.
    if (t.Attempts > limits.Retries) return false;
    ++t.Attempts;
    t.Resend = now + std::chrono::milliseconds(limits.AckTimeoutMs);
    return ::send(t.Socket->Fd(), t.Packet.data(), t.Packet.size(), 0) >= 0;
  }

  void Run(int fd) {
    // Takes over the descriptor from Open and closes it when the loop ends.
    TSocket listener(fd);
    std::vector<TTransfer> transfers;
    TTFTPLimits limits;
    {
      std::lock_guard<std::mutex> guard(Lock);
      // Copied once per run, so limits set while the server is open count from the next Open.
      limits = Limits;
    }
    std::vector<pollfd> polled;
    while (!Stop) {
      // Built anew each turn because transfers come and go: entry 0 is the listener, entry i + 1
      // belongs to transfer i.
      polled.assign(1, pollfd{fd, POLLIN, 0});
      for (const TTransfer& t : transfers) polled.push_back(pollfd{t.Socket->Fd(), POLLIN, 0});
      ::poll(polled.data(), nfds_t(polled.size()), PollMs);
      // The transfers first: each gets its acknowledgements, its resends and its limits.
      const auto now = TClock::now();
      // Backwards, so that erasing one shifts only transfers already handled, and the rest still
      // match their poll entries.
      for (std::size_t i = transfers.size(); i-- > 0;) {
        TTransfer& t = transfers[i];
        // Any event counts, errors included, so that the receive call in TakeAcks picks up the
        // error and ends the transfer.
        const bool readable = polled[i + 1].revents != 0;
        const bool going = (!readable || TakeAcks(t, limits)) && InTime(t, limits, now);
        if (going) continue;
        transfers.erase(transfers.begin() + std::ptrdiff_t(i));
        Active = int(transfers.size());
        // Finished also after a failed transfer.
        Set(StateFinish, "Transfer finished");
      }
      if (!(polled[0].revents & POLLIN)) continue;
      // A bounded number of requests per turn.
      for (int k = 0; k < 16; ++k) {
        char datagram[1024];
        sockaddr_in client{};
        socklen_t length = sizeof client;
        const ssize_t got = ::recvfrom(fd, datagram, sizeof datagram, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&client), &length);
        if (got < 0) break;
        if (got == 0 || length != sizeof client) continue;
        TTFTPRequest request;
        if (!ParseTFTPRequest(std::string_view(datagram, size_t(got)), request)) continue;
        std::shared_ptr<const std::string> content;
        {
          std::lock_guard<std::mutex> guard(Lock);
          // Only the pointer is copied under the lock; the name must match exactly. Write requests
          // leave content null and are refused below with code 2.
          if (request.Opcode == 1 && request.FileName == Name && !Content->empty()) content = Content;
        }
        if (!content) {
          const std::string error = request.Opcode == 1 ? ErrorPacket(1, "File not found")
                                                         : ErrorPacket(2, "Access violation");
          ::sendto(fd, error.data(), error.size(), 0, reinterpret_cast<sockaddr*>(&client), length);
          continue;
        }
        Start(transfers, client, request, std::move(content), limits);
      }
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
    // Read before the close, which may change errno.
    error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    s.Set(StateClose, "Error: " + error);
    return false;
  }
  // With port 0 the system picks one, so the real port is asked for after binding.
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  s.Port = ntohs(local.sin_port);
  // Close leaves this true, so it must be cleared before the new thread starts or its loop would
  // end at once.
  s.Stop = false;
  s.Active = 0;
  s.Open = true;
  s.Set(StateWait, "TFTP server waiting for client connection on port " + std::to_string(s.Port));
  s.Thread = std::thread([shared = FShared, fd] { shared->Run(fd); });
  return true;
}

void TTFTPServer::Close() {
  TShared& s = *FShared;
  if (!s.Open) return;
  s.Stop = true;
  // Waiting here means the thread has closed its sockets, so the port is free again, and that it
  // can no longer overwrite the status set below. Transfers still running are broken off.
  if (s.Thread.joinable()) s.Thread.join();
  s.Open = false;
  s.Set(StateClose, "Closed");
}

bool TTFTPServer::IsOpen() const { return FShared->Open; }
int TTFTPServer::Port() const { return FShared->Port; }

void TTFTPServer::SetFile(const std::string& name, const std::string& content) {
  // Copied before taking the lock, so the serving thread is not held up by a large file.
  auto copy = std::make_shared<const std::string>(content);
  std::lock_guard<std::mutex> guard(FShared->Lock);
  FShared->Name = name;
  FShared->Content = std::move(copy);
}

void TTFTPServer::SetLimits(const TTFTPLimits& limits) {
  std::lock_guard<std::mutex> guard(FShared->Lock);
  FShared->Limits = limits;
}

TTFTPLimits TTFTPServer::Limits() const {
  std::lock_guard<std::mutex> guard(FShared->Lock);
  return FShared->Limits;
}

int TTFTPServer::Transfers() const { return FShared->Active; }

void TTFTPServer::Status(int& state, std::string& message, int& percent) const {
  // All three are read under one lock, so the message and percentage belong to the state returned.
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
