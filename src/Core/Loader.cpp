#include "Core/Loader.h"

#include "Core/Assert.h"
#include "Core/Error.h"
#include "Core/LoaderText.h"
#include "Core/LuaSandbox.h"
#include "Core/Services.h"
#include "Core/Utils.h"

#include <lua.hpp>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

thread_local TLoader::TRegainScope* CurrentScope = nullptr;

// What one regainUUID pair holds outside the Lua state (node, key text, fresh UUID,
// bucket), counted against the state's memory cap.
constexpr std::size_t PairCost = 160;

// ---- the rebinding check ----
//
// A chunk that assigns or declares _ENV (in "_ENV = {}", "local _ENV", a parameter
// named _ENV, ...) makes every global assignment after it land in another table: those
// tables would be missing after a load that reports success. Lua's compiler knows
// every name, so the check reads its output: the chunk dumped with debug information
// holds the name of every local variable and upvalue, and every assignment to an
// upvalue is a SETUPVAL instruction.

class TDumpReader {
public:
  explicit TDumpReader(const std::string& bytes) : FBytes(bytes) {}

  // True when some function of the dump declares a local named _ENV or assigns its
  // _ENV upvalue; throws std::runtime_error on a dump it cannot read.
  bool RebindsEnvironment() {
    static const char header[] = "\x1bLua\x53\x00\x19\x93\r\n\x1a\n\x04\x08\x04\x08\x08";
    Need(sizeof header - 1);
    if (std::memcmp(FBytes.data(), header, sizeof header - 1) != 0) Bad();
    FAt = sizeof header - 1 + 8 + 8;  // the check integer and the check number
    Byte();                           // upvalues of the main function
    return Function(0);
  }

private:
  [[noreturn]] static void Bad() { throw std::runtime_error("unexpected chunk dump"); }
  void Need(std::size_t n) const {
    if (n > FBytes.size() - FAt) Bad();
  }
  unsigned Byte() {
    Need(1);
    return static_cast<unsigned char>(FBytes[FAt++]);
  }
  std::uint32_t Int() {
    Need(4);
    std::uint32_t value;
    std::memcpy(&value, FBytes.data() + FAt, 4);
    FAt += 4;
    return value;
  }
  void Skip(std::uint64_t n) {
    if (n > FBytes.size() - FAt) Bad();
    FAt += std::size_t(n);
  }
  // A string of the dump: a size byte (0: none; 0xFF: a size_t follows) one above the length.
  std::string_view String() {
    std::uint64_t size = Byte();
    if (size == 0xFF) {
      Need(8);
      std::memcpy(&size, FBytes.data() + FAt, 8);
      FAt += 8;
    }
    if (size == 0) return {};
    const std::size_t start = FAt;
    Skip(size - 1);
    return std::string_view(FBytes).substr(start, std::size_t(size - 1));
  }

  bool Function(int level) {
    if (level > 250) Bad();
    String();         // source
    Skip(4 + 4 + 3);  // lines, parameters, vararg flag, stack size
    const std::uint32_t codeSize = Int();
    const std::size_t code = FAt;
    Skip(std::uint64_t(codeSize) * 4);
    const std::uint32_t constants = Int();
    for (std::uint32_t i = 0; i < constants; ++i) {
      switch (Byte()) {
        case 0: break;                       // nil
        case 1: Skip(1); break;              // boolean
        case 3: case 19: Skip(8); break;     // float, integer
        case 4: case 20: String(); break;    // short and long string
        default: Bad();
      }
    }
    Skip(std::uint64_t(Int()) * 2);  // upvalue descriptions
    bool rebinds = false;
    const std::uint32_t protos = Int();
    for (std::uint32_t i = 0; i < protos; ++i) rebinds = Function(level + 1) || rebinds;
    Skip(std::uint64_t(Int()) * 4);  // line information
    const std::uint32_t locals = Int();
    for (std::uint32_t i = 0; i < locals; ++i) {
      if (String() == "_ENV") rebinds = true;
      Skip(8);
    }
    const std::uint32_t upvalues = Int();
    std::vector<bool> isEnvironment(upvalues);
    for (std::uint32_t i = 0; i < upvalues; ++i) isEnvironment[i] = String() == "_ENV";
    constexpr unsigned SetUpvalue = 9;  // OP_SETUPVAL A B: UpValue[B] := R(A)
    for (std::uint32_t i = 0; i < codeSize; ++i) {
      std::uint32_t instruction;
      std::memcpy(&instruction, FBytes.data() + code + 4 * std::size_t(i), 4);
      const unsigned b = instruction >> 23;
      if ((instruction & 0x3F) == SetUpvalue && b < upvalues && isEnvironment[b]) rebinds = true;
    }
    return rebinds;
  }

