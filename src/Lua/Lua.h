#pragma once
// TLua: one Lua 5.3 state with its name, script, standard libraries, script
// libraries, item slots, trace of the last executed lines and optional watchdog.
//
// Every state the program creates carries, in its one pointer of extra space, a
// host record (TLuaHostRecord): the owning TLua, the user data (the Lua thread that
// runs the state) and thirteen item slots. Bare states (LuaNewBareState) carry null.
//
// C++ exceptions never unwind through Lua frames. Every C function the program
// registers runs through one trampoline (LuaTrampoline, LuaPushFunction,
// TLua::Register) that catches the exception, parks it in the host record and
// raises a Lua error; whoever made the protected call rethrows the parked exception
// afterwards (TLua::Run, TLua::DoString, the calls by path, LuaPCall). Scripts cannot
// swallow a parked exception: pcall, xpcall and coroutine.resume pass it on.

#include "Core/SharedText.h"
#include "Core/UUID.h"

#include <lua.hpp>

#include <QString>
#include <QtCore/qcontainerfwd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <cxxabi.h>

class TLua;
class TLuaLibrary;

// ----------------------------------------------------------------------------
// The record behind a state's extra space.

class TLuaRunner;

struct TLuaHostRecord {
  static constexpr int SlotCount = 13;

  TLua* Lua = nullptr;
  TLuaRunner* UserData = nullptr;
  void* Slots[SlotCount] = {};
  // An exception that a C function or the hook threw, waiting to be rethrown by the
  // caller of the protected call.
  std::exception_ptr Parked;
  std::string ParkedText;
};

// The host record of a state (also of any of its coroutines), null for bare states.
inline TLuaHostRecord* LuaHostRecord(lua_State* L) {
  return *static_cast<TLuaHostRecord**>(lua_getextraspace(L));
}

// What a Lua thread adds to a state it runs (its object is the state's user data):
// its hook, reached only while a request is pending (TLua::SetRequests), and the
// print output.
class TLuaRunner {
public:
  virtual void RunnerHook(lua_State* L, lua_Debug* ar) = 0;
  virtual void RunnerPrint(lua_State* L, const char* text, size_t length) = 0;

protected:
  ~TLuaRunner() = default;
};

// ----------------------------------------------------------------------------
// The state.

class TLua {
public:
  // The data of the trace: a plain value, copying it copies everything.
  struct TTraceRecorder {
    static constexpr int EntryCount = 256;
    static constexpr int SourceSize = 80;  // 79 characters and a terminating zero
    static constexpr uint32_t GuardWord = 0xDEADBEEF;

    struct TEntry {
      int32_t Line;
      char Source[SourceSize];
    };

    uint32_t Guard1 = GuardWord;
    TEntry Entries[EntryCount] = {};
    uint8_t Index = 0;  // the entry to write next
    uint32_t Count = 0;  // records made
    uint32_t Guard2 = GuardWord;

    bool HasEntries() const { return Count != 0; }

    struct TLine {
      int Line;
      std::string Source;
    };
    // The recorded lines, newest first; entries with line 0 are left out. (A list
    // view fills its rows from this: caption the line, one sub-item the source.)
    std::vector<TLine> NewestFirst() const;
  };

  // The trace of a state: written by the hook on the running thread, copied from any
  // thread (CopyTo).
  //
  // The live trace keeps each entry as one 64-bit word: the line and the number of a
  // shared source text (TSourceText), with a sequence number: a line of another chunk
  // costs the store of a word, not a copy of its text, and the ring of every state is
  // 2 KiB. Lines and texts fill the entries of
  // a copy (CopyTo, NewestFirst); of the recorder's own fields the live trace keeps
  // only Index, Count and the guards (not the recorder's 21 KiB of entries, which every
  // state would carry unused), and it does not pass for a recorder.
  class TTrace {
  public:
    static constexpr int EntryCount = TTraceRecorder::EntryCount;
    static constexpr int SourceSize = TTraceRecorder::SourceSize;
    static constexpr uint32_t GuardWord = TTraceRecorder::GuardWord;
    using TLine = TTraceRecorder::TLine;

    uint32_t Guard1 = GuardWord;
    uint8_t Index = 0;  // the entry to write next
    uint32_t Count = 0;  // records made
    uint32_t Guard2 = GuardWord;

