// Lua threads: start, run to the end, pause and resume, stop through the hook, error
// records, printed output in order and within bounds, kept-alive threads, math errors
// and the thread pool. Every wait is bounded.
#include "Lua/LuaThread.h"

#include "Core/Error.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibrary.h"
#include "Lua/LuaThreadPool.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Polls until the condition holds or the time is up.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool Ended(const TLuaThread& thread) {
  const auto code = thread.State().Get();
  return code == TLuaThread::TState::Finished || code == TLuaThread::TState::Failed;
}

// Takes every queued message: printed text joined, error texts, and the count.
struct TDrained {
  std::string Printed;
  std::vector<std::string> Errors;
  int Messages = 0;
};

TDrained Drain(TLuaThread& thread) {
  TDrained drained;
  while (TLuaThread::TMessage* message = thread.Fetch()) {
    ++drained.Messages;
    if (auto* print = dynamic_cast<TLuaThread::TMessagePrint*>(message)) drained.Printed += print->Text();
    if (auto* error = dynamic_cast<TLuaThread::TMessageError*>(message)) drained.Errors.push_back(error->Text());
    message->Release();
  }
  return drained;
}

std::atomic<int> Ticks{0};
int Tick(lua_State*) {
  ++Ticks;
  return 0;
}

int ThrowTError(lua_State*) { throw TError("Lua\\Test", 1, std::string("disk on fire")); }

std::atomic<int> CodeAfterStoppedIdle{-1};
std::atomic<bool> InsideIdleWait{false};
int IdleOnce(lua_State* L) {
  TLuaThread* thread = TLuaThread::FromState(L);
  // With a true argument: a timing wait that the stop request comes into.
  if (lua_toboolean(L, 1)) {
    InsideIdleWait = true;
    while (!thread->StopRequested()) std::this_thread::sleep_for(1ms);
  }
  const bool goOn = thread->Idle();
  if (!goOn) CodeAfterStoppedIdle = thread->State().Get();
  lua_pushboolean(L, goOn);
  return 1;
}

// A C call that blocks (no hook events) until the test releases it.
std::atomic<bool> ReleaseBlock{false};
std::atomic<bool> InsideBlock{false};
int Block(lua_State*) {
  InsideBlock = true;
  while (!ReleaseBlock) std::this_thread::sleep_for(1ms);
  InsideBlock = false;
  return 0;
}

TEST(LuaThread, RunsToTheEndAndCoalescesPrintPieces) {
  auto thread = std::make_unique<TLuaThread>("Runner", false, TLua::MaskAll, "print(1, 'two') print('three')");
  EXPECT_EQ(thread->State().Get(), TLuaThread::TState::Fresh);
  EXPECT_EQ(thread->State().Text(), "fresh");
  ASSERT_TRUE(thread->Start());
  EXPECT_FALSE(thread->Start());  // not fresh any more: nothing happens
  ASSERT_TRUE(WaitFor([&] { return Ended(*thread); }));
  EXPECT_EQ(thread->State().Text(), "finished");
  // The pieces of both print calls form one message, not one per piece.
  const TDrained drained = Drain(*thread);
  EXPECT_EQ(drained.Printed, "1\ttwo\nthree\n");
  EXPECT_EQ(drained.Messages, 1);
  EXPECT_TRUE(thread->Terminate());  // finished: true at once
}

