#include "Targets/UdpReceiver.h"

#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef SO_RXQ_OVFL
#define SO_RXQ_OVFL 40
#endif
#ifndef SO_MEMINFO
#define SO_MEMINFO 55
#endif

namespace {

// The socket's drop counter in its memory figures (SK_MEMINFO_DROPS).
constexpr int MemInfoDrops = 8;
constexpr int MemInfoCount = 9;

}  // namespace

std::string TUdpReceiver::AddressText(uint32_t ip) {
  char text[16];
  char* at = text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned part = (ip >> shift) & 0xFF;
    if (part >= 100) *at++ = char('0' + part / 100);
    if (part >= 10) *at++ = char('0' + part / 10 % 10);
    *at++ = char('0' + part % 10);
    if (shift) *at++ = '.';
  }
  return std::string(text, std::size_t(at - text));
}

TUdpReceiver::TUdpReceiver(THandler handler, QObject* parent)
    : TUdpReceiver(TBatchHandler(), parent) {
  // One datagram at a time, so that the turn's time is looked at after each.
  FBatch = 1;
  FHandler = [handler = std::move(handler), peer = std::string(), ip = uint32_t(0), known = false](
                 const TUdpDatagram* datagrams, std::size_t count) mutable {
    for (std::size_t i = 0; i < count; ++i) {
      const TUdpDatagram& d = datagrams[i];
      if (!known || d.Ip != ip) {
        ip = d.Ip;
        peer = AddressText(ip);
        known = true;
      }
      if (handler) handler(peer, d.Port, QByteArray(d.Data, qsizetype(d.Size)));
    }
  };
}

TUdpReceiver::TUdpReceiver(TBatchHandler handler, QObject* parent)
    : QObject(parent), FHandler(std::move(handler)), FPump(new QTimer(this)) {
  FPump->setSingleShot(true);
  FPump->setTimerType(Qt::PreciseTimer);
  connect(FPump, &QTimer::timeout, this, &TUdpReceiver::Pump);
}

TUdpReceiver::~TUdpReceiver() { Close(); }

bool TUdpReceiver::Listen(const QString& address, uint16_t port) {
  Close();
  const QString text = address.trimmed();
  uint32_t host = INADDR_ANY;
  if (!text.isEmpty()) {
    QHostAddress parsed;
    if (!parsed.setAddress(text)) {
      host = INADDR_ANY;  // not an address at all: every address, as before
    } else {
      bool ok = false;
      host = parsed.toIPv4Address(&ok);
      if (!ok) return false;
    }
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  if (FShared) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(host);
  at.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return false;
  }
  // The buffer for a burst: the system caps the request at its maximum.
  const int wanted = SocketBuffer;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
  socklen_t length = sizeof FGranted;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &FGranted, &length) != 0) FGranted = 0;
  // Fewer wake-ups where the buffer allows: it must hold four lingers of a 50,000
  // datagrams/s stream (about 1.5 KiB of its accounting each), so a slow turn still fits.
  const qint64 fillMs = qint64(FGranted) * 1000 / (qint64(50000) * 1536);
  FLinger = int(std::clamp<qint64>(fillMs / 4, LingerMs, MostLingerMs));
  // Each datagram carries the count of datagrams the system dropped so far.
  ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one);
  FSocket = fd;
  FSystemCounter = 0;
  FKernelDropped = FDroppedShown = FRead = FHandled = 0;
  FEntries.clear();
  FHead = FBytesHead = 0;
  FNotifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, &TUdpReceiver::Pump);
  return true;
}

void TUdpReceiver::Close() {
  if (FNotifier) {
    FNotifier->setEnabled(false);
    FNotifier->deleteLater();
    FNotifier = nullptr;
  }
  if (FSocket >= 0) ::close(FSocket);
  FSocket = -1;
  FPump->stop();
}

uint16_t TUdpReceiver::Port() const {
  if (FSocket < 0) return 0;
  sockaddr_in at{};
  socklen_t length = sizeof at;
  if (::getsockname(FSocket, reinterpret_cast<sockaddr*>(&at), &length) != 0) return 0;
  return ntohs(at.sin_port);
}

