#pragma once
// TLuaSandbox: a bare Lua state for running text that comes from outside (stored
// files, expressions from project files). No library is opened, so the text reaches
// neither the system nor the standard functions; the extra-space pointer is null (no
// host record); an unprotected error writes its message to standard error before Lua
// ends the program.
//
// Two limits keep the text from exhausting or hanging the program:
// - a memory cap: the state's allocator refuses to grow beyond it (shrinking never
//   fails). It can be changed or lifted at any time, e.g. after a chunk has run so
//   that reading its results cannot fail half-way;
// - an instruction limit, armed for one protected call: a count hook raises a Lua
//   error at the call's limit-th VM instruction. The hook runs rarely (once per
//   limit, or per 2^30 instructions for larger limits), so it costs nothing
//   measurable.
// MemoryLimitHit and InstructionLimitHit tell afterwards which limit stopped the text,
// so that each caller can word its own message.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

struct lua_State;
struct lua_Debug;

class TLuaSandbox {
public:
  static constexpr std::size_t NoMemoryLimit = std::numeric_limits<std::size_t>::max();

  // Makes the state with the memory cap already in force (the state's own structures
  // count against it). L() is null when the state could not be made.
  explicit TLuaSandbox(std::size_t memoryLimit = NoMemoryLimit);
  ~TLuaSandbox();
  TLuaSandbox(const TLuaSandbox&) = delete;
  TLuaSandbox& operator=(const TLuaSandbox&) = delete;

  lua_State* L() const { return FL; }

  // The memory cap in bytes. Setting it (lifting is setting NoMemoryLimit) forgets an
  // earlier refusal. A cap below the bytes in use refuses all growth.
  void SetMemoryLimit(std::size_t limit);
  void LiftMemoryLimit() { SetMemoryLimit(NoMemoryLimit); }
  std::size_t MemoryLimit() const { return FMemoryLimit; }
  // Counts bytes that the state's work holds outside the state (tables of the host
  // that a host function fills) against the cap, for the rest of the state's life.
  // False, and nothing counted, when they do not fit (MemoryLimitHit is set then).
  bool Reserve(std::size_t bytes);
  // Bytes the state holds now, reserved bytes included.
  std::size_t MemoryUsed() const { return FMemoryUsed; }
  // True when the cap has refused an allocation since the state was made or the cap
  // was last set. Lua collects garbage and retries after a refusal, so a hit is not
  // always followed by a memory error.
  bool MemoryLimitHit() const { return FMemoryLimitHit; }

  // lua_pcall(L, args, results, 0) of the function below the arguments, stopped by a
  // Lua error with limitMessage (luaL_error: the position of the running function's
  // caller comes first) once it reaches its instructionLimit-th VM instruction (at
  // least 1). The limit holds on the state's main thread. Returns lua_pcall's status.
  int ProtectedCall(int args, int results, std::uint64_t instructionLimit,
                    const std::string& limitMessage = "instruction limit reached");
  // True when the last ProtectedCall was stopped by its instruction limit.
  bool InstructionLimitHit() const { return FInstructionLimitHit; }

private:
  static void* Allocate(void* userData, void* block, std::size_t oldSize, std::size_t newSize);
  static void CountHook(lua_State* L, lua_Debug* ar);
  static int Panic(lua_State* L);
  // Arms the count hook for the next stretch of the remaining budget.
  void ArmHook(lua_State* L);

  std::size_t FMemoryUsed = 0;
  std::size_t FMemoryLimit;
  bool FMemoryLimitHit = false;
  std::uint64_t FInstructionsLeft = 0;
  int FHookInterval = 0;
  bool FInstructionLimitHit = false;
  std::string FLimitMessage;
  lua_State* FL = nullptr;
};
