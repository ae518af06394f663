/*
 * Keeps the latest status codes and the histories of each peer and hands out copies to windows and
 * scripts. A datagram goes through Receive or ReceiveBatch to Handle, which parses it as text or
 * MessagePack, replaces the peer's current codes, extends its histories and marks the change for
 * every consumer. Consumers fetch a snapshot through the TakeClientData methods, which clear their
 * own change bit. FLock guards the client list, the sender and the hooks; the sender is called
 * after the lock is released, the window factory and the new-peer hook while it is held.
 */
#include "Targets/StatusCodeServer.h"

#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/Tokens.h"
#include "Lua/Lua.h"
#include "Lua/MessagePack.h"

#include <lua.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

// A code as read: number and value only. Datagrams are read into these small records;
// the full code records (with their settings) are made only for what is kept.
struct TStatusCodeItem {
  // Group times 600 plus index, so 612 is index 12 in group 1.
  int32_t Number;
  TStatusValue Value;
};

namespace {

// Written by SetProgramStatusCodeServer and cleared by the server's destructor if it still points
// to that server.
std::atomic<TStatusCodeServer*> GProgramServer{nullptr};

// A whole decimal integer in 32 bits (leading blanks and a sign allowed); -1 otherwise.
int64_t ItemInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  bool negative = false;
  // The sign is consumed here; a sign with no digits after it is refused by the next line.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) return -1;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
    // One above INT32_MAX is let through so that -2147483648 can be read; the check after the loop
    // refuses it without the minus. Stopping here also keeps value far from overflowing 64 bits.
    if (value > INT32_MAX + int64_t(1)) return -1;
  }
  value = negative ? -value : value;
  if (value > INT32_MAX || value < INT32_MIN) return -1;
  return value;
}

using TItem = TStatusCodeItem;

void ParseText(std::string_view datagram, std::vector<TItem>& codes) {
  // Lives across the items, because an item starting with "." names only a group and belongs to
  // the last index. "12=5,.1=6,.2=7" gives the numbers 12, 612 and 1212.
  int64_t index = 0;
  size_t start = 0;
  while (start < datagram.size()) {
    size_t end = datagram.find(',', start);
    if (end == std::string_view::npos) end = datagram.size();
    const std::string_view item(datagram.data() + start, end - start);
    // A comma at the very end leaves start at the datagram's size, so no further item is read.
    start = end + 1;

    int64_t group = 0;
    const size_t equals = item.find('=');
    const std::string valueText = equals == std::string_view::npos ? std::string() : std::string(item.substr(equals + 1));
    if (!item.empty() && item[0] == '.') {
      // In ".1=6" the equals sign is at 2, so one character, "1", is the group.
      group = ItemInteger(item.substr(1, equals == std::string_view::npos ? std::string_view::npos : equals - 1));
    } else if (!item.empty()) {
      index = ItemInteger(item.substr(0, equals));
    }
    // An unreadable index stays in force for the "." items after it: "x=1,.1=2,3=4" gives only
    // code 3.
    if (index < 0) continue;
    const int64_t number = group * 600 + index;
    if (number < 0 || number > INT32_MAX) continue;  // invalid: dropped when added
    TStatusValue value;
    value.Parse(valueText);
    codes.push_back({static_cast<int32_t>(number), value});
  }
}

// MessagePack in a private state that has only the base library. True when the last
// decoded value was a table.
bool ParseBinary(std::string_view datagram, std::vector<TItem>& codes) {
  lua_State* L = LuaNewBareState();
  if (!L) return false;
  // Loads the base functions into the private state; settop then clears the stack, so that only
  // decoded values lie on it.
  luaL_requiref(L, "_G", luaopen_base, 1);
  lua_settop(L, 0);
  std::string error;
  bool table = false;
  const int n = MessagePackTryDecode(L, datagram.data(), datagram.size(), MessagePackAllValues, error);
  if (n > 0 && lua_type(L, -1) == LUA_TTABLE) {
    table = true;
    const int t = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, t) != 0) {
      // Keys that are no integers are passed over.
      if (lua_isinteger(L, -2)) {
        // Keeps the low 32 bits: a key of 4294967301 becomes 5. Going through the unsigned type
        // makes the cut well defined.
        const int32_t key = static_cast<int32_t>(static_cast<uint32_t>(lua_tointeger(L, -2)));
        TStatusValue value;
        // Zero and negative keys are left out without reading their value.
        const int type = key > 0 ? value.FromLua(L) : -1;
        if (type == LUA_TBOOLEAN || type == LUA_TNUMBER || type == LUA_TTABLE) codes.push_back({key, value});
      }
      // Takes the value off and leaves the key for the next lua_next.
      lua_pop(L, 1);
    }
  }
  lua_close(L);
  return table;
}

