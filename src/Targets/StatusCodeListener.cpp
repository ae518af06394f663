#include "Targets/StatusCodeListener.h"

#include "Targets/StatusCodeServer.h"

#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkDatagram>
#include <QtNetwork/QUdpSocket>

TStatusCodeListener::TStatusCodeListener(TStatusCodeServer& server, QObject* parent)
    : QObject(parent), FServer(server), FSocket(new QUdpSocket(this)), FDrain(new QTimer(this)) {
  FDrain->setInterval(0);
  connect(FSocket, &QUdpSocket::readyRead, this, &TStatusCodeListener::ReadPending);
  connect(FDrain, &QTimer::timeout, this, [this] {
    ReadPending();
    Drain();
  });
}

TStatusCodeListener::~TStatusCodeListener() { FServer.SetSender(nullptr, 13536); }

bool TStatusCodeListener::Listen(const QString& address, uint16_t port) {
  QHostAddress host(address);
  if (host.isNull()) host = QHostAddress(QHostAddress::AnyIPv4);
  if (!FSocket->bind(host, port)) return false;
  FServer.SetSender([this](const std::string& ip, uint16_t to, const std::string& data) { Send(ip, to, data); },
                    FSocket->localPort());
  return true;
}

uint16_t TStatusCodeListener::Port() const { return FSocket->localPort(); }

void TStatusCodeListener::Send(const std::string& ip, uint16_t port, const std::string& data) {
  const QHostAddress host(QString::fromStdString(ip));
  if (host.isNull()) return;
  FSocket->writeDatagram(data.data(), qint64(data.size()), host, port);
}

void TStatusCodeListener::ReadPending() {
  // At most a queue's worth per call: under a flood the rest waits in the socket's
  // buffer (where the system drops what does not fit) until the next turn.
  for (int n = 0; n < QueueLimit && FSocket->hasPendingDatagrams(); ++n) {
    const QNetworkDatagram datagram = FSocket->receiveDatagram(65536);
    if (!datagram.isValid()) break;
    ++FReceived;
    if (int(FQueue.size()) >= QueueLimit) {
      ++FDropped;
      continue;
    }
    bool ok = false;
    const QHostAddress sender(datagram.senderAddress().toIPv4Address(&ok));
    const std::string peer = (ok ? sender : datagram.senderAddress()).toString().toStdString();
    const QByteArray data = datagram.data();
    FQueue.push_back({peer, std::string(data.constData(), size_t(data.size())),
                      "From " + peer + ":" + std::to_string(datagram.senderPort())});
    FMostQueued = std::max(FMostQueued, int(FQueue.size()));
  }
  if (!FQueue.empty() || FSocket->hasPendingDatagrams()) FDrain->start();
}

void TStatusCodeListener::Drain() {
  for (int n = 0; n < BatchSize && !FQueue.empty(); ++n) {
    const TDatagram datagram = std::move(FQueue.front());
    FQueue.pop_front();
    FServer.Receive(datagram.Peer, datagram.Data, datagram.Info);
    if (FPeerHook) FPeerHook(datagram.Peer);
  }
  if (FQueue.empty() && !FSocket->hasPendingDatagrams()) FDrain->stop();
}