  const std::string& FBytes;
  std::size_t FAt = 0;
};

// Called from Lua's C code: no exception may leave it.
int AppendDump(lua_State*, const void* data, std::size_t size, void* target) noexcept {
  try {
    static_cast<std::string*>(target)->append(static_cast<const char*>(data), size);
    return 0;
  } catch (...) {
    return 1;
  }
}

// The function on top of the stack (compiled from text) rebinds _ENV.
bool RebindsEnvironment(lua_State* L) {
  std::string dump;
  if (lua_dump(L, &AppendDump, &dump, 0) != 0) return true;
  try {
    return TDumpReader(dump).RebindsEnvironment();
  } catch (const std::exception&) {
    return true;
  }
}

// The file's bytes as Lua's file loader takes them: a byte-order mark skipped, a first
// line that begins with "#" emptied.
void StripChunk(std::string& bytes) {
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  // The line feed stays, so that line numbers in messages match the file.
  if (!bytes.empty() && bytes.front() == '#') bytes.erase(0, std::min(bytes.find('\n'), bytes.size()));
}

thread_local TLoader::TReadAhead* ActiveReadAhead = nullptr;

// Files read ahead of use, and the bytes of unused ones, at most. The window covers a
// few milliseconds of loads: the helper's pauses on a busy machine.
constexpr std::size_t ReadAheadFiles = 256;
constexpr std::size_t ReadAheadBytes = std::size_t(32) << 20;

}  // namespace

TFileLook FileLookOf(const struct stat& status) {
  TFileLook look;
  if (!S_ISREG(status.st_mode)) return look;
  constexpr std::int64_t Second = 1'000'000'000;
  look.Device = std::uint64_t(status.st_dev);
  look.Inode = std::uint64_t(status.st_ino);
  look.Size = std::int64_t(status.st_size);
  look.Modified = std::int64_t(status.st_mtim.tv_sec) * Second + status.st_mtim.tv_nsec;
  look.Changed = std::int64_t(status.st_ctim.tv_sec) * Second + status.st_ctim.tv_nsec;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Three seconds apart, a later change shows in the times.
  const std::int64_t settled = std::int64_t(now.tv_sec) * Second + now.tv_nsec - 3 * Second;
  look.Known = look.Modified < settled && look.Changed < settled;
  return look;
}

bool ReadRegularFile(const std::string& fileName, std::string& bytes, std::string& message, TFileLook& look) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    message = "cannot open " + fileName + ": " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    message = "cannot read " + fileName + ": not a regular file";
    return false;
  }
  // Room for the whole file and one byte more: a read that brings every byte the file
  // had and comes back short has met the end, so a file that did not change takes one
  // read. Otherwise the reads go on until one brings nothing.
  look = FileLookOf(status);  // before the read: a change during it shows later
  bytes.clear();
  const std::size_t expected = std::size_t(std::max<off_t>(status.st_size, 0));
  std::size_t room = std::min<std::size_t>(expected, 16 << 20) + 1;
  for (;;) {
    const std::size_t used = bytes.size();
    bytes.resize(used + room);
    const ssize_t n = ::read(fd, bytes.data() + used, room);
    if (n < 0 && errno == EINTR) {
      bytes.resize(used);
      continue;
    }
    if (n < 0) {
      message = "cannot read " + fileName + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    bytes.resize(used + std::size_t(n));
    if (n == 0 || (std::size_t(n) < room && bytes.size() >= expected)) break;
    room = 64 * 1024;
  }
  ::close(fd);
  return true;
}