TEST(LuaThread, ManyPrintsArriveInOrderWhileTheConsumerDrains) {
  TLuaThread thread("Printer", false, TLua::MaskAll, "for i = 1, 20000 do print(i) end");
  std::string printed;
  ASSERT_TRUE(thread.Start());
  // The consumer takes at most 100 messages per round, as the main loop does per tick.
  ASSERT_TRUE(WaitFor([&] {
    const bool ended = Ended(thread);
    for (int i = 0; i < 100; ++i) {
      TLuaThread::TMessage* message = thread.Fetch();
      if (!message) break;
      printed += static_cast<TLuaThread::TMessagePrint*>(message)->Text();
      message->Release();
    }
    return ended && thread.Queued() == 0;
  }));
  std::string expected;
  for (int i = 1; i <= 20000; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(printed, expected);
}

TEST(LuaThread, OutputThatNobodyDrainsStaysBoundedAndKeepsTheNewest) {
  // A script that prints faster than the GUI drains must not grow memory without
  // bound: the oldest output goes, a marker says how much.
  TLuaThread thread("Flood", false, TLua::MaskAll,
                    "for i = 1, 100000 do print('line ' .. i) end print('the end')");
  thread.SetOutputLimit(64 * 1024);
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(WaitFor([&] { return Ended(thread); }, 20000ms));
  uint64_t total = 0;
  for (int i = 1; i <= 100000; ++i) total += std::string("line " + std::to_string(i) + "\n").size();
  total += 8;
  uint64_t dropped = 0;
  uint64_t kept = 0;
  std::string last;
  int markers = 0;
  while (TLuaThread::TMessage* message = thread.Fetch()) {
    if (auto* marker = dynamic_cast<TLuaThread::TMessageDropped*>(message)) {
      ++markers;
      dropped += marker->Bytes();
      EXPECT_NE(marker->Text().find(" bytes of output dropped"), std::string::npos);
    } else if (auto* print = dynamic_cast<TLuaThread::TMessagePrint*>(message)) {
      kept += print->Text().size();
      last = print->Text();
    }
    message->Release();
  }
  EXPECT_EQ(markers, 1);
  EXPECT_LE(kept, 64u * 1024u + TLuaThread::PrintMessageLimit);
  EXPECT_EQ(dropped + kept, total);
  EXPECT_TRUE(last.ends_with("line 100000\nthe end\n"));
}

TEST(LuaThread, DroppingOutputKeepsOtherMessagesAndTheNewestPrint) {
  TLuaThread thread("Queue", false, TLua::MaskAll, "");
  thread.SetOutputLimit(10);
  thread.PostPrint("aaaaaaaa", 8);
  thread.Post(new TLuaThread::TMessageError("e\n"));
  thread.PostPrint("bbbbbbbb", 8);  // over the limit: the oldest output goes
  thread.PostPrint("cccccccc", 8);  // joins the newest, which always stays
  thread.Post(new TLuaThread::TMessageError("f\n"));
  thread.PostPrint("dd", 2);
  thread.Post(new TLuaThread::TMessageError("g\n"));  // a single print above the limit stays too
  std::vector<std::string> seen;
  while (TLuaThread::TMessage* message = thread.Fetch()) {
    if (auto* marker = dynamic_cast<TLuaThread::TMessageDropped*>(message))
      seen.push_back("dropped " + std::to_string(marker->Bytes()));
    else if (auto* print = dynamic_cast<TLuaThread::TMessagePrint*>(message))
      seen.push_back("print " + print->Text());
    else if (auto* error = dynamic_cast<TLuaThread::TMessageError*>(message))
      seen.push_back("error " + error->Text());
    message->Release();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"dropped 8", "error e\n", "dropped 16", "error f\n", "print dd",
                                            "error g\n"}));
}