    bool HasEntries() const { return Count != 0; }

    // The first 79 characters of a source. The owner writes the text once, before any
    // entry names it. A text that no source list or cache holds any more is retired,
    // and used again once no entry of the ring names it either. Every word is accessed
    // atomically, so that copies on other threads are well-defined.
    struct TSourceText {
      static constexpr int WordCount = SourceSize / 8;
      uint64_t Words[WordCount] = {};
      uint32_t Uses = 0;  // the holds on it (owner only)
      uint32_t Key = 0;  // its number in the entries that name it (set once)
      bool InRing = false;  // mark of a reclaim
      TSourceText* Next = nullptr;  // in the free or the retired list
      const char* Text() const { return reinterpret_cast<const char*>(Words); }  // owner only
    };

    TTrace();
    TTrace(const TTrace&) = delete;
    TTrace& operator=(const TTrace&) = delete;
    virtual ~TTrace();

    // Records a line and the first 79 characters of source; a line that repeats the
    // last stored entry (same line and source) is counted but not stored.
    virtual void Record(int line, const char* source);
    // The hook's form: the source text is already shared.
    void RecordLine(int line, TSourceText* source);

    // A text for the source with one use held for the caller (Release gives it back).
    // Never fails: without memory for another text, the shared "?" text stands in.
    TSourceText* NewSource(const char* source);
    // The shared "?" text is every trace's and never recycled: no use is counted on it.
    void Hold(TSourceText* text) {
      if (text->Key != UnknownKey) ++text->Uses;
    }
    void Release(TSourceText* text) {
      if (text->Key != UnknownKey && --text->Uses == 0) Recycle(text);
    }

    // The last recorded line (0 before the first).
    int Line() const;
    // Copies the whole recorder, the source texts filled in. Safe from any thread while
    // the owner records: the hook writes each entry as one word without a lock, and the
    // copy takes an entry's text again when the entry changed while it read it.
    void CopyTo(TTraceRecorder& recorder) const;
    // The recorded lines with their sources, newest first (from a copy).
    std::vector<TLine> NewestFirst() const;

  private:
    void Recycle(TSourceText* text);
    // Moves the retired texts that no entry names to the free list.
    void Reclaim();

    // An entry: the line in the low 32 bits, the key of its text in the next 20 (0 for
    // an entry never written), a sequence number in the top 12 that every write of the
    // entry advances.
    static constexpr uint64_t SequenceOne = uint64_t(1) << 52;
    static constexpr uint64_t KeyBits = SequenceOne - 1;  // line and text
    static constexpr uint32_t UnknownKey = 0xFFFFF;
    // Texts live in blocks of 2, 4, 8 ... texts, as long as the trace; the key of a text
    // is 1 + its place counted over the blocks (below UnknownKey: 2^20 - 2 texts at most).
    static constexpr int BlockCount = 19;
    static uint32_t TextKey(uint64_t entry) { return static_cast<uint32_t>(entry >> 32) & UnknownKey; }
    // The text of a key other than 0; from any thread.
    const TSourceText* TextOfKey(uint32_t key) const;

    // Stands in when no memory is left for another text: one for every trace, never
    // written after it is made.
    static const TSourceText& UnknownText();
    // The ring of EntryCount entries grows with use: a project holds thousands of
    // states that each run a few dozen lines while it opens, and would each hold 2 KiB
    // for nothing. The first record makes room for MinRing entries; writing past the
    // room (before the index first wraps) doubles it. A ring replaced stays, as
    // readers on other threads may still look at it, until the trace goes. Entries
    // past the room read as never written.
    // A ring and its entries are one allocation (made by GrowRing, freed with the
    // trace): the entries follow the header.
    struct TRing {
      uint32_t Capacity = 0;
      TRing* Replaced = nullptr;
      std::atomic<uint64_t>* Entries() { return reinterpret_cast<std::atomic<uint64_t>*>(this + 1); }
      const std::atomic<uint64_t>* Entries() const { return reinterpret_cast<const std::atomic<uint64_t>*>(this + 1); }
      uint64_t At(uint32_t index, std::memory_order order) const {
        return index < Capacity ? Entries()[index].load(order) : 0;
      }
    };
    static_assert(sizeof(TRing) % alignof(std::atomic<uint64_t>) == 0);
    static constexpr uint32_t MinRing = 32;
    std::atomic<TRing*> FRing{nullptr};
    // The ring with room for the entry at index; null without memory for it.
    [[gnu::noinline, gnu::cold]] TRing* GrowRing(uint32_t index);
    // The entry at index of the ring as read now (0 while there is none).
    uint64_t EntryAt(uint32_t index, std::memory_order order) const {
      const TRing* ring = FRing.load(std::memory_order_acquire);
      return ring ? ring->At(index, order) : 0;
    }
    // Most states need the first block of texts alone: the pointers to the others take
    // room of their own once a second block is made (never moved, freed with the trace).
    std::atomic<TSourceText*> FFirstTexts{nullptr};
    std::atomic<std::atomic<TSourceText*>*> FMoreTexts{nullptr};  // blocks 1 to BlockCount - 1
    int FBlocksUsed = 0;
    TSourceText* FFreeTexts = nullptr;
    TSourceText* FRetiredTexts = nullptr;
  };

