/*
 * Passes status-code datagrams from a UDP receiver to the server and gives the server a way to
 * send through the same socket. The receiver calls Take with a batch, which goes to the server
 * first and then to the peer hook. Listen registers the sender and the destructor removes it, so
 * the server must outlive this object.
 */
#include "Targets/StatusCodeListener.h"

#include "Targets/StatusCodeServer.h"
#include "Targets/UdpReceiver.h"

#include <QtCore/QByteArray>

// The header only forward-declares TUdpReceiver and so repeats its limit; this keeps the two
// equal.
static_assert(TStatusCodeListener::QueueLimit == TUdpReceiver::QueueLimit);

TStatusCodeListener::TStatusCodeListener(TStatusCodeServer& server, QObject* parent)
    : QObject(parent), FServer(server) {
  FReceiver = std::make_unique<TUdpReceiver>(
      TUdpReceiver::TBatchHandler([this](const TUdpDatagram* datagrams, std::size_t count) { Take(datagrams, count); }));
  // For the server an empty datagram is a valid report: it parses as text without codes and
  // empties the peer's current codes.
  FReceiver->SetTakesEmpty(true);
}

void TStatusCodeListener::Take(const TUdpDatagram* datagrams, std::size_t count) {
  // The peers' texts are made once per address of the batch.
  FPeers.resize(count);
  // Both are sized before the loop, since the entries point into FPeers and a later resize could
  // move the texts.
  FIncoming.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const TUdpDatagram& d = datagrams[i];
    // Compares with the neighbour only: the order A A B A makes three texts.
    if (i > 0 && d.Ip == datagrams[i - 1].Ip) FPeers[i] = FPeers[i - 1];
    else FPeers[i] = TUdpReceiver::AddressText(d.Ip);
    FIncoming[i] = {&FPeers[i], d.Port, std::string_view(d.Data, d.Size)};
  }
  FServer.ReceiveBatch(FIncoming.data(), count);
  // The activity hook once per peer and batch: what it shows is that the peer is active.
  if (FPeerHook)
    for (std::size_t i = 0; i < count; ++i)
      if (i + 1 == count || datagrams[i + 1].Ip != datagrams[i].Ip) FPeerHook(FPeers[i]);
}

TStatusCodeListener::~TStatusCodeListener() { FServer.SetSender(nullptr, 13536); }

bool TStatusCodeListener::Listen(const QString& address, uint16_t port) {
  // An address that is none listens on every IPv4 address.
  if (!FReceiver->Listen(address, port)) return false;
  // Set only after the bind succeeded, when Port is the real one even if port 0 was asked for.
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
