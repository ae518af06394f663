/*
 * Takes short text records from peers and keeps, for each peer, counts per source line, a trace,
 * profiled sections and memory samples. Receive finds or adds the peer's client and passes the
 * record to Handle, which picks the kind by the first character, splits it with the parsing
 * functions and updates the client's collections. Readers get copies, made under the same lock
 * that Receive holds, so they can work on them while records keep arriving. A peer's index is its
 * position in the client list and stays valid because clients are only appended.
 */
#include "Targets/TracerServer.h"

#include "Model/Profiler.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Trace names as received (letter case kept) per peer; a flood of case variants stops here.
constexpr size_t MaxTraceNames = 4 * size_t(TTracerServer::MaxSources);
// Ticks beyond this are no sensible millisecond count and read as 0, so that the
// profiler's differences and sums cannot overflow.
constexpr int64_t MaxTicks = int64_t(1) << 52;

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Reads a whole decimal field or gives 0: " +12 " is 12, while "12x", an empty field and a number
// too large for T are 0. The plus sign is removed by hand because from_chars accepts only a minus.
template <class T>
T ReadInteger(std::string_view text) {
  text = Trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  T value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

}  // namespace

// ----------------------------------------------------------------------------
// Record parts

void SplitTracerSection(std::string_view rest, std::string_view& name, int64_t& ticks) {
  const size_t semicolon = rest.find(';');
  // Without a semicolon substr takes everything, so the whole rest is the name. "Main;1200" gives
  // the name Main and 1200 ticks.
  name = rest.substr(0, semicolon);
  ticks = semicolon == std::string_view::npos ? 0 : ReadInteger<int64_t>(rest.substr(semicolon + 1));
  if (ticks > MaxTicks || ticks < -MaxTicks) ticks = 0;
}