// The local time in days since 30 December 1899. Asking the system whether its time
// zone changed reads a file, so it is asked at most once a second (per thread); a
// batch of datagrams only reads the clock.
double NowAsDays() {
  thread_local std::chrono::steady_clock::time_point zoneChecked{};
  const auto steady = std::chrono::steady_clock::now();
  // The default time point marks the first call in this thread. The explicit tzset is needed
  // because localtime_r is not required to look for a changed zone.
  if (zoneChecked == std::chrono::steady_clock::time_point{} || steady - zoneChecked >= std::chrono::seconds(1)) {
    ::tzset();
    zoneChecked = steady;
  }
  timespec clock{};
  ::clock_gettime(CLOCK_REALTIME, &clock);
  const std::time_t seconds = clock.tv_sec;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  const long long msecs = (long long)clock.tv_sec * 1000 + clock.tv_nsec / 1000000;
  // 25569 days lie between 30 December 1899 and 1 January 1970. The start of 1970 in UTC, seen in
  // a zone one hour ahead, gives 25569 + 3600000 / 86400000, about 25569.04.
  return (double(msecs) + double(local.tm_gmtoff) * 1000.0) / 86400000.0 + 25569.0;
}

}  // namespace

namespace {

// One byte outside printable ASCII, tab, LF and CR makes the datagram binary. MessagePack maps and
// arrays begin with a byte of 0x80 or more, so they never pass as text; an empty datagram does.
bool IsText(std::string_view datagram) {
  for (unsigned char c : datagram)
    if (!((c >= 32 && c <= 126) || c == 9 || c == 10 || c == 13)) return false;
  return true;
}

// Into items (emptied first), so that a batch reuses one vector.
void ParseItems(std::string_view datagram, std::vector<TItem>& items, bool* decoded) {
  items.clear();
  // Text always counts as decoded, even when no item in it could be read.
  bool changed = true;
  if (IsText(datagram)) ParseText(datagram, items);
  else changed = ParseBinary(datagram, items);
  if (decoded) *decoded = changed;
}

std::vector<TItem> ParseItems(std::string_view datagram, bool* decoded) {
  std::vector<TItem> items;
  ParseItems(datagram, items, decoded);
  return items;
}

}  // namespace

bool IsTextStatusCodeDatagram(const std::string& datagram) { return IsText(datagram); }

// Keeps each code in the order read, repeated ones included; merging repeats is left to Handle.
std::vector<TStatusCode> ParseStatusCodeDatagram(const std::string& datagram, bool* decoded) {
  std::vector<TStatusCode> codes;
  const std::vector<TItem> items = ParseItems(datagram, decoded);
  codes.reserve(items.size());
  for (const TItem& item : items) codes.emplace_back(item.Number, item.Value);
  return codes;
}

// ----------------------------------------------------------------------------
// Histories and snapshots

void TStatusCodeServer::TStatusCodeHistory::Add(const TStatusCode& code) {
  const int slot = code.GetRawGroup() - 1;
  if (slot < 0 || slot >= HistorySlots) return;
  // A slot lower than the last one starts a new round: the slots 0, 1, 2 and then 0 clear the
  // marks and raise Generation. The same slot again only overwrites its value.
  if (slot < LastSlot) {
    Filled.reset();
    ++Generation;
  }
  Values[slot] = code.Value;
  // Values of an earlier round are not erased, so a slot counts only while its Filled bit is set.
  Filled.set(slot);
  LastSlot = slot;
}

