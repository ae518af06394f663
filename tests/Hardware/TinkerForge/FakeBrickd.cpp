/*
 * Plays a device daemon on a loopback TCP port, for one client at a time. A background thread
 * accepts the client, cuts its byte stream into packets by the length in byte 4, records each
 * packet and answers it from what the test has set: a device list, a handler or fixed payloads.
 * The test's thread can meanwhile push packets, drop the client, stop and resume listening, or
 * wait for packets and connections. Both sides share their state under FLock, and FChanged wakes
 * the waiting calls.
 */
#include "FakeBrickd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

void Write(int fd, const std::uint8_t* data, std::size_t size) {
  // send may take only part of the data, so it is repeated for the rest. MSG_NOSIGNAL turns a
  // vanished client into an error return, where a SIGPIPE would end the test program.
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The port goes in and out: with 0 the system picks a free one and the number is written back, so
// a later Listen reopens the same port. On failure it is unchanged and the result is -1.
int OpenListener(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

TFakeBrickd::TFakeBrickd() {
  // The socket listens before the thread starts, so a client can connect as soon as the
  // constructor returns.
  FListen = OpenListener(FPort);
  FThread = std::thread([this] { Run(); });
}

TFakeBrickd::~TFakeBrickd() {
  {
    std::lock_guard lock(FLock);
    FStop = true;
  }
  // Joined after the lock is released: Run needs FLock to see FStop, so joining while holding it
  // would hang. The sockets are closed afterwards, when no thread uses them.
  FThread.join();
  if (FClient >= 0) ::close(FClient);
  if (FListen >= 0) ::close(FListen);
}

void TFakeBrickd::StopListening() {
  std::lock_guard lock(FLock);
  FListening = false;
  // Shut down first: a poll of the other thread keeps a closed socket listening.
  if (FListen >= 0) {
    ::shutdown(FListen, SHUT_RDWR);
    ::close(FListen);
  }
  // Run compares its copy with this after each poll, so a result for the closed socket is ignored.
  FListen = -1;
}

void TFakeBrickd::Listen() {
  std::lock_guard lock(FLock);
  FListening = true;
  // Retries for about two seconds (100 times 20 ms) while the port cannot be bound yet. When
  // already listening, the loop does not run.
  for (int attempt = 0; FListen < 0 && attempt < 100; ++attempt) {
    FListen = OpenListener(FPort);
    if (FListen < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void TFakeBrickd::SetDevices(std::vector<TDevice> devices) {
  std::lock_guard lock(FLock);
  FDevices = std::move(devices);
}

void TFakeBrickd::SetHandler(THandler handler) {
  std::lock_guard lock(FLock);
  FHandler = std::move(handler);
}

void TFakeBrickd::SetPayload(std::uint8_t function, TPacket payload) {
  std::lock_guard lock(FLock);
  FPayloads[function] = std::move(payload);
}

bool TFakeBrickd::SendRaw(const TPacket& bytes) {
  // The lock keeps these bytes from landing in the middle of an answer from the other thread.
  std::lock_guard lock(FLock);
  if (FClient < 0) return false;
  Write(FClient, bytes.data(), bytes.size());
  return true;
}

TFakeBrickd::TPacket TFakeBrickd::Callback(std::uint32_t uid, std::uint8_t function, const TPacket& payload) {
  TPacket p(8 + payload.size(), 0);
  std::memcpy(p.data(), &uid, 4);  // little endian on this machine
  // The length includes the 8-byte header and must fit in one byte, so a payload can have at most
  // 247 bytes.
  p[4] = static_cast<std::uint8_t>(p.size());
  p[5] = function;
  std::copy(payload.begin(), payload.end(), p.begin() + 8);
  return p;
}

TFakeBrickd::TPacket TFakeBrickd::Enumeration(const TDevice& d) {
  TPacket payload(26, 0);
  // Shorter UIDs are filled up with zeros; one of eight characters has no terminator.
  std::memcpy(payload.data(), d.UID.data(), std::min<std::size_t>(8, d.UID.size()));
  std::memcpy(payload.data() + 8, d.ConnectedUID.data(), std::min<std::size_t>(8, d.ConnectedUID.size()));
  payload[16] = static_cast<std::uint8_t>(d.Position);
  std::memcpy(payload.data() + 17, d.Hardware, 3);
  std::memcpy(payload.data() + 20, d.Firmware, 3);
  // Low byte first: 0x0112 is sent as 12 01.
  payload[23] = static_cast<std::uint8_t>(d.DeviceIdentifier);
  payload[24] = static_cast<std::uint8_t>(d.DeviceIdentifier >> 8);
  payload[25] = d.EnumerationType;
  return Callback(0, 253, payload);
}

void TFakeBrickd::CloseClient() {
  std::lock_guard lock(FLock);
  if (FClient >= 0) {
    ::shutdown(FClient, SHUT_RDWR);
    ::close(FClient);
  }
  FClient = -1;
}

bool TFakeBrickd::WaitFor(const std::function<bool(const std::vector<TPacket>&)>& done, int milliseconds) {
  std::unique_lock lock(FLock);
  // The condition is tested under FLock, at once and after each wake-up. At the time limit its
  // last result is returned.
  return FChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return done(FReceived); });
}

std::vector<TFakeBrickd::TPacket> TFakeBrickd::Received() {
  std::lock_guard lock(FLock);
  return FReceived;
}

int TFakeBrickd::Accepted() {
  std::lock_guard lock(FLock);
  return FAccepted;
}

bool TFakeBrickd::WaitForAccepted(int count, int milliseconds) {
  std::unique_lock lock(FLock);
  return FChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return FAccepted >= count; });
}

void TFakeBrickd::Answer(const TPacket& request) {
  // Under the lock.
  if (request[5] == 254) {
    // An enumeration request gets one callback packet for each device, and no reply of its own.
    for (const TDevice& d : FDevices) {
      const TPacket p = Enumeration(d);
      Write(FClient, p.data(), p.size());
    }
    return;
  }
  // This bit says that the sender expects a response; other requests are only recorded.
  if ((request[6] & 0x08) == 0) return;
  TPacket payload;
  std::uint8_t error = 0;
  // A handler takes precedence over the fixed payloads, and by returning false it leaves the
  // request unanswered. With neither, the reply is a bare 8-byte header.
  if (FHandler) {
    if (!FHandler(request, payload, error)) return;
  } else if (auto found = FPayloads.find(request[5]); found != FPayloads.end()) {
    payload = found->second;
  }
  TPacket reply(8 + payload.size(), 0);
  std::memcpy(reply.data(), request.data(), 4);
  reply[4] = static_cast<std::uint8_t>(reply.size());
  reply[5] = request[5];
  // Echoed along with the UID and function, so the client can match the reply to its request by
  // the sequence number in it.
  reply[6] = request[6];
  // The error code sits in the top two bits: 1 becomes 0x40.
  reply[7] = static_cast<std::uint8_t>(error << 6);
  std::copy(payload.begin(), payload.end(), reply.begin() + 8);
  Write(FClient, reply.data(), reply.size());
}

void TFakeBrickd::Run() {
  std::vector<std::uint8_t> pending;
  for (;;) {
    // Copies for the poll, which runs without the lock so that the test's calls are not held up.
    int listen, client;
    {
      std::lock_guard lock(FLock);
      if (FStop) return;
      listen = FListening ? FListen : -1;
      client = FClient;
    }
    // poll skips negative descriptors, so -1 needs no special case. The 10 ms limit lets the loop
    // notice FStop and changed sockets.
    pollfd fds[2] = {{listen, POLLIN, 0}, {client, POLLIN, 0}};
    ::poll(fds, 2, 10);
    std::lock_guard lock(FLock);
    if (FStop) return;
    if (listen >= 0 && listen == FListen && (fds[0].revents & POLLIN)) {
      const int accepted = ::accept4(listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted >= 0) {
        if (FClient >= 0) ::close(FClient);
        FClient = accepted;
        // A half packet of the previous client must not be joined to the new client's bytes.
        pending.clear();
        ++FAccepted;
        FChanged.notify_all();
      }
      continue;
    }
    if (client < 0 || client != FClient || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    std::uint8_t buffer[512];
    // Must not block, because the lock is held.
    const ssize_t n = ::recv(FClient, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      ::close(FClient);
      FClient = -1;
      continue;
    }
    pending.insert(pending.end(), buffer, buffer + n);
    // Takes out whole packets only: of 20 bytes starting with an 8-byte packet, 12 wait if the
    // next one is 34 long. A length below 8 is not a packet, and taking 0 bytes would loop
    // forever.
    while (pending.size() >= 8 && pending[4] >= 8 && pending.size() >= pending[4]) {
      TPacket packet(pending.begin(), pending.begin() + pending[4]);
      pending.erase(pending.begin(), pending.begin() + pending[4]);
      FReceived.push_back(packet);
      Answer(packet);
    }
    FChanged.notify_all();
  }
}
