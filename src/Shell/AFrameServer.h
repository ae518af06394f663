#pragma once
// TAFrameServer: the HTTP server that serves the A-Frame page (TAFrame) to browsers.
//
// Every GET gets the same page, whatever its path and parameters; nothing else is ever
// served. The main loop calls Apply each tick so that the server follows the port that
// scripts set (aFrame.open / aFrame.close): a changed port stops the server and, unless
// it is 0, starts it on the new port. It starts with the port 8888 and inactive, so the
// first tick only sets the port 0.
//
// The server listens on the loopback address unless the settings name another one, and
// bounds what a client can do: at most MaxConnections open connections, MaxRequestBytes
// received per connection and MaxConnectionMs for each connection's life.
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

  explicit TAFrameServer(TAFrame* page, QObject* parent = nullptr);
  ~TAFrameServer() override;

  // The address to listen on (the loopback address unless set).
  void SetAddress(const QHostAddress& address) { FAddress = address; }
  const QHostAddress& Address() const { return FAddress; }

  // Brings the server in line with the page's port. When starting fails (the port is
  // taken) the text of the error is returned and the server stays off until a script
  // sets another port; otherwise an empty text.
  QString Apply();
  bool IsActive() const { return FHttp != nullptr; }
  std::uint16_t DefaultPort() const { return FDefaultPort; }

  // The page as an HTTP response body.
  QByteArray Page() const;

private:
  void Deactivate();
  TAFrame* FPage;
  QHostAddress FAddress{QHostAddress::LocalHost};
  std::uint16_t FDefaultPort = StartPort;
  std::unique_ptr<QAbstractHttpServer> FHttp;
};