TEST(LuaThread, PauseHoldsTheScriptAndResumeLetsItGoOn) {
  TLuaThread thread("Pausing", false, TLua::MaskAll, "while true do tick() end");
  thread.Lua().Register<Tick>("tick");
  Ticks = 0;
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(WaitFor([] { return Ticks > 10; }));
  thread.SetPaused(true);
  EXPECT_TRUE(thread.Paused());
  int before = Ticks;
  ASSERT_TRUE(WaitFor([&] {
    const int now = Ticks;
    const bool still = now == before;
    before = now;
    std::this_thread::sleep_for(20ms);
    return still && Ticks == now;
  }));
  const int held = Ticks;
  thread.SetPaused(false);
  ASSERT_TRUE(WaitFor([&] { return Ticks > held + 10; }));
  // A stop during a pause ends the script at once.
  thread.SetPaused(true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(thread.Terminate());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_EQ(thread.State().Get(), TLuaThread::TState::Finished);
  EXPECT_EQ(Drain(thread).Messages, 0);  // a stop is no failure: nothing posted
}

TEST(LuaThread, TerminateStopsLoopingScripts) {
  const char* scripts[] = {
      "while true do end",
      // A script that catches the stop is stopped again at its next hook event.
      "while true do pcall(function() while true do end end) end",
      "local function f() return f() end while true do pcall(f) end",
  };
  for (const char* script : scripts) {
    TLuaThread thread("Looping", false, TLua::MaskAll, script);
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(thread.Terminate()) << script;
    EXPECT_EQ(thread.State().Text(), "finished") << script;
    EXPECT_TRUE(Drain(thread).Errors.empty()) << script;
  }
}

// Deleted with its state (owned by the state): shows that nothing leaks.
class TLifeLibrary : public TLuaLibrary {
public:
  explicit TLifeLibrary(std::atomic<bool>* deleted) : FDeleted(deleted) {}
  ~TLifeLibrary() override { *FDeleted = true; }
  void Open(lua_State*) override {}

private:
  std::atomic<bool>* FDeleted;
};

TEST(LuaThread, AThreadStuckInACCallOutlivesItsDeletionAndEndsCleanly) {
  // Terminate gives up after about a second; deleting the object then must not free
  // the state under the running thread. It ends when the C call returns.
  ReleaseBlock = false;
  InsideBlock = false;
  std::atomic<bool> stateDeleted{false};
  auto* thread = new TLuaThread("Stuck in C", false, TLua::MaskAll, "block() while true do end");
  thread->Lua().Register<Block>("block");
  thread->AddLibrary(new TLifeLibrary(&stateDeleted), true);
  ASSERT_TRUE(thread->Start());
  ASSERT_TRUE(WaitFor([] { return InsideBlock.load(); }));
  EXPECT_FALSE(thread->Terminate());
  EXPECT_EQ(thread->State().Get(), TLuaThread::TState::Running);
  const size_t listed = TLuaThreadPool::Instance().Count();
  // Should delete wait for the thread instead, the C call is released after 3 s so
  // that the test fails instead of hanging.
  std::atomic<bool> deleteReturned{false};
  std::thread releaser([&] {
    WaitFor([&] { return deleteReturned.load(); }, 3000ms);
    ReleaseBlock = true;
  });
  delete thread;  // returns after about a second; the thread still runs
  deleteReturned = true;
  EXPECT_FALSE(stateDeleted);
  EXPECT_EQ(TLuaThreadPool::Instance().Count(), listed - 1);
  releaser.join();
  // Stopped at the next hook event; the thread then deletes its object and state.
  EXPECT_TRUE(WaitFor([&] { return stateDeleted.load(); }));
}

TEST(LuaThread, DeletingAFreshOrFinishedThreadIsImmediate) {
  const auto start = std::chrono::steady_clock::now();
  delete new TLuaThread("Never started", false, TLua::MaskAll, "while true do end");
  auto* done = new TLuaThread("Done", false, TLua::MaskAll, "x = 1");
  ASSERT_TRUE(done->Start());
  ASSERT_TRUE(WaitFor([&] { return Ended(*done); }));
  delete done;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
}

TEST(LuaThread, FailingScriptsLeaveARecordAndPostTheirMessageOnce) {
  const struct {
    const char* Script;
    const char* Message;  // contained in the display message
  } cases[] = {
      {"x = = 1", "unexpected symbol near '='"},  // fails to load
      {"\nerror('broken')", "broken"},
      {"local t = nil\nreturn t.x", "attempt to index a nil value (local 't')"},
      // A host exception of a library keeps its own message (not "Unknown exeption"),
      // also when the script tries to catch it.
      {"fail()", "VCL Exeption: disk on fire"},
      {"pcall(fail) x = 1", "VCL Exeption: disk on fire"},
  };
  for (const auto& c : cases) {
    TLuaThread thread("Failing", false, TLua::MaskAll, c.Script);
    thread.Lua().Register<ThrowTError>("fail");
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(WaitFor([&] { return Ended(thread); })) << c.Script;
    EXPECT_EQ(thread.State().Get(), TLuaThread::TState::Failed) << c.Script;
    const std::unique_ptr<TLuaError> record = thread.State().Record();
    ASSERT_TRUE(record) << c.Script;
    EXPECT_NE(record->Message().find(c.Message), std::string::npos) << c.Script << " -> " << record->Message();
    EXPECT_EQ(thread.State().Text(), "error: " + record->Message()) << c.Script;
    const TDrained drained = Drain(thread);
    ASSERT_EQ(drained.Errors.size(), 1u) << c.Script;
    EXPECT_EQ(drained.Errors[0], record->Message() + "\n") << c.Script;
  }
}

TEST(LuaThread, ErrorMessagesReachTheConsoleWithTheThreadName) {
  TScopedServices services;
  TLuaThread thread("Main", false, TLua::MaskAll, "print('before') fail()");
  thread.Lua().Register<ThrowTError>("fail");
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(WaitFor([&] { return Ended(thread); }));
  int delegated = 0;
  thread.Post(new TLuaThread::TMessageFunction([&] { ++delegated; }));
  EXPECT_EQ(thread.DispatchMessages(100), 3);
  EXPECT_EQ(services.Console.Printed, "before\n[Main] Error:VCL Exeption: disk on fire\n");
  EXPECT_EQ(delegated, 1);
}

TEST(LuaThread, DispatchTakesAtMostTheLimitAndHandsOtherKindsOn) {
  struct TOther : TLuaThread::TMessage {
    explicit TOther(int* released) : Released(released) {}
    void Release() override { ++*Released; }  // kept alive by its receiver
    int* Released;
  };
  TScopedServices services;
  TLuaThread thread("Dispatch", false, TLua::MaskAll, "");
  int released = 0;
  TOther other(&released);
  for (int i = 0; i < 3; ++i) thread.Printf("%d;", i);
  thread.Post(new TLuaThread::TMessageError("late"));  // not a print: no joining across it
  thread.Printf("x");
  thread.Post(&other);
  EXPECT_EQ(thread.Post(nullptr), 4u);
  int others = 0;
  EXPECT_EQ(thread.DispatchMessages(2, [&](TLuaThread::TMessage&) { ++others; }), 2);
  EXPECT_EQ(services.Console.Printed, "0;1;2;[Dispatch] Error:late");
  EXPECT_EQ(thread.DispatchMessages(100, [&](TLuaThread::TMessage&) { ++others; }), 2);
  EXPECT_EQ(others, 1);
  EXPECT_EQ(released, 1);
  // Printf cuts its text to 4095 characters.
  const std::string wide(5000, 'w');
  EXPECT_EQ(thread.Printf("%s", wide.c_str()), 4095);
  EXPECT_EQ(Drain(thread).Printed.size(), 4095u);
}

TEST(LuaThread, KeptAliveThreadWaitsForItsNextScript) {
  TLuaThread thread("Main", true, TLua::MaskAll, "print('first')");
  EXPECT_FALSE(thread.Resume("print('early')"));  // fresh: not suspended
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(WaitFor([&] { return thread.State().Get() == TLuaThread::TState::Suspended; }));
  EXPECT_EQ(thread.State().Text(), "suspended");
  ASSERT_TRUE(thread.Resume("error('second fails')"));
  ASSERT_TRUE(WaitFor([&] { return thread.State().Get() == TLuaThread::TState::Suspended && thread.State().Record(); }));
  // A failed kept-alive thread waits with its record; its error was posted once.
  EXPECT_NE(thread.State().Record()->Message().find("second fails"), std::string::npos);
  ASSERT_TRUE(thread.Resume("print('third')"));
  ASSERT_TRUE(WaitFor([&] { return thread.Queued() >= 3; }));
  const TDrained drained = Drain(thread);
  EXPECT_EQ(drained.Printed, "first\nthird\n");
  EXPECT_EQ(drained.Errors.size(), 1u);
  EXPECT_TRUE(thread.Terminate());
  EXPECT_FALSE(thread.Resume("print('late')"));
}

TEST(LuaThread, ResumeNeedsAKeptAliveThreadThatWaits) {
  TLuaThread once("Once", false, TLua::MaskAll, "x = 1");
  ASSERT_TRUE(once.Start());
  ASSERT_TRUE(WaitFor([&] { return Ended(once); }));
  EXPECT_FALSE(once.Resume("x = 2"));
  TLuaThread busy("Busy", true, TLua::MaskAll, "while true do end");
  ASSERT_TRUE(busy.Start());
  EXPECT_FALSE(busy.Resume("x = 2"));  // still running
  EXPECT_TRUE(busy.Terminate());
}

TEST(LuaThread, IdleReportsAStopRequest) {
  TLuaThread thread("Idling", false, TLua::MaskAll, "assert(idle(false) == true) idle(true) neverHere = true");
  thread.Lua().Register<IdleOnce>("idle");
  CodeAfterStoppedIdle = -1;
  InsideIdleWait = false;
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(WaitFor([] { return InsideIdleWait.load(); }));
  EXPECT_TRUE(thread.Terminate());
  // After the stop request Idle answered false and left the code at idle.
  EXPECT_EQ(CodeAfterStoppedIdle, TLuaThread::TState::Idle);
  EXPECT_EQ(thread.State().Get(), TLuaThread::TState::Finished);
  EXPECT_TRUE(Drain(thread).Errors.empty());
}

TEST(LuaThread, MathErrorsEndTheScriptWithTheirText) {
  const struct {
    const char* Script;
    const char* Message;
  } cases[] = {
      {"x = math.sqrt(-1)", "Argument domain error: sqrt(-1, 0) --> "},
      {"x = math.log(0)", "Argument singularity: log(0, 0) --> -inf"},
      {"x = math.exp(1000)", "Overflow range error: exp(1000, 0) --> inf"},
      {"x = math.fmod(1.5, 0.0)", "Argument domain error: fmod(1.5, 0) --> "},
  };
  for (const auto& c : cases) {
    TLuaThread thread("Math", false, TLua::MaskAll, c.Script);
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(WaitFor([&] { return Ended(thread); }));
    const auto record = thread.State().Record();
    ASSERT_TRUE(record) << c.Script;
    EXPECT_NE(record->RawMessage().find(c.Message), std::string::npos) << record->RawMessage();
  }
  // Arithmetic of the virtual machine is not checked, and ordinary math passes.
  TLuaThread plain("Math", false, TLua::MaskAll, "x = 1/0 + math.sqrt(4) + math.exp(-1000) + (-8)^(1/3)");
  ASSERT_TRUE(plain.Start());
  ASSERT_TRUE(WaitFor([&] { return Ended(plain); }));
  EXPECT_EQ(plain.State().Get(), TLuaThread::TState::Finished);
}

TEST(LuaThread, AMathErrorIsRaisedOnce) {
  // A script that catches a math error goes on: the error is not raised again at
  // every later hook event.
  TLuaThread thread("Math", false, TLua::MaskAll,
                    "local ok, e = pcall(math.sqrt, -1)\n"
                    "assert(not ok and e:find('Argument domain error'))\n"
                    "for i = 1, 100 do x = i end print('went on')");
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(WaitFor([&] { return Ended(thread); }));
  EXPECT_EQ(thread.State().Text(), "finished");
  EXPECT_EQ(Drain(thread).Printed, "went on\n");
}

TEST(LuaThread, MathOutsideLuaThreadsIsLeftAlone) {
  TLua lua("Plain", "return math.sqrt(-1)", TLua::MaskAll);
  LuaInstallMathChecks(lua.State());
  EXPECT_EQ(lua.Run(1), 1);
  EXPECT_TRUE(std::isnan(lua_tonumber(lua.State(), -1)));
  EXPECT_EQ(TLuaThread::FromState(lua.State()), nullptr);
  EXPECT_EQ(TLuaThread::MathErrorText(7), std::string("Floating point unit stack overflow"));
  EXPECT_EQ(TLuaThread::MathErrorText(0), std::string("Unknown"));
}

TEST(LuaThreadPool, ListsLiveThreadsByExactName) {
  TLuaThreadPool& pool = TLuaThreadPool::Instance();
  const size_t before = pool.Count();
  {
    TLuaThread a("Model /tmp/run", false, TLua::MaskAll, "");
    TLuaThread b("LuaConsole:one", false, TLua::MaskAll, "");
    EXPECT_EQ(pool.Count(), before + 2);
    EXPECT_EQ(pool.FindByName("Model /tmp/run"), &a);
    EXPECT_EQ(pool.FindByName("model /tmp/run"), nullptr);
    ASSERT_TRUE(b.Start());
    ASSERT_TRUE(WaitFor([&] { return Ended(b); }));
    struct TView : TLuaThreadListView {
      void SetRows(const std::vector<TRow>& rows) override { Rows = rows; }
      std::vector<TRow> Rows;
    } view;
    pool.ToListView(view);
    bool seenA = false, seenB = false;
    for (const auto& row : view.Rows) {
      if (row.Name == "Model /tmp/run") seenA = row.State == "fresh";
      if (row.Name == "LuaConsole:one") seenB = row.State == "finished";
    }
    EXPECT_TRUE(seenA && seenB);
  }
  EXPECT_EQ(pool.Count(), before);
}

TLuaThread* Seen = nullptr;
int Probe(lua_State* L) {
  Seen = TLuaThread::FromState(L);
  return 0;
}

TEST(LuaThread, LibrariesFindTheirThreadFromTheState) {
  TLuaThread thread("Probe", false, TLua::MaskAll, "probe()");
  thread.Lua().Register<Probe>("probe");
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(WaitFor([&] { return Ended(thread); }));
  EXPECT_EQ(Seen, &thread);
}

int Show(lua_State* L) {
  LuaLibPrintTable(L);
  return 0;
}

TEST(LuaThread, TablePrinterWritesToTheThreadsQueue) {
  TLuaThread thread("Show", false, TLua::MaskAll, "show({x = 'y'}) print('after')");
  thread.Lua().Register<Show>("show");
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(WaitFor([&] { return Ended(thread); }));
  EXPECT_EQ(Drain(thread).Printed, " ['x']='y'\nafter\n");
}


// A kept-alive thread passes through "finished" between its script and its wait for the
// next one; deleting it right then must still wake and end it, not wait for it forever.
TEST(LuaThread, DeletingAKeptAliveThreadAsItsScriptEndsEndsIt) {
  for (int round = 0; round < 500; ++round) {
    auto* thread = new TLuaThread("Main", true, TLua::MaskAll, "x = 1");
    ASSERT_TRUE(thread->Start());
    while (thread->State().Get() == TLuaThread::TState::Running) std::this_thread::yield();
    delete thread;
  }
}

}  // namespace
