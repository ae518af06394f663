// The checked math layer of the Lua threads. The C library gives no hook for math
// errors, so the functions of the state's math table that compute through the C math
// library are wrapped: each call clears the floating-point status, runs the original
// function and reports an invalid operation (domain), a division by zero
// (singularity) or an overflow to the Lua thread that runs the call. Underflow and
// inexact results are normal results and are not reported.
#include "Lua/LuaThread.h"

#include "Lua/LuaThreadPool.h"

#include <cfenv>

namespace {

// The functions that compute through the C math library (those of the 5.2
// compatibility set included, when the Lua library has them).
constexpr const char* CheckedFunctions[] = {"sqrt", "exp",  "log",  "log10", "pow",  "sin",  "cos", "tan",
                                            "asin", "acos", "atan", "sinh",  "cosh", "tanh", "fmod", "ldexp"};

double NumberArgument(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TNUMBER ? lua_tonumber(L, index) : 0.0;
}

// Upvalue 1: the original function; upvalue 2: its name. The original runs in this
// frame, so its argument errors name the function as the script called it.
int CheckedMathFunction(lua_State* L) {
  const lua_CFunction original = lua_tocfunction(L, lua_upvalueindex(1));
  const double a = NumberArgument(L, 1);
  const double b = NumberArgument(L, 2);
  std::feclearexcept(FE_ALL_EXCEPT);
  const int results = original(L);
  const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  if (raised) {
    TLuaMathErrorRecord record;
    record.Kind = raised & FE_INVALID ? 1 : raised & FE_DIVBYZERO ? 2 : 3;
    record.Function = lua_tostring(L, lua_upvalueindex(2));
    record.Argument1 = a;
    record.Argument2 = b;
    record.Result = results > 0 ? lua_tonumber(L, -results) : 0.0;
    std::feclearexcept(FE_ALL_EXCEPT);
    LuaMathErrorHandler(record);
  }
  return results;
}

int InstallProtected(lua_State* L) {
  if (lua_getglobal(L, "math") != LUA_TTABLE) return 0;
  for (const char* name : CheckedFunctions) {
    if (lua_getfield(L, 1, name) != LUA_TFUNCTION || !lua_iscfunction(L, -1)) {
      lua_pop(L, 1);
      continue;
    }
    lua_pushstring(L, name);
    LuaPushClosure<CheckedMathFunction>(L, 2);
    lua_setfield(L, 1, name);
  }
  return 0;
}

}  // namespace

void LuaInstallMathChecks(lua_State* L) {
  const int top = lua_gettop(L);
  lua_pushcfunction(L, &InstallProtected);
  // Protected: running out of memory here must not longjmp through the constructor
  // of the Lua thread. A state without the wrappers still works.
  lua_pcall(L, 0, 0, 0);
  lua_settop(L, top);
}

bool LuaMathErrorHandler(const TLuaMathErrorRecord& record) {
  TLuaThreadPool* pool = TLuaThreadPool::Existing();
  return pool && pool->MathError(record);
}
