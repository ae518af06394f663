/*
 * Receives syslog datagrams through a TUdpReceiver, makes each one a line of text and passes it to
 * the registered handlers. SetBinding only stores the address and port, so it has to come before
 * the Instance call that creates the receiver; a later change counts once Release has removed that
 * instance. Each delivery enters through Take, which cleans the whole batch first and then calls
 * the handlers with the handler list locked.
 */
#include "Targets/Syslog51514.h"

#include "Targets/UdpReceiver.h"

#include <QHostAddress>
#include <QString>

#include <algorithm>

// The header only declares TUdpReceiver, so it repeats the queue limit as its own constant; this
// stops the build if the two differ.
static_assert(TSyslog51514::QueueCap == TUdpReceiver::QueueLimit);

namespace {

// Set only after a successful bind, so a non-null pointer means a receiver that was bound.
TSyslog51514* Current = nullptr;
QString BindAddress;
std::uint16_t BindPort = TSyslog51514::DefaultPort;

}  // namespace

std::string SyslogMessageText(const char* data, std::size_t size) {
  std::string line;
  SyslogMessageText(data, size, line);
  return line;
}

void SyslogMessageText(const char* data, std::size_t size, std::string& line) {
  // Cut before the trailing line ends are dropped, so those exposed by the cut go too. A cut
  // through a UTF-8 sequence leaves a broken end for the decoder to replace.
  if (size > static_cast<std::size_t>(TSyslog51514::MaxMessage)) size = TSyslog51514::MaxMessage;
  while (size > 0 && (data[size - 1] == '\n' || data[size - 1] == '\r' || data[size - 1] == '\0')) --size;
  // Plain ASCII (nearly every message) is made a line byte by byte, in the room the
  // string already has; anything else goes through the UTF-8 decoder, which also
  // replaces broken sequences.
  line.assign(data, size);
  bool ascii = true;
  for (char& c : line) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      ascii = false;
      break;
    }
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  if (ascii) return;
  // Decoded from the original bytes, not from the line, which the loop above may have changed in
  // part. The Unicode line and paragraph separators are blanked as well, as they would also break
  // the line.
  QString text = QString::fromUtf8(data, static_cast<qsizetype>(size));
  for (QChar& c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
      c = QLatin1Char(' ');
  line = text.toStdString();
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
  FReceiver = std::make_unique<TUdpReceiver>(TUdpReceiver::TBatchHandler(
      [this](const TUdpDatagram* datagrams, std::size_t count) { Take(datagrams, count); }));
  connect(FReceiver.get(), &TUdpReceiver::DroppedChanged, this, &TSyslog51514::DroppedChanged);
}

// Defined here because the unique_ptr needs the complete TUdpReceiver to destroy it.
TSyslog51514::~TSyslog51514() = default;

bool TSyslog51514::Bind(const QString& address, std::uint16_t port) {
  // A blank address keeps this default; text that is no address fails before any socket is
  // touched.
  QHostAddress host(QHostAddress::AnyIPv4);
  if (!address.trimmed().isEmpty() && !host.setAddress(address.trimmed())) return false;
  return FReceiver->Listen(host.toString(), port);
}

bool TSyslog51514::IsActive() const { return FReceiver->IsActive(); }

std::uint16_t TSyslog51514::Port() const { return FReceiver->Port(); }

std::uint64_t TSyslog51514::Dropped() const { return FReceiver->Dropped(); }
int TSyslog51514::Queued() const { return FReceiver->Queued(); }
int TSyslog51514::MaxQueued() const { return FReceiver->MostQueued(); }

void TSyslog51514::AddHandler(THandler* handler) {
  if (!handler) return;
  std::lock_guard<std::mutex> lock(FHandlersLock);
  // A handler registered twice would see each message twice.
  if (std::find(FHandlers.begin(), FHandlers.end(), handler) == FHandlers.end()) FHandlers.push_back(handler);
}

void TSyslog51514::RemoveHandler(THandler* handler) {
  std::lock_guard<std::mutex> lock(FHandlersLock);
  FHandlers.erase(std::remove(FHandlers.begin(), FHandlers.end(), handler), FHandlers.end());
}

void TSyslog51514::Take(const TUdpDatagram* datagrams, std::size_t count) {
  // The batch's messages keep their strings' room from batch to batch.
  if (FBatch.size() < count) FBatch.resize(count);
  // The batch never shrinks, so entries from count on may hold older messages; the loops run to
  // count, not to the vector's size.
  for (std::size_t i = 0; i < count; ++i) {
    const TUdpDatagram& d = datagrams[i];
    SyslogMessageText(d.Data, d.Size, FBatch[i].Text);
    // Address text is made once per run of one sender: for senders A, A, B it is made for the
    // first and third datagram.
    if (i > 0 && d.Ip == datagrams[i - 1].Ip) FBatch[i].Peer = FBatch[i - 1].Peer;
    else FBatch[i].Peer = TUdpReceiver::AddressText(d.Ip);
  }
  // Held during the handler calls, and std::mutex is not recursive, so a handler must not add or
  // remove handlers from inside its call.
  std::lock_guard<std::mutex> lock(FHandlersLock);
  // A handler's failure (say a settings file that cannot be written) must not stop
  // reception nor reach the event loop.
  for (std::size_t i = 0; i < count; ++i)
    for (THandler* handler : FHandlers)
      if (!handler->TakesBatches()) try {
          handler->Handle(FBatch[i].Text, FBatch[i].Peer);
        } catch (...) {
        }
  // Batch handlers come after the others have had every message. An exception ends that handler's
  // batch, while the next handler still gets its own.
  for (THandler* handler : FHandlers)
    if (handler->TakesBatches()) try {
        handler->HandleBatch(FBatch.data(), count);
      } catch (...) {
      }
}