bool SplitTracerLines(std::string_view record, std::string_view& source, std::vector<int32_t>& lines) {
  lines.clear();
  const size_t semicolon = record.find(';');
  if (semicolon == std::string_view::npos) {
    source = record;
    return false;
  }
  source = record.substr(0, semicolon);
  std::string_view rest = record.substr(semicolon + 1);
  while (!rest.empty()) {
    const size_t next = rest.find(';');
    lines.push_back(ReadInteger<int32_t>(rest.substr(0, next)));
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  return !lines.empty();
}

bool ParseTracerMemory(std::string_view rest, int32_t& bytes) {
  rest = Trimmed(rest);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // from_chars also reads "inf" and "nan", which is why the result must be finite as well as fully
  // consumed.
  if (rest.empty() || error != std::errc() || end != rest.data() + rest.size() || !std::isfinite(value)) return false;
  // The fraction is cut off after scaling: 1.5 becomes 1536 bytes. The range is tested while the
  // value is still a double, because converting one that does not fit to int32_t is undefined.
  const double scaled = std::trunc(value * 1024.0);
  if (scaled < double(std::numeric_limits<int32_t>::min()) || scaled > double(std::numeric_limits<int32_t>::max()))
    return false;
  bytes = static_cast<int32_t>(scaled);
  return true;
}

// ----------------------------------------------------------------------------
// Coverage and trace

std::string TTracerServer::TCoverage::GetName(int i) const {
  return i >= 0 && i < GetCount() ? FItems[size_t(i)].Name : std::string();
}

int32_t TTracerServer::TCoverage::GetHits(int i, int line) const {
  if (i < 0 || i >= GetCount() || line < 0 || line >= Lines) return 0;
  return FItems[size_t(i)].Hits[size_t(line)];
}

// Remembers the last named source and its item, so a run of records for one source skips the
// lower-case key and the map lookup. "Main" and "MAIN" share one item, shown under whichever
// spelling came first; only the letters A to Z are folded.
int TTracerServer::TCoverage::Item(std::string_view source) {
  if (source != "@" && source != FCurrent) {
    FCurrent = std::string(source);
    FCurrentItem = -1;
  }
  if (FCurrentItem >= 0) return FCurrentItem;
  std::string key = FCurrent;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  const auto found = FIndex.find(key);
  if (found != FIndex.end()) return FCurrentItem = found->second;
  // With the table full, known sources go on counting; a new one gets -1, which Count and HitLines
  // ignore.
  if (int(FItems.size()) >= MaxSources) return -1;
  FItems.push_back(TItem{FCurrent, {}});
  FIndex.emplace(std::move(key), int(FItems.size() - 1));
  return FCurrentItem = int(FItems.size() - 1);
}

void TTracerServer::TCoverage::Count(int item, int32_t line) {
  if (item < 0 || line < 0 || line >= Lines) return;
  int32_t& hits = FItems[size_t(item)].Hits[size_t(line)];
  // Stops at the largest value, since one more step would overflow a signed integer.
  if (hits < std::numeric_limits<int32_t>::max()) ++hits;
  if (uint32_t(hits) > FMax) FMax = uint32_t(hits);
}

void TTracerServer::TCoverage::Hit(std::string_view source, int32_t line) { Count(Item(source), line); }

void TTracerServer::TCoverage::HitLines(std::string_view source, const std::vector<int32_t>& lines) {
  const int item = Item(source);
  if (item < 0) return;
  for (int32_t line : lines) Count(item, line);
}

// Searches from the newest name backwards, so recently added sources are found first. Unlike
// coverage, the comparison respects letter case.
int32_t TTracerServer::TTrace::NameIndex(const std::string& name) {
  for (size_t i = FNames.size(); i-- > 0;)
    if (FNames[i] == name) return int32_t(i);
  if (FNames.size() >= MaxTraceNames) return -1;
  FNames.push_back(name);
  return int32_t(FNames.size() - 1);
}

int32_t TTracerServer::TTrace::Current(std::string_view source) {
  if (source != "@" && source != FCurrent) {
    FCurrent = std::string(source);
    FCurrentIndex = -1;
  }
  if (FCurrentIndex < 0) FCurrentIndex = NameIndex(FCurrent);
  return FCurrentIndex;
}

// A full trace keeps its oldest entries and discards new ones.
void TTracerServer::TTrace::Add(std::string_view source, int32_t line) {
  if (int(FEntries.size()) >= MaxTrace) return;
  const int32_t name = Current(source);
  if (name >= 0) FEntries.push_back({name, line});
}

void TTracerServer::TTrace::AddLines(std::string_view source, const std::vector<int32_t>& lines) {
  if (int(FEntries.size()) >= MaxTrace) return;
  const int32_t name = Current(source);
  if (name < 0) return;
  for (int32_t line : lines) {
    // Tested again for each line, because one record may hold more lines than there is room for.
    if (int(FEntries.size()) >= MaxTrace) return;
    FEntries.push_back({name, line});
  }
}

// ----------------------------------------------------------------------------
// The server

struct TTracerServer::TClient {
  // Equals the position in FClients, which Find relies on.
  int Index = 0;
  std::string Peer;
  // Not owned; null while no window is open.
  TTracerWindow* Window = nullptr;
  TCoverage Coverage;
  TTrace Trace;
  // Null until the first "P" record; sections that arrive earlier are ignored.
  std::unique_ptr<TProfiler> Profiler;
  TMemory Memory;
};

TTracerServer::TTracerServer() = default;

// Windows are collected and forgotten under the lock but destroyed after it is released, so a
// window that calls CloseWindow on its way out finds its pointer already null and the client list
// still alive.
TTracerServer::~TTracerServer() {
  std::vector<TTracerWindow*> windows;
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    for (auto& client : FClients) {
      if (client->Window) windows.push_back(client->Window);
      client->Window = nullptr;
    }
  }
  for (TTracerWindow* window : windows) window->DestroyWindow();
}

void TTracerServer::SetWindowFactory(TWindowFactory factory) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FWindowFactory = std::move(factory);
}

void TTracerServer::SetNewPeerHook(TNewPeerHook hook) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FNewPeerHook = std::move(hook);
}

bool TTracerServer::Receive(const std::string& peer, const std::string& record) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (auto& client : FClients)
    if (client->Peer == peer) return Handle(*client, record);
  // Only unknown peers get this far, so peers already listed are served even when the list is
  // full.
  if (int(FClients.size()) >= MaxPeers || peer.size() > MaxNameLength) {
    ++FDroppedPeers;
    return false;
  }
  auto client = std::make_unique<TClient>();
  client->Index = int(FClients.size());
  client->Peer = peer;
  FClients.push_back(std::move(client));
  const bool handled = Handle(*FClients.back(), record);
  // Runs after the client is stored and its first record applied, even if that record was ignored.
  // The lock is still held, but being recursive it lets the hook call this server on the same
  // thread.
  if (FNewPeerHook) {
    try {
      FNewPeerHook(peer, "Tracer");
    } catch (...) {
      // A pool that cannot be written keeps the peer out of it; the trace goes on.
    }
  }
  return handled;
}

