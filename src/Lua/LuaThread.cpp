#include "Lua/LuaThread.h"

#include "Core/Assert.h"
#include "Core/Error.h"
#include "Core/Services.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibrary.h"
#include "Lua/LuaThreadPool.h"

#include <cfenv>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fenv.h>

using namespace std::chrono_literals;

// ----------------------------------------------------------------------------
// Messages

TLuaThread::TMessageDropped::TMessageDropped(uint64_t bytes) : TMessagePrint(std::string()) { Add(bytes); }

void TLuaThread::TMessageDropped::Add(uint64_t bytes) {
  FBytes += bytes;
  char text[96];
  std::snprintf(text, sizeof text, "\n<%" PRIu64 " bytes of output dropped>\n", FBytes);
  FText = text;
}

// ----------------------------------------------------------------------------
// State

TLuaThread::TState::TState() = default;
TLuaThread::TState::~TState() = default;

void TLuaThread::TState::Set(uint8_t code) { FCode.store(code, std::memory_order_release); }

void TLuaThread::TState::SetError(const TLuaError& record) {
  auto copy = std::make_unique<TLuaError>(record);
  {
    std::lock_guard lock(FMutex);
    FRecord = std::move(copy);
  }
  FCode.store(Failed, std::memory_order_release);
}

std::string TLuaThread::TState::Text() const {
  switch (Get()) {
    case Fresh: return "fresh";
    case Running: return "running";
    case Idle: return "idle";
    case Suspended: return "suspended";
    case Finished: return "finished";
    case Failed: {
      std::lock_guard lock(FMutex);
      return "error: " + (FRecord ? FRecord->Message() : std::string());
    }
    default: return "Unknown";
  }
}

std::unique_ptr<TLuaError> TLuaThread::TState::Record() const {
  std::lock_guard lock(FMutex);
  return FRecord ? std::make_unique<TLuaError>(*FRecord) : nullptr;
}

// ----------------------------------------------------------------------------
// Construction and lifetime

TLuaThread::TLuaThread(const QString& name, bool keepAlive, unsigned mask, const std::string& script)
    : FOwnerId(std::this_thread::get_id()),
      FLua(name, script, static_cast<TLuaRunner*>(this), mask),
      FKeepAlive(keepAlive) {
  LuaInstallMathChecks(FLua.State());
  TLuaThreadPool::Instance().Add(this);
  // No timer resolution to ask for: the sleeps and waits here use the monotonic
  // clock at its own resolution.
}

TLuaThread::~TLuaThread() {
  TLuaThreadPool::Instance().Remove(this);
  FKeepAlive.store(false);
  if (FThread.joinable()) {
    if (std::this_thread::get_id() == FThread.get_id()) {
      FThread.detach();  // an orphan deleting itself at the end of its body
    } else {
      Terminate();
      FThread.join();  // not made with new: wait until the script has ended
    }
  }
  std::lock_guard lock(FQueueMutex);
  for (TMessage* message : FQueue) delete message;
  FQueue.clear();
}

void TLuaThread::operator delete(TLuaThread* thread, std::destroying_delete_t) {
  thread->FKeepAlive.store(false);
  thread->Terminate();
  {
    std::unique_lock lock(thread->FLifeMutex);
    const uint8_t code = thread->FState.Get();
    if (!thread->FEnded && thread->FThread.joinable() && code != TState::Finished && code != TState::Failed) {
      // Still inside the script: the thread deletes the object when its body ends.
      // Its messages are of no use to anybody any more.
      thread->FOrphaned = true;
      thread->FThread.detach();
      TLuaThreadPool::Instance().Remove(thread);
      return;
    }
  }
  thread->~TLuaThread();
  ::operator delete(thread);
}

// ----------------------------------------------------------------------------
// Control

bool TLuaThread::Start() {
  if (FState.Get() != TState::Fresh) return false;
  FState.Set(TState::Running);
  try {
    FThread = std::thread([this] { Body(); });
  } catch (...) {
    FState.Set(TState::Fresh);  // no thread could be made: nothing runs
    throw;
  }
  return true;
}

