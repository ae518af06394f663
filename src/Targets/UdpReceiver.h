#pragma once
// TUdpReceiver: a UDP socket whose datagrams are handed, on the GUI thread, to one
// handler (the tracer server, the block link, the status codes, syslog, the CAN
// monitor). Each wake-up drains the socket until it is empty, for at most ReadBudgetMs
// and up to ReadAtOnce datagrams per call of the system, into a bounded queue
// (QueueLimit datagrams, QueueBytes bytes, kept in one block of memory), then looks
// again Linger() later while datagrams keep coming (a stream wakes the loop a bounded
// number of times a second: LingerMs, up to MostLingerMs where the socket's buffer
// holds four such waits of a 50,000 datagrams/s stream). The queue is handed on in
// batches (a batch handler gets up to BatchLimit datagrams at once, a datagram handler
// one at a time), each turn of the event loop ending after TurnBudgetMs of handling (at least one
// batch), the rest on the next turn. So a flood or costly datagrams neither grow memory
// nor starve the window.
//
// No loss is silent: while the queue is full reading waits and the datagrams stay in the
// socket's buffer; what that buffer cannot take the system drops, and those are counted
// (the socket's own drop counter, read with every datagram and whenever the socket is
// empty). DroppedChanged tells, at most once per turn. The socket's buffer is sized for
// 50,000 datagrams a second across a turn and a stall of about 100 ms (SocketBuffer; the
// system may grant less, see GrantedBuffer). Empty datagrams are ignored unless
// SetTakesEmpty says so. IPv4 only.

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;
class QTimer;

// One datagram of a batch: the sender's IPv4 address (host order) and port, and its
// bytes (valid during the handler's call only).
struct TUdpDatagram {
  uint32_t Ip = 0;
  uint16_t Port = 0;
  const char* Data = nullptr;
  std::size_t Size = 0;
};

class TUdpReceiver : public QObject {
  Q_OBJECT
public:
  static constexpr int QueueLimit = 8192;
  static constexpr qint64 QueueBytes = qint64(16) << 20;
  static constexpr int ReadBudgetMs = 4;
  // Datagrams one call of the system reads at most.
  static constexpr int ReadAtOnce = 16;
  static constexpr int TurnBudgetMs = 8;
  static constexpr int BatchLimit = 256;
  // After a wake-up that found datagrams, the socket is read again this much later
  // rather than on its next datagram.
  static constexpr int LingerMs = 4;
  static constexpr int MostLingerMs = 10;
  // 50,000 datagrams/s for a turn and a stall (about 110 ms): 5,500 datagrams, each
  // taking some 1.5 KiB of the buffer's accounting when small.
  static constexpr int SocketBuffer = 8 << 20;
  static constexpr int MaxDatagram = 65536;

  // peer: the sender's IPv4 address text; port: the sender's port.
  using THandler = std::function<void(const std::string& peer, uint16_t port, const QByteArray& data)>;
  // A batch of count datagrams in the order they came.
  using TBatchHandler = std::function<void(const TUdpDatagram* datagrams, std::size_t count)>;

  explicit TUdpReceiver(THandler handler, QObject* parent = nullptr);
  explicit TUdpReceiver(TBatchHandler handler, QObject* parent = nullptr);
  ~TUdpReceiver() override;

  // Binds to the address ("0.0.0.0" or empty: every IPv4 address) and port (0: any
  // free one); false when the port is in use or the address is no IPv4 address.
  bool Listen(const QString& address, uint16_t port);
  // Reception off; the counters stay until the next Listen.
  void Close();
  bool IsActive() const { return FSocket >= 0; }
  uint16_t Port() const;
  // Other sockets may bind the same port (set before Listen).
  void SetShared(bool on) { FShared = on; }
  // A datagram to the address through this socket (replies); false when it did not go.
  bool Send(const std::string& ip, uint16_t port, const QByteArray& data);
  // Empty datagrams are handed on too (the status codes take them).
  void SetTakesEmpty(bool on) { FTakesEmpty = on; }
  // The socket buffer the system granted (bytes, as it accounts them).
  int GrantedBuffer() const { return FGranted; }
  // How long a stream is left to gather in the socket between reads.
  int Linger() const { return FLinger; }

  // Every datagram lost: the queue never drops one (reading waits while it is full), so
  // these are the ones the system dropped because the socket's buffer was full.
  uint64_t Dropped() const { return FKernelDropped; }
  uint64_t KernelDropped() const { return FKernelDropped; }
  // Datagrams that reached the socket: read, or dropped by the system.
  uint64_t Received() const { return FRead + FKernelDropped; }
  // Datagrams handed to the handler.
  uint64_t Handled() const { return FHandled; }
  int Queued() const { return int(FEntries.size() - FHead); }
  // The longest the queue has been.
  int MostQueued() const { return FMostQueued; }
  // Turns that handled datagrams, and the longest one took (milliseconds).
  uint64_t Turns() const { return FTurns; }
  qint64 LongestTurnMs() const { return FLongestTurn / 1000000; }

  // Tells the drops as a warning line "<name>: <n> datagrams dropped, the receiver could
  // not keep up" through log: at most once every five seconds, the last count of a
  // burst when its five seconds are over.
  void ReportDropsTo(const QString& name, std::function<void(int level, const QString& line)> log);

  // The dotted text of an IPv4 address in host order.
  static std::string AddressText(uint32_t ip);

signals:
  // Datagrams were dropped since the last report; dropped is the count so far.
  void DroppedChanged(quint64 dropped);

private:
  struct TEntry {
    uint32_t Ip;
    uint16_t Port;
    uint32_t Offset;
    uint32_t Size;
  };
  void Pump();
  bool ReadPending();
  void Drain();
  void TakeSystemDrops(uint32_t counter);
  void PollSystemDrops();

  TBatchHandler FHandler;
  std::size_t FBatch = BatchLimit;
  int FSocket = -1;
  bool FShared = false;
  int FGranted = 0;
  int FLinger = LingerMs;
  QSocketNotifier* FNotifier = nullptr;
  QTimer* FPump;
  std::vector<TEntry> FEntries;
  std::size_t FHead = 0;
  std::vector<char> FBytes;
  std::size_t FBytesHead = 0;
  std::vector<TUdpDatagram> FBatchBuffer;
  std::unique_ptr<char[]> FScratch;
  uint32_t FSystemCounter = 0;
  uint64_t FKernelDropped = 0;
  uint64_t FDroppedShown = 0;
  uint64_t FRead = 0;
  uint64_t FHandled = 0;
  uint64_t FTurns = 0;
  qint64 FLongestTurn = 0;
  int FMostQueued = 0;
  bool FTakesEmpty = false;
};