// ---- TLoader::TReadAhead ----
//
// The loader's thread never waits for the helper: a file the helper has not finished is
// read where it is asked for, and the helper drops its copy. On a busy machine the
// helper may wait long for a processor; the loads then go on without it. For the same
// reason the loader's thread only tries the lock: when the helper holds it (and may
// have lost its processor meanwhile), the file is read on the spot. The helper is woken
// only when half its window is used up, not for every file taken.

struct TLoader::TReadAhead::TData {
  struct TFile {
    std::string Name;
    bool Claimed = false;    // by the helper or by the loader's thread
    bool Done = false;       // nothing more happens to it on the helper
    bool HasResult = false;  // the helper read it (or found it unreadable)
    bool Gone = false;       // handed out, passed over, or read by the loader's thread
    bool Read = false;
    std::string Bytes;
    std::string Message;
    TFileLook Look;
  };
  std::vector<TFile> Files;
  std::unordered_map<std::string, std::size_t> Index;
  std::mutex Mutex;
  std::condition_variable Wake;  // the helper waits for room
  std::size_t Next = 0;       // the next file the helper reads
  std::size_t Reached = 0;    // one past the last file asked for
  std::size_t Pending = 0;    // bytes read and not yet taken
  std::size_t Taken = 0;
  bool Stop = false;
  bool Waiting = false;  // the helper waits for room
  std::thread Helper;

  // Room for the helper to read on; with the lock held.
  bool HasRoom() const { return Next < Reached + ReadAheadFiles && Pending < ReadAheadBytes; }
  // Room enough to wake a waiting helper for: half its window free.
  bool HasRoomToWake() const { return Next <= Reached + ReadAheadFiles / 2 && Pending <= ReadAheadBytes / 2; }
};

TLoader::TReadAhead::TReadAhead(std::vector<std::string> fileNames) : FData(std::make_unique<TData>()), FOuter(ActiveReadAhead) {
  FData->Files.resize(fileNames.size());
  for (std::size_t i = 0; i < fileNames.size(); ++i) {
    FData->Index.emplace(fileNames[i], i);
    FData->Files[i].Name = std::move(fileNames[i]);
  }
  ActiveReadAhead = this;
  try {
    FData->Helper = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    FData->Next = FData->Files.size();  // no thread: every file is read where it is asked for
  }
}

TLoader::TReadAhead::~TReadAhead() {
  ActiveReadAhead = FOuter;
  {
    const std::lock_guard lock(FData->Mutex);
    FData->Stop = true;
  }
  FData->Wake.notify_all();
  if (FData->Helper.joinable()) FData->Helper.join();
}

std::size_t TLoader::TReadAhead::Taken() const {
  const std::lock_guard lock(FData->Mutex);
  return FData->Taken;
}

std::size_t TLoader::TReadAhead::ReadAhead() const {
  const std::lock_guard lock(FData->Mutex);
  return std::size_t(std::count_if(FData->Files.begin(), FData->Files.end(), [](const TData::TFile& f) { return f.HasResult; }));
}

