#pragma once
// The binary packer that replaces string.pack and string.unpack in the states that add
// it. Its format letters are the program's own, not the standard ones:
//
//   z  string and a zero byte        A  string bytes (unpack: count = byte count)
//   p  1-byte length, string         P  2-byte length, string
//   a  4-byte length, string         b  unsigned 8-bit     c  signed 8-bit
//   h  signed 16-bit                 H  unsigned 16-bit
//   i, l  signed 32-bit              I, L  unsigned 32-bit
//   f  single                        d, n  double
//   <  little-endian   >  big-endian   =  the machine's order (little-endian)
//
// A code may carry a decimal count: it repeats the code (for unpack, A takes its count
// as the byte count). Blanks and commas are skipped. Each call starts little-endian.
// string.pack(format, values...) -> string; numbers are truncated toward zero and keep
// their low bits; p, P and a raise "string too long" when the length does not fit.
// string.unpack(data, format [, init]) -> next position, values...; it stops, without
// error, at the first field that does not fit the rest of the data. Every number it
// returns, the position included, is a float.

#include "Lua/LuaLibrary.h"

class TLuaLibPack : public TLuaLibrary {
public:
  // Sets string.pack and string.unpack; adds nothing to package.preload.
  void Open(lua_State* L) override;
};

// The two functions, for hosts and tests that call them directly (not trampolined).
int LuaBinaryPack(lua_State* L);
int LuaBinaryUnpack(lua_State* L);