// True once for each advance of Generation; asking again before the next round gives false.
bool TStatusCodeServer::TStatusCodeHistory::TakeNew() {
  const bool fresh = Generation > SeenGeneration;
  SeenGeneration = Generation;
  return fresh;
}

// The pointer leads into Histories, so it holds only as long as this snapshot lives and that
// vector is not changed.
const TStatusCodeServer::TStatusCodeHistory* TStatusCodeServer::TClientData::FindHistory(int index) const {
  for (const TStatusCodeHistory& history : Histories)
    if (history.Index == index) return &history;
  return nullptr;
}

// ----------------------------------------------------------------------------
// Server

TStatusCodeServer::TStatusCodeServer() = default;

TStatusCodeServer::~TStatusCodeServer() {
  TStatusCodeServer* self = this;
  // Clears the program's pointer only if it is this server; another one set meanwhile stays.
  GProgramServer.compare_exchange_strong(self, nullptr);
  std::lock_guard lock(FLock);
  for (auto& client : FClients)
    if (TStatusCodeWindow* window = client->Window) {
      // Cleared before the window is destroyed, so that the client no longer refers to it during
      // that call.
      client->Window = nullptr;
      window->DestroyWindow();
    }
  FClients.clear();
}

void TStatusCodeServer::SetSender(TSender sender, uint16_t listenerPort) {
  std::lock_guard lock(FLock);
  FSender = std::move(sender);
  FListenerPort = listenerPort;
}

void TStatusCodeServer::SetWindowFactory(TWindowFactory factory) {
  std::lock_guard lock(FLock);
  FWindowFactory = std::move(factory);
}

void TStatusCodeServer::SetNewPeerHook(TNewPeerHook hook) {
  std::lock_guard lock(FLock);
  FNewPeerHook = std::move(hook);
}

void TStatusCodeServer::Receive(const std::string& peer, const std::string& datagram, const std::string& info) {
  std::lock_guard lock(FLock);
  TClient* client = ClientFor(peer);
  // No place was left for a new peer; the datagram is dropped.
  if (!client) return;
  client->Time = NowAsDays();
  client->Info = info;
  std::vector<TItem> items;
  Handle(*client, datagram, items, true);
}

// Finds the peer's record or adds one. The caller must hold FLock.
TStatusCodeServer::TClient* TStatusCodeServer::ClientFor(const std::string& peer) {
  for (auto& client : FClients)
    if (client->Peer == peer) return client.get();
  if (int(FClients.size()) >= MaxClients) {
    // Counted at each refused lookup, so a peer beyond the limit adds one with every datagram it
    // sends.
    ++FDroppedPeers;
    return nullptr;
  }
  auto client = std::make_unique<TClient>();
  // The position in FClients, which the methods taking a client index and the window factory use.
  client->Index = int(FClients.size());
  client->Peer = peer;
  client->StringToken = ".statusCodes.string:" + peer;
  client->TableToken = ".statusCodes.table:" + peer;
  FClients.push_back(std::move(client));
  // Called once per new peer, after its record is in the list and while FLock is held.
  if (FNewPeerHook) FNewPeerHook(peer, "StatusCode");
  return FClients.back().get();
}

void TStatusCodeServer::ReceiveBatch(const TIncoming* incoming, size_t count) {
  if (count == 0) return;
  std::lock_guard lock(FLock);
  const double now = NowAsDays();
  // The datagrams of a peer after which none of it follows in the batch: those publish
  // (a batch holds at most a few hundred datagrams, and mostly one peer).
  std::vector<bool> last(count, false);
  std::vector<const std::string*> seen;
  // Walks backwards, so the first sight of a peer is its last datagram: for A B A the marks are
  // false, true, true.
  for (size_t i = count; i-- > 0;) {
    const std::string& peer = *incoming[i].Peer;
    bool known = false;
    for (const std::string* s : seen)
      if (*s == peer) {
        known = true;
        break;
      }
    if (!known) {
      seen.push_back(&peer);
      last[i] = true;
    }
  }
  std::vector<TItem> items;
  TClient* client = nullptr;
  for (size_t i = 0; i < count; ++i) {
    const TIncoming& in = incoming[i];
    // Looked up again only when the peer changes. The pointer stays good while FClients grows,
    // because each client is allocated on its own.
    if (!client || client->Peer != *in.Peer) client = ClientFor(*in.Peer);
    if (!client) continue;
    if (last[i]) {
      client->Time = now;
      client->Info = "From " + client->Peer + ":" + std::to_string(in.Port);
    }
    // Earlier datagrams of the batch are handled too: their current codes are soon replaced, but
    // their history values add up.
    Handle(*client, in.Datagram, items, last[i]);
  }
}

