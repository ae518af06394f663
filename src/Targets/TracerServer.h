#pragma once
// TTracerServer: what running targets (and the Lua console) report about their scripts,
// kept per peer for the tracer window: the lines that ran (a trace in arrival order and
// a coverage count per source and line), the profiled sections with their millisecond
// ticks, and memory samples.
//
// One record per datagram, read as 8-bit text; the first character selects it:
//   "+name;ticks"  a section entered      "-name;ticks"  a section left
//   "@source;l;l"  lines that ran ("@;l" keeps the previous source)
//   "Mkilobytes"   a memory sample (stored as bytes)
//   "P"            a fresh profiler starts "p"            the profiler stops
// Anything else is ignored.
//
// Records are outside input, so everything is bounded: at most MaxPeers peers (records
// of further peers are dropped and counted), MaxSources sources per peer and
// MaxSections profiled sections, names of at most MaxNameLength bytes (a record with a
// longer name is ignored), lines 0 to 999 counted (others only traced), counters that
// stop at their largest value, 100000 trace entries and 1000 memory samples. Ticks and
// line numbers that are no number (or out of range) count as 0.
//
// Peers are only added, never removed while the server lives. Every operation holds the
// server's lock for its whole run; the window works on deep copies (snapshots).

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TProfiler;

// The window of one peer. The server only brings it forward, forgets it when released
// and destroys an open one when the server itself is destroyed.
class TTracerWindow {
public:
  virtual ~TTracerWindow() = default;
  virtual void BringToFront() = 0;
  virtual void DestroyWindow() = 0;
};

class TTracerServer {
public:
  static constexpr int MaxPeers = 64;
  static constexpr int MaxSources = 256;
  static constexpr int MaxSections = 1000;
  static constexpr size_t MaxNameLength = 255;
  static constexpr int Lines = 1000;
  static constexpr int MaxTrace = 100000;
  static constexpr int MemorySamples = 1000;
  // The peer name the Lua console's caught trace items arrive under.
  static constexpr const char* LuaConsolePeer = "Lua Console debug catch";

  // Line counters per source; names looked up without regard to letter case, kept in
  // the case of their first occurrence.
  class TCoverage {
  public:
    struct TItem {
      std::string Name;
      std::array<int32_t, Lines> Hits{};
    };
    int GetCount() const { return int(FItems.size()); }
    std::string GetName(int i) const;
    int32_t GetHits(int i, int line) const;
    uint32_t GetMax() const { return FMax; }
    // Counts the line of the source ("@": the current source).
    void Hit(std::string_view source, int32_t line);
    // Counts every line of one record: the source is looked up once, so a record costs
    // time linear in its size whatever the number of sources.
    void HitLines(std::string_view source, const std::vector<int32_t>& lines);
    void Clear() {
      FItems.clear();
      FIndex.clear();
      FCurrentItem = -1;
    }

  private:
    friend class TTracerServer;
    // The item of the source ("@": the current one), made when missing; -1 when
    // MaxSources sources are known.
    int Item(std::string_view source);
    void Count(int item, int32_t line);
    std::string FCurrent;
    int FCurrentItem = -1;
    std::vector<TItem> FItems;
    // Item by name in lower case.
    std::unordered_map<std::string, int> FIndex;
    uint32_t FMax = 0;
  };

  // The lines that ran, in arrival order, each with its source as received.
  class TTrace {
  public:
    struct TEntry {
      int32_t Name;  // index into the names
      int32_t Line;
    };
    int Count() const { return int(FEntries.size()); }
    const std::string& Name(int i) const { return FNames[size_t(FEntries[size_t(i)].Name)]; }
    int32_t Line(int i) const { return FEntries[size_t(i)].Line; }
    void Add(std::string_view source, int32_t line);
    // Adds every line of one record, the source resolved once.
    void AddLines(std::string_view source, const std::vector<int32_t>& lines);
    void Clear() {
      FEntries.clear();
      FNames.clear();
      FCurrentIndex = -1;
    }

  private:
    int32_t NameIndex(const std::string& name);
    // The name index of the source ("@": the current one); -1 when no more names fit.
    int32_t Current(std::string_view source);
    std::string FCurrent;
    int32_t FCurrentIndex = -1;
    std::vector<std::string> FNames;
    std::vector<TEntry> FEntries;
  };

  struct TMemory {
    std::array<int32_t, MemorySamples> Samples{};
    int Count = 0;
    void Add(int32_t value) {
      if (Count < MemorySamples) Samples[size_t(Count++)] = value;
    }
  };

  // Makes the window of a peer (server, index, peer key); null when none can be made.
  using TWindowFactory = std::function<TTracerWindow*(TTracerServer& server, int index, const std::string& peer)>;
  // Called once for every new peer, under the lock (the IP pool adds it to "Tracer").
  using TNewPeerHook = std::function<void(const std::string& peer, const std::string& group)>;

  TTracerServer();
  ~TTracerServer();
  TTracerServer(const TTracerServer&) = delete;
  TTracerServer& operator=(const TTracerServer&) = delete;

  void SetWindowFactory(TWindowFactory factory);
  void SetNewPeerHook(TNewPeerHook hook);

  // Applies one record of the peer. Never throws; false when the record was ignored
  // (unknown kind, a bound reached, a memory sample that is no number).
  bool Receive(const std::string& peer, const std::string& record);
  // Empties coverage, trace, profiler figures and memory of every peer (before an upload).
  void Clear();
  void ClearMemory(int index);

  int ClientCount();
  std::vector<std::string> Peers();
  // Shows (or makes) the window of the peer; false when there is no such peer.
  bool ShowClient(int index);
  // The window goes away (its close handling runs on); the next click makes a new one.
  void CloseWindow(int index);
  TTracerWindow* WindowOf(int index);

  // Snapshots; null for an invalid index (and GetProfiler while the peer has none).
  std::unique_ptr<TCoverage> GetCoverage(int index);
  std::unique_ptr<TTrace> GetTrace(int index);
  std::unique_ptr<TProfiler> GetProfiler(int index);
  std::unique_ptr<TMemory> GetMemory(int index);
  bool HasProfiler(int index);

  // Records of new peers dropped because MaxPeers peers are known.
  uint64_t DroppedPeers() const { return FDroppedPeers.load(); }

private:
  struct TClient;
  bool Handle(TClient& client, const std::string& record);
  TClient* Find(int index);

  std::recursive_mutex FLock;
  std::vector<std::unique_ptr<TClient>> FClients;
  TWindowFactory FWindowFactory;
  TNewPeerHook FNewPeerHook;
  std::atomic<uint64_t> FDroppedPeers{0};
};

// The parts of a record, as the server reads them (also for tests and the fuzzer).
// "+name;ticks" and "-name;ticks": the name and the ticks (0 when unreadable).
void SplitTracerSection(std::string_view rest, std::string_view& name, int64_t& ticks);
// "@source;l;l": the source (with its "@") and the line fields; false when the record has
// no line field.
bool SplitTracerLines(std::string_view record, std::string_view& source, std::vector<int32_t>& lines);
// "M<number>": the sample in bytes (the number times 1024); false when the text is no
// number or the bytes do not fit 32 bits.
bool ParseTracerMemory(std::string_view rest, int32_t& bytes);
