#pragma once
// TLuaThread: one Lua script running in its own TLua on a thread of its own (the
// console thread "Main", the run thread of a model, each Lua console, each parallel
// instance). The thread that creates it (the owner, as a rule the GUI thread) starts
// it, gives a kept-alive thread its next script, pauses, resumes and stops it; the
// script is stopped by the state's hook, which raises "<Terminate>".
//
// The running script reaches the GUI thread only through the thread's locked message
// queue (Post, Fetch). Printed output is coalesced: consecutive print pieces of the
// thread join the print message that waits at the end of the queue, and the output
// waiting in the queue is bounded (OutputLimit): when a script prints faster than the
// GUI drains, the oldest waiting output goes and a marker message says how much went.
// Other messages are never dropped.
//
// Lifetime: `delete thread` asks the script to stop and waits about a second. A thread
// that has not ended by then (a script stuck inside one C call) is not freed under its
// feet: the object and its state live on and are deleted by the thread itself when it
// ends. (A TLuaThread that is not made with new waits in its destructor until the
// thread has ended.) A subclass must have TLuaThread as its first base.
//
// Math errors: the state's math functions run through a checked layer that notices
// domain, singularity and overflow errors of the C math library; the script then fails
// at its next hook event with "<kind>: <function>(<a>, <b>) --> <result>". Arithmetic
// of the Lua virtual machine itself (operators /, %, ^, unary minus, comparisons) and
// math in other libraries is not checked: it gives infinities and NaNs silently, as
// the floating-point exceptions are masked on every Lua thread.

#include "Lua/Lua.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

class TLuaError;

// What a math function of the state reports (kind 1 to 7 as in TLuaThread::MathErrorText).
struct TLuaMathErrorRecord {
  int Kind = 0;
  const char* Function = "";
  double Argument1 = 0;
  double Argument2 = 0;
  double Result = 0;
};

class TLuaThread : public TLuaRunner {
public:
  // ----- Messages to the GUI thread ------------------------------------------
  class TMessage {
  public:
    TMessage() = default;
    TMessage(const TMessage&) = delete;
    TMessage& operator=(const TMessage&) = delete;
    virtual ~TMessage() = default;
    // Called by the consumer before it acts on the message.
    virtual void Received() {}
    // Called by the consumer when done; deletes the message unless a subclass keeps it.
    virtual void Release() { delete this; }
  };

  class TMessagePrint : public TMessage {
  public:
    explicit TMessagePrint(std::string text) : FText(std::move(text)) {}
    const std::string& Text() const { return FText; }

  protected:
    friend class TLuaThread;
    std::string FText;
  };

  // Stands where printed output was dropped because the queue was full.
  class TMessageDropped : public TMessagePrint {
  public:
    explicit TMessageDropped(uint64_t bytes);
    uint64_t Bytes() const { return FBytes; }
    void Add(uint64_t bytes);

  private:
    uint64_t FBytes = 0;
  };

  class TMessageError : public TMessage {
  public:
    // The text is the error message followed by "\n".
    explicit TMessageError(std::string text) : FText(std::move(text)) {}
    const std::string& Text() const { return FText; }

  private:
    std::string FText;
  };

  // Work to do on the main thread.
  class TMessageDelegate : public TMessage {
  public:
    virtual void Execute() = 0;
  };

  // A delegate that runs a function.
  class TMessageFunction : public TMessageDelegate {
  public:
    explicit TMessageFunction(std::function<void()> function) : FFunction(std::move(function)) {}
    void Execute() override {
      if (FFunction) FFunction();
    }

  private:
    std::function<void()> FFunction;
  };

  // ----- State -----------------------------------------------------------------
  class TState {
  public:
    enum : uint8_t { Fresh = 0, Running = 1, Idle = 2, Suspended = 3, Finished = 4, Failed = 5 };

    TState();
    ~TState();
    uint8_t Get() const { return FCode.load(std::memory_order_acquire); }
    // Codes other than 5; the record stays.
    void Set(uint8_t code);
    // Code 5 with a new record (the old one is freed).
    void SetError(const TLuaError& record);
    // "fresh", "running", "idle", "suspended", "finished", "error: " + the record's
    // display message, else "Unknown". Any thread.
    std::string Text() const;
    // A copy of the record, null when there is none. Any thread.
    std::unique_ptr<TLuaError> Record() const;

  private:
    std::atomic<uint8_t> FCode{Fresh};
    mutable std::mutex FMutex;
    std::unique_ptr<TLuaError> FRecord;
  };

  // ----- The thread ------------------------------------------------------------
  TLuaThread(const QString& name, bool keepAlive, unsigned mask, const std::string& script);
  TLuaThread(const TLuaThread&) = delete;
  TLuaThread& operator=(const TLuaThread&) = delete;
  virtual ~TLuaThread();
  // delete: see Lifetime above.
  static void operator delete(TLuaThread* thread, std::destroying_delete_t);