void TLoader::TReadAhead::Work() {
  TData& data = *FData;
  for (;;) {
    std::size_t at;
    {
      std::unique_lock lock(data.Mutex);
      // Files the loader has passed are not read any more.
      data.Next = std::max(data.Next, data.Reached);
      if (!data.Stop && data.Next < data.Files.size() && !data.HasRoom()) {
        data.Waiting = true;
        data.Wake.wait(lock, [&] {
          data.Next = std::max(data.Next, data.Reached);
          return data.Stop || data.Next >= data.Files.size() || data.HasRoomToWake();
        });
        data.Waiting = false;
      }
      while (data.Next < data.Files.size() && data.Files[data.Next].Claimed) ++data.Next;
      if (data.Stop || data.Next >= data.Files.size()) return;
      at = data.Next++;
      data.Files[at].Claimed = true;
    }
    std::string bytes;
    std::string message;
    TFileLook look;
    bool read = false;
    bool hasResult = true;
    if (BeforeHelperRead) BeforeHelperRead(data.Files[at].Name);
    try {
      read = ReadRegularFile(data.Files[at].Name, bytes, message, look);
    } catch (const std::exception&) {
      hasResult = false;  // no memory: the loader reads it itself
    }
    const std::lock_guard lock(data.Mutex);
    TData::TFile& file = data.Files[at];
    file.Done = true;
    if (file.Gone) continue;  // read on the spot meanwhile: this copy is not needed
    file.HasResult = hasResult;
    file.Read = read;
    file.Bytes = std::move(bytes);
    file.Message = std::move(message);
    file.Look = look;
    data.Pending += file.Bytes.size();
  }
}

bool TLoader::TReadAhead::Take(const std::string& fileName, bool& read, std::string& bytes, std::string& message,
                               TFileLook& look) {
  TReadAhead* active = ActiveReadAhead;
  if (!active) return false;
  TData& data = *active->FData;
  const auto found = data.Index.find(fileName);
  if (found == data.Index.end()) return false;
  std::unique_lock lock(data.Mutex, std::try_to_lock);
  if (!lock.owns_lock()) return false;  // the helper holds it: read here rather than wait
  TData::TFile& file = data.Files[found->second];
  if (file.Gone) return false;  // a second loader of that file reads it itself
  data.Reached = std::max(data.Reached, found->second + 1);
  file.Gone = true;
  bool taken = false;
  if (!file.Claimed) {
    // Not reached by the helper: read here, and the helper passes it over.
    file.Claimed = file.Done = true;
  } else if (file.Done) {
    data.Pending -= std::min(data.Pending, file.Bytes.size());
    if (file.HasResult) {
      read = file.Read;
      bytes = std::move(file.Bytes);
      message = std::move(file.Message);
      look = file.Look;
      ++data.Taken;
      taken = true;
    }
  }
  // Else the helper is still reading it: read here, and the helper drops its copy.
  const bool wake = data.Waiting && data.HasRoomToWake();
  lock.unlock();
  if (wake) data.Wake.notify_one();
  return taken;
}

// regainUUID(old) -> fresh. Everything C++ happens inside the try block; a failure is
// parked in the loader and raised as a Lua error from this plain frame, so that no
// C++ exception crosses a Lua frame. The loader rethrows the parked exception after
// the protected call.
int RegainUUIDFunction(lua_State* L) {
  std::size_t length = 0;
  const char* argument = luaL_checklstring(L, 1, &length);
  auto* loader = static_cast<TLoader*>(lua_touserdata(L, lua_upvalueindex(1)));
  char fresh[64] = {};
  bool failed = false;
  try {
    const std::string oldText(argument, length);
    TUUID old(TUUID::Nil);
    ParseUUID(old, oldText.c_str());
    auto* pairs = TLoader::TRegainScope::Current();
    if (!pairs) pairs = &loader->FOwnPairs;
    const std::string key = UUIDToString(old);
    std::string freshText;
    // No trace line per call: a pasted text may call it a million times.
    if (const auto found = pairs->find(key); found != pairs->end()) {
      freshText = UUIDToString(found->second);
    } else if (!loader->FSandbox->Reserve(PairCost)) {
      // A new pair lives outside the state; it counts against the state's cap.
      loader->FPairsRefused = true;
    } else {
      TUUID created(TUUID::Nil);
      CreateUUID(created);
      pairs->emplace(key, created);
      freshText = UUIDToString(created);
    }
    std::snprintf(fresh, sizeof fresh, "%s", freshText.c_str());
  } catch (...) {
    loader->FParked = std::current_exception();
    failed = true;
  }
  if (failed) return luaL_error(L, "regainUUID: invalid argument");
  if (loader->FPairsRefused) return luaL_error(L, "regainUUID: memory limit reached");
  lua_pushstring(L, fresh);
  return 1;
}