bool TTracerServer::Handle(TClient& client, const std::string& record) {
  if (record.empty()) return false;
  const std::string_view rest = std::string_view(record).substr(1);
  switch (record[0]) {
    case '+':
    case '-': {
      if (!client.Profiler) return false;
      std::string_view name;
      int64_t ticks = 0;
      SplitTracerSection(rest, name, ticks);
      if (name.size() > MaxNameLength) return false;
      // The bound applies to new names only: with MaxSections sections known, these can still be
      // entered and left.
      if (!client.Profiler->Find(name) && int(client.Profiler->Size()) >= MaxSections) return false;
      if (record[0] == '+')
        client.Profiler->EnterAt(name, ticks);
      else
        client.Profiler->ExitAt(name, ticks);
      return true;
    }
    case '@': {
      std::string_view source;
      std::vector<int32_t> lines;
      // Passes the whole record rather than the rest, because the "@" belongs to the source name.
      if (!SplitTracerLines(record, source, lines)) return false;
      if (source.size() > MaxNameLength) return false;
      client.Trace.AddLines(source, lines);
      client.Coverage.HitLines(source, lines);
      return true;
    }
    case 'M': {
      int32_t bytes = 0;
      if (!ParseTracerMemory(rest, bytes)) return false;
      // A sample beyond the last free place is dropped by Add, yet the record still counts as
      // handled.
      client.Memory.Add(bytes);
      return true;
    }
    case 'P':
      // Replaces an earlier profiler together with its figures, whereas "p" below only stops it
      // and leaves the object in place for GetProfiler.
      client.Profiler = std::make_unique<TProfiler>();
      client.Profiler->Start();
      return true;
    case 'p':
      if (!client.Profiler) return false;
      client.Profiler->Stop();
      return true;
    default:
      return false;
  }
}

TTracerServer::TClient* TTracerServer::Find(int index) {
  return index >= 0 && index < int(FClients.size()) ? FClients[size_t(index)].get() : nullptr;
}

// Clients, their indexes and their windows stay. Coverage also keeps its last source name, so a
// following "@;5" still counts for that source, under a newly made item.
void TTracerServer::Clear() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (auto& client : FClients) {
    client->Coverage.Clear();
    client->Trace.Clear();
    if (client->Profiler) client->Profiler->Clear();
    // The old samples remain in the array; only those below Count are valid.
    client->Memory.Count = 0;
  }
}

void TTracerServer::ClearMemory(int index) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (TClient* client = Find(index)) client->Memory.Count = 0;
}

int TTracerServer::ClientCount() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return int(FClients.size());
}

std::vector<std::string> TTracerServer::Peers() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  std::vector<std::string> peers;
  for (auto& client : FClients) peers.push_back(client->Peer);
  return peers;
}

// The factory is copied under the lock and called without it, so building a window does not hold
// up Receive on another thread. With no factory set the result is still true, as it only tells
// whether the peer exists.
bool TTracerServer::ShowClient(int index) {
  TWindowFactory factory;
  std::string peer;
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    TClient* client = Find(index);
    if (!client) return false;
    if (client->Window) {
      client->Window->BringToFront();
      return true;
    }
    factory = FWindowFactory;
    peer = client->Peer;
  }
  if (!factory) return true;
  TTracerWindow* window = factory(*this, index, peer);
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // The window is stored by a fresh lookup, after the factory has returned; until then WindowOf
  // does not report it.
  if (TClient* client = Find(index)) client->Window = window;
  return true;
}

void TTracerServer::CloseWindow(int index) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (TClient* client = Find(index)) client->Window = nullptr;
}

TTracerWindow* TTracerServer::WindowOf(int index) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  TClient* client = Find(index);
  return client ? client->Window : nullptr;
}

// Copies about 4000 bytes of counters per source, so roughly 1 MB with all 256 sources, while the
// lock is held.
std::unique_ptr<TTracerServer::TCoverage> TTracerServer::GetCoverage(int index) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  TClient* client = Find(index);
  if (!client) return nullptr;
  auto copy = std::make_unique<TCoverage>(client->Coverage);
  // The copy keeps its counts but forgets which source was current, as that matters only while
  // records are read.
  copy->FCurrent.clear();
  copy->FCurrentItem = -1;
  return copy;
}

std::unique_ptr<TTracerServer::TTrace> TTracerServer::GetTrace(int index) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  TClient* client = Find(index);
  return client ? std::make_unique<TTrace>(client->Trace) : nullptr;
}

std::unique_ptr<TProfiler> TTracerServer::GetProfiler(int index) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  TClient* client = Find(index);
  // Null both for an unknown index and for a peer that has not yet sent "P".
  return client && client->Profiler ? std::make_unique<TProfiler>(*client->Profiler) : nullptr;
}

std::unique_ptr<TTracerServer::TMemory> TTracerServer::GetMemory(int index) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  TClient* client = Find(index);
  return client ? std::make_unique<TMemory>(client->Memory) : nullptr;
}

bool TTracerServer::HasProfiler(int index) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  TClient* client = Find(index);
  return client && client->Profiler;
}