bool TLuaThread::WaitForEnd(std::chrono::milliseconds timeout) {
  std::unique_lock lock(FLifeMutex);
  return FLifeChanged.wait_for(lock, timeout, [this] {
    const uint8_t code = FState.Get();
    return code == TState::Finished || code == TState::Failed;
  });
}

bool TLuaThread::Terminate() {
  const uint8_t code = FState.Get();
  if (code == TState::Fresh && !FThread.joinable()) return true;  // never started: nothing runs
  // The request goes out whatever the code says: a kept-alive thread is "finished" or
  // "failed" for a moment after each script, on its way to the wait for the next one,
  // and must find the request there.
  FTerminate.store(true, std::memory_order_release);
  FLua.SetRequests(RequestStop);
  {
    std::lock_guard lock(FWakeMutex);
    FWakeSignalled = true;
  }
  FWake.notify_all();
  {
    std::lock_guard lock(FLifeMutex);
    FLifeChanged.notify_all();  // ends a pause wait at once
  }
  if (code == TState::Finished || code == TState::Failed) return true;
  return WaitForEnd(1000ms);
}

bool TLuaThread::Resume(const std::string& script) {
  if (!FKeepAlive.load()) return false;
  {
    std::lock_guard lock(FWakeMutex);
    if (FState.Get() != TState::Suspended || FWakeSignalled) return false;
    FNextScript = script;
    FHasNextScript = true;
    FWakeSignalled = true;
  }
  FWake.notify_all();
  return true;
}

void TLuaThread::SetPaused(bool paused) {
  FPaused.store(paused, std::memory_order_release);
  if (paused) {
    FLua.SetRequests(RequestPause);
  } else {
    FLua.ClearRequests(RequestPause);
    std::lock_guard lock(FLifeMutex);
    FLifeChanged.notify_all();
  }
}

bool TLuaThread::HasEnded() {
  if (!FThread.joinable()) return FState.Get() == TState::Fresh || FEnded;
  std::lock_guard lock(FLifeMutex);
  return FEnded;
}

bool TLuaThread::Idle() {
  FState.Set(TState::Idle);
  if (StopRequested()) return false;
  FState.Set(TState::Running);
  return true;
}

namespace {

[[noreturn]] void OwnerAssertion(int line) {
  vela_detail::AssertionFailed("GetCurrentThreadId() == ThreadId", "Lua\\LuaThread", false, line);
}

}  // namespace

TLua& TLuaThread::Lua() {
  if (std::this_thread::get_id() != FOwnerId) OwnerAssertion(393);
  return FLua;
}

void TLuaThread::AddLibrary(TLuaLibrary* library, bool owned) {
  if (std::this_thread::get_id() != FOwnerId) OwnerAssertion(393);
  FLua.AddLibrary(library, owned);
}

TLuaThread* TLuaThread::FromState(lua_State* L) {
  TLuaHostRecord* host = L ? LuaHostRecord(L) : nullptr;
  if (!host || !host->UserData) return nullptr;
  return dynamic_cast<TLuaThread*>(host->UserData);
}

// ----------------------------------------------------------------------------
// The thread body

void TLuaThread::SetCode(uint8_t code) {
  FState.Set(code);
  std::lock_guard lock(FLifeMutex);
  FLifeChanged.notify_all();
}

void TLuaThread::SetErrorRecord(const TLuaError& record) {
  FState.SetError(record);
  std::lock_guard lock(FLifeMutex);
  FLifeChanged.notify_all();
}

void TLuaThread::PostError(const std::string& message) { Post(new TMessageError(message + "\n")); }

void TLuaThread::Body() {
  FWorkerId.store(std::this_thread::get_id(), std::memory_order_release);
  Execute();
  FWorkerId.store(std::thread::id(), std::memory_order_release);
  bool orphaned;
  {
    std::lock_guard lock(FLifeMutex);
    FEnded = true;
    orphaned = FOrphaned;
    FLifeChanged.notify_all();
  }
  if (orphaned) delete this;  // the owner let go while the script still ran
}