  // Starts a fresh thread; false (nothing done) when it is not fresh.
  bool Start();
  // Asks the script to stop and waits up to about one second; true when the thread
  // has finished or failed (or never ran).
  bool Terminate();
  // Gives a kept-alive, suspended thread its next script and wakes it; false (script
  // unchanged) otherwise.
  bool Resume(const std::string& script);
  // Sets or clears the pause request; the script waits at its next hook event.
  void SetPaused(bool paused);
  bool Paused() const { return FPaused.load(std::memory_order_relaxed); }
  // True while the script waits in its pause: its state is not touched then, so the
  // owner may read it until it clears the pause. Any thread.
  bool IsHeld() const { return FHeld.load(std::memory_order_acquire); }
  // True when the thread's body has ended (or it never ran): its state is left alone.
  bool HasEnded();
  // True on the thread that made this object, the only one that may take its state.
  bool IsOwnedByCaller() const { return std::this_thread::get_id() == FOwnerId; }
  // On the thread itself, at the end of a timing wait: code 2, then 1 again unless a
  // stop was requested; false when a stop was requested (the code stays 2).
  bool Idle();
  bool StopRequested() const { return FTerminate.load(std::memory_order_acquire); }

  // The state; only the owner may call it, and only while the thread does not run it.
  TLua& Lua();
  // Adds a script library to the state; the owner, before Start.
  void AddLibrary(class TLuaLibrary* library, bool owned);
  const QString& Name() const { return FLua.Name(); }
  const TState& State() const { return FState; }
  TState& State() { return FState; }

  // Messages. Any thread may post; Post returns the number of messages queued (a null
  // message is not queued). Fetch gives the oldest message, null when there is none;
  // the caller then owns it.
  size_t Post(TMessage* message);
  TMessage* Fetch();
  size_t Queued() const;
  // Printed output: joins the print message at the end of the queue or queues a new
  // one; keeps the waiting output within OutputLimit.
  void PostPrint(const char* text, size_t length);
  // printf-style text of at most 4095 characters, posted as printed output; returns
  // its length.
  int Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Bytes of printed output that may wait in the queue (1 MiB unless changed), and
  // the most one print message carries (16 KiB).
  void SetOutputLimit(size_t bytes) { FOutputLimit.store(bytes, std::memory_order_relaxed); }
  size_t OutputLimit() const { return FOutputLimit.load(std::memory_order_relaxed); }
  static constexpr size_t PrintMessageLimit = 16 * 1024;

  // Takes up to limit messages and handles those the core knows: printed text goes to
  // the console service, an error to the console after "[" + name + "] Error:", a
  // delegate is executed; other kinds go to other (when given). Each message gets
  // Received before and Release after. Returns the number taken. Call on the GUI thread.
  int DispatchMessages(int limit, const std::function<void(TMessage&)>& other = {});

  // A math error on this thread: the script fails with its text at the next hook event.
  void SetMathError(const TLuaMathErrorRecord& record);
  static const char* MathErrorText(int kind);

  // The Lua thread that runs a state, null for states that no Lua thread runs.
  static TLuaThread* FromState(lua_State* L);
  // True on the thread's own thread while it runs.
  bool IsCurrentThread() const { return FWorkerId.load(std::memory_order_acquire) == std::this_thread::get_id(); }

protected:
  // The thread body.
  virtual void Execute();
  // Called by the state's hook while a request (stop, pause, math error) is pending.
  virtual void Hook(lua_State* L, lua_Debug* ar);
  // One piece of print output.
  virtual void Print(lua_State* L, const char* text, size_t length);

private:
  void RunnerHook(lua_State* L, lua_Debug* ar) final { Hook(L, ar); }
  void RunnerPrint(lua_State* L, const char* text, size_t length) final { Print(L, text, length); }

  enum : uint32_t { RequestStop = 1, RequestPause = 2, RequestMathError = 4 };
  // What the hook must raise: 0 nothing, 1 "<Terminate>", 2 the math-error text (copied
  // into text). Waits while paused.
  int HookCheck(char* text, size_t size);
  void Body();
  void RunOnce(const std::string* script);
  // Sets the code and wakes whoever waits for the end.
  void SetCode(uint8_t code);
  void SetErrorRecord(const TLuaError& record);
  void PostError(const std::string& message);
  bool WaitForEnd(std::chrono::milliseconds timeout);
  void DropOldOutput();  // queue lock held

  std::thread::id FOwnerId;
  std::atomic<std::thread::id> FWorkerId{};
  TLua FLua;
  std::atomic<bool> FKeepAlive;
  std::atomic<bool> FTerminate{false};
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FHeld{false};
  std::atomic<bool> FMathError{false};
  char FMathErrorText[256] = {};
  TState FState;

  // Wake event (automatic reset) and the next script.
  std::mutex FWakeMutex;
  std::condition_variable FWake;
  bool FWakeSignalled = false;
  bool FHasNextScript = false;
  std::string FNextScript;

  // Pause waits and the end of the body.
  std::mutex FLifeMutex;
  std::condition_variable FLifeChanged;
  bool FEnded = false;
  bool FOrphaned = false;
  std::thread FThread;

  mutable std::mutex FQueueMutex;
  std::deque<TMessage*> FQueue;
  size_t FQueuedOutput = 0;  // bytes of printed output in the queue
  std::atomic<size_t> FOutputLimit{1024 * 1024};
};

// Installs the checked math layer on the math table of a state (done for every Lua
// thread's state). Math errors are reported to the Lua thread that runs the calling
// code (through the thread pool); on other threads they are left alone.
void LuaInstallMathChecks(lua_State* L);
// The math-error hook: hands the record to the pool; true when a Lua thread took it.
bool LuaMathErrorHandler(const TLuaMathErrorRecord& record);
