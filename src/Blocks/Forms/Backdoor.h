#pragma once
// TBackdoor: a small UDP command channel to a remote target that runs Lua texts it
// receives. It listens on a local port, sends a text as one datagram, and sorts every
// datagram that comes back by its leading word ("true" answer, "false" answer, other)
// into a report. Received datagrams are outside input: they are read by
// Backdoor::ReadDatagram, bounded, and only reported, never run here.
//
// TBackdoorLuaEditorRemote is the remote Lua block's test bench: it sends to its
// target, accepts datagrams only from that target's address (any port of it; for the
// local target only from its port, and only the answer sealed for the text sent last,
// see sys.restricted, as the run's proxy does), and logs in its window. What it does not
// accept is dropped and counted: the log says how many after 1, 2, 4, 8, ... GUI thread
// only.

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <cstdint>
#include <string>

class QUdpSocket;
class TFormLuaEditorRemote;

class TBackdoor : public QObject {
  Q_OBJECT

public:
  explicit TBackdoor(QObject* owner);
  ~TBackdoor() override;

  bool IsActive() const;
  // Reports kind 4 "Send '<text>' to <host>", then sends the datagram (the text itself
  // when none is given) from the listening port (the log names the text alone). A host
  // that cannot be resolved or a failed send is reported in red (kind 3).
  void Send(const QString& host, const QByteArray& text, std::uint16_t port, const QByteArray& datagram = {});
  virtual void SendToTarget(const QByteArray&) {}
  virtual void Report(int, const QString&) {}
  quint16 LocalPort() const;

protected:
  // Binds the local port; a port that cannot be opened reports "Fail to activate!"
  // (kind 3) and leaves the channel inactive. Subclasses call it when their reporting
  // works.
  void Activate(std::uint16_t localPort);
  // Whether a datagram from that sender is taken; the base takes every one.
  virtual bool Accepts(const QHostAddress&, quint16) const { return true; }
  // Whether the datagram's bytes are an answer to show, made the answer itself; the
  // base takes them as they are.
  virtual bool Opens(QByteArray&) { return true; }

private:
  void DatagramReceived();
  void Drop();

  QUdpSocket* FServer;
  bool FActive = false;
  qint64 FDropped = 0;
  qint64 FTold = 0;
};

class TBackdoorLuaEditorRemote : public TBackdoor {
  Q_OBJECT

public:
  // Listens on port - 1 and sends to host:port.
  TBackdoorLuaEditorRemote(TFormLuaEditorRemote* window, const QString& host, std::uint16_t port);

  void SendToTarget(const QByteArray& text) override;
  void Report(int kind, const QString& text) override;

protected:
  bool Accepts(const QHostAddress& sender, quint16 port) const override;
  bool Opens(QByteArray& bytes) override;

private:
  // The datagram of the text: for the local target proved with the key of its last
  // upload, or false (with the reason reported) when no text may go: no key, or the
  // port is not this user's alone.
  bool Prove(const QByteArray& text, QByteArray& datagram);

  TFormLuaEditorRemote* FWindow;
  QString FHost;
  std::uint16_t FPort;
  QHostAddress FAddress;  // the host resolved once; none when it cannot be
  bool FLocalTarget = false;  // the project's local target, at the address its loop binds
  std::string FSecret;        // the key of the text sent last, which its answer must prove
  std::string FNonce;         // this bench's nonce, and the counter of the text sent last
  std::uint64_t FCounter = 0;
  bool FWaiting = false;      // whether the text sent last has no answer yet
};

// The host text as an address: a literal address, or the first address the name
// resolves to; a null address when there is none.
QHostAddress ResolveHost(const QString& host);
