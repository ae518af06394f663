#pragma once
// The global table "struct": binary records with fixed field sizes, byte order and
// alignment padding.
//
//   b/B h/H l/L  signed/unsigned integers of 1, 2, 4 bytes;  T  unsigned, 4 bytes
//   i/I[n]       signed/unsigned integer of n bytes (default 4, at most 32)
//   f d          single, double
//   c[n]         string of n bytes (default 1); c0: the whole string (pack) or a length
//                taken from the value unpacked just before
//   s            zero-terminated string;  x  one zero byte of padding
//   < >          little-/big-endian from here on;  ![n]  maximum alignment n (default 8)
//   blank        ignored
//
// Each call starts little-endian with maximum alignment 1 (no padding). Before each
// field the offset is padded to a multiple of the field's size capped at the maximum
// alignment; c, s and fields of size 0 are never aligned.
//   struct.pack(format, values...) -> string
//   struct.unpack(format, data [, init]) -> values..., next position
//   struct.size(format) -> bytes of a record, padding included

#include "Lua/LuaLibrary.h"

class TLuaLibStruct : public TLuaLibrary {
public:
  // Publishes the global table "struct".
  void Open(lua_State* L) override;
};
