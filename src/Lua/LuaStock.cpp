#include "Lua/LuaStock.h"

#include "Lua/LuaPrivate.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

thread_local TLuaStock* Active = nullptr;

// States made ahead of their use: enough to cover the helper's pauses, few enough that
// a stock closed early costs little.
constexpr std::size_t Ahead = 16;

}  // namespace

struct TLuaStock::TData {
  unsigned Mask = 0;
  TLua::TOpening Opening = TLua::TOpening::AtOnce;
  std::mutex Mutex;
  std::condition_variable Wake;  // the helper waits for room or the end
  std::deque<std::unique_ptr<TLua>> Ready;
  std::size_t Left = 0;  // states still to make
  bool Stop = false;
  TSharedText Expected;  // the script the states are taken for lately
  bool HasExpected = false;
  std::size_t Taken = 0;
  std::thread Helper;
};

TLuaStock::TLuaStock(std::size_t count, unsigned mask, TLua::TOpening opening)
    : FData(std::make_unique<TData>()), FOuter(Active) {
  FData->Mask = mask;
  FData->Opening = opening;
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
      data.Wake.wait(lock, [&] { return data.Stop || data.Left == 0 || data.Ready.size() < Ahead; });
      if (data.Stop || data.Left == 0) return;
      --data.Left;
      expected = data.Expected;
      preload = data.HasExpected;
    }
    std::unique_ptr<TLua> lua;
    try {
      lua = std::make_unique<TLua>(QString(), std::string(), data.Mask, data.Opening);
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
    {
      const std::lock_guard lock(data.Mutex);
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
    }
    data.Wake.notify_one();
  }
  if (!lua) lua = std::make_unique<TLua>(name, std::string(), mask, opening);
  lua->FName = name;
  lua->FScript = script;
  return lua;
}
