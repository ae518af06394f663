#pragma once
// TStatusCodeListener: the UDP socket on which targets report status codes (13536 by
// default). Datagrams reach the server through a TUdpReceiver: drained into a bounded
// queue on each wake-up and handed on the GUI thread a time-bounded slice per turn of
// the event loop, so that a flood neither grows memory nor starves the window;
// datagrams that find the queue full are dropped and counted. Replies leave through
// the same socket.

#include "Targets/StatusCodeServer.h"

#include <QtCore/QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TUdpReceiver;
struct TUdpDatagram;

class TStatusCodeListener : public QObject {
  Q_OBJECT
public:
  static constexpr int QueueLimit = 8192;

  explicit TStatusCodeListener(TStatusCodeServer& server, QObject* parent = nullptr);
  ~TStatusCodeListener() override;

  // Binds to the address ("0.0.0.0" any IPv4 address) and port and makes the server
  // send through this socket; false when the port is in use.
  bool Listen(const QString& address, uint16_t port);
  uint16_t Port() const;
  void Send(const std::string& ip, uint16_t port, const std::string& data);

  // Called with the sender's address after each datagram was handed to the server.
  void SetPeerHook(std::function<void(const std::string& peer)> hook) { FPeerHook = std::move(hook); }

  // The receiver under the listener (counters, its DroppedChanged signal).
  TUdpReceiver& Receiver() const { return *FReceiver; }
  uint64_t Dropped() const;
  uint64_t Received() const;
  int Queued() const;
  // The longest the queue has been.
  int MostQueued() const;

private:
  void Take(const TUdpDatagram* datagrams, std::size_t count);

  TStatusCodeServer& FServer;
  std::function<void(const std::string& peer)> FPeerHook;
  std::unique_ptr<TUdpReceiver> FReceiver;
  std::vector<std::string> FPeers;
  std::vector<TStatusCodeServer::TIncoming> FIncoming;
};