void TLuaThread::RunOnce(const std::string* script) {
  // Arithmetic in the script gives infinities and NaNs instead of traps.
  std::feclearexcept(FE_ALL_EXCEPT);
  fedisableexcept(FE_ALL_EXCEPT);
  try {
    if (script)
      FLua.RunScript(*script, 0);
    else
      FLua.Run(0);
    SetCode(TState::Finished);
  } catch (const TLuaError& error) {
    if (error.RawMessage().find("<Terminate>") != std::string::npos) {
      SetCode(TState::Finished);  // a stop is no failure
    } else {
      // The message is queued before the code says "error", so whoever sees the end
      // finds the message.
      PostError(error.Message().empty() ? error.RawMessage() : error.Message());
      SetErrorRecord(error);
    }
  }
}

void TLuaThread::Execute() {
  try {
    SetCode(TState::Running);
    std::string next;
    bool hasNext = false;
    for (;;) {
      RunOnce(hasNext ? &next : nullptr);
      hasNext = false;
      // A stop request ends the loop, also after a script that failed to load.
      if (StopRequested() || !FKeepAlive.load()) break;
      {
        std::unique_lock lock(FWakeMutex);
        SetCode(TState::Suspended);
        FWake.wait(lock, [this] { return FWakeSignalled; });
        FWakeSignalled = false;  // automatic reset
        if (FHasNextScript) {
          next = std::move(FNextScript);
          FNextScript.clear();
          FHasNextScript = false;
          hasNext = true;
        }
      }
      if (StopRequested()) break;
      SetCode(TState::Running);
    }
    lua_sethook(FLua.State(), nullptr, 0, 0);
    if (FState.Get() != TState::Failed) SetCode(TState::Finished);
  } catch (...) {
    // A host exception that left the script (a library's TError, a std::exception)
    // ends the thread with its own message in the record and in the console.
    lua_sethook(FLua.State(), nullptr, 0, 0);
    TLuaError record(FLua, std::current_exception());
    PostError(record.Message());
    SetErrorRecord(record);
  }
}

// ----------------------------------------------------------------------------
// Hook and print

int TLuaThread::HookCheck(char* text, size_t size) {
  // FHeld is set only while the pause waits and cleared on every way out: the owner
  // reads the state only while it sees it set, and it is the owner who ends the pause.
  for (;;) {
    if (FTerminate.load(std::memory_order_acquire)) {
      FHeld.store(false, std::memory_order_release);
      return 1;
    }
    if (FMathError.exchange(false, std::memory_order_acq_rel)) {
      FHeld.store(false, std::memory_order_release);
      // Raised once: a script that catches the error goes on.
      FLua.ClearRequests(RequestMathError);
      std::snprintf(text, size, "%s", FMathErrorText);
      return 2;
    }
    if (!FPaused.load(std::memory_order_acquire)) {
      FHeld.store(false, std::memory_order_release);
      return 0;
    }
    std::unique_lock lock(FLifeMutex);
    FHeld.store(true, std::memory_order_release);
    FLifeChanged.wait_for(lock, 100ms, [this] {
      return !FPaused.load(std::memory_order_acquire) || FTerminate.load(std::memory_order_acquire);
    });
  }
}

void TLuaThread::Hook(lua_State* L, lua_Debug*) {
  char text[sizeof FMathErrorText];
  switch (HookCheck(text, sizeof text)) {  // nothing of C++ is alive below this frame
    case 1: TLua::Error(L, "<Terminate>");
    case 2: TLua::Error(L, text);
    default: break;
  }
}

void TLuaThread::Print(lua_State*, const char* text, size_t length) { PostPrint(text, length); }

void TLuaThread::SetMathError(const TLuaMathErrorRecord& record) {
  std::snprintf(FMathErrorText, sizeof FMathErrorText, "%s: %s(%g, %g) --> %g", MathErrorText(record.Kind),
                record.Function ? record.Function : "", record.Argument1, record.Argument2, record.Result);
  FMathError.store(true, std::memory_order_release);
  FLua.SetRequests(RequestMathError);
}

