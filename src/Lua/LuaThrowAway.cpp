/*
 * Answers questions about Lua text by loading it into a sandbox state: whether it compiles, how
 * large its bytecode is and, by also running it, which types its values have. The free functions
 * build a sandbox for each call and lose it on return, while TLuaExpressionTyper keeps one and has
 * to clean it between texts. Load errors, run errors and exceptions thrown during this work end as
 * false, -1 or an empty list.
 */
#include "Lua/LuaThrowAway.h"

#include "Core/LuaSandbox.h"

#include "Core/Utils.h"
#include <QString>

#include <lua.hpp>

#include <climits>

namespace {

int CountingWriter(lua_State*, const void*, std::size_t size, void* ud) {
  *static_cast<std::size_t*>(ud) += size;
  return 0;
}

int FileWriter(lua_State*, const void* data, std::size_t size, void* ud) {
  if (size == 0) return 0;
  // A nonzero result makes lua_dump stop and return it, which is how a failed write reaches
  // LuaCompileFile.
  return static_cast<TReplacingFile*>(ud)->Write(data, size) ? 0 : 1;
}

// Loads "return " + expression in the sandbox and calls it with the given number of
// results. Returns the stack top before the call, or -1 on any error; the caller reads
// the results from the state.
int RunExpression(TLuaSandbox& sandbox, const std::string& expression, int results) {
  lua_State* L = sandbox.L();
  const int base = lua_gettop(L);
  const std::string chunk = "return " + expression;
  if (luaL_loadbufferx(L, chunk.data(), chunk.size(), "=expression", "t") != LUA_OK) return -1;
  if (sandbox.ProtectedCall(0, results, LuaExpressionInstructionLimit, "instruction limit exceeded") != LUA_OK) return -1;
  return base;
}

}  // namespace

