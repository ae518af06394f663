// The script library "block".

#include "Model/LuaLibBlock.h"

void TLuaLibBlock::Open(lua_State*) {}

void BlockScript::RegisterFunctionTable() {}

TLuaCFunction BlockScript::Find(const TBlockLuaFunction* list, const char* name) {
  if (!list || !name) return nullptr;
  for (; list->Name; ++list)
    if (std::string_view(list->Name) == name) return list->Function;
  return nullptr;
}

TBlock* BlockScript::GetBlock(lua_State* L) { return static_cast<TBlock*>(LuaGetSlot(L, 1)); }
void BlockScript::ParseDefaultAvatarConfig(lua_State*, TBlock::TDefaultAvatarConfig&) {}
void BlockScript::SetCallHook(TCallHook) {}
void BlockScript::SetMaskAvatarHook(TMaskAvatarHook) {}
void BlockScript::SetComPorts(TComPortService*) {}
