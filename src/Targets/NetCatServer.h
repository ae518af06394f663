#pragma once
// TNetCatServer: a TCP server whose clients' text lines are shown in the console, as
// "netcat host 13539" users type them. The lines are only shown, never run.
//
// Outside input, so bounded: at most MaxConnections clients at a time, a client that
// sends nothing for the idle limit is closed, and when every place is taken a further
// client takes the place of the one idle longest if that one has been idle for
// ReplaceIdleMs (or the idle limit, when shorter); otherwise it is accepted and closed
// at once. Lines of at most MaxLine bytes (the rest of a longer
// line is dropped), each read as UTF-8 with control characters made blanks, and at most
// LinesPerTurn lines per client and turn of the event loop; what waits beyond that
// stays in the system's buffers, which slows the sender down. The server listens on
// the loopback address unless it is told another one.

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;

class TNetCatServer : public QObject {
  Q_OBJECT
public:
  static constexpr int MaxConnections = 3;
  static constexpr int MaxLine = 4096;
  static constexpr int LinesPerTurn = 64;
  static constexpr int DefaultIdleLimitMs = 5 * 60 * 1000;
  static constexpr int ReplaceIdleMs = 10 * 1000;

  // peer: the client's IPv4 address text; line: without its line end.
  using TLineHandler = std::function<void(const QString& peer, const QString& line)>;

  explicit TNetCatServer(TLineHandler handler, QObject* parent = nullptr);
  ~TNetCatServer() override;

  // address: empty for the loopback address; port 0: any free one. False when the
  // port is in use.
  bool Listen(const QString& address, uint16_t port);
  void Close();
  bool IsActive() const;
  uint16_t Port() const;
  // A client that sends nothing for this long is closed (at least 1 ms).
  void SetIdleLimit(int ms);
  int IdleLimit() const { return FIdleLimitMs; }
  int Connections() const { return int(FClients.size()); }
  // Clients turned away because MaxConnections were connected.
  int Refused() const { return FRefused; }

  // One line's bytes as the console shows them.
  static QString LineText(const QByteArray& bytes);

private:
  struct TClient {
    QTcpSocket* Socket = nullptr;
    QString Peer;
    QByteArray Line;
    bool Skipping = false;  // the rest of an over-long line is being dropped
    qint64 LastActive = 0;  // FClock's time of the last bytes (or of the connection)
  };
  void Accept();
  void Read(TClient& client);
  void Pump();
  // Shows what the client's unfinished line holds and closes it.
  void DropAt(std::size_t index);
  void CheckIdle();

  TLineHandler FHandler;
  QTcpServer* FServer;
  QTimer* FPump;
  QTimer* FIdleCheck;
  QElapsedTimer FClock;
  int FIdleLimitMs = DefaultIdleLimitMs;
  std::vector<TClient> FClients;
  int FRefused = 0;
};
