#include "Lua/LuaThrowAway.h"

#include <QSaveFile>
#include <QString>

#include <lua.hpp>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

int Panic(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", message ? message : "?");
  std::fflush(stderr);
  return 0;  // Lua aborts
}

// Allocator of the sandbox: refuses to grow beyond its limit. Shrinking never fails,
// as Lua requires.
struct TMemoryCap {
  std::size_t Used = 0;
  std::size_t Limit = 0;
};

void* CappedAlloc(void* ud, void* ptr, std::size_t oldSize, std::size_t newSize) {
  auto* cap = static_cast<TMemoryCap*>(ud);
  if (!ptr) oldSize = 0;  // then oldSize only tells the kind of object
  if (newSize == 0) {
    std::free(ptr);
    cap->Used -= oldSize;
    return nullptr;
  }
  if (newSize > oldSize && newSize - oldSize > cap->Limit - cap->Used) return nullptr;
  void* block = std::realloc(ptr, newSize);
  if (!block) return newSize <= oldSize ? ptr : nullptr;
  cap->Used = cap->Used - oldSize + newSize;
  return block;
}

void* PlainAlloc(void*, void* ptr, std::size_t, std::size_t newSize) {
  if (newSize == 0) {
    std::free(ptr);
    return nullptr;
  }
  return std::realloc(ptr, newSize);
}

// Count hook: called once the instruction budget is spent.
void InstructionLimitHook(lua_State* L, lua_Debug*) {
  lua_pushstring(L, "instruction limit exceeded");
  lua_error(L);
}

// A bare state (no library, null host record in the extra space), closed with the
// object.
class TThrowAwayState {
public:
  explicit TThrowAwayState(TMemoryCap* cap = nullptr)
      : FL(cap ? lua_newstate(CappedAlloc, cap) : lua_newstate(PlainAlloc, nullptr)) {
    if (!FL) return;
    *static_cast<void**>(lua_getextraspace(FL)) = nullptr;
    lua_atpanic(FL, Panic);
  }
  ~TThrowAwayState() {
    if (FL) lua_close(FL);
  }
  TThrowAwayState(const TThrowAwayState&) = delete;
  TThrowAwayState& operator=(const TThrowAwayState&) = delete;
  lua_State* L() const { return FL; }

private:
  lua_State* FL;
};

int CountingWriter(lua_State*, const void*, std::size_t size, void* ud) {
  *static_cast<std::size_t*>(ud) += size;
  return 0;
}

int FileWriter(lua_State*, const void* data, std::size_t size, void* ud) {
  if (size == 0) return 0;
  auto* file = static_cast<QSaveFile*>(ud);
  return file->write(static_cast<const char*>(data), static_cast<qint64>(size)) == static_cast<qint64>(size) ? 0 : 1;
}

// Loads "return " + expression in a sandbox and calls it with the given number of
// results. Returns the stack top before the call, or -1 on any error; the caller reads
// the results from the state.
int RunExpression(lua_State* L, const std::string& expression, int results) {
  const int base = lua_gettop(L);
  const std::string chunk = "return " + expression;
  if (luaL_loadbufferx(L, chunk.data(), chunk.size(), "=expression", "t") != LUA_OK) return -1;
  lua_sethook(L, InstructionLimitHook, LUA_MASKCOUNT, LuaExpressionInstructionLimit);
  if (lua_pcall(L, 0, results, 0) != LUA_OK) return -1;
  return base;
}

}  // namespace

bool LuaCompileFile(const std::string& sourceFileName, const std::string& targetFileName, bool strip) {
  try {
    TThrowAwayState state;
    lua_State* L = state.L();
    if (!L) return false;
    if (luaL_loadfilex(L, sourceFileName.c_str(), nullptr) != LUA_OK) return false;
    QSaveFile target(QString::fromUtf8(targetFileName));
    if (!target.open(QIODevice::WriteOnly)) return false;
    if (lua_dump(L, FileWriter, &target, strip ? 1 : 0) != 0) {
      target.cancelWriting();
      return false;
    }
    return target.commit();
  } catch (...) {
    return false;
  }
}

int LuaBytecodeSize(const std::string& text, bool strip) {
  try {
    TThrowAwayState state;
    lua_State* L = state.L();
    if (!L) return -1;
    if (luaL_loadbufferx(L, text.data(), text.size(), text.c_str(), nullptr) != LUA_OK) return -1;
    std::size_t size = 0;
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
    TMemoryCap cap;
    cap.Limit = LuaExpressionMemoryLimit;
    TThrowAwayState state(&cap);
    lua_State* L = state.L();
    if (!L) return LuaTypeError;
    const int base = RunExpression(L, expression, 1);
    if (base < 0) return LuaTypeError;
    return lua_gettop(L) > base ? lua_type(L, -1) : LuaTypeError;
  } catch (...) {
    return LuaTypeError;
  }
}

std::vector<int> LuaExpressionTypes(const std::string& expression) {
  std::vector<int> types;
  try {
    TMemoryCap cap;
    cap.Limit = LuaExpressionMemoryLimit;
    TThrowAwayState state(&cap);
    lua_State* L = state.L();
    if (!L) return types;
    const int base = RunExpression(L, expression, LUA_MULTRET);
    if (base < 0) return types;
    const int top = lua_gettop(L);
    types.reserve(static_cast<std::size_t>(top - base));
    for (int i = base + 1; i <= top; ++i) types.push_back(lua_type(L, i));
  } catch (...) {
    types.clear();
  }
  return types;
}
