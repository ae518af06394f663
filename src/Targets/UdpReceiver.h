#pragma once
// TUdpReceiver: a UDP socket whose datagrams are handed, on the GUI thread, to one
// handler (the tracer server, the block link, the status-code server). Each wake-up
// drains the socket into a bounded queue (QueueLimit datagrams, QueueBytes bytes) for
// at most ReadBudgetMs; the queue is handed on a turn of the event loop at a time, each
// turn ending after TurnBudgetMs of handling (at least one datagram), the rest on the
// next turn. So a flood or costly datagrams neither grow memory nor starve the window.
// Datagrams that find the queue full are dropped and counted (DroppedChanged tells,
// at most once per turn). The socket's own buffer is sized for bursts (SocketBuffer;
// the system may grant less). Empty datagrams are ignored unless SetTakesEmpty says so.

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class QUdpSocket;
class QTimer;

class TUdpReceiver : public QObject {
  Q_OBJECT
public:
  static constexpr int QueueLimit = 1024;
  static constexpr qint64 QueueBytes = qint64(16) << 20;
  static constexpr int ReadBudgetMs = 4;
  static constexpr int TurnBudgetMs = 8;
  static constexpr int SocketBuffer = 4 << 20;

  // peer: the sender's IPv4 address text; port: the sender's port.
  using THandler = std::function<void(const std::string& peer, uint16_t port, const QByteArray& data)>;

  explicit TUdpReceiver(THandler handler, QObject* parent = nullptr);
  ~TUdpReceiver() override;

  // Binds to the address ("0.0.0.0" or empty: every IPv4 address) and port (0: any
  // free one); false when the port is in use.
  bool Listen(const QString& address, uint16_t port);
  bool IsActive() const;
  uint16_t Port() const;
  // A datagram to the address through this socket (replies); false when it did not go.
  bool Send(const std::string& ip, uint16_t port, const QByteArray& data);
  // Empty datagrams are handed on too (the status codes take them).
  void SetTakesEmpty(bool on) { FTakesEmpty = on; }

  uint64_t Dropped() const { return FDropped; }
  uint64_t Received() const { return FReceived; }
  int Queued() const { return int(FQueue.size()); }
  // The longest the queue has been.
  int MostQueued() const { return FMostQueued; }
  // Turns that handled datagrams, and the longest one took (milliseconds).
  uint64_t Turns() const { return FTurns; }
  qint64 LongestTurnMs() const { return FLongestTurn / 1000000; }

signals:
  // Datagrams were dropped since the last report; dropped is the count so far.
  void DroppedChanged(quint64 dropped);

private:
  void ReadPending();
  void Drain();

  struct TDatagram {
    std::string Peer;
    uint16_t Port = 0;
    QByteArray Data;
  };
  THandler FHandler;
  QUdpSocket* FSocket;
  QTimer* FDrain;
  std::deque<TDatagram> FQueue;
  qint64 FQueuedBytes = 0;
  uint64_t FDropped = 0;
  uint64_t FDroppedShown = 0;
  uint64_t FReceived = 0;
  uint64_t FTurns = 0;
  qint64 FLongestTurn = 0;
  int FMostQueued = 0;
  bool FTakesEmpty = false;
};
