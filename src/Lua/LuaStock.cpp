#include "Lua/LuaStock.h"

#include "Lua/LuaPrivate.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

thread_local TLuaStock* Active = nullptr;

// States made ahead of their use: enough to cover the helper's pauses (on a busy
// machine it may wait several milliseconds for a processor, while this thread takes a
// state every few tens of microseconds), few enough that a stock closed early costs
// little (a megabyte or so). A full stock wakes its helper again only when it
// is down to half, so that the threads do not meet at every state.
constexpr std::size_t Ahead = 64;
constexpr std::size_t Refill = Ahead / 2;

}  // namespace

struct TLuaStock::TData {
  unsigned Mask = 0;
  TLua::TOpening Opening = TLua::TOpening::AtOnce;
  TPrepare Prepare = nullptr;
  std::mutex Mutex;
  std::condition_variable Wake;  // the helper waits for room or the end
  std::deque<std::unique_ptr<TLua>> Ready;
  std::size_t Left = 0;  // states still to make
  bool Stop = false;
  bool Waiting = false;  // the helper waits for room
  TSharedText Expected;  // the script the states are taken for lately
  bool HasExpected = false;
  std::size_t Taken = 0;
  std::thread Helper;
};

TLuaStock::TLuaStock(std::size_t count, unsigned mask, TLua::TOpening opening, TPrepare prepare)
    : FData(std::make_unique<TData>()), FOuter(Active) {
  FData->Mask = mask;
  FData->Opening = opening;
  FData->Prepare = prepare;
  FData->Left = count;
  Active = this;
  try {
    FData->Helper = std::thread([this] { Make(); });
  } catch (const std::system_error&) {
    FData->Left = 0;  // no thread: every state is made where it is asked for
  }
}

TLuaStock::~TLuaStock() {
  Active = FOuter;
  {
    const std::lock_guard lock(FData->Mutex);
    FData->Stop = true;
  }
  FData->Wake.notify_all();
  if (FData->Helper.joinable()) FData->Helper.join();
  FData->Ready.clear();
}

std::size_t TLuaStock::Taken() const {
  const std::lock_guard lock(FData->Mutex);
  return FData->Taken;
}

void TLuaStock::Make() {
  LuaPoolUseHelperSlabs();
  TData& data = *FData;
  for (;;) {
    TSharedText expected;
    bool preload = false;
    {
      std::unique_lock lock(data.Mutex);
      if (data.Ready.size() >= Ahead) {
        data.Waiting = true;
        data.Wake.wait(lock, [&] { return data.Stop || data.Left == 0 || data.Ready.size() <= Refill; });
        data.Waiting = false;
      }
      if (data.Stop || data.Left == 0) return;
      --data.Left;
      expected = data.Expected;
      preload = data.HasExpected;
    }
    std::unique_ptr<TLua> lua;
    try {
      lua = std::make_unique<TLua>(QString(), std::string(), data.Mask, data.Opening);
      // Its collector waits until the state is taken: what preparing it leaves behind
      // is little, and the collector's cycles would run through the whole state.
      lua_gc(lua->FState, LUA_GCSTOP, 0);
      if (data.Prepare) data.Prepare(*lua);
      if (preload) lua->Preload(expected);
    } catch (...) {
      // Out of memory, or libraries that do not open: the states are made where they
      // are asked for, which reports the failure there.
      const std::lock_guard lock(data.Mutex);
      data.Left = 0;
      return;
    }
    const std::lock_guard lock(data.Mutex);
    data.Ready.push_back(std::move(lua));
  }
}

std::unique_ptr<TLua> TLuaStock::NewState(const QString& name, const TSharedText& script, unsigned mask,
                                          TLua::TOpening opening) {
  std::unique_ptr<TLua> lua;
  if (TLuaStock* stock = Active; stock && stock->FData->Mask == mask && stock->FData->Opening == opening) {
    TData& data = *stock->FData;
    bool wake = false;
    // Only tried: when the helper holds the lock it may have lost its processor to
    // another process, and this thread makes the state sooner than it would wait.
    if (std::unique_lock lock(data.Mutex, std::try_to_lock); lock.owns_lock()) {
      if (!data.Ready.empty()) {
        lua = std::move(data.Ready.front());
        data.Ready.pop_front();
        ++data.Taken;
      } else if (data.Left > 0) {
        --data.Left;  // made here instead
      }
      if (!data.HasExpected || !data.Expected.SharesWith(script)) {
        data.Expected = script;
        data.HasExpected = true;
      }
      wake = data.Waiting && data.Ready.size() <= Refill;
    }
    if (wake) data.Wake.notify_one();
  }
  if (lua) lua_gc(lua->FState, LUA_GCRESTART, 0);
  else lua = std::make_unique<TLua>(name, std::string(), mask, opening);
  lua->FName = name;
  lua->FScript = script;
  return lua;
}