  // A run-time limit, counting from its creation. A state with a watchdog is checked by
  // one shared thread that flags the state when the time is up; the hook only reads
  // the flag.
  class TWatchdog {
  public:
    explicit TWatchdog(double seconds);
    bool Expired() const;
    // "Watchdog expired after %g seconds".
    std::string Message() const;
    double Seconds() const { return FSeconds; }
    // The end on the steady clock, in nanoseconds (the largest value for never).
    int64_t Deadline() const { return FDeadline; }

  private:
    double FSeconds;
    int64_t FDeadline;  // steady clock, nanoseconds
  };

  // Notes a state's stack top and an expected change of it. A null state is a
  // programming error.
  class TStackCheck {
  public:
    TStackCheck(lua_State* L, int expectedChange = 0);
    lua_State* State() const { return FState; }
    int Top() const { return FTop; }
    int ExpectedChange() const { return FExpectedChange; }
    // True when the stack top now is the noted top plus the expected change.
    bool Holds() const;

  private:
    lua_State* FState;
    int FTop;
    int FExpectedChange;
  };

  // One value handed through CallFormat ("#").
  struct TAny {
    enum : int32_t { TypeNone = -1, TypeBoolean = 1, TypeNumber = 3, TypeString = 4, TypePair = 10 };
    int32_t Type = TypeNone;
    bool Bool = false;
    double Double = 0;
    float Pair[2] = {0, 0};
    std::string Text;

    // Pushes the value; false (nothing pushed) for None or an unknown type.
    bool Push(lua_State* L) const;
    // Takes the Lua type of the value at index and reads a boolean, number or string;
    // false for any other type.
    bool Get(lua_State* L, int index);
  };

  // Standard-library mask bits (bits 11 to 15 are ignored).
  enum : unsigned {
    LibBase = 1u << 0, LibPackage = 1u << 1, LibCoroutine = 1u << 2, LibTable = 1u << 3, LibIO = 1u << 4,
    LibOS = 1u << 5, LibString = 1u << 6, LibMath = 1u << 7, LibUTF8 = 1u << 8, LibDebug = 1u << 9,
    LibBit32 = 1u << 10,
    MaskAll = 0xFFFF, MaskRestricted = 0x5CF, MaskEvaluate = 0x488
  };

  // When the standard libraries of the mask are opened. OnFirstUse is for the many
  // small states of one kind (a generic block each): base opens at once; coroutine,
  // table, string, math, utf8 and bit32 open when a script first names one (as a global,
  // through require, or a method of a string), and package with the first of them or
  // when a script names package or require, so that a state whose script never uses
  // them does not carry them. Scripts see the same libraries, with two exceptions:
  // rawget(_G, name) and a walk over _G do not show a library (nor require) before its
  // first use. Such a state also takes its memory from a pool shared by all of them
  // (small objects without per-object overhead, in huge-page regions).
  enum class TOpening { AtOnce, OnFirstUse };

  TLua(const QString& name, const std::string& script, TLuaRunner* userData, unsigned mask,
       TOpening opening = TOpening::AtOnce);
  TLua(const QString& name, const std::string& script, unsigned mask, TOpening opening = TOpening::AtOnce);
  TLua(const TLua&) = delete;
  TLua& operator=(const TLua&) = delete;
  virtual ~TLua();

