#include "Blocks/Forms/Backdoor.h"

#include "Blocks/BackdoorDatagram.h"
#include "Blocks/BlockServices.h"
#include "Blocks/Forms/LuaEditorRemoteFrm.h"
#include "Blocks/LuaEditorRemote.h"
#include "Lua/LuaLibs/LuaLibSysRestricted.h"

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

void TBackdoor::Send(const QString& host, const QByteArray& text, std::uint16_t port, const QByteArray& datagram) {
  // The log shows the text; a proof line in front of it stays out of sight.
  Report(4, QStringLiteral("Send '") + QString::fromUtf8(text) + QStringLiteral("' to ") + host);
  const QHostAddress address = ResolveHost(host);
  if (address.isNull()) {
    Report(3, QStringLiteral("Can't resolve host '%1'").arg(host));
    return;
  }
  const QByteArray& bytes = datagram.isNull() ? text : datagram;
  if (FServer->writeDatagram(bytes, address, port) != bytes.size())
    Report(3, QStringLiteral("Send failed: ") + FServer->errorString());
}

void TBackdoor::DatagramReceived() {
  while (FServer->hasPendingDatagrams()) {
    const QNetworkDatagram datagram = FServer->receiveDatagram(65536);
    QByteArray bytes = datagram.data();
    if (!Accepts(datagram.senderAddress(), quint16(datagram.senderPort())) || !Opens(bytes)) {
      Drop();
      continue;
    }
    const TBackdoorReport report = Backdoor::ReadDatagram(bytes);
    Report(report.Kind, report.Text);
  }
}

void TBackdoor::Drop() {
  if (++FDropped < 2 * FTold) return;
  FTold = FDropped;
  Report(2, QStringLiteral("%1 datagrams that are no answer of the target dropped").arg(FTold));
}

TBackdoorLuaEditorRemote::TBackdoorLuaEditorRemote(TFormLuaEditorRemote* window, const QString& host,
                                                   std::uint16_t port)
    : TBackdoor(window), FWindow(window), FHost(host), FPort(port), FAddress(ResolveHost(host)) {
  // The bench and the run's proxy ask the same question of the address and port.
  if (auto* block = FWindow ? dynamic_cast<TBlockLuaEditorRemote*>(FWindow->GetBlock()) : nullptr)
    FLocalTarget = LuaEditorRemote::KeyMayGoTo(block->Config(), host.toStdString(), port) &&
                   !BlockServices::LocalTargetKeyFile(*block).empty();
  Activate(std::uint16_t(port - 1));
}

// A target on this computer that the shipped local target deployed runs only texts
// that prove the key of its last upload: the bench proves each text, as the run's
// proxy does (its own nonce, a counter that grows with every text), and sends nothing
// when it has no key or another user's socket would get the text. The key itself
// never leaves this process. The nonce is made with the first text, and made anew
// after a text without an answer: the loop keeps a bounded list of nonces and never
// takes one again that left it (a bench left open while many runs come and go).
bool TBackdoorLuaEditorRemote::Prove(const QByteArray& text, QByteArray& datagram) {
  datagram = text;
  if (!FLocalTarget) return true;
  const std::string key = RestrictedKey::Read(BlockServices::LocalTargetKeyFile(*FWindow->GetBlock()));
  std::string cut;
  std::string refusal = key.empty() ? "there is no key of an Upload" : RestrictedKey::LoopbackPortRefusal(FPort, cut);
  // An answer cut before it was whole refuses nothing: the line says so, and the text goes.
  if (!cut.empty()) Report(2, QString::fromStdString(cut));
  if (!refusal.empty()) {
    Report(3, QStringLiteral("Not sent, the model of the local target does not run (%1)")
                  .arg(QString::fromStdString(refusal)));
    return false;
  }
  FSecret = key;
  if (FNonce.empty() || FWaiting) {
    FNonce = RestrictedKey::Nonce();
    FCounter = 0;
  }
  FWaiting = true;
  datagram = QByteArray::fromStdString(RestrictedKey::Prove(key, FNonce, ++FCounter, text.toStdString()));
  return true;
}

void TBackdoorLuaEditorRemote::SendToTarget(const QByteArray& text) {
  QByteArray datagram;
  if (Prove(text, datagram)) Send(FHost, text, FPort, datagram);
}

// Only the answer sealed for the text sent last is shown; a late answer to an earlier
// text is dropped. A datagram from the loop's port that does not prove the key means
// that the model has ended and another program holds the port: the bench says so.
bool TBackdoorLuaEditorRemote::Opens(QByteArray& bytes) {
  if (!FLocalTarget) return true;
  std::string answer;
  const RestrictedKey::TOpened opened =
      FSecret.empty() ? RestrictedKey::TOpened::Forged
                      : RestrictedKey::Open(FSecret, bytes.toStdString(), FNonce, FCounter, answer);
  if (opened == RestrictedKey::TOpened::Forged)
    Report(3, QStringLiteral("The model of the local target has ended (an answer from %1 port %2 does not prove "
                             "the key)")
                  .arg(FHost)
                  .arg(FPort));
  if (opened != RestrictedKey::TOpened::Taken) return false;
  FWaiting = false;
  bytes = QByteArray::fromStdString(answer);
  return true;
}

void TBackdoorLuaEditorRemote::Report(int kind, const QString& text) {
  if (FWindow) FWindow->Log(kind, text);
}

// Other targets may answer from any port of their address (a socket for sending,
// address translation on the way); the local target's loop answers from its port.
bool TBackdoorLuaEditorRemote::Accepts(const QHostAddress& sender, quint16 port) const {
  if (FAddress.isNull() || (FLocalTarget && port != FPort)) return false;
  // An IPv4 sender may arrive in its IPv6-mapped form.
  bool ok = false;
  const quint32 v4 = sender.toIPv4Address(&ok);
  return ok ? QHostAddress(v4).isEqual(FAddress, QHostAddress::TolerantConversion) : sender.isEqual(FAddress);
}