bool IsSingleLuaExpression(std::string_view text) {
  if (text.empty()) return false;
  // The cast matters where char is signed: bytes of 128 and above would be negative there and be
  // refused as control characters.
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 32 && c != '\t') return false;
  try {
    TLuaSandbox sandbox(LuaExpressionMemoryLimit);
    lua_State* L = sandbox.L();
    if (!L) return false;
    // Alone it must be a list of expressions (its brackets balanced, so it cannot close
    // one of the code around it); in brackets exactly one (no comment eats the closing
    // bracket, no comma starts a further argument).
    for (const bool bracketed : {false, true}) {
      // Both rounds are needed. "1, 2" compiles bare but not as "return (1, 2)"; "1) or (2"
      // compiles as "return (1) or (2)" but not bare.
      std::string chunk = bracketed ? "return (" : "return ";
      chunk.append(text);
      if (bracketed) chunk += ")";
      if (luaL_loadbufferx(L, chunk.data(), chunk.size(), "=expression", "t") != LUA_OK) return false;
      lua_pop(L, 1);
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool LuaCompileFile(const std::string& sourceFileName, const std::string& targetFileName, bool strip) {
  try {
    TLuaSandbox sandbox;
    lua_State* L = sandbox.L();
    if (!L) return false;
    if (luaL_loadfilex(L, sourceFileName.c_str(), "t") != LUA_OK) return false;
    TReplacingFile target(QString::fromUtf8(targetFileName));
    if (!target.IsOpen()) return false;
    if (lua_dump(L, FileWriter, &target, strip ? 1 : 0) != 0) return false;
    // Reached only after a complete dump; each earlier return leaves the target uncommitted.
    return target.Commit();
  } catch (...) {
    return false;
  }
}

int LuaBytecodeSize(const std::string& text, bool strip) {
  try {
    TLuaSandbox sandbox;
    lua_State* L = sandbox.L();
    if (!L) return -1;
    if (luaL_loadbufferx(L, text.data(), text.size(), text.c_str(), "t") != LUA_OK) return -1;
    std::size_t size = 0;
    // The result can be ignored because CountingWriter never reports an error.
    lua_dump(L, CountingWriter, &size, strip ? 1 : 0);
    return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
  } catch (...) {
    return -1;
  }
}

TLuaCodeSizes LuaBytecodeSizes(const std::string& text) {
  TLuaCodeSizes sizes;
  sizes.Unstripped = LuaBytecodeSize(text, false);
  sizes.Stripped = LuaBytecodeSize(text, true);
  return sizes;
}

int LuaExpressionType(const std::string& expression) {
  try {
    TLuaSandbox sandbox(LuaExpressionMemoryLimit);
    lua_State* L = sandbox.L();
    if (!L) return LuaTypeError;
    // Asking for exactly one result makes Lua pad or cut the list: no value becomes nil (0), and
    // "1, true" gives the type of 1, which is 3.
    const int base = RunExpression(sandbox, expression, 1);
    if (base < 0) return LuaTypeError;
    return lua_gettop(L) > base ? lua_type(L, -1) : LuaTypeError;
  } catch (...) {
    return LuaTypeError;
  }
}

std::vector<int> LuaExpressionTypes(const std::string& expression) {
  std::vector<int> types;
  try {
    TLuaSandbox sandbox(LuaExpressionMemoryLimit);
    lua_State* L = sandbox.L();
    if (!L) return types;
    const int base = RunExpression(sandbox, expression, LUA_MULTRET);
    if (base < 0) return types;
    const int top = lua_gettop(L);
    types.reserve(static_cast<std::size_t>(top - base));
    // Results lie above base in order: in a new state "1, true" leaves base 0 and top 2, so slots
    // 1 and 2 give 3 and 1.
    for (int i = base + 1; i <= top; ++i) types.push_back(lua_type(L, i));
  } catch (...) {
    types.clear();
  }
  return types;
}

// Constructor and destructor are defined here because the header only declares TLuaSandbox, and
// unique_ptr needs the complete type to delete it.
TLuaExpressionTyper::TLuaExpressionTyper() = default;

TLuaExpressionTyper::~TLuaExpressionTyper() = default;

int TLuaExpressionTyper::Type(const std::string& expression) {
  // Failures are remembered too, so a text that hit a limit is not run again.
  if (const auto known = FKnown.find(expression); known != FKnown.end()) return known->second;
  const int type = Evaluate(expression);
  FKnown.emplace(expression, type);
  return type;
}

int TLuaExpressionTyper::Evaluate(const std::string& expression) {
  try {
    if (!FSandbox) FSandbox = std::make_unique<TLuaSandbox>(LuaExpressionMemoryLimit);
    lua_State* L = FSandbox->L();
    if (!L) return LuaTypeError;
    // A failed load leaves its message on the stack; this clears it before the next text.
    lua_settop(L, 0);
    // What earlier texts left must not count against this one's memory cap.
    if (FSandbox->MemoryUsed() > LuaExpressionMemoryLimit / 4) lua_gc(L, LUA_GCCOLLECT, 0);
    // The cap is set relative to current use, so each text gets the full 16 MiB: with 3 MiB still
    // in use it becomes 19 MiB.
    FSandbox->SetMemoryLimit(FSandbox->MemoryUsed() + LuaExpressionMemoryLimit);
    const std::string chunk = "return " + expression;
    if (luaL_loadbufferx(L, chunk.data(), chunk.size(), "=expression", "t") != LUA_OK) return LuaTypeError;
    // A fresh global table: the chunk's only upvalue is its _ENV.
    lua_newtable(L);
    // Pops the table, which leaves the chunk on top for the call without arguments.
    lua_setupvalue(L, -2, 1);
    if (FSandbox->ProtectedCall(0, 1, LuaExpressionInstructionLimit, "instruction limit exceeded") != LUA_OK) {
      lua_settop(L, 0);
      return LuaTypeError;
    }
    const int type = lua_gettop(L) > 0 ? lua_type(L, -1) : LuaTypeError;
    lua_settop(L, 0);
    return type;
  } catch (...) {
    return LuaTypeError;
  }
}
