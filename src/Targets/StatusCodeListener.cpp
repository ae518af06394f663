#include "Targets/StatusCodeListener.h"

#include "Targets/StatusCodeServer.h"
#include "Targets/UdpReceiver.h"

#include <QtCore/QByteArray>

static_assert(TStatusCodeListener::QueueLimit == TUdpReceiver::QueueLimit);

TStatusCodeListener::TStatusCodeListener(TStatusCodeServer& server, QObject* parent)
    : QObject(parent), FServer(server) {
  FReceiver = std::make_unique<TUdpReceiver>([this](const std::string& peer, uint16_t port, const QByteArray& data) {
    FServer.Receive(peer, std::string(data.constData(), size_t(data.size())), "From " + peer + ":" + std::to_string(port));
    if (FPeerHook) FPeerHook(peer);
  });
  FReceiver->SetTakesEmpty(true);
}

TStatusCodeListener::~TStatusCodeListener() { FServer.SetSender(nullptr, 13536); }

bool TStatusCodeListener::Listen(const QString& address, uint16_t port) {
  // An address that is none listens on every IPv4 address.
  if (!FReceiver->Listen(address, port)) return false;
  FServer.SetSender([this](const std::string& ip, uint16_t to, const std::string& data) { Send(ip, to, data); },
                    FReceiver->Port());
  return true;
}

uint16_t TStatusCodeListener::Port() const { return FReceiver->Port(); }

void TStatusCodeListener::Send(const std::string& ip, uint16_t port, const std::string& data) {
  FReceiver->Send(ip, port, QByteArray(data.data(), qsizetype(data.size())));
}

uint64_t TStatusCodeListener::Dropped() const { return FReceiver->Dropped(); }
uint64_t TStatusCodeListener::Received() const { return FReceiver->Received(); }
int TStatusCodeListener::Queued() const { return FReceiver->Queued(); }
int TStatusCodeListener::MostQueued() const { return FReceiver->MostQueued(); }
