/*
 * Runs scripts on Lua threads of their own and lets the calling script poll them. New creates a
 * record owned by the calling state, Start builds a thread and prepares its state before letting
 * it run, and getState, getResult and wait then drain its messages and look at its state code.
 * While the thread runs, the result crosses over only through a locked text box that the
 * instance's globals metatable fills; after the end it is read from the state directly. The record
 * outlives its threads, so an instance can be started again.
 */
#include "Lua/LuaLibs/LuaLibParallel.h"

#include "Lua/LuaLibs/LiveObjects.h"
#include "Lua/LuaLibs/LuaLibMessagePack.h"
#include "Lua/LuaLibs/LuaLibSocket.h"
#include "Lua/LuaLibs/LuaLibSys.h"
#include "Lua/LuaLibs/LuaLibToken.h"
#include "Lua/LuaThread.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Only the address is used: it identifies instance objects when Self or InstanceAt looks for their
// record.
int InstanceTag = 0;
int ChildrenKey = 0;
constexpr unsigned InstanceMask = 1487;  // base, package, coroutine, table, string, math, utf8, bit32

// The text of `result` as the running instance last set it.
struct TResultBox {
  // Guards Text, which the instance's thread writes in GlobalsNewIndex and the parent reads in
  // GetResult.
  std::mutex Mutex;
  std::string Text;
};

// Thread is null before a start, after finish and once getState has reported the end. Parameter is
// copied into the state at start, so changing it later affects only the next start. Result holds
// the text last fetched and survives the thread.
struct TInstance {
  int64_t Frequency = 0;
  int64_t PollTime = 0;
  std::string Name;
  TLuaThread* Thread = nullptr;
  std::string Parameter;
  std::string Result;
  std::shared_ptr<TResultBox> Box;
};

// The instances a state made; freed with the state.
struct TChildren {
  std::vector<TInstance*> List;
};

// The steady clock does not jump when the system time is changed, so elapsed times stay
// non-negative.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Hands what the instance printed to the output of the calling state (its own Lua
// thread's queue, which the main window drains; the console for other states). Runs on
// the parent's thread while both live; other messages of the instance are dropped (its
// end and error are reported by getState).
void ForwardOutput(lua_State* L, TInstance& instance) {
  if (!instance.Thread) return;
  // Fetch hands over one message at a time and null when the queue is empty. Each one must be
  // released, including those that are not prints.
  while (TLuaThread::TMessage* message = instance.Thread->Fetch()) {
    if (const auto* print = dynamic_cast<const TLuaThread::TMessagePrint*>(message))
      LuaWriteString(L, print->Text().data(), print->Text().size());
    message->Release();
  }
}

void FreeThread(TInstance& instance) {
  if (!instance.Thread) return;
  TLuaThread* thread = instance.Thread;
  // Cleared before the delete so that the record never points to a thread being destroyed.
  instance.Thread = nullptr;
  delete thread;  // asks it to end; one stuck in a C call frees itself when it ends
}

// Runs when the registry's userdata is collected at the closing of the state. Each record leaves
// the live set before it is deleted, so an object still holding its pointer no longer passes the
// live check in InstanceAt.
int ChildrenFinalise(lua_State* L) {
  auto* children = static_cast<TChildren*>(lua_touserdata(L, 1));
  if (!children) return 0;
  for (TInstance* instance : children->List) {
    LuaLibRemoveLive(instance);
    FreeThread(*instance);
    delete instance;
  }
  // Lua releases the userdata memory itself; only the destructor of the object placed in it has to
  // be called by hand.
  children->~TChildren();
  return 0;
}

// Creates the list on first use and anchors it in the registry, which keeps it from being
// collected while the state is open.
TChildren& Children(lua_State* L) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &ChildrenKey) == LUA_TUSERDATA) {
    auto* children = static_cast<TChildren*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return *children;
  }
  lua_pop(L, 1);
  void* memory = lua_newuserdata(L, sizeof(TChildren));
  auto* children = new (memory) TChildren;
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, &LuaTrampoline<ChildrenFinalise>);
  // __gc must be in the metatable before lua_setmetatable, since Lua marks an object for
  // finalisation at that moment.
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &ChildrenKey);
  return *children;
}

