/*
 * Joins Lua scripts to a co-simulation peer through one mapped record and two semaphores that the
 * whole process shares. The first TLuaLibSimulink builds the record and events, later ones only
 * count themselves in, and the last one tears them down; a failure on the way is kept as text and
 * raised when a script calls a function. A script must call config first, because input and output
 * read the port tables that it writes into the record. In each step the values go out, ping is
 * signalled, pong is awaited, and the answers are then read from the same memory.
 */
#include "Lua/LuaLibs/LuaLibSimulink.h"

#include "Lua/LuaLibs/SimulinkGlue.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

using namespace SimulinkGlue;

// The process-wide record and events.
struct TGlue {
  // Kept for the whole lifetime because Destroy needs them again to unlink the objects.
  std::string RecordName, PingName, PongName;
  int Fd = -1;
  bool Owned = false;  // the record is ours to remove
  uint8_t* View = nullptr;
  // SEM_FAILED marks an event that was not opened; Destroy relies on it after a Create that
  // stopped halfway.
  sem_t* Ping = SEM_FAILED;
  sem_t* Pong = SEM_FAILED;
  std::string Error;  // why they could not be made; empty when they were
};

// Guards GlueUsers and the making and removal of Glue, since library objects of several Lua
// threads may come and go at once.
std::mutex GlueLock;
int GlueUsers = 0;
TGlue* Glue = nullptr;

// The part of the object names that can be configured. A value that breaks a rule is dropped
// whole, not repaired: "plant a" gives the default because of its blank.
std::string BaseName() {
  const char* value = std::getenv("VELA_SIMULINK_NAME");
  if (!value || !*value || std::strlen(value) > 64) return "TolmBlock2";
  // The cast matters: isalnum is undefined for negative char values, which bytes above 127 can be.
  // Refusing '/' also keeps the result a single name component.
  for (const char* c = value; *c; ++c)
    if (!(std::isalnum(static_cast<unsigned char>(*c)) || *c == '_' || *c == '-')) return "TolmBlock2";
  return value;
}

// Whether an object in /dev/shm (the file behind a name) is ours and closed to others.
bool OwnedPrivately(const struct stat& info) {
  // The mask 077 covers all rights of group and others: mode 0600 leaves 0 and passes, mode 0640
  // leaves 040 and is refused.
  return info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// Takes signals until none is left, without ever blocking, so that the next Wait can only be ended
// by a new one.
void Drain(sem_t* event) {
  while (::sem_trywait(event) == 0) {
  }
}

// An auto-reset event is set or not: a second signal before the waiter took the first
// one adds nothing.
void Signal(sem_t* event) {
  // A POSIX semaphore counts, so posting twice would release two waits. Looking at the value first
  // keeps the count at one.
  int value = 0;
  if (::sem_getvalue(event, &value) == 0 && value > 0) return;
  ::sem_post(event);
}

// True when the event was taken within milliseconds.
bool Wait(sem_t* event, int64_t milliseconds) {
  // The deadline is absolute and on the monotonic clock, so neither a restarted wait nor a change
  // of the system time alters the total waiting time.
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  // tv_nsec must stay below one second or the wait fails as invalid. For example 900000000 ns plus
  // 250 ms gives 1150000000, which becomes one second more and 150000000 ns.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  for (;;) {
    if (::sem_clockwait(event, CLOCK_MONOTONIC, &deadline) == 0) return true;
    // A signal handler may interrupt the wait; it then goes on with the same deadline. Any other
    // error, the timeout included, counts as not taken.
    if (errno != EINTR) return false;
  }
}