void TStatusCodeServer::Handle(TClient& client, std::string_view datagram, std::vector<TItem>& items, bool publish) {
  // The tokens hold the peer's latest datagram: within a batch only its last one sets
  // them (nobody could read those before it).
  TTokens* tokens = publish ? ProgramTokens() : nullptr;
  if (tokens) tokens->Set(client.StringToken, datagram);
  // The current codes are replaced by each datagram and never merged with those before; only the
  // histories carry on.
  client.Codes.clear();
  bool decoded = true;
  ParseItems(datagram, items, &decoded);
  // A code given again in the same datagram takes the later value in its first place:
  // a datagram keeps at most one entry per current code (600), whatever its size, so
  // that what the windows and scripts get stays small.
  std::array<int, 600> at;
  at.fill(-1);
  client.Codes.reserve(std::min<size_t>(items.size(), at.size()));
  for (const TItem& item : items) {
    // Other groups go to AddCode. What remains is group 0, and since the parsers let no negative
    // number through, the number fits the 600 places of at.
    if (TStatusCode::GroupOf(item.Number) != 0) {
      AddCode(client, TStatusCode(item.Number, item.Value));
    } else if (int& place = at[size_t(item.Number)]; place >= 0) {
      // "5=1,7=2,5=3" leaves two codes, 5 with the value 3 and then 7 with the value 2.
      client.Codes[size_t(place)].Value = item.Value;
    } else {
      place = int(client.Codes.size());
      client.Codes.emplace_back(item.Number, item.Value);
    }
  }
  // One bit for each of the 32 consumers. Binary data whose last value is no table leaves the mask
  // as it was.
  if (decoded) client.ChangeMask = 0xFFFFFFFFu;
  if (tokens) tokens->Set(client.TableToken, TableText(client.Codes));
}

// Sorts a code by group: 0 is current, 1 belongs to the history of its index, 2 to 8 only leave a
// trace line, and others are ignored.
void TStatusCodeServer::AddCode(TClient& client, const TStatusCode& code) {
  const int group = code.GetGroup();
  if (group == 0) {
    client.Codes.push_back(code);
  } else if (group == 1) {
    const int index = code.GetIndex();
    for (TStatusCodeHistory& history : client.Histories)
      if (history.Index == index) return history.Add(code);
    // The first value for this index starts its history.
    client.Histories.emplace_back(index);
    client.Histories.back().Add(code);
  } else if (group >= 2 && group <= 8) {
    DebugTrace(__FILE__, __LINE__, QStringLiteral("Setting"));
  }
}

// Writes the codes as the text of a table, one entry per index; a value of another kind than the
// four below gets no entry.
std::string TStatusCodeServer::TableText(const std::vector<TStatusCode>& codes) {
  TGenerator generator(0);
  generator.Line("{");
  generator.Indent(1);
  for (const TStatusCode& code : codes) {
    const int index = code.GetIndex();
    const TStatusValue& v = code.Value;
    switch (v.Kind()) {
    case TStatusValue::KindBoolean: generator.IndexBoolean(index, v.AsBool()); break;
    case TStatusValue::KindInteger: generator.IndexInteger(index, v.AsInt()); break;
    case TStatusValue::KindNumber: generator.IndexNumber(index, v.AsFloat()); break;
    case TStatusValue::KindNumber2: generator.IndexPoint(index, v.AsFloatAt(0), v.AsFloatAt(1)); break;
    default: break;
    }
  }
  generator.Indent(-1);
  generator.Line("}");
  return generator.Text();
}

