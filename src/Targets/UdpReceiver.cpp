#include "Targets/UdpReceiver.h"

#include <QtCore/QTimer>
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
  return FSocket->bind(host, port);
}

bool TUdpReceiver::IsActive() const { return FSocket->state() == QAbstractSocket::BoundState; }

uint16_t TUdpReceiver::Port() const { return FSocket->localPort(); }

void TUdpReceiver::ReadPending() {
  // At most a queue's worth per call: under a flood the rest waits in the socket's
  // buffer (where the system drops what does not fit) until the next turn.
  for (int n = 0; n < QueueLimit && FSocket->hasPendingDatagrams(); ++n) {
    const QNetworkDatagram datagram = FSocket->receiveDatagram(65536);
    if (!datagram.isValid()) break;
    ++FReceived;
    if (datagram.data().isEmpty()) continue;
    if (int(FQueue.size()) >= QueueLimit) {
      ++FDropped;
      continue;
    }
    bool ok = false;
    const QHostAddress sender(datagram.senderAddress().toIPv4Address(&ok));
    const std::string peer = (ok ? sender : datagram.senderAddress()).toString().toStdString();
    FQueue.push_back({peer, uint16_t(datagram.senderPort()), datagram.data()});
    FMostQueued = std::max(FMostQueued, int(FQueue.size()));
  }
  if (!FQueue.empty() || FSocket->hasPendingDatagrams()) FDrain->start();
}

void TUdpReceiver::Drain() {
  for (int n = 0; n < BatchSize && !FQueue.empty(); ++n) {
    const TDatagram datagram = std::move(FQueue.front());
    FQueue.pop_front();
    // One bad datagram must not stop the ones behind it.
    try {
      if (FHandler) FHandler(datagram.Peer, datagram.Port, datagram.Data);
    } catch (...) {
    }
  }
  if (FQueue.empty() && !FSocket->hasPendingDatagrams()) FDrain->stop();
}