TLoader::TRegainScope::TRegainScope() : FOuter(CurrentScope) {
  if (!FOuter) CurrentScope = this;
}

TLoader::TRegainScope::~TRegainScope() {
  if (!FOuter) CurrentScope = nullptr;
}

std::unordered_map<std::string, TUUID>* TLoader::TRegainScope::Current() {
  return CurrentScope ? &CurrentScope->FPairs : nullptr;
}

TLoader::TLoader(const std::string& text, TFromText) {
  std::string chunk = CRLFToLF(text);
  if (ReadDirectly(chunk)) return;
  Start(chunk.size());
  if (!Run(chunk, {})) Fail(__LINE__, FErrorText, chunk, {});
}

TLoader::TLoader(const std::string& text, TFromText, TThroughLua) {
  const std::string chunk = CRLFToLF(text);
  Start(chunk.size());
  if (!Run(chunk, {})) Fail(__LINE__, FErrorText, chunk, {});
}

TLoader::TLoader(const std::string& fileName) { LoadFile(fileName, nullptr, nullptr); }

TLoader::TLoader(const std::string& fileName, std::string& bytes, TFileLook& look) {
  LoadFile(fileName, &bytes, &look);
}

void TLoader::LoadFile(const std::string& fileName, std::string* bytes, TFileLook* look) {
  std::string chunk;
  bool read = false;
  TFileLook seen;
  if (!TReadAhead::Take(fileName, read, chunk, FErrorText, seen))
    read = ReadRegularFile(fileName, chunk, FErrorText, seen);
  if (!read) Fail(__LINE__, FErrorText, {}, fileName);
  if (look) *look = seen;
  if (bytes) *bytes = chunk;
  StripChunk(chunk);
  if (ReadDirectly(chunk)) return;
  Start(chunk.size());
  if (!Run(chunk, fileName)) Fail(__LINE__, FErrorText, {}, fileName);
}

TLoader::~TLoader() = default;

bool TLoader::ReadDirectly(std::string& chunk) {
  if (chunk.size() > LoaderText::TDocument::MaxText) return false;
  auto document = std::make_unique<LoaderText::TDocument>();
  // The document keeps the text; a text it declines comes back for the state.
  if (!document->Read(chunk)) return false;
  FDocument = std::move(document);
  return true;
}

void TLoader::Start(std::size_t chunkSize) {
  FInstructionLimit = InstructionBase + InstructionsPerByte * chunkSize;
  FSandbox = std::make_unique<TLuaSandbox>(MemoryBase + MemoryPerByte * chunkSize);
  lua_State* L = FSandbox->L();
  if (!L) throw TError("Core\\LoaderSaver", __LINE__, std::string("Loader failure not enough memory"));
  lua_pushlightuserdata(L, this);
  lua_pushcclosure(L, &RegainUUIDFunction, 1);
  lua_setglobal(L, "regainUUID");
}

