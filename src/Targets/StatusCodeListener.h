#pragma once
// TStatusCodeListener: the UDP socket on which targets report status codes (13536 by
// default). Datagrams are read on the GUI thread in bounded batches into a bounded
// queue and handed to the server a batch per turn of the event loop, so that a flood
// neither grows memory nor starves the window; datagrams that find the queue full are
// dropped and counted. Replies leave through the same socket.

#include <QtCore/QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class QUdpSocket;
class QTimer;
class TStatusCodeServer;

class TStatusCodeListener : public QObject {
  Q_OBJECT
public:
  static constexpr int QueueLimit = 1024;
  static constexpr int BatchSize = 64;

  explicit TStatusCodeListener(TStatusCodeServer& server, QObject* parent = nullptr);
  ~TStatusCodeListener() override;

  // Binds to the address ("0.0.0.0" any IPv4 address) and port and makes the server
  // send through this socket; false when the port is in use.
  bool Listen(const QString& address, uint16_t port);
  uint16_t Port() const;
  void Send(const std::string& ip, uint16_t port, const std::string& data);

  // Called with the sender's address after each datagram was handed to the server.
  void SetPeerHook(std::function<void(const std::string& peer)> hook) { FPeerHook = std::move(hook); }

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
    std::string Data;
    std::string Info;
  };
  TStatusCodeServer& FServer;
  std::function<void(const std::string& peer)> FPeerHook;
  QUdpSocket* FSocket;
  QTimer* FDrain;
  std::deque<TDatagram> FQueue;
  uint64_t FDropped = 0;
  uint64_t FReceived = 0;
  int FMostQueued = 0;
};