bool TUdpReceiver::Send(const std::string& ip, uint16_t port, const QByteArray& data) {
  if (FSocket < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1) return false;
  const ssize_t sent = ::sendto(FSocket, data.constData(), std::size_t(data.size()), MSG_DONTWAIT,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return sent == data.size();
}

void TUdpReceiver::ReportDropsTo(const QString& name, std::function<void(int, const QString&)> log) {
  struct TState {
    qint64 Last = 0;
    bool Pending = false;
  };
  auto state = std::make_shared<TState>();
  connect(this, &TUdpReceiver::DroppedChanged, this, [this, name, log = std::move(log), state](quint64) {
    if (state->Pending || !log) return;
    state->Pending = true;
    const qint64 wait = std::max<qint64>(0, state->Last + 5000 - QDateTime::currentMSecsSinceEpoch());
    QTimer::singleShot(int(wait), this, [this, name, log, state] {
      state->Pending = false;
      state->Last = QDateTime::currentMSecsSinceEpoch();
      log(2, name + QStringLiteral(": %1 datagrams dropped, the receiver could not keep up").arg(Dropped()));
    });
  });
}

void TUdpReceiver::TakeSystemDrops(uint32_t counter) {
  // The system's counter is cumulative for the socket (and wraps at 32 bits).
  FKernelDropped += uint32_t(counter - FSystemCounter);
  FSystemCounter = counter;
}

void TUdpReceiver::PollSystemDrops() {
  uint32_t info[16] = {};
  socklen_t length = sizeof info;
  if (::getsockopt(FSocket, SOL_SOCKET, SO_MEMINFO, info, &length) == 0 &&
      length >= socklen_t(MemInfoCount * sizeof(uint32_t)))
    TakeSystemDrops(info[MemInfoDrops]);
}

void TUdpReceiver::Pump() {
  if (FSocket < 0) return;
  const uint64_t before = FRead;
  const bool more = ReadPending();
  Drain();
  if (FSocket < 0) return;
  // While work is left the timer brings the next turn at once. After a wake-up that
  // found datagrams the socket is looked at again Linger() later instead of waking for
  // each datagram: a stream costs a bounded number of turns a second, and the socket's
  // buffer holds far more than arrives meanwhile. A look that finds nothing hands back
  // to the socket's wake-ups.
  const bool busy = more || Queued() > 0;
  const bool streaming = FRead != before;
  if (FNotifier) FNotifier->setEnabled(!busy && !streaming);
  if (busy) FPump->start(0);
  else if (streaming) FPump->start(FLinger);
}

bool TUdpReceiver::ReadPending() {
  // Everything waiting is read, but for a bounded time and while the queue has room:
  // the rest waits in the socket's buffer for the next turn. One call of the system
  // takes up to ReadAtOnce datagrams, each into room for the largest at the queue's
  // end; they are then moved together.
  QElapsedTimer clock;
  clock.start();
  constexpr std::size_t ControlRoom = CMSG_SPACE(sizeof(uint32_t));
  alignas(cmsghdr) char control[ReadAtOnce][ControlRoom];
  sockaddr_in from[ReadAtOnce];
  iovec buffers[ReadAtOnce];
  mmsghdr messages[ReadAtOnce];
  for (bool first = true;; first = false) {
    if (!first && clock.elapsed() >= ReadBudgetMs) return true;
    const std::size_t tail = FBytesHead;
    const qint64 room = (QueueBytes - qint64(tail)) / MaxDatagram;
    const int count = int(std::min<qint64>({ReadAtOnce, QueueLimit - Queued(), room}));
    if (count <= 0) return true;
    if (FBytes.size() < tail + std::size_t(count) * MaxDatagram)
      FBytes.resize(std::max(FBytes.size() * 2, tail + std::size_t(ReadAtOnce) * MaxDatagram));
    for (int k = 0; k < count; ++k) {
      buffers[k] = {FBytes.data() + tail + std::size_t(k) * MaxDatagram, std::size_t(MaxDatagram)};
      messages[k] = {};
      messages[k].msg_hdr.msg_name = &from[k];
      messages[k].msg_hdr.msg_namelen = sizeof from[k];
      messages[k].msg_hdr.msg_iov = &buffers[k];
      messages[k].msg_hdr.msg_iovlen = 1;
      messages[k].msg_hdr.msg_control = control[k];
      messages[k].msg_hdr.msg_controllen = ControlRoom;
    }
    const int got = ::recvmmsg(FSocket, messages, unsigned(count), MSG_DONTWAIT, nullptr);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Empty (or failing): the drops since the last datagram are taken as well.
      PollSystemDrops();
      return false;
    }
    std::size_t at = tail;
    for (int k = 0; k < got; ++k) {
      msghdr& message = messages[k].msg_hdr;
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL && c->cmsg_len >= CMSG_LEN(sizeof(uint32_t))) {
          uint32_t counter = 0;
          std::memcpy(&counter, CMSG_DATA(c), sizeof counter);
          TakeSystemDrops(counter);
        }
      ++FRead;
      const std::size_t size = messages[k].msg_len;
      if (size == 0 && !FTakesEmpty) continue;
      const char* data = FBytes.data() + tail + std::size_t(k) * MaxDatagram;
      if (data != FBytes.data() + at) std::memmove(FBytes.data() + at, data, size);
      FEntries.push_back({ntohl(from[k].sin_addr.s_addr), ntohs(from[k].sin_port), uint32_t(at), uint32_t(size)});
      at += size;
    }
    FBytesHead = at;
    FMostQueued = std::max(FMostQueued, Queued());
  }
}

void TUdpReceiver::Drain() {
  QElapsedTimer clock;
  clock.start();
  bool handled = false;
  // At least one batch per turn; then as many as fit the turn's budget.
  while (FHead < FEntries.size() && (!handled || clock.nsecsElapsed() < qint64(TurnBudgetMs) * 1000000)) {
    const std::size_t count = std::min(FBatch, FEntries.size() - FHead);
    FBatchBuffer.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      const TEntry& e = FEntries[FHead + i];
      FBatchBuffer[i] = {e.Ip, e.Port, FBytes.data() + e.Offset, e.Size};
    }
    FHead += count;
    FHandled += count;
    handled = true;
    // One bad datagram must not stop the ones behind it.
    try {
      if (FHandler) FHandler(FBatchBuffer.data(), count);
    } catch (...) {
    }
    // The handler closed the receiver: what was queued goes with it.
    if (FSocket < 0) break;
  }
  if (handled) {
    ++FTurns;
    FLongestTurn = std::max(FLongestTurn, clock.nsecsElapsed());
  }
  if (FHead >= FEntries.size()) {
    FEntries.clear();
    FHead = FBytesHead = 0;
  } else if (FHead >= FEntries.size() - FHead) {
    // More handled than left: the rest moves to the front (amortised, bounded).
    const std::size_t from = FEntries[FHead].Offset;
    std::memmove(FBytes.data(), FBytes.data() + from, FBytesHead - from);
    FBytesHead -= from;
    FEntries.erase(FEntries.begin(), FEntries.begin() + std::ptrdiff_t(FHead));
    FHead = 0;
    for (TEntry& e : FEntries) e.Offset -= uint32_t(from);
  }
  if (Dropped() != FDroppedShown) {
    FDroppedShown = Dropped();
    emit DroppedChanged(Dropped());
  }
}
