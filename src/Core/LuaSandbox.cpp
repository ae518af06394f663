#include "Core/LuaSandbox.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Longest stretch between two calls of the count hook (Lua counts in an int).
constexpr std::uint64_t MaxHookInterval = std::uint64_t(1) << 30;

}  // namespace

TLuaSandbox::TLuaSandbox(std::size_t memoryLimit) : FMemoryLimit(memoryLimit) {
  FL = lua_newstate(&Allocate, this);
  if (!FL) return;
  *static_cast<void**>(lua_getextraspace(FL)) = nullptr;
  lua_atpanic(FL, &Panic);
}

TLuaSandbox::~TLuaSandbox() {
  if (FL) lua_close(FL);
}

void TLuaSandbox::SetMemoryLimit(std::size_t limit) {
  FMemoryLimit = limit;
  FMemoryLimitHit = false;
}

bool TLuaSandbox::Reserve(std::size_t bytes) {
  if (FMemoryUsed > FMemoryLimit || bytes > FMemoryLimit - FMemoryUsed) {
    FMemoryLimitHit = true;
    return false;
  }
  FMemoryUsed += bytes;
  return true;
}

// Lua's allocator contract: newSize 0 frees; a null block has no old size (oldSize
// then tells the kind of object); shrinking must not fail.
void* TLuaSandbox::Allocate(void* userData, void* block, std::size_t oldSize, std::size_t newSize) {
  auto* sandbox = static_cast<TLuaSandbox*>(userData);
  const std::size_t old = block ? oldSize : 0;
  if (newSize == 0) {
    std::free(block);
    sandbox->FMemoryUsed -= old;
    return nullptr;
  }
  if (newSize > old && (sandbox->FMemoryUsed > sandbox->FMemoryLimit ||
                        newSize - old > sandbox->FMemoryLimit - sandbox->FMemoryUsed)) {
    sandbox->FMemoryLimitHit = true;
    return nullptr;
  }
  void* moved = std::realloc(block, newSize);
  if (!moved) {
    if (newSize > old) return nullptr;
    // A shrink that realloc refused: the old block is large enough and stays. Lua
    // takes it for newSize bytes from now on and frees it with that size.
    moved = block;
  }
  sandbox->FMemoryUsed = sandbox->FMemoryUsed - old + newSize;
  return moved;
}

int TLuaSandbox::Panic(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", message ? message : "?");
  std::fflush(stderr);
  return 0;  // Lua aborts
}

void TLuaSandbox::ArmHook(lua_State* L) {
  FHookInterval = int(std::min(FInstructionsLeft, MaxHookInterval));
  lua_sethook(L, &CountHook, LUA_MASKCOUNT, FHookInterval);
}

// Called by Lua before the instruction that ends a stretch of FHookInterval. No C++
// object with a destructor may live here: luaL_error leaves the frame by longjmp.
void TLuaSandbox::CountHook(lua_State* L, lua_Debug*) {
  void* userData = nullptr;
  lua_getallocf(L, &userData);
  auto* sandbox = static_cast<TLuaSandbox*>(userData);
  sandbox->FInstructionsLeft -= std::uint64_t(sandbox->FHookInterval);
  if (sandbox->FInstructionsLeft == 0) {
    sandbox->FInstructionLimitHit = true;
    luaL_error(L, "%s", sandbox->FLimitMessage.c_str());
  }
  sandbox->ArmHook(L);
}

int TLuaSandbox::ProtectedCall(int args, int results, std::uint64_t instructionLimit, const std::string& limitMessage) {
  FLimitMessage = limitMessage;
  FInstructionLimitHit = false;
  FInstructionsLeft = std::max<std::uint64_t>(instructionLimit, 1);
  ArmHook(FL);
  const int status = lua_pcall(FL, args, results, 0);
  lua_sethook(FL, nullptr, 0, 0);
  return status;
}
