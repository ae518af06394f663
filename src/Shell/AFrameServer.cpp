// The A-Frame page server.

#include "Shell/AFrameServer.h"

#include "Model/AFrame.h"

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

// Accepts connections within the server's bounds: a connection is cut after its time,
// when a request takes too long to arrive, and at once when it sends too much; when
// every place is taken, the connection that has waited longest for its request gives
// its place up if it has waited long enough, else the new one is refused.
class TBoundedTcpServer : public QTcpServer {
public:
  TBoundedTcpServer(int requestMs, QObject* parent) : QTcpServer(parent), FRequestMs(requestMs) { FClock.start(); }

  // A request was answered on the socket: the next one has the whole limit again.
  void Answered(QTcpSocket* socket) {
    socket->setProperty("waitingSince", FClock.elapsed());
    if (auto* limit = socket->findChild<QTimer*>(QStringLiteral("requestLimit"), Qt::FindDirectChildrenOnly))
      limit->start();
  }

  // The connections that hold a place: accepted and still connected.
  int OpenCount() const {
    return int(std::count_if(FOpen.begin(), FOpen.end(), [](const QPointer<QTcpSocket>& open) {
      return open && open->state() == QAbstractSocket::ConnectedState;
    }));
  }

protected:
  void incomingConnection(qintptr descriptor) override {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      return;
    }
    std::erase_if(FOpen, [](const QPointer<QTcpSocket>& open) {
      return !open || open->state() != QAbstractSocket::ConnectedState;
    });
    if (int(FOpen.size()) >= TAFrameServer::MaxConnections && !ReplaceLongestWaiting()) {
      socket->abort();
      socket->deleteLater();
      return;
    }
    FOpen.emplace_back(socket);
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(TAFrameServer::MaxConnectionMs, socket, [guard] {
      if (guard) guard->abort();
    });
    auto* limit = new QTimer(socket);
    limit->setObjectName(QStringLiteral("requestLimit"));
    limit->setSingleShot(true);
    limit->setInterval(FRequestMs);
    connect(limit, &QTimer::timeout, socket, [guard] {
      if (guard) guard->abort();
    });
    limit->start();
    socket->setProperty("waitingSince", FClock.elapsed());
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
  bool ReplaceLongestWaiting() {
    QTcpSocket* longest = nullptr;
    qint64 since = 0;
    for (const QPointer<QTcpSocket>& open : FOpen) {
      const qint64 waiting = open->property("waitingSince").toLongLong();
      if (!longest || waiting < since) longest = open.data(), since = waiting;
    }
    if (!longest || FClock.elapsed() - since < std::min(FRequestMs, TAFrameServer::ReplaceAfterMs)) return false;
    std::erase(FOpen, longest);
    longest->abort();
    return true;
  }

  int FRequestMs;
  QElapsedTimer FClock;
  std::vector<QPointer<QTcpSocket>> FOpen;
};

// Every answer names the server.
const QByteArray ServerName = QByteArrayLiteral("VELA AFrame Server/1.0");

class THttp : public QAbstractHttpServer {
public:
  explicit THttp(TAFrameServer& owner) : FOwner(owner) {}
  TBoundedTcpServer* Tcp = nullptr;

protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
    if (Tcp) Tcp->Answered(socket);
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

int TAFrameServer::OpenConnections() const {
  const auto* http = static_cast<const THttp*>(FHttp.get());
  return http && http->Tcp ? http->Tcp->OpenCount() : 0;
}

QString TAFrameServer::Apply() {
  const std::uint16_t port = FPage ? FPage->GetPort() : 0;
  // The first tick always acts: a script may have asked for the start port itself
  // before it, and that port is then served, not taken as already in place.
  if (FApplied && port == FDefaultPort) return {};
  FApplied = true;
  Deactivate();
  FDefaultPort = port;
  if (port == 0) return {};
  auto http = std::make_unique<THttp>(*this);
  auto* tcp = new TBoundedTcpServer(FRequestMs, http.get());
  http->Tcp = tcp;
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
