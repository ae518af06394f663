/*
 * Exchanges single text lines with a target over a blocking TCP socket and keeps a list of named
 * changes beside it. Install and Remove look a change up through Find, send its command through
 * Transmit and record the outcome in the item. The list is independent of the socket: Detach drops
 * only the connection, so Applied marks survive into the next Attach.
 */
#include "Targets/Live.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QTcpSocket>

namespace {

int64_t Now() { return QDateTime::currentSecsSinceEpoch(); }

// The longest reply line taken; the rest of a longer one is read as further lines.
constexpr qint64 MaxReplyLine = 1 << 20;

}  // namespace

TLive::TLive() = default;

TLive::~TLive() {
  // Has to come before Detach, because Transmit returns at once without sending when the socket is
  // gone.
  if (IsConnected()) RemoveAll();
  Detach();
}

void TLive::Attach(const QString& host, uint16_t port, int connectTimeoutMs) {
  Detach();
  FClient = std::make_unique<QTcpSocket>();
  FClient->connectToHost(host, port);
  if (FClient->waitForConnected(connectTimeoutMs)) FConnectTime = Now();
}

void TLive::Detach() {
  if (!FClient) return;
  FClient->abort();
  FClient.reset();
}

bool TLive::IsConnected() const { return FClient && FClient->state() == QAbstractSocket::ConnectedState; }

std::string TLive::Transmit(const std::string& command) {
  if (!IsConnected()) return {};
  std::string line;
  line.reserve(command.size() + 1);
  for (char c : command) {
    // A line feed ends the command on the wire, so one inside the text is sent as a backslash and
    // an n.
    if (c == '\n')
      line += "\\n";
    else
      line += c;
  }
  line += '\n';
  FClient->write(line.data(), qint64(line.size()));
  FClient->flush();
  QDeadlineTimer deadline(FReplyTimeoutMs);
  while (!FClient->canReadLine() && FClient->bytesAvailable() < MaxReplyLine && !deadline.hasExpired()) {
    if (!FClient->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) break;
  }
  if (!FClient->canReadLine() && FClient->bytesAvailable() < MaxReplyLine) return {};
  QByteArray reply = FClient->readLine(MaxReplyLine + 1);
  while (reply.endsWith('\n') || reply.endsWith('\r')) reply.chop(1);
  return reply.toStdString();
}

TLive::TItem* TLive::Find(const std::string& name) {
  const QString key = QString::fromStdString(name);
  for (auto& [itemName, item] : FItems)
    if (QString::fromStdString(itemName).compare(key, Qt::CaseInsensitive) == 0) return &item;
  return nullptr;
}

std::string TLive::Install(const std::string& name, const std::string& set, const std::string& restore) {
  TItem* item = Find(name);
  if (!item) {
    // The pointer is taken after the append, since growing the vector may move its items.
    FItems.emplace_back(name, TItem{});
    item = &FItems.back().second;
  }
  if (item->Applied) return {};
  item->Set = set;
  item->Restore = restore;
  const std::string reply = Transmit(set);
  // Only the first four bytes count: "true 1" passes, "True" does not. After any other reply the
  // item stays unapplied, and the next Install of that name sends again.
  if (reply.compare(0, 4, "true") == 0) {
    item->Applied = true;
    item->Time = Now();
  }
  return reply;
}

void TLive::Remove(const std::string& name) {
  TItem* item = Find(name);
  if (!item) return;
  Transmit(item->Restore);
  item->Applied = false;
  item->Time = Now();
}

void TLive::RemoveAll() {
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
    if (!it->second.Applied) continue;
    Transmit(it->second.Restore);
    it->second.Applied = false;
    it->second.Time = Now();
  }
}
