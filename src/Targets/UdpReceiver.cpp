#include "Targets/UdpReceiver.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtCore/QVariant>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkDatagram>
#include <QtNetwork/QUdpSocket>

#include <algorithm>

TUdpReceiver::TUdpReceiver(THandler handler, QObject* parent)
    : QObject(parent), FHandler(std::move(handler)), FSocket(new QUdpSocket(this)), FDrain(new QTimer(this)) {
  FDrain->setInterval(0);
  connect(FSocket, &QUdpSocket::readyRead, this, &TUdpReceiver::ReadPending);
  connect(FDrain, &QTimer::timeout, this, [this] {
    ReadPending();
    Drain();
  });
}

TUdpReceiver::~TUdpReceiver() = default;

bool TUdpReceiver::Listen(const QString& address, uint16_t port) {
  QHostAddress host(address);
  if (address.isEmpty() || host.isNull()) host = QHostAddress(QHostAddress::AnyIPv4);
  if (!FSocket->bind(host, port)) return false;
  FSocket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, SocketBuffer);
  return true;
}

bool TUdpReceiver::IsActive() const { return FSocket->state() == QAbstractSocket::BoundState; }

uint16_t TUdpReceiver::Port() const { return FSocket->localPort(); }

bool TUdpReceiver::Send(const std::string& ip, uint16_t port, const QByteArray& data) {
  const QHostAddress host(QString::fromStdString(ip));
  if (host.isNull()) return false;
  return FSocket->writeDatagram(data, host, port) == data.size();
}

void TUdpReceiver::ReadPending() {
  // Everything waiting is read (what finds the queue full is counted and dropped), but
  // for a bounded time: under a flood the rest waits in the socket's buffer.
  QElapsedTimer clock;
  clock.start();
  for (int n = 0; FSocket->hasPendingDatagrams(); ++n) {
    if ((n & 31) == 31 && clock.elapsed() >= ReadBudgetMs) break;
    // Sized as the datagram is: a queued datagram holds only its own bytes.
    const QNetworkDatagram datagram = FSocket->receiveDatagram();
    if (!datagram.isValid()) break;
    ++FReceived;
    const QByteArray data = datagram.data();
    if (data.isEmpty() && !FTakesEmpty) continue;
    if (int(FQueue.size()) >= QueueLimit || FQueuedBytes + data.size() > QueueBytes) {
      ++FDropped;
      continue;
    }
    bool ok = false;
    const QHostAddress sender(datagram.senderAddress().toIPv4Address(&ok));
    const std::string peer = (ok ? sender : datagram.senderAddress()).toString().toStdString();
    FQueuedBytes += data.size();
    FQueue.push_back({peer, uint16_t(datagram.senderPort()), data});
    FMostQueued = std::max(FMostQueued, int(FQueue.size()));
  }
  if (!FQueue.empty() || FSocket->hasPendingDatagrams()) FDrain->start();
}

void TUdpReceiver::Drain() {
  QElapsedTimer clock;
  clock.start();
  bool handled = false;
  // At least one datagram per turn; then as many as fit the turn's budget.
  while (!FQueue.empty() && (!handled || clock.nsecsElapsed() < qint64(TurnBudgetMs) * 1000000)) {
    const TDatagram datagram = std::move(FQueue.front());
    FQueue.pop_front();
    FQueuedBytes -= datagram.Data.size();
    handled = true;
    // One bad datagram must not stop the ones behind it.
    try {
      if (FHandler) FHandler(datagram.Peer, datagram.Port, datagram.Data);
    } catch (...) {
    }
  }
  if (handled) {
    ++FTurns;
    FLongestTurn = std::max(FLongestTurn, clock.nsecsElapsed());
  }
  if (FDropped != FDroppedShown) {
    FDroppedShown = FDropped;
    emit DroppedChanged(FDropped);
  }
  if (FQueue.empty() && !FSocket->hasPendingDatagrams()) FDrain->stop();
}