TInstance* Self(lua_State* L) { return LuaLibGetLiveSelf<TInstance>(L, &InstanceTag); }

// The pace of a polling loop: at least 10 ms between two polls.
void Pace(TInstance& instance) {
  const int64_t elapsedMs = (Now() - instance.PollTime) / 1000000;
  // Sleeps the full 10 ms rather than the remainder: a poll 4 ms after the last one returns about
  // 14 ms after it, while one after 10 ms or more does not wait.
  if (elapsedMs < 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  instance.PollTime = Now();
}

bool Ended(uint8_t code) { return code == TLuaThread::TState::Finished || code == TLuaThread::TState::Failed; }

// The global `result` of an ended instance's state as text.
void CollectResult(TInstance& instance) {
  // Allowed only once the thread has ended, because until then another thread is using this state.
  // The read goes through __index to the store, as `result` is not a raw global.
  lua_State* S = instance.Thread->Lua().State();
  const int top = lua_gettop(S);
  lua_getglobal(S, "result");
  size_t length = 0;
  // The type is tested first so that only strings and numbers count; a table, boolean or nil
  // leaves an empty result.
  const char* text = lua_type(S, -1) == LUA_TSTRING || lua_type(S, -1) == LUA_TNUMBER ? lua_tolstring(S, -1, &length)
                                                                                       : nullptr;
  instance.Result = text ? std::string(text, length) : std::string();
  lua_settop(S, top);
}

// ----------------------------------------------------------------------------
// The globals of an instance's state: `result` is kept in the metatable's store and
// its text copied to the box on every assignment.

int BoxFinalise(lua_State* L) {
  // Drops the state's share of the box. The record may hold another, so the text can outlive the
  // state.
  auto* box = static_cast<std::shared_ptr<TResultBox>*>(lua_touserdata(L, 1));
  if (box) box->~shared_ptr();
  return 0;
}

// Lua calls this only for names missing from the globals table; for those other than `result` the
// empty return reads as nil.
int GlobalsIndex(lua_State* L) {
  // upvalue 1 the store
  if (lua_type(L, 2) == LUA_TSTRING && std::string_view(lua_tostring(L, 2)) == "result") {
    lua_getfield(L, lua_upvalueindex(1), "result");
    return 1;
  }
  return 0;
}

int GlobalsNewIndex(lua_State* L) {
  // upvalue 1 the store, upvalue 2 the box
  if (lua_type(L, 2) == LUA_TSTRING && std::string_view(lua_tostring(L, 2)) == "result") {
    // The value is stored before lua_tolstring runs, because that call turns a number in slot 3
    // into a string. The script thus reads back the number it assigned.
    lua_pushvalue(L, 3);
    lua_setfield(L, lua_upvalueindex(1), "result");
    auto* box = static_cast<std::shared_ptr<TResultBox>*>(lua_touserdata(L, lua_upvalueindex(2)));
    size_t length = 0;
    const char* text =
        lua_type(L, 3) == LUA_TSTRING || lua_type(L, 3) == LUA_TNUMBER ? lua_tolstring(L, 3, &length) : nullptr;
    std::lock_guard lock((*box)->Mutex);
    (*box)->Text.assign(text ? text : "", text ? length : 0);
    return 0;
  }
  // A raw set, since a normal assignment would call this function again. `result` itself never
  // gets here, so it stays absent from the table and later assignments to it are caught too.
  lua_rawset(L, 1);
  return 0;
}

// Must run before the script does and while `result` is not yet a raw global, or __index and
// __newindex would not be called for it.
void InstallResultMirror(lua_State* S, const std::shared_ptr<TResultBox>& box) {
  lua_rawgeti(S, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_createtable(S, 0, 2);  // the metatable
  lua_createtable(S, 0, 1);  // the store
  // The copy becomes the upvalue of __index; the original stays below the box userdata, and both
  // are then taken as upvalues 1 and 2 of __newindex.
  lua_pushvalue(S, -1);
  lua_pushcclosure(S, &LuaTrampoline<GlobalsIndex>, 1);
  lua_setfield(S, -3, "__index");
  void* memory = lua_newuserdata(S, sizeof(std::shared_ptr<TResultBox>));
  new (memory) std::shared_ptr<TResultBox>(box);
  lua_createtable(S, 0, 1);
  lua_pushcfunction(S, &LuaTrampoline<BoxFinalise>);
  lua_setfield(S, -2, "__gc");
  lua_setmetatable(S, -2);
  lua_pushcclosure(S, &LuaTrampoline<GlobalsNewIndex>, 2);
  lua_setfield(S, -2, "__newindex");
  lua_setmetatable(S, -2);
  lua_pop(S, 1);
}

// ----------------------------------------------------------------------------
// Instance methods

int SetParameter(lua_State* L) {
  LuaLibCheckArgs(L, 2, "");
  TInstance* instance = Self(L);
  size_t length = 0;
  const char* text = luaL_checklstring(L, 2, &length);
  instance->Parameter.assign(text, length);
  return 0;
}

int Start(lua_State* L) {
  LuaLibCheckArgs(L, 2, "");
  TInstance* instance = Self(L);
  size_t length = 0;
  const char* script = luaL_checklstring(L, 2, &length);
  // An earlier run is ended first. The new box matters as well: an old thread that is slow to end
  // still writes to its own box, not to that of the new run.
  FreeThread(*instance);
  instance->Result.clear();
  instance->Box = std::make_shared<TResultBox>();
  std::unique_ptr<TLuaThread> thread(
      new TLuaThread(QString::fromUtf8("Parallel " + instance->Name), false, InstanceMask, std::string(script, length)));
  TLua& lua = thread->Lua();
  lua.SetSlot(8, instance);
  thread->AddLibrary(new TLuaLibSys, true);
  thread->AddLibrary(new TLuaLibToken, true);
  thread->AddLibrary(new TLuaLibMessagePack, true);
  thread->AddLibrary(new TLuaLibSocket, true);
  // The state may be touched from here only until thread->Start(); afterwards it belongs to the
  // new thread. Parameter and mirror therefore have to be in place first.
  lua_State* S = lua.State();
  lua_pushlstring(S, instance->Parameter.data(), instance->Parameter.size());
  lua_setglobal(S, "parameter");
  InstallResultMirror(S, instance->Box);
  instance->PollTime = Now();
  thread->Start();
  instance->Thread = thread.release();
  return 0;
}

int GetState(lua_State* L) {
  LuaLibCheckArgs(L, 1, "");
  TInstance* instance = Self(L);
  if (!instance->Thread) {
    lua_pushliteral(L, "empty");
    return 1;
  }
  Pace(*instance);
  // The state is read before the messages are drained. In the other order, something printed
  // between the drain and the end would be lost when the thread is freed below.
  const uint8_t code = instance->Thread->State().Get();
  const std::string text = instance->Thread->State().Text();
  ForwardOutput(L, *instance);
  if (Ended(code)) {
    // The result has to be fetched before FreeThread, which takes the state away. The next
    // getState then gives "empty", while getResult still returns the stored text.
    CollectResult(*instance);
    FreeThread(*instance);
  }
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

int GetResult(lua_State* L) {
  LuaLibCheckArgs(L, 1, "");
  TInstance* instance = Self(L);
  if (instance->Thread) {
    Pace(*instance);
    ForwardOutput(L, *instance);
    // An ended thread is kept here, so that getState can still report how it ended. Without a
    // thread the text stored last is returned.
    if (Ended(instance->Thread->State().Get())) {
      CollectResult(*instance);
    } else if (instance->Box) {
      std::lock_guard lock(instance->Box->Mutex);
      instance->Result = instance->Box->Text;
    }
  }
  lua_pushlstring(L, instance->Result.data(), instance->Result.size());
  return 1;
}

int Finish(lua_State* L) {
  LuaLibCheckArgs(L, 1, "");
  TInstance* instance = Self(L);
  // Nothing is collected: getResult afterwards gives what an earlier poll stored, or an empty text
  // after a fresh start.
  FreeThread(*instance);
  return 0;
}

const TLuaLibraryMethod InstanceMethods[] = {
    LuaLibMethod<SetParameter>("setParameter"), LuaLibMethod<GetState>("getState"),
    LuaLibMethod<GetResult>("getResult"),       LuaLibMethod<Start>("start"),
    LuaLibMethod<Finish>("finish"),             LuaLibMethodEnd(),
};

// ----------------------------------------------------------------------------
// The module

int New(lua_State* L) {
  LuaLibCheckArgs(L, 1, "");
  if (TLua::Sandboxed(L)) {
    lua_pushliteral(L, "parallel.new is not available outside a run");
    return lua_error(L);
  }
  size_t length = 0;
  // The argument is checked before the record is allocated, as a Lua error after that could leave
  // it without an owner.
  const char* name = luaL_checklstring(L, 1, &length);
  TChildren& children = Children(L);
  auto* instance = new TInstance;
  instance->Frequency = 1000000000;
  instance->PollTime = Now();
  instance->Name.assign(name, length);
  children.List.push_back(instance);
  LuaLibAddLive(instance);
  // No finaliser is passed: the record belongs to the state's list, so losing the Lua object does
  // not end a running script.
  LuaLibNewObject(L, &InstanceTag, instance, nullptr, InstanceMethods);
  return 1;
}

// The instance of the argument, null when it is none.
TInstance* InstanceAt(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TTABLE) return nullptr;
  lua_pushfstring(L, "__%p", static_cast<const void*>(&InstanceTag));
  lua_rawget(L, index);
  void* object = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr;
  lua_pop(L, 1);
  // The pointer found in the table may be stale, so it is looked up in the live set before it is
  // used as a record.
  return object && LuaLibIsLive(object) ? static_cast<TInstance*>(object) : nullptr;
}

int Wait(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 65535, "");
  // All arguments are checked before the first wait, so a wrong one fails at once.
  for (int i = 1; i <= n; ++i)
    if (!InstanceAt(L, i)) return LuaLibReturnError(L, "Argument %d must be a parallel instance", i);
  TLuaThread* caller = TLuaThread::FromState(L);
  for (;;) {
    bool running = false;
    for (int i = 1; i <= n; ++i) {
      TInstance* instance = InstanceAt(L, i);
      if (!instance) continue;
      // Called on every pass for each instance, ended or not, so output appears while waiting.
      // Threads are not freed here, which leaves the end for getState to report.
      ForwardOutput(L, *instance);
      running = running || (instance->Thread && !Ended(instance->Thread->State().Get()));
    }
    // A caller that is asked to end stops waiting; its hook ends the script.
    if (!running || (caller && caller->StopRequested())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return LuaLibReturnTrue(L);
}

int GetCPUCount(lua_State* L) {
  LuaLibCheckArgs(L, 0, "");
  // hardware_concurrency may return 0 when the number is unknown; the script then gets 1.
  lua_pushinteger(L, static_cast<lua_Integer>(std::max(1u, std::thread::hardware_concurrency())));
  return 1;
}

TLuaLibraryEntry Entries[] = {
    LuaLibHeader("parallel"),
    LuaLibFunction<New>("new"),
    LuaLibFunction<Wait>("wait"),
    LuaLibFunction<GetCPUCount>("getCPUCount"),
    LuaLibEnd(),
};

}  // namespace

void TLuaLibParallel::Open(lua_State* L) { LuaLibPreloadModule<Entries>(L); }
