#pragma once
// TStatusCodeServer: keeps, for every peer that ever sent status codes, the codes of its
// latest datagram, the history samples it reported and a change mask per consumer
// (bit c for consumer c: 0 the peer's status-code window, 10 the script function
// sys.getStatusCodes). Each datagram is published as the tokens ".statusCodes.string:"
// and ".statusCodes.table:" followed by the peer's address. Consumers get deep copies
// (snapshots). Values and commands go back to the peer's port 13537 (listener port + 1).
//
// Peers are only added, never removed while the server lives. Every access to them
// holds the server's lock; while holding it the server may take the token store's
// lock, never the other way round.
//
// Datagrams are outside input: the text form and the MessagePack form are read by
// ParseStatusCodeDatagram, which never throws and bounds its work by the datagram's
// size. The number of peers is bounded (MaxClients); datagrams of further new peers
// are dropped and counted.

#include "Targets/StatusValue.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct TStatusCodeItem;

// A window that shows one peer's codes. The server only brings it forward, forgets it
// when released and destroys an open one when the server itself is destroyed.
class TStatusCodeWindow {
public:
  virtual ~TStatusCodeWindow() = default;
  virtual void BringToFront() = 0;
  // Closes and destroys the window (the server is going away).
  virtual void DestroyWindow() = 0;
};

// The codes a datagram holds, in the order they were read (any group).
std::vector<TStatusCode> ParseStatusCodeDatagram(const std::string& datagram, bool* decoded = nullptr);
// True when every byte is printable ASCII, a tab, a carriage return or a line feed.
bool IsTextStatusCodeDatagram(const std::string& datagram);

class TStatusCodeServer {
public:
  static constexpr int MaxClients = 256;
  static constexpr int ConsumerWindow = 0;
  static constexpr int ConsumerScript = 10;
  static constexpr int HistorySlots = 100;

  class TStatusCodeHistory {
  public:
    explicit TStatusCodeHistory(int index) : Index(index) {}
    void Add(const TStatusCode& code);
    // True when a new sequence began since the last call.
    bool TakeNew();

    int32_t LastSlot = -1;
    int32_t SeenGeneration = 0;
    int32_t Index = 0;
    std::array<TStatusValue, HistorySlots> Values{};
    std::bitset<HistorySlots> Filled;
    int32_t Generation = 0;
  };

  class TClientData {
  public:
    int Count() const { return int(Codes.size()); }
    const TStatusCode* Get(int i) const { return i >= 0 && i < Count() ? &Codes[i] : nullptr; }
    const TStatusCodeHistory* FindHistory(int index) const;
    void ClearCodes() { Codes.clear(); }

    std::vector<TStatusCode> Codes;
    std::vector<TStatusCodeHistory> Histories;
    std::string Peer;
    double Time = 0.0;  // days since 30 December 1899, time of day as fraction
    std::string Info;
  };

  // Sends a datagram to an address and port through the listening socket.
  using TSender = std::function<void(const std::string& ip, uint16_t port, const std::string& data)>;
  // Makes the window of a peer (index, address); null when none can be made.
  using TWindowFactory = std::function<TStatusCodeWindow*(TStatusCodeServer& server, int index, const std::string& peer)>;
  // Called once for every new peer, under the lock (the IP pool adds it to its group
  // "StatusCode").
  using TNewPeerHook = std::function<void(const std::string& peer, const std::string& group)>;

  TStatusCodeServer();
  ~TStatusCodeServer();
  TStatusCodeServer(const TStatusCodeServer&) = delete;
  TStatusCodeServer& operator=(const TStatusCodeServer&) = delete;

  void SetSender(TSender sender, uint16_t listenerPort);
  void SetWindowFactory(TWindowFactory factory);
  void SetNewPeerHook(TNewPeerHook hook);

  void Receive(const std::string& peer, const std::string& datagram, const std::string& info);
  // The datagrams of one turn, in the order they came: as Receive for each (the
  // information text "From <peer>:<port>"), under one lock; the tokens, the time and the
  // information text of a peer are set by its last datagram of the batch only.
  struct TIncoming {
    const std::string* Peer;
    uint16_t Port;
    std::string_view Datagram;
  };
  void ReceiveBatch(const TIncoming* incoming, size_t count);

  std::unique_ptr<TClientData> TakeClientData(const std::string& peer, int consumer, bool force);
  std::unique_ptr<TClientData> TakeClientDataByIndex(int index, int consumer, bool force);

  // "status[<index>]=<value text>" to the peer of the client (nothing for an invalid index).
  void SendValue(const TStatusCode& code, int clientIndex);
  // "command[<command>]=" and the argument bytes in upper-case hex.
  void SendCommand(uint16_t command, uint16_t word, int clientIndex);
  void SendCommand(uint16_t command, uint16_t word, int clientIndex, uint8_t a, uint8_t b);
  void SendCommand(uint16_t command, uint16_t word1, int clientIndex, uint8_t byte, uint16_t word2);
  // A datagram to an address the user named (forwarding, the forward test) through the
  // listening socket; false when no socket sends for the server.
  bool SendTo(const std::string& ip, uint16_t port, const std::string& data);
  // The port the listener receives on (13536 by default).
  uint16_t ListenerPort();

  int ClientCount();
  std::vector<std::string> Peers();
  std::string PeerOf(int clientIndex);
  // Shows (or makes) the window of the client; false when there is no such client.
  bool ShowClientByIndex(int clientIndex);
  bool ShowClient(const std::string& peer);
  // The window of the client goes away (its close handling runs on); the next request
  // makes a new one.
  void ReleaseWindow(int clientIndex);
  TStatusCodeWindow* WindowOf(int clientIndex);

  // Datagrams of new peers dropped because MaxClients peers are known.
  uint64_t DroppedPeers() const { return FDroppedPeers.load(); }

  // The table text of the ".statusCodes.table:" token for a list of codes.
  static std::string TableText(const std::vector<TStatusCode>& codes);

private:
  struct TClient : TClientData {
    std::string StringToken;
    std::string TableToken;
    int Index = 0;
    uint32_t ChangeMask = 0;
    TStatusCodeWindow* Window = nullptr;
  };
  TClient* ClientFor(const std::string& peer);
  void Handle(TClient& client, std::string_view datagram, std::vector<TStatusCodeItem>& items, bool publish);
  void AddCode(TClient& client, const TStatusCode& code);
  std::unique_ptr<TClientData> Take(TClient* client, int consumer, bool force);
  void SendText(int clientIndex, const std::string& text);
  void SendArguments(uint16_t command, int clientIndex, const std::vector<uint8_t>& bytes);

  std::recursive_mutex FLock;
  std::vector<std::unique_ptr<TClient>> FClients;
  TSender FSender;
  uint16_t FListenerPort = 13536;
  TWindowFactory FWindowFactory;
  TNewPeerHook FNewPeerHook;
  std::atomic<uint64_t> FDroppedPeers{0};
};

// What sys.getStatusCodes returns for a peer, from the program's server and consumer
// 10: pushes the table of number = value, the time and the information text and
// returns 3; 0 (nothing pushed) without a snapshot; -1 (nothing pushed) when there is
// no server.
int PushProgramStatusCodes(lua_State* L, const std::string& peer, bool always);

// The main window's server, reached by the script library; null while there is none.
TStatusCodeServer* ProgramStatusCodeServer();
void SetProgramStatusCodeServer(TStatusCodeServer* server);