bool TLoader::Run(const std::string& text, const std::string& fileName) {
  lua_State* L = FSandbox->L();
  // Binary chunks are code in another form and are not verified by Lua: refused.
  // A file's chunk is named "@" + its name, as Lua's own file loader names it.
  const std::string fileChunkName = "@" + fileName;
  const char* chunkName = fileName.empty() ? text.c_str() : fileChunkName.c_str();
  int status = luaL_loadbufferx(L, text.data(), text.size(), chunkName, "t");
  // The name can only be bound where it is written.
  if (status == LUA_OK && text.find("_ENV") != std::string::npos && RebindsEnvironment(L)) {
    lua_settop(L, 0);
    FSandbox->LiftMemoryLimit();
    FErrorText = "the text assigns or declares _ENV: a stored file holds data, not a program";
    return false;
  }
  if (status == LUA_OK) {
    // Stops a chunk that runs longer than any stored data needs.
    status = FSandbox->ProtectedCall(0, 0, FInstructionLimit,
                                     "instruction limit of " + std::to_string(FInstructionLimit) +
                                         " reached: a stored file holds data, not a program");
  }
  const bool limitHit = FSandbox->MemoryLimitHit();
  const std::size_t limit = FSandbox->MemoryLimit();
  // Reading the tables afterwards must not fail half-way.
  FSandbox->LiftMemoryLimit();
  if (FParked) {
    const std::exception_ptr parked = FParked;
    FParked = nullptr;
    std::rethrow_exception(parked);
  }
  if (status == LUA_OK) return true;
  if ((status == LUA_ERRMEM || FPairsRefused) && limitHit) {
    FErrorText = "memory limit of " + std::to_string(limit) + " bytes reached: a stored file holds data, not a program";
  } else {
    std::size_t length = 0;
    const char* message = lua_tolstring(L, -1, &length);
    FErrorText = message ? std::string(message, length) : std::string("(error object is not a string)");
  }
  lua_settop(L, 0);
  return false;
}

void TLoader::Fail(int line, const std::string& message, const std::string& text, const std::string& fileName) {
  if (fileName.empty()) {
    Services::ErrorDisplay().ShowLuaTextError(QStringLiteral("TLoader::TLoader"), message, QString(), text);
    throw TError("Core\\LoaderSaver", line, "Loader failure " + message);
  }
  Services::ErrorDisplay().ShowLuaTextError(QStringLiteral("TLoader::TLoader"), message, QString::fromStdString(fileName),
                                            std::string());
  throw TError("Core\\LoaderSaver", line, "Loader failure on file '" + fileName + "' " + message);
}

std::unique_ptr<TLoader::TTable> TLoader::GetTable(const std::string& name) {
  if (FDocument) {
    const LoaderText::TValue* value = FDocument->Global(name);
    if (!value || value->Type != LoaderText::Table) return nullptr;
    return std::unique_ptr<TTable>(new TTable(*FDocument, FDocument->Tables[value->Index]));
  }
  lua_State* L = FSandbox->L();
  if (!lua_checkstack(L, 5)) throw TError("Core\\LoaderSaver", __LINE__, std::string("Loader failure stack overflow"));
  lua_getglobal(L, name.c_str());
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return nullptr;
  }
  return std::unique_ptr<TTable>(new TTable(L));
}

// ---- TLoader::TTable ----

namespace {
// Positions of a direct cursor besides an entry.
constexpr std::ptrdiff_t Before = -1;
constexpr std::ptrdiff_t Missing = -2;
constexpr std::ptrdiff_t Spent = -3;
}  // namespace

TLoader::TTable::TTable(lua_State* state) : FL(state), FTop(lua_gettop(state)) {
  lua_pushnil(FL);
  lua_pushnil(FL);
  lua_pushnil(FL);
}

TLoader::TTable::TTable(LoaderText::TDocument& document, LoaderText::TTableData& data)
    : FDocument(&document), FData(&data), FAt(Before) {}

TLoader::TTable::~TTable() {
  if (FData) return;
  lua_State* L = FL;
  const int N = lua_gettop(L) - FTop + 1;
  VELA_ASSERT_AT(N >= 0, "Core\\LoaderSaver", __LINE__);
  lua_pop(L, N);
}

const LoaderText::TEntry* TLoader::TTable::Current() const {
  return FAt >= 0 ? &FData->Entries[std::size_t(FAt)] : nullptr;
}