// The caller must hold FLock. The result is a copy, so it can be read after the lock is released
// and while new datagrams arrive.
std::unique_ptr<TStatusCodeServer::TClientData> TStatusCodeServer::Take(TClient* client, int consumer, bool force) {
  if (!client || consumer < 0 || consumer > 31) return nullptr;
  const uint32_t bit = 1u << consumer;
  // Consumer 2 owns bit 4: after a datagram it gets one snapshot, then null until the next change.
  // With force it gets one regardless, and its bit is cleared as well.
  if (!(client->ChangeMask & bit) && !force) return nullptr;
  client->ChangeMask &= ~bit;
  auto snapshot = std::make_unique<TClientData>();
  snapshot->Codes.reserve(client->Codes.size());
  for (const TStatusCode& code : client->Codes) snapshot->Codes.emplace_back(code);
  snapshot->Histories = client->Histories;
  snapshot->Peer = client->Peer;
  snapshot->Time = client->Time;
  snapshot->Info = client->Info;
  return snapshot;
}

std::unique_ptr<TStatusCodeServer::TClientData> TStatusCodeServer::TakeClientData(const std::string& peer, int consumer,
                                                                                   bool force) {
  std::lock_guard lock(FLock);
  for (auto& client : FClients)
    if (client->Peer == peer) return Take(client.get(), consumer, force);
  // An unknown peer gives the same null as a known one without news.
  return nullptr;
}

std::unique_ptr<TStatusCodeServer::TClientData> TStatusCodeServer::TakeClientDataByIndex(int index, int consumer,
                                                                                          bool force) {
  std::lock_guard lock(FLock);
  if (index < 0 || index >= int(FClients.size())) return nullptr;
  return Take(FClients[index].get(), consumer, force);
}

std::string TStatusCodeServer::PeerOf(int clientIndex) {
  std::lock_guard lock(FLock);
  if (clientIndex < 0 || clientIndex >= int(FClients.size())) return {};
  return FClients[clientIndex]->Peer;
}

bool TStatusCodeServer::SendTo(const std::string& ip, uint16_t port, const std::string& data) {
  TSender sender;
  {
    std::lock_guard lock(FLock);
    // Copied under the lock and called outside it, so that a slow send does not hold up receiving.
    sender = FSender;
  }
  if (!sender) return false;
  sender(ip, port, data);
  return true;
}

uint16_t TStatusCodeServer::ListenerPort() {
  std::lock_guard lock(FLock);
  return FListenerPort;
}

void TStatusCodeServer::SendText(int clientIndex, const std::string& text) {
  TSender sender;
  uint16_t port;
  std::string peer;
  {
    std::lock_guard lock(FLock);
    if (clientIndex < 0 || clientIndex >= int(FClients.size())) return;
    peer = FClients[clientIndex]->Peer;
    sender = FSender;
    // Replies go to the port after the listener's: 13537 when it listens on 13536.
    port = static_cast<uint16_t>(FListenerPort + 1);
  }
  if (!peer.empty() && sender) sender(peer, port, text);
}

void TStatusCodeServer::SendValue(const TStatusCode& code, int clientIndex) {
  SendText(clientIndex, "status[" + std::to_string(code.GetIndex()) + "]=" + code.Value.ToText());
}

void TStatusCodeServer::SendArguments(uint16_t command, int clientIndex, const std::vector<uint8_t>& bytes) {
  std::string text = "command[" + std::to_string(command) + "]=";
  // Two digits and the terminating zero that snprintf writes.
  char hex[3];
  for (uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    text += hex;
  }
  SendText(clientIndex, text);
}

void TStatusCodeServer::SendCommand(uint16_t command, uint16_t word, int clientIndex) {
  // Low byte first: command 7 with the word 0x1234 sends "command[7]=3412".
  SendArguments(command, clientIndex, {uint8_t(word), uint8_t(word >> 8)});
}

void TStatusCodeServer::SendCommand(uint16_t command, uint16_t word, int clientIndex, uint8_t a, uint8_t b) {
  SendArguments(command, clientIndex, {uint8_t(word), uint8_t(word >> 8), a, b});
}

