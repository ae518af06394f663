/*
 * Turns received bytes into CAN frames and sends frames back. Start binds the UDP socket or
 * empties the token; then Take (per batch) or TakeToken (per timer tick) hands bytes to
 * ParseDatagram, which keeps the time stamp, offers frames to the pages and then filters and
 * records them. Take notes the peer before it parses, so a page can answer that peer while it
 * handles the frame. Sending ends in SendTo, which uses the receiver's own socket.
 */
#include "Hardware/CANMonitor.h"

#include "Core/Services.h"
#include "Core/Tokens.h"
#include "Targets/UdpReceiver.h"

#include <QHostAddress>

#include <arpa/inet.h>

#include <algorithm>

namespace {

QString GBindAddress;
std::uint16_t GBasePort = TCANMonitor::BasePort;

// Reads bytes with a cursor; past the end every read yields 0xFF and the cursor stays.
class TCursor {
public:
  TCursor(const unsigned char* data, std::size_t size) : FData(data), FSize(size) {}
  std::uint8_t Byte() { return FAt < FSize ? FData[FAt++] : 0xFF; }
  // Each byte has its own statement because the operands of | have no fixed order. Missing bytes
  // read as 0xFF: a leftover 01 00 00 gives 0xFF000001, which the parser takes as a meta record.
  std::uint32_t Long() {
    std::uint32_t v = Byte();
    v |= std::uint32_t(Byte()) << 8;
    v |= std::uint32_t(Byte()) << 16;
    v |= std::uint32_t(Byte()) << 24;
    return v;
  }

private:
  const unsigned char* FData;
  std::size_t FSize;
  std::size_t FAt = 0;
};

constexpr std::uint32_t EndRecord = 0xFFFFFFFF;
constexpr std::uint32_t TimeStampRecord = 0x20000015;
constexpr std::uint32_t FirstMetaRecord = 0x20000000;

}  // namespace

// The base port is read by the constructor and OpenBoard, the address at each Bind, so a call
// never moves a socket that is already bound.
void TCANMonitor::SetBinding(const QString& address, std::uint16_t basePort) {
  GBindAddress = address;
  GBasePort = basePort;
}

TCANMonitor::TCANMonitor(QObject* parent)
    : QObject(parent), FRecords(new TCANRecord[Capacity]()), FTokens(ProgramTokens()), FPort(GBasePort) {
  FReceiver = std::make_unique<TUdpReceiver>(TUdpReceiver::TBatchHandler(
      [this](const TUdpDatagram* datagrams, std::size_t count) { Take(datagrams, count); }));
  FReceiver->SetShared(true);
  // Lost datagrams are told in the console as the other receivers' are.
  FReceiver->ReportDropsTo(QStringLiteral("CAN monitor"),
                           [](int level, const QString& line) { Services::Console().AddLine(level, line); });
}

TCANMonitor::~TCANMonitor() = default;

void TCANMonitor::OpenBoard(int board) {
  FToken.clear();
  // Board 3 on the default base gives 51161 + 3 = 51164; the cast keeps the low 16 bits of larger
  // sums. The port counts from the next Bind.
  FPort = static_cast<std::uint16_t>(GBasePort + board);
  // A base port of 0 (any free port) stays 0 for every board.
  if (GBasePort == 0) FPort = 0;
}

void TCANMonitor::OpenToken(const std::string& token) { FToken = token; }

void TCANMonitor::Close() {
  FReceiver->Close();
  FTokenRunning = false;
}

bool TCANMonitor::Bind() {
  QHostAddress host(QHostAddress::AnyIPv4);
  if (!GBindAddress.trimmed().isEmpty() && !host.setAddress(GBindAddress.trimmed())) return false;
  return FReceiver->Listen(host.toString(), FPort);
}

bool TCANMonitor::Start() {
  FReceived = FDropped = FRecorded = 0;
  if (IsTokenSource()) {
    if (FTokens) FTokens->Set(FToken, std::string(), false);
    FTokenRunning = true;
    return true;
  }
  FReceiver->Close();
  return Bind();
}

