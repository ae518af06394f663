#include "Targets/Syslog51514.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QString>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>

namespace {

TSyslog51514* Current = nullptr;
QString BindAddress;
std::uint16_t BindPort = TSyslog51514::DefaultPort;

}  // namespace

std::string SyslogMessageText(const char* data, std::size_t size) {
  if (size > static_cast<std::size_t>(TSyslog51514::MaxMessage)) size = TSyslog51514::MaxMessage;
  while (size > 0 && (data[size - 1] == '\n' || data[size - 1] == '\r' || data[size - 1] == '\0')) --size;
  QString text = QString::fromUtf8(data, static_cast<qsizetype>(size));
  for (QChar& c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
      c = QLatin1Char(' ');
  return text.toStdString();
}

void TSyslog51514::SetBinding(const QString& address, std::uint16_t port) {
  BindAddress = address;
  BindPort = port;
}

TSyslog51514* TSyslog51514::Instance() {
  if (Current) return Current;
  auto* receiver = new TSyslog51514();
  if (!receiver->Bind(BindAddress, BindPort)) {
    delete receiver;
    return nullptr;
  }
  Current = receiver;
  return Current;
}

void TSyslog51514::Release() {
  delete Current;
  Current = nullptr;
}

bool TSyslog51514::Exists() { return Current != nullptr; }

TSyslog51514::TSyslog51514() {
  FSocket = new QUdpSocket(this);
  FPump = new QTimer(this);
  FPump->setSingleShot(true);
  FPump->setInterval(0);
  connect(FPump, &QTimer::timeout, this, [this] {
    ReadPending();
    Deliver();
  });
  connect(FSocket, &QUdpSocket::readyRead, this, [this] { Schedule(); });
}

TSyslog51514::~TSyslog51514() = default;

bool TSyslog51514::Bind(const QString& address, std::uint16_t port) {
  QHostAddress host(QHostAddress::AnyIPv4);
  if (!address.trimmed().isEmpty() && !host.setAddress(address.trimmed())) return false;
  return FSocket->bind(host, port);
}

bool TSyslog51514::IsActive() const { return FSocket->state() == QAbstractSocket::BoundState; }

std::uint16_t TSyslog51514::Port() const { return FSocket->localPort(); }

void TSyslog51514::AddHandler(THandler* handler) {
  if (!handler) return;
  std::lock_guard<std::mutex> lock(FHandlersLock);
  // A handler registered twice would see each message twice.
  if (std::find(FHandlers.begin(), FHandlers.end(), handler) == FHandlers.end()) FHandlers.push_back(handler);
}

void TSyslog51514::Schedule() {
  if (!FPump->isActive()) FPump->start();
}

void TSyslog51514::ReadPending() {
  char buffer[MaxMessage + 1];
  for (int n = 0; n < ReadSlice && FSocket->hasPendingDatagrams(); ++n) {
    QHostAddress sender;
    const qint64 size = FSocket->readDatagram(buffer, sizeof buffer, &sender, nullptr);
    if (size < 0) break;
    if (Queued() >= QueueCap) {
      ++FDropped;
      continue;
    }
    bool ok = false;
    const quint32 ip4 = sender.toIPv4Address(&ok);
    const std::string peer = ok ? QHostAddress(ip4).toString().toStdString() : sender.toString().toStdString();
    if (FQueueHead > 0 && FQueueHead == FQueue.size()) {
      FQueue.clear();
      FQueueHead = 0;
    }
    FQueue.push_back({SyslogMessageText(buffer, static_cast<std::size_t>(size)), peer});
    if (Queued() > FMaxQueued) FMaxQueued = Queued();
  }
}

void TSyslog51514::Deliver() {
  // A pass also ends after a few milliseconds: handlers write the settings file.
  QElapsedTimer pass;
  pass.start();
  for (int n = 0; n < DeliverSlice && FQueueHead < FQueue.size() && pass.elapsed() < 15; ++n) {
    const TMessage message = std::move(FQueue[FQueueHead++]);
    std::lock_guard<std::mutex> lock(FHandlersLock);
    for (THandler* handler : FHandlers) {
      try {
        handler->Handle(message.Text, message.Peer);
      } catch (...) {
        // A handler's failure (say a settings file that cannot be written) must not
        // stop reception nor reach the event loop.
      }
    }
  }
  if (FQueueHead == FQueue.size()) {
    FQueue.clear();
    FQueueHead = 0;
  } else if (FQueueHead > static_cast<std::size_t>(QueueCap)) {
    FQueue.erase(FQueue.begin(), FQueue.begin() + static_cast<std::ptrdiff_t>(FQueueHead));
    FQueueHead = 0;
  }
  if (FDropped != FDroppedShown) {
    FDroppedShown = FDropped;
    emit DroppedChanged(FDropped);
  }
  if (Queued() > 0 || FSocket->hasPendingDatagrams()) Schedule();
}