  lua_State* State() const;
  lua_State* GetState() const { return State(); }
  const QString& Name() const { return FName; }
  const std::string& Script() const { return FScript.Str(); }
  TTrace& Trace() { return FTrace; }
  const TTrace& Trace() const { return FTrace; }
  TLuaRunner* UserData() const { return FHost.UserData; }

  // The TLua of a state (word -1); none is a programming error.
  static TLua* FromState(lua_State* L);

  void SetSlot(int slot, void* pointer);
  // Opens the standard libraries of the mask in bit order. A mask that leaves out io,
  // os or debug gives a restricted state: no package.loadlib, an empty cpath and no
  // searchers for C libraries.
  static void OpenLibraries(lua_State* L, unsigned mask, TOpening opening = TOpening::AtOnce);
  // Calls the library's Open; with owned the state deletes it with itself. With
  // firstUse, in a state that opens its libraries on first use, Open waits until a
  // script first reaches the global firstUse (the library's own table, or the pending
  // standard library it adds to, such as "math"); for libraries whose Open only sets
  // that global or fields of it. A library that waits must live as long as the state.
  void AddLibrary(TLuaLibrary* library, bool owned, const char* firstUse = nullptr);
  // Sets a global to a C function that runs through the exception trampoline. The
  // template form needs no upvalue.
  void Register(const char* name, lua_CFunction function);
  template <lua_CFunction F>
  void Register(const char* name);
  // Sets package.path. The folders that the host names in it (before each template's
  // first "?", absolute ones only) stay readable for the state when it is restricted,
  // whatever the script later makes of package.path.
  void SetPackagePath(const std::string& path);
  const std::vector<QString>& ModuleFolders() const { return FModuleFolders; }
  // Raises a Lua error with the position prefix of luaL_error. Only from code that Lua
  // called (a C function or the hook), with no C++ object alive in between.
  [[noreturn]] void Error(const char* text);
  [[noreturn]] static void Error(lua_State* L, const char* text);
  // Takes ownership of a new watchdog (or none) and deletes the previous one; while the
  // state does not run. Once expired, every hook event raises "Watchdog expired after
  // %g seconds" until another watchdog (or none) is set. An error that the hook raises
  // calls no message handler of xpcall: Lua would run it without hook events, where no
  // limit could stop it; xpcall gives the error as it was raised.
  void SetWatchdog(TWatchdog* watchdog);
  TWatchdog* Watchdog() const { return FWatchdog.get(); }
  // Whether a limit watches the state: a watchdog or the sandbox.
  bool Watched() const { return FWatchdog != nullptr || FSandbox != nullptr; }
  // True once the watchdog has expired, or the sandbox's instruction limit was reached
  // in the running call: from then on every hook event raises. For C code that waits
  // or loops without hook events (sys.sleep), which then ends early.
  bool LimitPassed() const;
  // Counts the work of a C loop that runs without hook events (the standard functions
  // that loop over a count or a range of a table) as the hook counts instructions:
  // raises the hook's error once the watchdog has expired, or once the units use up
  // the instructions left to the sandbox's call. Only from a C function that Lua
  // called, with no C++ object alive in between.
  void ChargeWork(lua_State* L, int64_t units);
  // For a C call that runs without counting: whether its work, at most units (as
  // ChargeWork counts them) taking at most nanoseconds, fits what is left to the
  // sandbox's call and before the watchdog's end; charges the units when it does. Raises
  // as ChargeWork once a limit has passed.
  bool ChargeWorkAhead(lua_State* L, int64_t units, double nanoseconds);
  // Makes ChargeWorkAhead answer no to every call, so that the standard functions take
  // their counted forms whatever their size (for tests that compare those forms with
  // Lua's own).
  void CountLibraryWorkAlways(bool always) { FCountAlways = always; }