void TCANMonitor::Stop() {
  FReceiver->Close();
  FTokenRunning = false;
}

bool TCANMonitor::IsActive() const { return FReceiver->IsActive(); }

bool TCANMonitor::IsRunning() const { return IsTokenSource() ? FTokenRunning : IsActive(); }

std::uint16_t TCANMonitor::BoundPort() const { return IsActive() ? FReceiver->Port() : 0; }

std::uint64_t TCANMonitor::LostDatagrams() const { return FReceiver->Dropped(); }

void TCANMonitor::TakeToken() {
  if (!IsTokenSource() || !FTokenRunning || !FTokens) return;
  const std::string value = FTokens->Get(FToken, true);
  if (value.empty()) return;
  ParseDatagram(value.data(), value.size(), FToken);
}

void TCANMonitor::Take(const TUdpDatagram* datagrams, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const TUdpDatagram& d = datagrams[i];
    // The peer's text is made only when another peer sends.
    if (!FPeerKnown || d.Ip != FPeerIp || d.Port != FPeerPort) {
      FPeerKnown = true;
      FPeerIp = d.Ip;
      FPeerPort = d.Port;
      FPeerAddress = TUdpReceiver::AddressText(d.Ip);
      emit PeerChanged();
    }
    ParseDatagram(d.Data, std::min<std::size_t>(d.Size, MaxDatagram), FPeerAddress);
    // A page may have stopped reception (a reboot): the rest of the batch goes with it.
    if (!FReceiver->IsActive()) return;
  }
}

void TCANMonitor::ParseDatagram(const char* data, std::size_t size, const std::string& source) {
  TCursor cursor(reinterpret_cast<const unsigned char*>(data), size);
  for (;;) {
    const std::uint32_t id = cursor.Long();
    if (id == EndRecord) return;
    if (id == TimeStampRecord) {
      const std::uint8_t code = cursor.Byte();
      if (code == 1) {
        // Only the low byte changes, with no carry: 0x1234 and a payload of 0x56 give 0x1256.
        // FTime outlives the datagram, so later frames keep this stamp until the next one.
        FTime = (FTime & ~std::uint64_t(0xFF)) | cursor.Byte();
      } else if (code == 4) {
        FTime = (FTime & ~std::uint64_t(0xFFFFFFFF)) | cursor.Long();
      } else if (code == 8) {
        const std::uint64_t low = cursor.Long();
        const std::uint64_t high = cursor.Long();
        FTime = (high << 32) | low;
      }
      continue;
    }
    if (id >= FirstMetaRecord) {
      const unsigned skip = cursor.Byte() & 0x0F;
      for (unsigned i = 0; i < skip; ++i) cursor.Byte();
      continue;
    }
    ++FReceived;
    TCANRecord record;
    record.Time = FTime;
    record.Id = id;
    record.Flags = cursor.Byte();
    const unsigned length = CAN::Length(record.Flags);
    for (unsigned i = 0; i < length; ++i) {
      // Bytes beyond the eighth are read too; otherwise the next identifier would be taken from
      // the middle of this frame's data.
      const std::uint8_t b = cursor.Byte();
      if (i < 8) record.Data[i] = b;
    }
    const bool echo = (record.Flags & CAN::FlagEcho) != 0;
    if (!echo) {
      // The index moves on only while the page just called still stands at i. With pages A, B, C,
      // when B at 1 removes A, C slides to 1 and is called next. After a throw the removal has the
      // same effect.
      for (std::size_t i = 0; i < FProcesses.size();) {
        TCANProcess* page = FProcesses[i];
        try {
          if (page->Process(record, source)) break;
        } catch (...) {
          // A failing page gets no more frames; the others still do.
          RemoveProcess(page);
          continue;
        }
        // A page may have removed itself (or others) while processing.
        if (i < FProcesses.size() && FProcesses[i] == page) ++i;
      }
    }
    // The filter comes after the pages, so they also get frames it rejects, and a frame that a
    // page consumed can still be recorded. Echo frames skip the pages but are tested here.
    if (FFilter.Accepts(record.Id, echo)) {
      ++FRecorded;
      if (FCount < Capacity) FRecords[FCount++] = record;
    } else {
      ++FDropped;
    }
  }
}

