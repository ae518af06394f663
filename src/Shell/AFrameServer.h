#pragma once
// TAFrameServer: the HTTP server that serves the A-Frame page (TAFrame) to browsers.
//
// Every GET gets the same page, whatever its path and parameters; nothing else is ever
// served. The main loop calls Apply each tick so that the server follows the port that
// scripts set (aFrame.open / aFrame.close): a changed port stops the server and, unless
// it is 0, starts it on the new port. It starts with the port 8888 and inactive; the
// first tick sets the page's port whatever it is (0 unless a script opened the page
// before it, 8888 included).
//
// The server listens on the loopback address unless the settings name another one, and
// bounds what a client can do: at most MaxConnections open connections, MaxRequestBytes
// received per connection, MaxConnectionMs for each connection's life, and the request
// limit (DefaultRequestMs unless set) for each request to arrive whole, from the
// connection or from the previous answer on: a slow or idle connection is cut then.
// When every place is taken, a new connection takes the place of the one that has
// waited longest for its request, once that one has waited ReplaceAfterMs (or the
// request limit, when shorter); otherwise the new one is closed at once.
//
// GUI thread only.

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class QAbstractHttpServer;
class TAFrame;

class TAFrameServer : public QObject {
  Q_OBJECT
public:
  static constexpr std::uint16_t StartPort = 8888;
  static constexpr int MaxConnections = 16;
  static constexpr qint64 MaxRequestBytes = 64 * 1024;
  static constexpr int MaxConnectionMs = 10000;
  static constexpr int DefaultRequestMs = 3000;
  static constexpr int ReplaceAfterMs = 1000;

  explicit TAFrameServer(TAFrame* page, QObject* parent = nullptr);
  ~TAFrameServer() override;

  // The address to listen on (the loopback address unless set).
  void SetAddress(const QHostAddress& address) { FAddress = address; }
  const QHostAddress& Address() const { return FAddress; }
  // The time a request may take to arrive (at least 1 ms); for servers started later.
  void SetRequestLimit(int ms) { FRequestMs = ms < 1 ? 1 : ms; }
  int RequestLimit() const { return FRequestMs; }

  // Brings the server in line with the page's port. When starting fails (the port is
  // taken) the text of the error is returned and the server stays off until a script
  // sets another port; otherwise an empty text.
  QString Apply();
  bool IsActive() const { return FHttp != nullptr; }
  // The connections that hold one of the places (for tests).
  int OpenConnections() const;
  std::uint16_t DefaultPort() const { return FDefaultPort; }

  // The page as an HTTP response body.
  QByteArray Page() const;

private:
  void Deactivate();
  TAFrame* FPage;
  QHostAddress FAddress{QHostAddress::LocalHost};
  std::uint16_t FDefaultPort = StartPort;
  bool FApplied = false;  // a tick has brought the server in line once
  int FRequestMs = DefaultRequestMs;
  std::unique_ptr<QAbstractHttpServer> FHttp;
};
