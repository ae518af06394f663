#pragma once
// TSyslog51514: the syslog receiver. Targets announce themselves and log through syslog
// over UDP; the receiver hands every message, with the sender's IPv4 address, to its
// handlers in the order they were registered. One lazily made instance, made at start-up
// and kept while the program runs.
//
// Datagrams are outside input: each is cut to MaxMessage bytes, decoded as UTF-8, its
// trailing line ends dropped and every other control character made a blank, so that a
// message is always one line of text. Reception goes through a TUdpReceiver on the GUI
// thread: each wake-up drains the socket for a bounded time into a bounded queue, and
// the messages reach the handlers in batches, a time-bounded slice per pass of the event
// loop. Datagrams dropped (the queue or the socket's buffer full) are counted, so that a
// flood neither grows memory nor freezes the window, and no loss goes untold.

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TUdpReceiver;
struct TUdpDatagram;

class TSyslog51514 : public QObject {
  Q_OBJECT

public:
  static constexpr std::uint16_t DefaultPort = 51514;
  static constexpr int MaxMessage = 2048;
  static constexpr int QueueCap = 8192;

  struct TMessage {
    std::string Text;
    std::string Peer;
  };

  class THandler {
  public:
    virtual ~THandler() = default;
    // message: the whole received text, header included; peer: the sender's IPv4
    // address as text. Both UTF-8.
    virtual void Handle(const std::string& message, const std::string& peer) = 0;
    // A handler that takes batches gets a pass's messages at once through HandleBatch,
    // after the other handlers got each message in turn.
    virtual bool TakesBatches() const { return false; }
    // A batch of messages in the order they came.
    virtual void HandleBatch(const TMessage* messages, std::size_t count) {
      for (std::size_t i = 0; i < count; ++i) Handle(messages[i].Text, messages[i].Peer);
    }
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
  // Takes a handler off the list (the console's output switched off while reception
  // goes on); the handler is not destroyed. Not from inside a handler.
  void RemoveHandler(THandler* handler);

  // Datagrams dropped (the queue or the socket's buffer full), since the instance was made.
  std::uint64_t Dropped() const;
  // Messages waiting, and the most that ever waited.
  int Queued() const;
  int MaxQueued() const;
  // The receiver under the instance (its counters).
  const TUdpReceiver& Receiver() const { return *FReceiver; }

signals:
  // Emitted (at most once per delivery pass) when datagrams were dropped.
  void DroppedChanged(quint64 dropped);

private:
  TSyslog51514();
  ~TSyslog51514() override;
  bool Bind(const QString& address, std::uint16_t port);
  void Take(const TUdpDatagram* datagrams, std::size_t count);

  std::unique_ptr<TUdpReceiver> FReceiver;
  std::mutex FHandlersLock;
  std::vector<THandler*> FHandlers;
  std::vector<TMessage> FBatch;
};

// Makes one datagram's bytes the message text the handlers get (see above).
std::string SyslogMessageText(const char* data, std::size_t size);
// The same into a string whose room is reused.
void SyslogMessageText(const char* data, std::size_t size, std::string& line);