int TCANMonitor::AddProcess(TCANProcess* page) {
  const auto at = std::find(FProcesses.begin(), FProcesses.end(), page);
  if (at != FProcesses.end()) return int(at - FProcesses.begin());
  FProcesses.push_back(page);
  return int(FProcesses.size() - 1);
}

void TCANMonitor::RemoveProcess(TCANProcess* page) {
  const auto at = std::find(FProcesses.begin(), FProcesses.end(), page);
  if (at != FProcesses.end()) FProcesses.erase(at);
}

// Identifier 0x123 with the bytes AA BB, not extended, gives 23 01 00 00 02 AA BB FF FF FF FF. A
// valid datagram has at least 9 bytes, so an empty result always means refusal.
QByteArray TCANMonitor::FrameDatagram(std::uint32_t id, int length, bool extended, const std::uint8_t* data) {
  if (!data) length = 0;
  if (length < 0 || length > 8 || id > CAN::MaxId - 1) return {};
  QByteArray datagram;
  for (int k = 0; k < 4; ++k) datagram += char((id >> (8 * k)) & 0xFF);
  datagram += char(length | ((id > CAN::LastStandardId || extended) ? CAN::FlagExtended : 0));
  for (int i = 0; i < length; ++i) datagram += char(data[i]);
  datagram += QByteArray(4, char(0xFF));
  return datagram;
}

void TCANMonitor::SendToPeer(const QByteArray& datagram, bool stayActive) {
  SendTo(FPeerAddress, FPeerPort, datagram, stayActive);
}

void TCANMonitor::SendTo(const std::string& address, std::uint16_t port, const QByteArray& datagram,
                         bool stayActive) {
  if (address.empty()) return;
  // A peer's address is kept as dotted IPv4 text already; anything else is read as an
  // address and written out in that form first.
  std::string ip;
  in_addr parsed{};
  if (::inet_pton(AF_INET, address.c_str(), &parsed) == 1) {
    ip = address;
  } else {
    const QHostAddress host(QString::fromStdString(address));
    if (host.isNull()) return;
    ip = host.toString().toStdString();
  }
  // An inactive monitor binds for this one datagram and closes again even when stayActive is true;
  // an active one stays open only with stayActive.
  const bool wasActive = IsActive();
  if (!wasActive) Bind();
  FReceiver->Send(ip, port, datagram);
  if (!stayActive || !wasActive) FReceiver->Close();
}

bool TCANMonitor::SendFrameTo(const std::string& address, std::uint16_t port, std::uint32_t id, int length,
                              bool extended, const std::uint8_t* data) {
  const QByteArray datagram = FrameDatagram(id, length, extended, data);
  if (datagram.isEmpty()) return false;
  SendTo(address, port, datagram, true);
  return true;
}

bool TCANMonitor::SendFrame(std::uint32_t id, int length, bool extended, const std::uint8_t* data) {
  const QByteArray datagram = FrameDatagram(id, length, extended, data);
  if (datagram.isEmpty()) return false;
  SendToPeer(datagram, true);
  return true;
}

// The length 5 is needed because the literal begins with a zero byte, where a C string would end.
// The bytes are the word 0x20000000 and a zero code byte.
void TCANMonitor::Reset() { SendToPeer(QByteArray("\x00\x00\x00\x20\x00", 5), true); }

void TCANMonitor::Reboot() {
  SendToPeer(QByteArray("\x01\x00\x00\x20\x00", 5), false);
  // SendTo returns early while no peer is known and would leave the socket open, so reception is
  // closed here as well. When a page calls this during Take, the rest of the batch is dropped.
  FReceiver->Close();
  FTokenRunning = false;
}

void TCANMonitor::Clear() {
  std::fill(FRecords.get(), FRecords.get() + Capacity, TCANRecord());
  FCount = 0;
}
