#pragma once
// TLuaStock: fresh states made ahead on a helper thread while this thread opens a
// project of many generic blocks. Every such block gets a state of its own with the
// same libraries, and making one (the state, its libraries, the compiled script of
// the block before it) is a third of the open; the helper does it meanwhile.
//
// A stocked state is exactly what the TLua constructor makes for that mask and
// opening, built on the helper thread and handed over under a lock; nothing of it runs
// before it is taken. It may hold the compiled chunk of the script the last state was
// taken for; Run uses that chunk only for the very same script text and compiles
// anything else as always. States left in the stock are closed with it.

#include "Lua/Lua.h"

#include <cstddef>
#include <memory>

class TLuaStock {
public:
  // What the helper does to each new state besides making it (such as TLua::Sandbox);
  // it must not depend on the thread, and doing it again where the state is taken must
  // change nothing.
  using TPrepare = void (*)(TLua& lua);

  // Opens a stock on this thread for at most count states of that mask and opening
  // (while it is open, NewState takes from it). Without a helper thread it stays empty.
  TLuaStock(std::size_t count, unsigned mask, TLua::TOpening opening, TPrepare prepare = nullptr);
  ~TLuaStock();
  TLuaStock(const TLuaStock&) = delete;
  TLuaStock& operator=(const TLuaStock&) = delete;

  // A new state of that name, script, mask and opening: from the stock open on this
  // thread when it matches and has one ready, else made here.
  static std::unique_ptr<TLua> NewState(const QString& name, const TSharedText& script, unsigned mask,
                                        TLua::TOpening opening);

  // How many states of this stock were taken ready (for tests).
  std::size_t Taken() const;

  // The fewest states a stock is worth opening for.
  static constexpr std::size_t WorthFrom = 64;

private:
  struct TData;
  void Make();
  std::unique_ptr<TData> FData;
  TLuaStock* FOuter;
};
