#pragma once
// TUdpReceiver: a UDP socket whose datagrams are handed, on the GUI thread, to one
// handler (the tracer server, the block link). Datagrams are read in bounded batches
// into a bounded queue and handed on a batch per turn of the event loop, so that a
// flood neither grows memory nor starves the window; datagrams that find the queue full
// are dropped and counted. Empty datagrams are dropped.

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
  static constexpr int BatchSize = 64;

  // peer: the sender's IPv4 address text; port: the sender's port.
  using THandler = std::function<void(const std::string& peer, uint16_t port, const QByteArray& data)>;

  explicit TUdpReceiver(THandler handler, QObject* parent = nullptr);
  ~TUdpReceiver() override;

  // Binds to the address ("0.0.0.0" or empty: every IPv4 address) and port (0: any
  // free one); false when the port is in use.
  bool Listen(const QString& address, uint16_t port);
  bool IsActive() const;
  uint16_t Port() const;

  uint64_t Dropped() const { return FDropped; }
  uint64_t Received() const { return FReceived; }
  int Queued() const { return int(FQueue.size()); }
  // The longest the queue has been.
  int MostQueued() const { return FMostQueued; }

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
  uint64_t FDropped = 0;
  uint64_t FReceived = 0;
  int FMostQueued = 0;
};