bool TLoader::TTable::Next() {
  if (FData) {
    // As with the state: a spent cursor, or one that a failed Find left, cannot go on.
    VELA_ASSERT_AT(FAt != Spent, "Core\\LoaderSaver", __LINE__);
    VELA_ASSERT_AT(FAt != Missing, "Core\\LoaderSaver", __LINE__);
    ++FAt;
    FKeyIsText = false;
    if (std::size_t(FAt) < FData->Entries.size()) return true;
    FAt = Spent;
    return false;
  }
  lua_State* L = FL;
  const int Top = FTop;
  VELA_ASSERT_AT(lua_gettop(L) - 3 == Top, "Core\\LoaderSaver", __LINE__);
  // A key that a failed Find left is not in the table; traversal cannot go on from it.
  VELA_ASSERT_AT(lua_isnil(L, -3) || !lua_isnil(L, -2), "Core\\LoaderSaver", __LINE__);
  lua_pop(L, 2);
  if (lua_next(L, Top)) {
    lua_pushvalue(L, -2);
    return true;
  }
  lua_pushnil(L);
  return false;
}

bool TLoader::TTable::Find(int index) {
  if (FData) {
    VELA_ASSERT_AT(FAt != Spent, "Core\\LoaderSaver", __LINE__);
    const std::ptrdiff_t found = FData->Find(std::int64_t(index));
    FAt = found >= 0 ? found : Missing;
    FKeyIsText = false;
    return found >= 0;
  }
  // A spent cursor holds one slot: popping three would take its table and the slots of
  // the cursor below.
  VELA_ASSERT(lua_gettop(FL) - 3 == FTop);
  lua_pop(FL, 3);
  lua_pushinteger(FL, index);
  return FindPushedKey();
}

bool TLoader::TTable::Find(const char* name) { return Find(std::string(name ? name : "")); }

bool TLoader::TTable::Find(const std::string& name) {
  if (FData) {
    VELA_ASSERT_AT(FAt != Spent, "Core\\LoaderSaver", __LINE__);
    const std::ptrdiff_t found = FData->Find(std::string_view(name));
    FAt = found >= 0 ? found : Missing;
    FKeyIsText = false;
    return found >= 0;
  }
  VELA_ASSERT(lua_gettop(FL) - 3 == FTop);
  lua_pop(FL, 3);
  lua_pushlstring(FL, name.data(), name.size());
  return FindPushedKey();
}

// Looks up the key on top of the stack and leaves the cursor's three slots: the key,
// the value (nil when absent) and the key again.
bool TLoader::TTable::FindPushedKey() {
  lua_State* L = FL;
  lua_pushvalue(L, -1);
  lua_rawget(L, FTop);
  if (lua_isnil(L, -1)) {
    lua_pushnil(L);
    return false;
  }
  lua_pushvalue(L, -2);
  return true;
}

std::string TLoader::TTable::Key() {
  if (FData) {
    VELA_ASSERT_AT(FAt != Spent, "Core\\LoaderSaver", __LINE__);
    const LoaderText::TEntry* entry = Current();
    if (!entry) return {};
    if (entry->Key.Type == LoaderText::String) return std::string(entry->Key.Text);
    FKeyIsText = true;
    return LoaderText::NumberText(entry->Key);
  }
  lua_State* L = FL;
  const int Top = FTop;
  VELA_ASSERT_AT(lua_gettop(L) - 3 == Top, "Core\\LoaderSaver", __LINE__);
  const int type = lua_type(L, -1);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return {};
  std::size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  return std::string(text, length);
}

std::string TLoader::TTable::AsString() {
  if (FData) {
    const LoaderText::TEntry* entry = Current();
    if (!entry) return {};
    if (entry->Value.Type == LoaderText::String) return std::string(entry->Value.Text);
    if (entry->Value.Type == LoaderText::Number) return LoaderText::NumberText(entry->Value);
    return {};
  }
  lua_State* L = FL;
  const int type = lua_type(L, -2);
  if (type == LUA_TSTRING) {
    std::size_t length = 0;
    const char* text = lua_tolstring(L, -2, &length);
    return std::string(text, length);
  }
  if (type != LUA_TNUMBER) return {};
  // A number is converted on a copy: its text has only 14 digits, and a later
  // AsNumber or AsInteger of the same value must still see the number itself.
  lua_pushvalue(L, -2);
  std::size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  std::string result(text, length);
  lua_pop(L, 1);
  return result;
}