// Opens or creates an event and leaves it unset. The name must begin with '/'; on failure the
// reason is in error and nothing stays open.
sem_t* OpenEvent(const std::string& name, std::string& error) {
  sem_t* event = ::sem_open(name.c_str(), O_CREAT, 0600, 0);
  if (event == SEM_FAILED) {
    error = "Can't create the event '" + name + "': " + std::strerror(errno);
    return SEM_FAILED;
  }
  struct stat info{};
  // glibc keeps a named semaphore as a file, "/x" as /dev/shm/sem.x, hence the cut of the first
  // character. sem_open applies the mode 0600 only to a new object, so an existing one has to be
  // checked here.
  if (::stat(("/dev/shm/sem." + name.substr(1)).c_str(), &info) == 0 && !OwnedPrivately(info)) {
    ::sem_close(event);
    error = "The event '" + name + "' belongs to another user or is open to others";
    return SEM_FAILED;
  }
  // The initial value 0 is ignored for a semaphore that already exists, so signals left by an
  // earlier run are removed by hand.
  Drain(event);
  return event;
}

// Builds the parts in order and stops at the first failure with the reason in glue.Error. What was
// made until then stays in glue for Destroy to release.
void Create(TGlue& glue) {
  const std::string base = BaseName();
  const unsigned uid = ::geteuid();
  glue.RecordName = SimulinkGlue::RecordName(base, uid);
  glue.PingName = SimulinkGlue::PingName(base, uid);
  glue.PongName = SimulinkGlue::PongName(base, uid);
  glue.Fd = ::shm_open(glue.RecordName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (glue.Fd < 0) {
    glue.Error = "Can't create the shared record '" + glue.RecordName + "': " + std::strerror(errno);
    return;
  }
  struct stat info{};
  // Checked before anything is written or resized, as shm_open also opens an object that is
  // already there, whatever its owner or mode.
  if (::fstat(glue.Fd, &info) != 0 || !OwnedPrivately(info)) {
    glue.Error = "The shared record '" + glue.RecordName + "' belongs to another user or is open to others";
    return;
  }
  // Set only after the check, so that Destroy never unlinks a record that was refused.
  glue.Owned = true;
  if (::ftruncate(glue.Fd, static_cast<off_t>(RecordSize)) != 0) {
    glue.Error = "Can't size the shared record '" + glue.RecordName + "': " + std::strerror(errno);
    return;
  }
  void* view = ::mmap(nullptr, RecordSize, PROT_READ | PROT_WRITE, MAP_SHARED, glue.Fd, 0);
  if (view == MAP_FAILED) {
    glue.Error = "Can't map the shared record '" + glue.RecordName + "': " + std::strerror(errno);
    return;
  }
  glue.View = static_cast<uint8_t*>(view);
  // An object left over from an earlier run keeps its contents, so the record is cleared
  // explicitly.
  std::memset(glue.View, 0, RecordSize);
  glue.Ping = OpenEvent(glue.PingName, glue.Error);
  if (glue.Ping == SEM_FAILED) return;
  glue.Pong = OpenEvent(glue.PongName, glue.Error);
  if (glue.Pong == SEM_FAILED) return;
  // Written last: whoever finds the magic word can count on a cleared record and on both events
  // being there.
  WriteWord(glue.View, OffsetMagic, Magic);
}

// Copes with a half-built glue by testing each part by itself.
void Destroy(TGlue& glue) {
  if (glue.View) {
    // A peer may still have the record mapped after the unlink; zeroing takes the magic word and
    // the running state from its view too.
    std::memset(glue.View, 0, RecordSize);
    ::munmap(glue.View, RecordSize);
  }
  if (glue.Fd >= 0) {
    ::close(glue.Fd);
    if (glue.Owned) ::shm_unlink(glue.RecordName.c_str());
  }
  if (glue.Ping != SEM_FAILED) {
    ::sem_close(glue.Ping);
    ::sem_unlink(glue.PingName.c_str());
  }
  if (glue.Pong != SEM_FAILED) {
    ::sem_close(glue.Pong);
    ::sem_unlink(glue.PongName.c_str());
  }
}

// The record of the process; raises when it could not be made.
TGlue& Record(lua_State* L) {
  // Read without GlueLock: the pointer changes only with the first and the last library object, so
  // it stays put while the caller's own library object lives.
  TGlue* glue = Glue;
  if (!glue || !glue->Error.empty()) luaL_error(L, "%s", glue ? glue->Error.c_str() : "No shared record");
  return *glue;
}

// The tables of the record, read and checked; null (after pushing the error's answer
// count into result) when they are damaged.
SimulinkGlue::TLayout* Layout(lua_State* L, TGlue& glue, int& result) {
  // Static per thread, so that a Lua error raised by a caller leaves no vector behind undestroyed.
  // The returned pointer holds until the next call of Layout on the same thread.
  thread_local SimulinkGlue::TLayout layout;
  if (const char* error = ReadLayout(glue.View, RecordSize, layout)) {
    if (error == NotConfigured) {
      result = LuaLibReturnError(L, "No ports: config was not called or failed");
      return nullptr;
    }
    result = LuaLibReturnError(L, "The shared record is damaged: %s", error);
    return nullptr;
  }
  return &layout;
}

uint32_t ReadControl(const TGlue& glue) { return ReadWord(glue.View, OffsetControl); }

// Copies the bit pattern instead of converting the number: the word 0x3F800000 becomes 1.0, not
// 1065353216.
float ReadSingle(const uint8_t* view, std::size_t offset) {
  const uint32_t bits = ReadWord(view, offset);
  float value = 0;
  std::memcpy(&value, &bits, 4);
  return value;
}

// Lays out the ports from the two lists of types. A missing third argument counts as 5, and one
// that is no number as 0, the result of lua_tonumber.
int Config(lua_State* L) {
  const int count = LuaLibCheckArgRange(L, 2, 3, "J.");
  std::size_t inputLength = 0;
  std::size_t outputLength = 0;
  const char* inputs = luaL_checklstring(L, 1, &inputLength);
  const char* outputs = luaL_checklstring(L, 2, &outputLength);
  const float number = count >= 3 ? static_cast<float>(lua_tonumber(L, 3)) : 5.0f;
  TGlue& glue = Record(L);
  // A ping or pong left from before would otherwise be taken as belonging to the first step of the
  // new configuration.
  Drain(glue.Ping);
  Drain(glue.Pong);
  int port = 0;
  switch (Configure(glue.View, {inputs, inputLength}, {outputs, outputLength}, number, port)) {
    case TConfigError::None: return 0;
    case TConfigError::InputSyntax: return LuaLibReturnError(L, "Syntax error for input");
    case TConfigError::InputType: return LuaLibReturnError(L, "Unknown data type for input at %d", port);
    case TConfigError::OutputSyntax: return LuaLibReturnError(L, "Syntax error for output");
    case TConfigError::OutputType: return LuaLibReturnError(L, "Unknown data type for output at %d", port);
    case TConfigError::TooLarge: return LuaLibReturnError(L, "The port lists do not fit into the shared record");
  }
  return 0;
}

int SendPing(lua_State* L) {
  LuaLibCheckArgs(L, 0, ".");
  Signal(Record(L).Ping);
  return 0;
}

int RecvPong(lua_State* L) {
  const int count = LuaLibCheckArgRange(L, 0, 1, "true|E.[timeoutS]");
  const double seconds = count >= 1 ? luaL_checknumber(L, 1) : 5.0;
  TGlue& glue = Record(L);
  // Seconds x 1000, truncated; a day at most, so that no number waits for ever.
  double milliseconds = std::trunc(seconds * 1000.0);
  // Written as a negation so that NaN, which fails every comparison, becomes 0 along with negative
  // times. A wait of 0 still takes a pong that is already there.
  if (!(milliseconds >= 0)) milliseconds = 0;
  if (milliseconds > 86400000.0) milliseconds = 86400000.0;
  if (!Wait(glue.Pong, static_cast<int64_t>(milliseconds))) {
    // C's %f: six decimals, always with a point.
    char text[64] = {};
    // to_chars writes no terminator, so one byte of the buffer is held back for it.
    const auto written = std::to_chars(text, text + sizeof text - 1, seconds, std::chars_format::fixed, 6);
    *written.ptr = 0;
    return LuaLibReturnError(L, "Wait for pong event timeout after %s seconds", text);
  }
  // A pong alone does not mean that new values are there: with the running bit clear, the step is
  // reported as stopped instead.
  if ((ReadControl(glue) & RunningBit) == 0) return LuaLibReturnError(L, "Simulink model has stopped");
  return LuaLibReturnTrue(L);
}

// Pushes exactly one Lua value for the slot, which Input relies on for its count of results.
void PushElement(lua_State* L, const uint8_t* view, std::size_t offset, uint32_t type) {
  const uint32_t word = ReadWord(view, offset);
  switch (type) {
    case Double: {
      // A double takes two words, the low one first.
      const uint64_t bits = static_cast<uint64_t>(word) | static_cast<uint64_t>(ReadWord(view, offset + 4)) << 32;
      double value = 0;
      std::memcpy(&value, &bits, 8);
      lua_pushnumber(L, value);
      break;
    }
    case Single: lua_pushnumber(L, ReadSingle(view, offset)); break;
    // The signed cast extends the sign: a low byte of 0xFF gives -1 here and 255 as UInt8.
    case Int8: lua_pushinteger(L, static_cast<int8_t>(word & 0xFF)); break;
    case UInt8: lua_pushinteger(L, word & 0xFF); break;
    case Int16: lua_pushinteger(L, static_cast<int16_t>(word & 0xFFFF)); break;
    case UInt16: lua_pushinteger(L, word & 0xFFFF); break;
    case Int32: lua_pushinteger(L, static_cast<int32_t>(word)); break;
    case UInt32: lua_pushinteger(L, word); break;
    default: lua_pushboolean(L, word != 0); break;
  }
}

// Converts the value at index into the slot; raises the Lua argument errors of the
// number and integer checks.
void WriteElement(lua_State* L, int index, uint8_t* view, std::size_t offset, uint32_t type) {
  switch (type) {
    case Double: {
      const double value = luaL_checknumber(L, index);
      uint64_t bits = 0;
      std::memcpy(&bits, &value, 8);
      // Same word order as in PushElement. The argument check comes before the first write, so a
      // wrong value leaves the slot as it was.
      WriteWord(view, offset, static_cast<uint32_t>(bits));
      WriteWord(view, offset + 4, static_cast<uint32_t>(bits >> 32));
      break;
    }
    case Single: {
      const float value = static_cast<float>(luaL_checknumber(L, index));
      uint32_t bits = 0;
      std::memcpy(&bits, &value, 4);
      WriteWord(view, offset, bits);
      break;
    }
    case Int8:
    // Out-of-range integers wrap rather than fail: 300 is stored as 44 and -1 as 0xFF. The upper
    // bytes of the word become 0.
    case UInt8: WriteWord(view, offset, static_cast<uint32_t>(luaL_checkinteger(L, index)) & 0xFF); break;
    case Int16:
    case UInt16: WriteWord(view, offset, static_cast<uint32_t>(luaL_checkinteger(L, index)) & 0xFFFF); break;
    case Int32:
    case UInt32: WriteWord(view, offset, static_cast<uint32_t>(luaL_checkinteger(L, index))); break;
    default: WriteWord(view, offset, lua_toboolean(L, index) ? 1 : 0); break;
  }
}

// Returns one Lua value per input port: a plain value for a port with fewer than two elements,
// otherwise a table counted from 1.
int Input(lua_State* L) {
  LuaLibCheckArgs(L, 0, "{V|T}.");
  TGlue& glue = Record(L);
  int result = 0;
  const SimulinkGlue::TLayout* layout = Layout(L, glue, result);
  if (!layout) return result;
  const int count = static_cast<int>(layout->Inputs.size());
  // Room for all results and, while the last table is filled, for the element on top of it.
  luaL_checkstack(L, count + 2, "too many inputs");
  for (const TPort& port : layout->Inputs) {
    if (port.Count < 2) {
      PushElement(L, glue.View, port.Offset, port.Type);
      continue;
    }
    lua_createtable(L, static_cast<int>(port.Count), 0);
    for (uint32_t i = 0; i < port.Count; ++i) {
      PushElement(L, glue.View, port.Offset + static_cast<std::size_t>(i) * SlotBytes(port.Type), port.Type);
      lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
    }
  }
  return count;
}

// The layout is read before the arguments are checked, because the number expected is the number
// of output ports.
int Output(lua_State* L) {
  TGlue& glue = Record(L);
  int result = 0;
  const SimulinkGlue::TLayout* layout = Layout(L, glue, result);
  if (!layout) return result;
  const int count = static_cast<int>(layout->Outputs.size());
  LuaLibCheckArgs(L, count, "true|E.{V|T}");
  for (int k = 1; k <= count; ++k) {
    const TPort& port = layout->Outputs[static_cast<std::size_t>(k - 1)];
    if (port.Count < 2) {
      WriteElement(L, k, glue.View, port.Offset, port.Type);
      continue;
    }
    if (!lua_istable(L, k))
      return LuaLibReturnError(L, "Output pin %d is a vector. Parameter %d must be a table with minimum %d elements", k,
                               k, static_cast<int>(port.Count));
    // Only the first port.Count elements are read, so a longer table is accepted. A missing
    // element reads as nil, which raises an error for number types and is stored as 0 for a
    // boolean.
    for (uint32_t i = 0; i < port.Count; ++i) {
      lua_rawgeti(L, k, static_cast<lua_Integer>(i) + 1);
      // The element was just pushed, so its index is the top of the stack; the pop below keeps the
      // stack level over long vectors.
      WriteElement(L, lua_gettop(L), glue.View, port.Offset + static_cast<std::size_t>(i) * SlotBytes(port.Type),
                   port.Type);
      lua_pop(L, 1);
    }
  }
  return LuaLibReturnTrue(L);
}

int IsSimulationRunning(lua_State* L) {
  LuaLibCheckArgs(L, 0, "B.");
  lua_pushboolean(L, (ReadControl(Record(L)) & RunningBit) != 0);
  return 1;
}

int StopSimulation(lua_State* L) {
  LuaLibCheckArgs(L, 0, ".");
  TGlue& glue = Record(L);
  // The bit is added to the word as read, so that the running bit and the others keep their
  // values.
  WriteWord(glue.View, OffsetControl, ReadControl(glue) | StopRequestBit);
  return 0;
}

int GetSimulationSteps(lua_State* L) {
  LuaLibCheckArgs(L, 0, "I.");
  lua_pushinteger(L, ReadWord(Record(L).View, OffsetSteps));
  return 1;
}

int GetSampleTime(lua_State* L) {
  LuaLibCheckArgs(L, 0, "V.");
  lua_pushnumber(L, ReadSingle(Record(L).View, OffsetSampleTime));
  return 1;
}

// Each signature text repeats the one that the function passes to its argument check; change both
// together.
TLuaLibraryEntry Entries[] = {
    LuaLibHeader("simulink"),
    LuaLibFunction<Config>("config", "J."),
    LuaLibFunction<SendPing>("sendPing", "."),
    LuaLibFunction<RecvPong>("recvPong", "true|E.[timeoutS]"),
    LuaLibFunction<Input>("input", "{V|T}."),
    LuaLibFunction<Output>("output", "true|E.{V|T}"),
    LuaLibFunction<IsSimulationRunning>("isSimulationRunning", "B."),
    LuaLibFunction<StopSimulation>("stopSimualtion", "."),
    LuaLibFunction<GetSimulationSteps>("getSimulationSteps", "I."),
    LuaLibFunction<GetSampleTime>("getSampleTime", "V."),
    LuaLibEnd(),
};

}  // namespace

TLuaLibSimulink::TLuaLibSimulink() {
  const std::lock_guard lock(GlueLock);
  // A failed Create does not throw. Glue then exists with its Error set, and Record raises that
  // text on each use.
  if (GlueUsers++ == 0) {
    Glue = new TGlue;
    Create(*Glue);
  }
}

TLuaLibSimulink::~TLuaLibSimulink() {
  const std::lock_guard lock(GlueLock);
  if (--GlueUsers == 0) {
    Destroy(*Glue);
    delete Glue;
    Glue = nullptr;
  }
}

void TLuaLibSimulink::Open(lua_State* L) { LuaLibPreloadModule<Entries>(L); }
