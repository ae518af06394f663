#pragma once
// TSyslog51514: the syslog receiver. Targets announce themselves and log through syslog
// over UDP; the receiver hands every message, with the sender's IPv4 address, to its
// handlers in the order they were registered. One lazily made instance exists while
// reception is on.
//
// Datagrams are outside input: each is cut to MaxMessage bytes, decoded as UTF-8, its
// trailing line ends dropped and every other control character made a blank, so that a
// message is always one line of text. Reading and delivering happen in slices on the
// GUI thread: at most ReadSlice datagrams are read and at most DeliverSlice messages (or
// 15 ms worth of them) handled per pass of the event loop, and at most QueueCap
// messages wait. Datagrams
// that arrive while the queue is full are dropped and counted, so that a flood neither
// grows memory nor freezes the window.

#include <QObject>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QUdpSocket;
class QTimer;

class TSyslog51514 : public QObject {
  Q_OBJECT

public:
  static constexpr std::uint16_t DefaultPort = 51514;
  static constexpr int MaxMessage = 2048;
  static constexpr int QueueCap = 1024;
  static constexpr int ReadSlice = 256;
  static constexpr int DeliverSlice = 64;

  class THandler {
  public:
    virtual ~THandler() = default;
    // message: the whole received text, header included; peer: the sender's IPv4
    // address as text. Both UTF-8.
    virtual void Handle(const std::string& message, const std::string& peer) = 0;
  };

  // Where the next instance listens: an address text ("0.0.0.0" or empty: every
  // IPv4 address; "127.0.0.1": loopback only) and a port (0: any free port).
  static void SetBinding(const QString& address, std::uint16_t port);

  // The instance, made and bound on first use; null when the port cannot be bound (a
  // later call tries again).
  static TSyslog51514* Instance();
  // Destroys the instance: reception stops, the handlers are forgotten (not destroyed).
  static void Release();
  static bool Exists();

  bool IsActive() const;
  // The port actually bound.
  std::uint16_t Port() const;
  // Appends a handler (once); the caller keeps it alive while the receiver exists.
  void AddHandler(THandler* handler);

  // Datagrams dropped because the queue was full, since the instance was made.
  std::uint64_t Dropped() const { return FDropped; }
  // Messages waiting, and the most that ever waited.
  int Queued() const { return static_cast<int>(FQueue.size() - FQueueHead); }
  int MaxQueued() const { return FMaxQueued; }

signals:
  // Emitted (at most once per delivery pass) when datagrams were dropped.
  void DroppedChanged(quint64 dropped);

private:
  TSyslog51514();
  ~TSyslog51514() override;
  bool Bind(const QString& address, std::uint16_t port);
  void ReadPending();
  void Deliver();
  void Schedule();

  struct TMessage {
    std::string Text;
    std::string Peer;
  };

  QUdpSocket* FSocket = nullptr;
  QTimer* FPump = nullptr;
  std::mutex FHandlersLock;
  std::vector<THandler*> FHandlers;
  std::vector<TMessage> FQueue;
  std::size_t FQueueHead = 0;
  int FMaxQueued = 0;
  std::uint64_t FDropped = 0;
  std::uint64_t FDroppedShown = 0;
};

// Makes one datagram's bytes the message text the handlers get (see above).
std::string SyslogMessageText(const char* data, std::size_t size);