bool TLoader::TTable::AsBoolean() {
  if (FData) {
    const LoaderText::TEntry* entry = Current();
    return entry && entry->Value.Type != LoaderText::Nil &&
           !(entry->Value.Type == LoaderText::Boolean && !entry->Value.Truth);
  }
  return lua_toboolean(FL, -2) != 0;
}

std::int64_t TLoader::TTable::AsInteger() {
  if (FData) {
    VELA_ASSERT_AT(FAt != Spent, "Core\\LoaderSaver", __LINE__);
    const LoaderText::TEntry* entry = Current();
    std::int64_t value = 0;
    return entry && LoaderText::ToInteger(entry->Value, value) ? value : 0;
  }
  lua_State* L = FL;
  const int Top = FTop;
  VELA_ASSERT_AT(lua_gettop(L) - 3 == Top, "Core\\LoaderSaver", __LINE__);
  int isNumber = 0;
  const lua_Integer value = lua_tointegerx(L, -2, &isNumber);
  return isNumber ? std::int64_t(value) : 0;
}

double TLoader::TTable::AsNumber() {
  if (FData) {
    VELA_ASSERT_AT(FAt != Spent, "Core\\LoaderSaver", __LINE__);
    const LoaderText::TEntry* entry = Current();
    double value = 0;
    return entry && LoaderText::ToNumber(entry->Value, value) ? value : 0.0;
  }
  lua_State* L = FL;
  const int Top = FTop;
  VELA_ASSERT_AT(lua_gettop(L) - 3 == Top, "Core\\LoaderSaver", __LINE__);
  int isNumber = 0;
  const lua_Number value = lua_tonumberx(L, -2, &isNumber);
  return isNumber ? double(value) : 0.0;
}

bool TLoader::TTable::IsString() {
  if (FData) {
    const LoaderText::TEntry* entry = Current();
    return entry && (entry->Value.Type == LoaderText::String || entry->Value.Type == LoaderText::Number);
  }
  const int type = lua_type(FL, -2);
  return type == LUA_TSTRING || type == LUA_TNUMBER;
}

int TLoader::TTable::KeyType() {
  if (FData) return Current() ? (FKeyIsText ? LUA_TSTRING : Current()->Key.Type) : LUA_TNIL;
  return lua_type(FL, -1);
}
int TLoader::TTable::ValueType() {
  if (FData) return Current() ? Current()->Value.Type : LUA_TNIL;
  return lua_type(FL, -2);
}
bool TLoader::TTable::IsIntegerKey() {
  if (FData) return Current() && !FKeyIsText && Current()->Key.Type == LoaderText::Number && Current()->Key.IsInteger;
  return lua_isinteger(FL, -1) != 0;
}
bool TLoader::TTable::IsIntegerValue() {
  if (FData) return Current() && Current()->Value.Type == LoaderText::Number && Current()->Value.IsInteger;
  return lua_isinteger(FL, -2) != 0;
}

std::unique_ptr<TLoader::TTable> TLoader::TTable::SubTable() {
  if (FData) {
    const LoaderText::TEntry* entry = Current();
    if (!entry || entry->Value.Type != LoaderText::Table) return nullptr;
    return std::unique_ptr<TTable>(new TTable(*FDocument, FDocument->Tables[entry->Value.Index]));
  }
  lua_State* L = FL;
  if (!lua_istable(L, -2)) return nullptr;
  if (!lua_checkstack(L, 5)) throw TError("Core\\LoaderSaver", __LINE__, std::string("Loader failure stack overflow"));
  lua_pushvalue(L, -2);
  return std::unique_ptr<TTable>(new TTable(L));
}

void TLoader::TTable::ReadStrings(QStringList& list) {
  while (Next()) {
    const std::string text = AsString();
    list.append(QString::fromUtf8(text.data(), qsizetype(text.size())));
  }
}
