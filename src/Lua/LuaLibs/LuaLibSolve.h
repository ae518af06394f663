#pragma once
// math.solve: the minimum or maximum of a function of one variable over an interval,
// for block scripts that tune a parameter during a run.
//
//   math.solve.findMinimum(f, x1, x2, xAccuracy) -> x, f(x)
//   math.solve.findMaximum(f, x1, x2, xAccuracy) -> x, f(x)
//
// The slope at x is f(x + h) - f(x - h) with h = xAccuracy / 4. When the slopes at the
// ends show that the interval brackets an extremum, it is bisected on the sign of the
// slope until it is no wider than xAccuracy (or no longer shrinks: an accuracy below
// the resolution of doubles there ends the search instead of looping forever); then
// the better end is the answer, the left one on a tie.

#include "Lua/LuaLibrary.h"

class TLuaLibSolve : public TLuaLibrary {
public:
  // Adds the table "solve" to the global table math.
  void Open(lua_State* L) override;
};