const char* TLuaThread::MathErrorText(int kind) {
  switch (kind) {
    case 1: return "Argument domain error";
    case 2: return "Argument singularity";
    case 3: return "Overflow range error";
    case 4: return "Underflow range error";
    case 5: return "Total loss of significance";
    case 6: return "Partial loss of significance";
    case 7: return "Floating point unit stack overflow";
    default: return "Unknown";
  }
}

// ----------------------------------------------------------------------------
// Messages

namespace {

bool IsPlainPrint(const TLuaThread::TMessage* message) {
  return message && typeid(*message) == typeid(TLuaThread::TMessagePrint);
}

}  // namespace

size_t TLuaThread::Post(TMessage* message) {
  std::lock_guard lock(FQueueMutex);
  if (message) {
    FQueue.push_back(message);
    if (IsPlainPrint(message)) {
      FQueuedOutput += static_cast<TMessagePrint*>(message)->Text().size();
      if (FQueuedOutput > OutputLimit()) DropOldOutput();
    }
  }
  return FQueue.size();
}

TLuaThread::TMessage* TLuaThread::Fetch() {
  std::lock_guard lock(FQueueMutex);
  if (FQueue.empty()) return nullptr;
  TMessage* message = FQueue.front();
  FQueue.pop_front();
  if (IsPlainPrint(message)) FQueuedOutput -= static_cast<TMessagePrint*>(message)->Text().size();
  return message;
}

size_t TLuaThread::Queued() const {
  std::lock_guard lock(FQueueMutex);
  return FQueue.size();
}

void TLuaThread::PostPrint(const char* text, size_t length) {
  if (length == 0) return;
  std::lock_guard lock(FQueueMutex);
  TMessage* last = FQueue.empty() ? nullptr : FQueue.back();
  if (IsPlainPrint(last) && static_cast<TMessagePrint*>(last)->FText.size() + length <= PrintMessageLimit) {
    static_cast<TMessagePrint*>(last)->FText.append(text, length);
  } else {
    FQueue.push_back(new TMessagePrint(std::string(text, length)));
  }
  FQueuedOutput += length;
  if (FQueuedOutput > OutputLimit()) DropOldOutput();
}

// Drops the oldest printed output until the rest fits the limit; the newest print
// message always stays. A marker stands where output went; neighbouring drops share
// one marker.
void TLuaThread::DropOldOutput() {
  const size_t limit = OutputLimit();
  while (FQueuedOutput > limit) {
    size_t newest = FQueue.size();
    while (newest > 0 && !IsPlainPrint(FQueue[newest - 1])) --newest;
    size_t i = 0;
    while (i < FQueue.size() && !IsPlainPrint(FQueue[i])) ++i;
    if (newest == 0 || i >= newest - 1) return;  // none, or only the newest
    auto* dropped = static_cast<TMessagePrint*>(FQueue[i]);
    const size_t bytes = dropped->Text().size();
    FQueuedOutput -= bytes;
    auto* marker = i > 0 ? dynamic_cast<TMessageDropped*>(FQueue[i - 1]) : nullptr;
    if (marker) {
      marker->Add(bytes);
      FQueue.erase(FQueue.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      FQueue[i] = new TMessageDropped(bytes);
    }
    delete dropped;
  }
}

int TLuaThread::Printf(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n <= 0) return 0;
  const int length = n < static_cast<int>(sizeof text) ? n : static_cast<int>(sizeof text) - 1;
  PostPrint(text, static_cast<size_t>(length));
  return length;
}

int TLuaThread::DispatchMessages(int limit, const std::function<void(TMessage&)>& other) {
  int taken = 0;
  while (taken < limit) {
    TMessage* message = Fetch();
    if (!message) break;
    ++taken;
    try {
      message->Received();
      if (auto* print = dynamic_cast<TMessagePrint*>(message)) {
        Services::Console().Print(print->Text());
      } else if (auto* error = dynamic_cast<TMessageError*>(message)) {
        Services::Console().Print("[" + Name().toStdString() + "] Error:" + error->Text());
      } else if (auto* work = dynamic_cast<TMessageDelegate*>(message)) {
        work->Execute();
      } else if (other) {
        other(*message);
      }
    } catch (...) {
      message->Release();
      throw;
    }
    message->Release();
  }
  return taken;
}
