/*
 * Searches an extremum by bisecting on the sign of a central difference, with one routine for both
 * directions: the factor sign turns a maximum into a minimum.
 */
#include "Lua/LuaLibs/LuaLibSolve.h"

namespace {

// f(x), with f at stack index 1; errors of f pass through.
double Call(lua_State* L, double x) {
  // The function is copied first because lua_call consumes it; popping the result afterwards keeps
  // the stack level over many steps.
  lua_pushvalue(L, 1);
  lua_pushnumber(L, x);
  lua_call(L, 1, 1);
  const double y = luaL_checknumber(L, lua_gettop(L));
  lua_pop(L, 1);
  return y;
}

// Not divided by 2h, as only the sign is used. Near the ends f is called up to h outside the
// interval.
double Slope(lua_State* L, double x, double h) { return Call(L, x + h) - Call(L, x - h); }

// sign +1 finds a minimum, -1 a maximum.
int Find(lua_State* L, double sign) {
  LuaLibCheckArgs(L, 4, "");
  if (!lua_isfunction(L, 1)) {
    lua_pushliteral(L, "First argument must be a function");
    return lua_error(L);
  }
  const double x1 = luaL_checknumber(L, 2);
  const double x2 = luaL_checknumber(L, 3);
  const double accuracy = luaL_checknumber(L, 4);
  if (x1 >= x2) return LuaLibReturnError(L, "x2 must be greater then x1");
  if (accuracy <= 0) return LuaLibReturnError(L, "xAccuracy must be greater thenzero");
  const double h = accuracy * 0.25;
  double a = x1;
  double b = x2;
  // Without a falling start and a rising end (times sign) there is no bracket, and the ends are
  // just compared.
  if (sign * Slope(L, a, h) <= 0 && sign * Slope(L, b, h) >= 0) {
    while (b - a > accuracy) {
      const double m = (a + b) * 0.5;
      if (m <= a || m >= b) break;  // no double between them: the interval cannot shrink
      // For x*x on [-1, 2] the first middle 0.5 has a positive slope, so b becomes 0.5.
      if (sign * Slope(L, m, h) <= 0)
        a = m;
      else
        b = m;
    }
  }
  const double fa = Call(L, a);
  const double fb = Call(L, b);
  const bool left = sign > 0 ? fa <= fb : fa >= fb;
  lua_pushnumber(L, left ? a : b);
  lua_pushnumber(L, left ? fa : fb);
  return 2;
}

int FindMinimum(lua_State* L) { return Find(L, 1); }
int FindMaximum(lua_State* L) { return Find(L, -1); }

TLuaLibraryEntry Entries[] = {
    LuaLibHeader("solve"),
    LuaLibFunction<FindMinimum>("findMinimum"),
    LuaLibFunction<FindMaximum>("findMaximum"),
    LuaLibEnd(),
};

}  // namespace

void TLuaLibSolve::Open(lua_State* L) { LuaLibRegisterTable(L, "math", "solve", Entries, nullptr); }