// The byte goes last although it is passed before word2: 0x1234, 0x9A and 0x5678 are sent as
// 341278569A. The type of the last argument separates this overload from the one above, so a call
// with plain int values is ambiguous.
void TStatusCodeServer::SendCommand(uint16_t command, uint16_t word1, int clientIndex, uint8_t byte, uint16_t word2) {
  SendArguments(command, clientIndex, {uint8_t(word1), uint8_t(word1 >> 8), uint8_t(word2), uint8_t(word2 >> 8), byte});
}

int TStatusCodeServer::ClientCount() {
  std::lock_guard lock(FLock);
  return int(FClients.size());
}

std::vector<std::string> TStatusCodeServer::Peers() {
  std::lock_guard lock(FLock);
  std::vector<std::string> peers;
  for (auto& client : FClients) peers.push_back(client->Peer);
  return peers;
}

bool TStatusCodeServer::ShowClientByIndex(int clientIndex) {
  std::lock_guard lock(FLock);
  if (clientIndex < 0 || clientIndex >= int(FClients.size())) return false;
  TClient& client = *FClients[clientIndex];
  if (client.Window) {
    client.Window->BringToFront();
  } else if (FWindowFactory) {
    // The factory runs with FLock held. Without a factory no window appears, yet the result is
    // still true for a valid index.
    client.Window = FWindowFactory(*this, client.Index, client.Peer);
  }
  return true;
}

bool TStatusCodeServer::ShowClient(const std::string& peer) {
  std::lock_guard lock(FLock);
  // ShowClientByIndex takes FLock again on the same thread, so the mutex must stay a recursive
  // one.
  for (auto& client : FClients)
    if (client->Peer == peer) return ShowClientByIndex(client->Index);
  return false;
}

// Forgets the window without destroying it, so that the next ShowClientByIndex makes a new one
// instead of raising one that is gone.
void TStatusCodeServer::ReleaseWindow(int clientIndex) {
  std::lock_guard lock(FLock);
  if (clientIndex >= 0 && clientIndex < int(FClients.size())) FClients[clientIndex]->Window = nullptr;
}

TStatusCodeWindow* TStatusCodeServer::WindowOf(int clientIndex) {
  std::lock_guard lock(FLock);
  if (clientIndex < 0 || clientIndex >= int(FClients.size())) return nullptr;
  return FClients[clientIndex]->Window;
}

// Returns -1 without a server, 0 when the peer is unknown or has nothing new for scripts,
// otherwise 3 for the table, the time and the info text. With always set, a known peer gives its
// codes even when unchanged.
int PushProgramStatusCodes(lua_State* L, const std::string& peer, bool always) {
  TStatusCodeServer* server = ProgramStatusCodeServer();
  if (!server) return -1;
  std::unique_ptr<TStatusCodeServer::TClientData> snapshot =
      server->TakeClientData(peer, TStatusCodeServer::ConsumerScript, always);
  if (!snapshot) return 0;
  // The snapshot is released before pushing: only out of memory can raise here, and
  // that would at worst leak the copies below, never touch freed memory.
  const std::vector<TStatusCode> codes = std::move(snapshot->Codes);
  const double time = snapshot->Time;
  const std::string info = std::move(snapshot->Info);
  snapshot.reset();
  luaL_checkstack(L, 8, nullptr);
  lua_createtable(L, 0, int(codes.size()));
  for (const TStatusCode& code : codes) {
    const int pushed = code.PushLua(L);
    // Key and value lie above the table, which is why it is at -3. Any other count is taken off
    // again, so that the table is back on top for the next code.
    if (pushed == 2) lua_rawset(L, -3);
    else lua_pop(L, pushed);
  }
  lua_pushnumber(L, time);
  lua_pushlstring(L, info.data(), info.size());
  return 3;
}

// The acquire here pairs with the release below, so a thread that sees the pointer also sees the
// server as it was built before being set.
TStatusCodeServer* ProgramStatusCodeServer() { return GProgramServer.load(std::memory_order_acquire); }
void SetProgramStatusCodeServer(TStatusCodeServer* server) { GProgramServer.store(server, std::memory_order_release); }
