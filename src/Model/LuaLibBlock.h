#pragma once
// The script library "block": the global table `block` through which Lua code that runs
// on behalf of a block (a generic block's library source, its test bench, its dialog
// code) reaches that block, its pins, flags and rate, and its sibling blocks.
//
// The table holds no functions itself: its index function takes the block from item
// slot 1 of the state and asks TBlock::FindLuaFunction for the name. The base table
// (the 41 functions every kind answers) is registered with TBlock by
// BlockScript::RegisterFunctionTable, which Open calls. A kind adds functions of its
// own by overriding FindLuaFunction and looking in its own list first:
//
//   const TBlockLuaFunction GenericFunctions[] = {
//       BlockScript::Function<SetSize>("setSize"),
//       ...
//       {nullptr, nullptr},
//   };
//   TLuaCFunction TBlockGeneric::FindLuaFunction(const char* name) {
//     if (TLuaCFunction f = BlockScript::Find(GenericFunctions, name)) return f;
//     return TBlock::FindLuaFunction(name);
//   }
//
// Its functions take their block with BlockScript::GetBlock. All functions run behind
// the exception trampoline; they are called with a dot (block.getName()), never with a
// colon. Pin numbers are 1-based; -1000 is the spare input pin.
//
// The library lives in the model library because its functions reach the model (blocks
// by UUID, avatars) and the project's settings (the step time of block.setRate).
//
// Two functions act on the generic block kind only, which lives above this layer: the
// kind registers hooks for them (block.call, block.setMaskDefaultAvatar). The COM-port
// questions go to a service that the hardware layer registers.

#include "Blocks/Block.h"
#include "Lua/LuaLibrary.h"

#include <string>

class TLuaLibBlock : public TLuaLibrary {
public:
  // Sets the global `block` (a table whose index function asks the block in slot 1).
  void Open(lua_State* L) override;
};

// The COM ports the hardware layer knows; the headless default has none.
class TComPortService {
public:
  virtual ~TComPortService() = default;
  virtual bool IsAvailable(int port) = 0;
  virtual std::string GetDevice(int port) = 0;
};

namespace BlockScript {

// Registers the base function table with TBlock (idempotent).
void RegisterFunctionTable();

// The entry for a kind's own function list, behind the trampoline.
template <lua_CFunction F>
constexpr TBlockLuaFunction Function(const char* name) {
  return {name, &LuaTrampoline<F>};
}
// The function of that name (compared byte for byte) in a list that ends with a null
// name; null when there is none.
TLuaCFunction Find(const TBlockLuaFunction* list, const char* name);

// The block in item slot 1 of the state; a state without one is a programming error.
TBlock* GetBlock(lua_State* L);

// A default-avatar configuration from the call's arguments: one table argument (its
// keys set their fields), or up to six plain arguments (Type, CenterTextSource,
// CenterDrawSource, FillColorSource, LineColorSource, DragInfo).
void ParseDefaultAvatarConfig(lua_State* L, TBlock::TDefaultAvatarConfig& config);

// block.call: calls the function of a generic block with a text argument and gives its
// text result; false when the block is no generic block.
using TCallHook = bool (*)(TBlock* block, const std::string& function, const std::string& argument,
                           std::string& result);
void SetCallHook(TCallHook hook);
// block.setMaskDefaultAvatar: hands the configuration to a generic block; nothing for
// other kinds (and without a hook).
using TMaskAvatarHook = void (*)(TBlock* block, const TBlock::TDefaultAvatarConfig& config);
void SetMaskAvatarHook(TMaskAvatarHook hook);
// Registers the COM ports; null restores the headless default.
void SetComPorts(TComPortService* service);

}  // namespace BlockScript