  // Limits of a state that runs text from a project or a library outside a run (a
  // generic block's state while the project is opened, viewed or edited):
  // - sys functions that reach outside the program refuse to run (TLua::Sandboxed);
  // - every outermost protected call of the host (Run, DoString, the calls by path)
  //   stops with a Lua error once it has run instructionLimit VM instructions, and
  //   from then on every hook event raises again until the call has returned, so
  //   that a script cannot catch the stop and go on;
  // - while such a call runs, the state holds at most memoryLimit bytes; between
  //   calls the cap is lifted, so that the host's own pushes never fail;
  // - and the guards of Restrict.
  // Set once, right after the state is made and before its libraries are added.
  void Sandbox(uint64_t instructionLimit, std::size_t memoryLimit);
  bool Sandboxed() const { return FSandbox != nullptr; }
  // The guards of every state that runs text from a project or a library outside a run
  // (Sandbox sets them; a state with limits of its own, such as the diagram's, calls
  // this directly), none of which a hook could enforce:
  // - metatables with a finalizer (__gc) are refused: Lua runs finalizers without
  //   hooks, so no limit could stop one;
  // - loadfile, dofile and require read only inside the readable folders
  //   (Lua/LuaReadable.h), and so do the script libraries' file readers;
  // - string.find, match, gmatch and gsub refuse a call whose pattern could keep Lua's
  //   matcher (C code, which no hook interrupts) busy for long on the subject;
  // - sys functions that reach outside the program refuse to run; no standard input.
  // Set once, right after the state is made, before any script runs.
  void Restrict();
  bool Restricted() const { return FRestricted; }
  // True when L belongs to a restricted TLua (false for bare states).
  static bool Sandboxed(lua_State* L);
  // Which limit stopped the last outermost call of a sandboxed state.
  bool InstructionLimitHit() const;
  bool MemoryLimitHit() const;

  // The one file that loadfile may load as a binary chunk, once (mode "b" asked for
  // explicitly, the name given exactly so): the precompiled run program that the
  // program wrote itself. Every other load, loadfile, dofile and require takes text
  // only, since Lua does not verify byte code. Ignored by sandboxed states.
  void AllowBinaryFile(const std::string& fileName);

  // Requests of the thread that runs the state (stop, pause, math error): the hook
  // calls TLuaRunner::RunnerHook only while some bit is set. Any thread may set them.
  // The three highest bits are the state's own (watchdog set, hook extended, limit
  // reached).
  void SetRequests(uint32_t bits) { FRequests.fetch_or(bits & RunnerRequests, std::memory_order_relaxed); }
  void ClearRequests(uint32_t bits) { FRequests.fetch_and(~(bits & RunnerRequests), std::memory_order_relaxed); }
  uint32_t Requests() const { return FRequests.load(std::memory_order_relaxed) & RunnerRequests; }
  static constexpr uint32_t RunnerRequests = 0x1FFFFFFF;

  // Running. Every failure raises TLuaError; a host exception of a C function leaves
  // as it was thrown.
  void Check();
  int Run(int results);
  // For a caller that collects the state's garbage itself soon after the first run: the
  // run leaves it (see FCollectAfterRun).
  void LeaveCollectingToCaller() { FCollectAfterRun = false; }
  int RunScript(const std::string& script, int results);
  void DoString(const std::string& chunk);

  // Installs LuaHookCallback for call, return and line events (TLua::Run does; so
  // does whoever installs it again after removing it).
  void InstallHook();

  // Hook and print (reached from LuaHookCallback and the print function).
  void Hook(lua_State* L, lua_Debug* ar);
  void Print(lua_State* L, const char* text, size_t length);

  // Calls by path: f, T.f or T:f (one level).
  bool IsFunction(const std::string& path);
  int PushFunction(const std::string& path);
  void Call(const std::string& name);
  int CallWithArguments(const std::string& name, int count, bool dropResults);

  // One argument or result place of CallFormat; built implicitly from the values
  // the caller passes.
  class TCallArgument;
  // Calls the function with inputs and output places described by format: the input
  // letters, ">", the output letters. Arguments are type-checked against the letters.
  template <class... Args>
  int CallFormat(const std::string& name, const char* format, Args&&... args);
  int CallFormatArgs(const std::string& name, const char* format, const TCallArgument* args, int count);

  // The eleven standard-library names in bit order.
  static QStringList StandardLibraryNames();

