#pragma once
// TCANMonitor: what a CAN monitor window does without its controls. CAN boards forward
// the frames of a bus as UDP datagrams to port 51161 plus the board number; a monitor
// can instead take the same bytes from a token that a script fills. The monitor parses
// each datagram's records, keeps the board's time stamp, offers every non-echo frame to
// its process pages, tests it against the acceptance filter and stores accepted frames
// in a recorder of exactly Capacity records, preallocated at creation: once it is full,
// further accepted frames are counted but not stored. It also sends single frames and
// the reset and reboot commands to the board that sent the last datagram.
//
// Datagram: records read with a cursor, little-endian; a read past the end yields 0xFF,
// so the end reads as the end record 0xFFFFFFFF. Identifier word 0 to 0x1FFFFFFF: a
// frame (flags byte, then flags & 0x0F data bytes, the first 8 kept); 0x20000015: a time
// stamp (code byte, payload of 1, 4 or 8 bytes replacing the low 8, 32 or all 64 bits;
// other codes carry nothing); other words from 0x20000000: a meta record (code byte and
// code & 0x0F skipped bytes). Malformed datagrams never fail.
//
// Datagrams are outside input: a TUdpReceiver drains them on the GUI thread into its
// bounded queue and hands them on in batches, a time-bounded slice per pass of the event
// loop; each is cut to MaxDatagram bytes and parsed in place without allocating. A flood
// therefore neither freezes the window nor grows memory, and datagrams lost (the socket's
// buffer or the queue full) are counted and told in the console.
//
// GUI thread only.

#include "Hardware/CANRecord.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TTokens;
class TUdpReceiver;
struct TUdpDatagram;

// A process page as the monitor sees it: offered each non-echo frame with the peer's
// address or the token name; true consumes the frame (later pages are not asked). A
// page that throws is dropped from the monitor's list.
class TCANProcess {
public:
  virtual ~TCANProcess() = default;
  virtual bool Process(const TCANRecord& record, const std::string& source) = 0;
};

class TCANMonitor : public QObject {
  Q_OBJECT

public:
  static constexpr std::uint16_t BasePort = 51161;
  static constexpr std::uint32_t Capacity = 1000000;
  static constexpr int MaxDatagram = 65536;

  // Where monitors made afterwards listen: an address text (empty or "0.0.0.0": every
  // IPv4 address, the default) and the port of board 0 (BasePort by default; tests give
  // 0 for any free port).
  static void SetBinding(const QString& address, std::uint16_t basePort);

  explicit TCANMonitor(QObject* parent = nullptr);
  ~TCANMonitor() override;

  // The source, chosen once. A board listens on base port + board (as a 16-bit port);
  // reception starts with Start.
  void OpenBoard(int board);
  void OpenToken(const std::string& token);
  // Reception off (the pages detach themselves through their window).
  void Close();

  // Zeroes the counters; a token source empties the token and runs, the UDP source
  // (re)binds its port. False when the port cannot be bound.
  bool Start();
  // Reception off.
  void Stop();
  // The UDP socket is bound.
  bool IsActive() const;
  // Frames are taken: the socket is bound, or a token source was started.
  bool IsRunning() const;
  bool IsTokenSource() const { return !FToken.empty(); }
  const std::string& Token() const { return FToken; }
  // The port a board source listens on, and the one actually bound (0 when inactive).
  std::uint16_t DefaultPort() const { return FPort; }
  std::uint16_t BoundPort() const;

  // The token store of a token source (the program's by default).
  void SetTokens(TTokens* tokens) { FTokens = tokens; }
  // One tick of the window's timer: a running token source takes the token's value and
  // parses it as one datagram.
  void TakeToken();

  void ParseDatagram(const char* data, std::size_t size, const std::string& source);

  // Appends a page unless it is there; returns its position.
  int AddProcess(TCANProcess* page);
  void RemoveProcess(TCANProcess* page);
  const std::vector<TCANProcess*>& Processes() const { return FProcesses; }

  // One frame to the peer; false (nothing sent) for a length outside 0 to 8 or an
  // identifier above 0x1FFFFFFE. Without data the length is 0. Nothing leaves while no
  // datagram has named a peer.
  bool SendFrame(std::uint32_t id, int length, bool extended, const std::uint8_t* data);
  // The same frame to a peer named by address text and port (a peer that sent before).
  bool SendFrameTo(const std::string& address, std::uint16_t port, std::uint32_t id, int length, bool extended,
                   const std::uint8_t* data);
  // The datagram SendFrame sends; empty for arguments it refuses.
  static QByteArray FrameDatagram(std::uint32_t id, int length, bool extended, const std::uint8_t* data);
  // "Reset the CAN controller" (reception afterwards as before) and "Reboot the board"
  // (reception off until Start).
  void Reset();
  void Reboot();

  // Zeroes the recorder; the counters stay.
  void Clear();

  std::uint32_t Count() const { return FCount; }
  const TCANRecord& Record(std::uint32_t i) const { return FRecords[i]; }
  const TCANRecord* Records() const { return FRecords.get(); }
  std::uint32_t Received() const { return FReceived; }
  std::uint32_t Dropped() const { return FDropped; }
  // Datagrams lost before they were parsed (the socket's buffer or the queue full).
  std::uint64_t LostDatagrams() const;
  // The receiver under a board source (its counters).
  const TUdpReceiver& Receiver() const { return *FReceiver; }
  std::uint32_t Recorded() const { return FRecorded; }
  std::uint64_t CurrentTime() const { return FTime; }
  const TCANAcceptanceFilter& Filter() const { return FFilter; }
  void SetFilter(const TCANAcceptanceFilter& filter) { FFilter = filter; }
  const std::string& PeerAddress() const { return FPeerAddress; }
  std::uint16_t PeerPort() const { return FPeerPort; }

signals:
  // A datagram arrived from a (possibly new) peer.
  void PeerChanged();

private:
  bool Bind();
  void Take(const TUdpDatagram* datagrams, std::size_t count);
  void SendToPeer(const QByteArray& datagram, bool stayActive);
  void SendTo(const std::string& address, std::uint16_t port, const QByteArray& datagram, bool stayActive);

  std::unique_ptr<TCANRecord[]> FRecords;
  std::uint32_t FCount = 0;
  std::uint32_t FReceived = 0;
  std::uint32_t FDropped = 0;
  std::uint32_t FRecorded = 0;
  std::uint64_t FTime = 0;
  TCANAcceptanceFilter FFilter;
  std::vector<TCANProcess*> FProcesses;
  std::string FToken;
  bool FTokenRunning = false;
  TTokens* FTokens = nullptr;
  std::uint16_t FPort = BasePort;
  std::string FPeerAddress;
  std::uint16_t FPeerPort = 0;
  std::uint32_t FPeerIp = 0;
  bool FPeerKnown = false;
  std::unique_ptr<TUdpReceiver> FReceiver;
};
