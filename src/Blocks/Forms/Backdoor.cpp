#include "Blocks/Forms/Backdoor.h"

#include "Blocks/BackdoorDatagram.h"
#include "Blocks/BlockServices.h"
#include "Blocks/Forms/LuaEditorRemoteFrm.h"

#include <QFile>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QUdpSocket>

QHostAddress ResolveHost(const QString& host) {
  QHostAddress address;
  if (address.setAddress(host.trimmed())) return address;
  const QHostInfo info = QHostInfo::fromName(host.trimmed());
  for (const QHostAddress& a : info.addresses())
    if (a.protocol() == QAbstractSocket::IPv4Protocol) return a;
  return info.addresses().isEmpty() ? QHostAddress() : info.addresses().first();
}

TBackdoor::TBackdoor(QObject* owner) : QObject(owner), FServer(new QUdpSocket(this)) {
  connect(FServer, &QUdpSocket::readyRead, this, &TBackdoor::DatagramReceived);
}

TBackdoor::~TBackdoor() = default;

void TBackdoor::Activate(std::uint16_t localPort) {
  // Only this channel listens on the port: a port in use fails.
  FActive = FServer->bind(QHostAddress::AnyIPv4, localPort, QAbstractSocket::DontShareAddress);
  if (!FActive) Report(3, QStringLiteral("Fail to activate!"));
}

bool TBackdoor::IsActive() const { return FActive; }

quint16 TBackdoor::LocalPort() const { return FServer->localPort(); }

void TBackdoor::Send(const QString& host, const QByteArray& text, std::uint16_t port, const QByteArray& head) {
  // The log shows the text; a key line in front of it stays out of sight.
  Report(4, QStringLiteral("Send '") + QString::fromUtf8(text) + QStringLiteral("' to ") + host);
  const QHostAddress address = ResolveHost(host);
  if (address.isNull()) {
    Report(3, QStringLiteral("Can't resolve host '%1'").arg(host));
    return;
  }
  if (FServer->writeDatagram(head + text, address, port) != head.size() + text.size())
    Report(3, QStringLiteral("Send failed: ") + FServer->errorString());
}

void TBackdoor::DatagramReceived() {
  while (FServer->hasPendingDatagrams()) {
    const QNetworkDatagram datagram = FServer->receiveDatagram(65536);
    if (!Accepts(datagram.senderAddress(), quint16(datagram.senderPort()))) continue;
    const TBackdoorReport report = Backdoor::ReadDatagram(datagram.data());
    Report(report.Kind, report.Text);
  }
}

TBackdoorLuaEditorRemote::TBackdoorLuaEditorRemote(TFormLuaEditorRemote* window, const QString& host,
                                                   std::uint16_t port)
    : TBackdoor(window), FWindow(window), FHost(host), FPort(port), FAddress(ResolveHost(host)) {
  Activate(std::uint16_t(port - 1));
}

// A target on this computer that the shipped local target deployed runs only texts
// that carry the key of its last upload: the bench puts it in front of each text, as
// the run's proxy does. Empty for every other target.
QByteArray TBackdoorLuaEditorRemote::KeyLine() const {
  if (!FWindow || !FWindow->GetBlock() || !FAddress.isLoopback()) return {};
  const std::string path = BlockServices::LocalTargetKeyFile(*FWindow->GetBlock());
  if (path.empty()) return {};
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray key = file.read(64);
  if (key.size() != 64) return {};
  for (const char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  return "--key " + key + "\n";
}

void TBackdoorLuaEditorRemote::SendToTarget(const QByteArray& text) { Send(FHost, text, FPort, KeyLine()); }

void TBackdoorLuaEditorRemote::Report(int kind, const QString& text) {
  if (FWindow) FWindow->Log(kind, text);
}

bool TBackdoorLuaEditorRemote::Accepts(const QHostAddress& sender, quint16 port) const {
  if (FAddress.isNull() || port != FPort) return false;
  // An IPv4 sender may arrive in its IPv6-mapped form.
  bool ok = false;
  const quint32 v4 = sender.toIPv4Address(&ok);
  return ok ? QHostAddress(v4).isEqual(FAddress, QHostAddress::TolerantConversion) : sender.isEqual(FAddress);
}
