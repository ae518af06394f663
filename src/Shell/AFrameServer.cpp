// The A-Frame page server.

#include "Shell/AFrameServer.h"

#include "Model/AFrame.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Accepts connections within the server's bounds: too many open ones are refused, a
// connection is cut after its time, and one that sends too much is cut at once.
class TBoundedTcpServer : public QTcpServer {
public:
  using QTcpServer::QTcpServer;

protected:
  void incomingConnection(qintptr descriptor) override {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      return;
    }
    if (FOpen >= TAFrameServer::MaxConnections) {
      socket->abort();
      socket->deleteLater();
      return;
    }
    ++FOpen;
    connect(socket, &QObject::destroyed, this, [this] { --FOpen; });
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(TAFrameServer::MaxConnectionMs, socket, [guard] {
      if (guard) guard->abort();
    });
    // Connected before the HTTP server's own handler, so this sees each chunk before
    // the server reads it.
    connect(socket, &QTcpSocket::readyRead, socket, [socket] {
      const qint64 received = socket->property("received").toLongLong() + socket->bytesAvailable();
      socket->setProperty("received", received);
      if (received > TAFrameServer::MaxRequestBytes) socket->abort();
    });
    addPendingConnection(socket);
  }

private:
  int FOpen = 0;
};

// Every answer names the server.
const QByteArray ServerName = QByteArrayLiteral("VELA AFrame Server/1.0");

class THttp : public QAbstractHttpServer {
public:
  explicit THttp(TAFrameServer& owner) : FOwner(owner) {}

protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
    auto responder = makeResponder(request, socket);
    if (request.method() != QHttpServerRequest::Method::Get && request.method() != QHttpServerRequest::Method::Head)
      responder.write({{QByteArrayLiteral("Server"), ServerName}}, QHttpServerResponder::StatusCode::MethodNotAllowed);
    else
      responder.write(FOwner.Page(), {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/html; charset=utf-8")},
                                      {QByteArrayLiteral("Server"), ServerName}});
    return true;
  }
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
    makeResponder(request, socket).write({{QByteArrayLiteral("Server"), ServerName}},
                                         QHttpServerResponder::StatusCode::NotFound);
  }

private:
  TAFrameServer& FOwner;
};

}  // namespace

TAFrameServer::TAFrameServer(TAFrame* page, QObject* parent) : QObject(parent), FPage(page) {}

TAFrameServer::~TAFrameServer() { Deactivate(); }

QByteArray TAFrameServer::Page() const {
  if (!FPage) return {};
  const std::string page = FPage->GetPage();
  return QByteArray(page.data(), qsizetype(page.size()));
}

void TAFrameServer::Deactivate() { FHttp.reset(); }

QString TAFrameServer::Apply() {
  const std::uint16_t port = FPage ? FPage->GetPort() : 0;
  if (port == FDefaultPort) return {};
  Deactivate();
  FDefaultPort = port;
  if (port == 0) return {};
  auto http = std::make_unique<THttp>(*this);
  auto* tcp = new TBoundedTcpServer(http.get());
  if (!tcp->listen(FAddress, port)) {
    const QString error = QStringLiteral("A-Frame server: can't listen on %1 port %2: %3")
                              .arg(FAddress.toString())
                              .arg(port)
                              .arg(tcp->errorString());
    return error;
  }
  http->bind(tcp);
  FHttp = std::move(http);
  return {};
}