  // Rethrows (and clears) an exception parked in the host record of L, if any.
  static void RethrowParked(lua_State* L);
  // Forgets a parked exception; every protected call of the host starts so.
  static void ClearParked(lua_State* L);

protected:
  // ar carries the event and, for line events, the line; a subclass that needs more
  // (the source) asks lua_getinfo.
  virtual void DoHook(lua_State* L, lua_Debug* ar);
  // A subclass that overrides DoHook calls this in its constructor; the hook skips the
  // call otherwise, since it runs on every event of every script.
  void ExtendHook() { FRequests.fetch_or(HookExtended, std::memory_order_relaxed); }
  virtual void DoPrint(lua_State* L, const char* text, size_t length);

private:
  int PushFunctionAt(const std::string& path, int top);
  void LookUp(const std::string& path, const std::string& global, const std::string* field, int top);
  [[noreturn]] void ThrowAndRestore(int status, const std::string& text, int top);
  // lua_pcall of the function below nargs arguments; on failure the stack goes back to
  // restoreTop and a parked host exception leaves as it was thrown, or a TLuaError whose
  // context names the function (none for a null name).
  void CallOrThrow(int nargs, int nresults, int restoreTop, const std::string* functionName);
  // A path or format error: status 2, the text as the record's text and display message.
  [[noreturn]] void ThrowCallError(const std::string& text, int top);

  lua_State* FState = nullptr;
  QString FName;
  TSharedText FScript;  // interned: the states of one library's blocks share their script
  TTrace FTrace;
  std::vector<std::unique_ptr<TLuaLibrary>> FLibraries;
  std::unique_ptr<TWatchdog> FWatchdog;
  TLuaHostRecord FHost;
  // The runner's requests and the state's own bits: the hook takes its slow path only
  // while one is set, with one relaxed load.
  std::atomic<uint32_t> FRequests{0};
  static constexpr uint32_t WatchdogExpired = 0x80000000;  // set by the watchdog's checker
  static constexpr uint32_t HookExtended = 0x40000000;
  static constexpr uint32_t LimitReached = 0x20000000;  // the sandbox's instruction limit
  struct TSandboxLimits;
  std::unique_ptr<TSandboxLimits> FSandbox;
  bool FCountAlways = false;
  bool FRestricted = false;
  std::vector<QString> FModuleFolders;
  // lua_pcall under the sandbox's limits (a plain lua_pcall for other states).
  int LimitedCall(int nargs, int nresults);
  static void* SandboxAllocate(void* data, void* block, std::size_t oldSize, std::size_t newSize);
public:
  // Reached from LuaHookCallback for count events.
  void CountInstructions(lua_State* L);
private:
  friend class TWatchdogChecker;
  friend class TLuaStock;
  // The compiled chunk of a script, made ahead (by a stock's helper) and kept in the
  // registry until Run takes it for that very script text or drops it.
  void Preload(const TSharedText& script);
  TSharedText FPreloaded;
  bool FHasPreloaded = false;
  // A state that opens its libraries on first use (one of many small ones) collects
  // its garbage once, after its script's first run: the compiled main chunk and what
  // loading left, and its stack shrinks to what it uses.
  bool FCollectAfterRun = false;
  // The hook's cache of the sources of the functions that ran lately (two ways per
  // set; it grows while it misses often). A cached function stays referenced from a
  // table in the registry (FFunctionPins) until another takes its place, so that no
  // other function can take over its address meanwhile; its source text holds a use.
  struct TFunctionSource {
    const void* Function;
    TTrace::TSourceText* Source;
  };
  std::unique_ptr<TFunctionSource[]> FFunctionCache;
  std::unique_ptr<uint8_t[]> FFunctionCacheNext;  // per set, the way to replace next
  int FFunctionCacheBits = 0;  // log2 of the number of sets
  uint32_t FFunctionCacheMisses = 0;  // since the cache last grew
  int FFunctionPins = LUA_NOREF;
  TFunctionSource FCurrentFunction = {};  // the function of the last line event
  // Whether the frame's function may be read directly (see PeekFunction in Lua.cpp);
  // every cache miss checks it against Lua's own answer.
  bool FPeekFunctions = true;
  [[gnu::noinline]] void LookUpFunction(lua_State* L, lua_Debug* ar);
  void MakeFunctionCache(lua_State* L, int bits);
  void ClearFunctionCache();
  // Drops a function from the cache and its pin: a chunk that has run once (the main
  // chunk of a script) is garbage afterwards unless the script keeps it, and a pin
  // would keep its whole compiled form alive for as long as the state.
  void ForgetFunction(const void* function);
  // The source texts of the chunks met lately, by the address of Lua's source string:
  // functions of one chunk share one text. An address is only trusted with the same
  // text behind it (a collected string's address may come back with another text).
  struct TSourceName {
    const char* Pointer;
    TTrace::TSourceText* Text;
  };
  // Few chunks run in one state; a name that another one took over is only looked up
  // again at a miss of the function cache.
  static constexpr int SourceNameBits = 2;
  TSourceName FSourceNames[1 << SourceNameBits] = {};
  TTrace::TSourceText* SourceText(const char* source);
  [[gnu::noinline]] void HookSlowPath(lua_State* L, lua_Debug* ar);
  void ForgetCurrentFunction();

public:
  // True while the state holds a chunk compiled ahead for its script (for tests).
  bool HoldsCompiledScript() const { return FHasPreloaded && FPreloaded.SharesWith(FScript); }
  // False when the shortcut to a frame's function was found not to hold for the Lua
  // library in use (the hook then asks Lua every time). For tests.
  bool PeeksFunctions() const { return FPeekFunctions; }
};

