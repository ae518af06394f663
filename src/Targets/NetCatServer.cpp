/*
 * Accepts TCP clients, cuts what they send into lines and hands each line as text to one handler.
 * Socket signals only note activity and start the zero-interval FPump timer; Pump then reads each
 * client a bounded number of lines at a time and stops the timer once no bytes wait. A second
 * timer closes clients that stay silent. Both work on FClients, which Accept fills and DropAt and
 * Close empty.
 */
#include "Targets/NetCatServer.h"

#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <algorithm>

TNetCatServer::TNetCatServer(TLineHandler handler, QObject* parent)
    : QObject(parent),
      FHandler(std::move(handler)),
      FServer(new QTcpServer(this)),
      FPump(new QTimer(this)),
      FIdleCheck(new QTimer(this)) {
  FPump->setInterval(0);
  FClock.start();
  connect(FServer, &QTcpServer::newConnection, this, &TNetCatServer::Accept);
  connect(FPump, &QTimer::timeout, this, &TNetCatServer::Pump);
  connect(FIdleCheck, &QTimer::timeout, this, &TNetCatServer::CheckIdle);
  SetIdleLimit(DefaultIdleLimitMs);
}

// With the default of 300000 ms the quarter, 75000, is cut to 1000 ms; a limit of 200 ms is
// checked every 50 ms.
void TNetCatServer::SetIdleLimit(int ms) {
  FIdleLimitMs = std::max(1, ms);
  // Checked a few times within the limit, at most once a second.
  FIdleCheck->setInterval(std::clamp(FIdleLimitMs / 4, 10, 1000));
  if (!FClients.empty()) FIdleCheck->start();
}

void TNetCatServer::DropAt(std::size_t index) {
  // A copy, because the entry is erased before the handler and the socket calls that still need
  // it.
  TClient client = FClients[index];
  FClients.erase(FClients.begin() + long(index));
  if (!client.Line.isEmpty() && !client.Skipping && FHandler) FHandler(client.Peer, LineText(client.Line));
  // Cut off from this object first, so that abort does not start the pump through the disconnected
  // signal.
  client.Socket->disconnect(this);
  client.Socket->abort();
  client.Socket->deleteLater();
  if (FClients.empty()) FIdleCheck->stop();
}

void TNetCatServer::CheckIdle() {
  const qint64 now = FClock.elapsed();
  // From the end, since DropAt erases the entry and moves the later ones down. A client with
  // unread bytes stays, however old its last activity.
  for (std::size_t i = FClients.size(); i-- > 0;)
    if (now - FClients[i].LastActive >= FIdleLimitMs && FClients[i].Socket->bytesAvailable() == 0) DropAt(i);
}

TNetCatServer::~TNetCatServer() { Close(); }

bool TNetCatServer::Listen(const QString& address, uint16_t port) {
  QHostAddress host(address);
  // Text that is no numeric address, such as a host name, also falls back to the loopback address.
  if (address.isEmpty() || host.isNull()) host = QHostAddress(QHostAddress::LocalHost);
  return FServer->listen(host, port);
}

void TNetCatServer::Close() {
  FServer->close();
  FPump->stop();
  FIdleCheck->stop();
  std::vector<TClient> clients;
  // The list is emptied before the sockets are closed. Unlike in DropAt, unfinished lines do not
  // reach the handler.
  clients.swap(FClients);
  for (TClient& client : clients) {
    client.Socket->disconnect(this);
    client.Socket->abort();
    client.Socket->deleteLater();
  }
}

bool TNetCatServer::IsActive() const { return FServer->isListening(); }

uint16_t TNetCatServer::Port() const { return FServer->serverPort(); }

QString TNetCatServer::LineText(const QByteArray& bytes) {
  QByteArray line = bytes;
  while (line.endsWith('\r')) line.chop(1);
  QString text = QString::fromUtf8(line);
  for (QChar& c : text)
    if (c.unicode() < 32 || c.unicode() == 127 || (c.unicode() >= 0x80 && c.unicode() < 0xA0)) c = QLatin1Char(' ');
  return text;
}

void TNetCatServer::Accept() {
  while (QTcpSocket* socket = FServer->nextPendingConnection()) {
    if (int(FClients.size()) >= MaxConnections) {
      // The place of the client idle longest, if it has been idle long enough.
      const qint64 now = FClock.elapsed();
      std::size_t idlest = 0;
      for (std::size_t i = 1; i < FClients.size(); ++i)
        if (FClients[i].LastActive < FClients[idlest].LastActive) idlest = i;
      // With the defaults the bar is min(300000, 10000), so ten seconds of silence; a client with
      // unread bytes keeps its place.
      if (FClients.empty() || now - FClients[idlest].LastActive < std::min(FIdleLimitMs, ReplaceIdleMs) ||
          FClients[idlest].Socket->bytesAvailable() > 0) {
        ++FRefused;
        socket->abort();
        socket->deleteLater();
        continue;
      }
      DropAt(idlest);
    }
    // A small read buffer: a fast sender waits for the console instead of filling memory.
    socket->setReadBufferSize(64 * 1024);
    bool ok = false;
    // An IPv4 address mapped into IPv6 converts too, so the peer then shows in plain IPv4 form; a
    // real IPv6 peer keeps its own text.
    const QHostAddress address(socket->peerAddress().toIPv4Address(&ok));
    FClients.push_back({socket, (ok ? address : socket->peerAddress()).toString(), {}, false, FClock.elapsed()});
    FIdleCheck->start();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
      for (TClient& client : FClients)
        if (client.Socket == socket) client.LastActive = FClock.elapsed();
      FPump->start();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this] { FPump->start(); });
  }
  // Picks up bytes or a disconnect that came before the signals were connected.
  FPump->start();
}

void TNetCatServer::Read(TClient& client) {
  QTcpSocket* socket = client.Socket;
  for (int n = 0; n < LinesPerTurn;) {
    const bool whole = socket->canReadLine();
    if (!whole && socket->bytesAvailable() == 0) return;
    // The two extra bytes leave room for CR LF after a line of MaxLine bytes. Without a line end
    // in the buffer, what is there is taken and gathered in client.Line.
    QByteArray piece = whole ? socket->readLine(MaxLine + 2) : socket->read(MaxLine);
    const bool ended = piece.endsWith('\n');
    if (ended) piece.chop(1);
    if (!client.Skipping) client.Line += piece;
    if (client.Line.size() >= MaxLine) {
      // An over-long line is shown cut at the bound; the rest up to its end is dropped.
      if (FHandler) FHandler(client.Peer, LineText(client.Line.left(MaxLine)));
      ++n;
      client.Line.clear();
      client.Skipping = !ended;
      continue;
    }
    if (ended) {
      if (!client.Skipping && FHandler) FHandler(client.Peer, LineText(client.Line));
      if (!client.Skipping) ++n;
      client.Line.clear();
      client.Skipping = false;
    } else if (!whole) {
      return;  // the line's end has not arrived yet
    }
  }
}

void TNetCatServer::Pump() {
  bool more = false;
  for (size_t i = 0; i < FClients.size();) {
    TClient& client = FClients[i];
    Read(client);
    if (client.Socket->bytesAvailable() > 0) more = true;
    // A closed connection is dropped only once its received bytes are read. DropAt moves the next
    // client to i, so i is not raised.
    if (client.Socket->state() != QAbstractSocket::ConnectedState && client.Socket->bytesAvailable() == 0) {
      DropAt(i);
      continue;
    }
    ++i;
  }
  if (!more) FPump->stop();
}
