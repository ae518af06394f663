#pragma once
// The pool that holds the memory of the many small states (LuaPool.cpp).

// From now on what states free stays where it is instead of going back to the pool:
// for the program's end, where closing thousands of states would otherwise hand back
// every object one at a time just before the process lets go of all of it. States
// close as before otherwise (their scripts' finalizers run); memory from the C library
// is freed as always.
void LuaPoolKeepFreedMemory();