inline void TLua::TTrace::RecordLine(int line, TSourceText* source) {
  const uint8_t index = Index;
  TRing* ring = FRing.load(std::memory_order_relaxed);
  if (!ring || index >= ring->Capacity) [[unlikely]] {
    ring = GrowRing(index);
    if (!ring) return;  // without memory the line goes unrecorded
  }
  const uint64_t key = static_cast<uint32_t>(line) | (static_cast<uint64_t>(source->Key) << 32);
  // The owner is the only writer: its own reads of what it wrote are no race. Every
  // text has a key other than 0, so the first record is never a repeat.
  if ((ring->At(static_cast<uint8_t>(index - 1), std::memory_order_relaxed) & KeyBits) == key) {
    std::atomic_ref<uint32_t>(Count).store(Count + 1, std::memory_order_release);
    return;
  }
  std::atomic<uint64_t>& entry = ring->Entries()[index];
  const uint64_t old = entry.load(std::memory_order_relaxed);
  // Released, so that a reader that sees the entry also sees its text.
  entry.store(key | ((old & ~KeyBits) + SequenceOne), std::memory_order_release);
  std::atomic_ref<uint8_t>(Index).store(static_cast<uint8_t>(index + 1), std::memory_order_release);  // wraps 255 -> 0
  std::atomic_ref<uint32_t>(Count).store(Count + 1, std::memory_order_release);
}

// ----------------------------------------------------------------------------
// Free functions around the state.

// A state without host record (word -1 null): for throw-away states that load data
// or compile code. Close it with lua_close.
lua_State* LuaNewBareState();

void LuaSetSlot(lua_State* L, int slot, void* pointer);
// -2 the TLua, -1 the user data, 0 to 12 an item slot; anything else null.
void* LuaGetSlot(lua_State* L, int slot);

std::string LuaGetPackagePath(lua_State* L);
std::string LuaGetPackageCPath(lua_State* L);

// Loads and runs a chunk on any state; returns the number of results left on the stack.
int LuaDoString(lua_State* L, const std::string& chunk, int results);

// lua_pcall that rethrows a host exception parked during the call.
int LuaPCall(lua_State* L, int nargs, int nresults, int msgh);

void LuaHookCallback(lua_State* L, lua_Debug* ar);
void LuaWriteString(lua_State* L, const char* text, size_t length);

// The number that a Lua expression gives; raises TError or TLuaError.
double EvaluateNumber(const QString& label, const std::string& expression);

// ----------------------------------------------------------------------------
// The exception trampoline.

// Parks the exception being handled (call inside a catch block only).
void LuaParkCurrentException(lua_State* L) noexcept;
// Raises the parked exception's text as a Lua error. Never returns.
int LuaRaiseParked(lua_State* L);

// The lua_CFunction that runs F through the trampoline; usable in luaL_Reg tables.
template <lua_CFunction F>
int LuaTrampoline(lua_State* L) {
  try {
    return F(L);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    LuaParkCurrentException(L);
  }
  return LuaRaiseParked(L);  // outside the handler: nothing of C++ is alive here
}

template <lua_CFunction F>
void LuaPushFunction(lua_State* L) {
  lua_pushcfunction(L, &LuaTrampoline<F>);
}
// A C closure with n upvalues taken from the stack, running through the trampoline.
template <lua_CFunction F>
void LuaPushClosure(lua_State* L, int n) {
  lua_pushcclosure(L, &LuaTrampoline<F>, n);
}
// For functions only known at run time: the function travels as the upvalue of the
// trampoline.
void LuaPushFunction(lua_State* L, lua_CFunction function);

template <lua_CFunction F>
void TLua::Register(const char* name) {
  LuaPushFunction<F>(State());
  lua_setglobal(State(), name);
}

// ----------------------------------------------------------------------------
// CallFormat arguments.

class TLua::TCallArgument {
public:
  enum class TKind : uint8_t {
    Bool, Integer, Float, Double, Null, CString, Text, InUUID, Pointer, ConstPointer,
    OutBool, OutInt32, OutInt64, OutFloat, OutDouble, OutText, OutCString, OutPointer, OutAny, OutUUID
  };

  TCallArgument(bool value) : FKind(TKind::Bool) { FValue.Int = value; }
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  TCallArgument(T value) : FKind(TKind::Integer) {
    FValue.Int = static_cast<int64_t>(value);
  }
  TCallArgument(float value) : FKind(TKind::Float) { FValue.Float = value; }
  TCallArgument(double value) : FKind(TKind::Double) { FValue.Double = value; }
  TCallArgument(const char* text) : FKind(TKind::CString) { FValue.Pointer = text; }
  TCallArgument(char* text) : FKind(TKind::CString) { FValue.Pointer = text; }
  TCallArgument(std::nullptr_t) : FKind(TKind::Null) { FValue.Pointer = nullptr; }
  TCallArgument(const std::string& text) : FKind(TKind::Text) { FText = text; }
  TCallArgument(std::string_view text) : FKind(TKind::Text) { FText = text; }
  TCallArgument(const TUUID& uuid) : FKind(TKind::InUUID) { FValue.Pointer = &uuid; }
  TCallArgument(TUUID* target) : FKind(TKind::OutUUID) { FValue.Pointer = target; }
  TCallArgument(const TAny* any) : FKind(TKind::ConstPointer), FAny(true) { FValue.Pointer = any; }
  TCallArgument(bool* target) : FKind(TKind::OutBool) { FValue.Pointer = target; }
  TCallArgument(int32_t* target) : FKind(TKind::OutInt32) { FValue.Pointer = target; }
  TCallArgument(int64_t* target) : FKind(TKind::OutInt64) { FValue.Pointer = target; }
  TCallArgument(float* target) : FKind(TKind::OutFloat) { FValue.Pointer = target; }
  TCallArgument(double* target) : FKind(TKind::OutDouble) { FValue.Pointer = target; }
  TCallArgument(std::string* target) : FKind(TKind::OutText) { FValue.Pointer = target; }
  TCallArgument(const char** target) : FKind(TKind::OutCString) { FValue.Pointer = target; }
  TCallArgument(void** target) : FKind(TKind::OutPointer) { FValue.Pointer = target; }
  TCallArgument(TAny* target) : FKind(TKind::OutAny), FAny(true) { FValue.Pointer = target; }
  // Any other object pointer: a light userdata ("l").
  template <class T>
  TCallArgument(T* pointer) : FKind(TKind::Pointer) {
    FValue.Pointer = pointer;
  }
  template <class T>
  TCallArgument(const T* pointer) : FKind(TKind::ConstPointer) {
    FValue.Pointer = pointer;
  }

  TKind Kind() const { return FKind; }
  // Any pointer, typed or not, can travel as a light userdata.
  bool IsPointer() const { return FKind >= TKind::Pointer || FKind == TKind::Null || FKind == TKind::CString; }
  bool IsAny() const { return FAny; }
  bool IsNumber() const { return FKind <= TKind::Double; }
  int64_t Int() const;
  double Double() const;
  const void* Address() const { return FValue.Pointer; }
  void* Target() const { return const_cast<void*>(FValue.Pointer); }
  std::string_view Text() const { return FText; }

private:
  TKind FKind;
  bool FAny = false;
  union {
    int64_t Int;
    float Float;
    double Double;
    const void* Pointer;
  } FValue{};
  std::string_view FText;
};

template <class... Args>
int TLua::CallFormat(const std::string& name, const char* format, Args&&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return CallFormatArgs(name, format, nullptr, 0);
  } else {
    const TCallArgument list[] = {TCallArgument(std::forward<Args>(args))...};
    return CallFormatArgs(name, format, list, static_cast<int>(sizeof...(Args)));
  }
}
