/*
 * Converts between Lua values and raw bytes under the control of a format string. Both entry
 * points walk the format with the same cursor: NextCode yields a letter and its count, IsOrder
 * consumes byte-order letters, and FieldSize and IsCode classify the rest. Packing appends to a
 * luaL_Buffer while an argument index advances with each value; unpacking pushes results while a
 * byte position advances through the data. AddBytes and ReadBytes are mirror images, so the byte
 * order is settled in these two places alone. Open puts both functions into the existing string
 * table.
 */
#include "Lua/LuaLibs/LuaLibPack.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// Plain C-style code only: every function here may leave with a Lua error (longjmp),
// so no frame holds an object with a destructor.

namespace {

// A cursor over the format text: P moves towards End and is never moved back. Big stays in force
// until the next order letter, so "<h>h" writes its two values in different orders.
struct TFormat {
  const char* P;
  const char* End;
  bool Big = false;
};

// The next code and its count; false at the end of the format.
bool NextCode(TFormat& f, char& code, std::uint64_t& count) {
  while (f.P < f.End && (*f.P == ' ' || *f.P == ',')) ++f.P;
  if (f.P >= f.End) return false;
  code = *f.P++;
  count = 1;
  // Without digits the count stays 1. For "b12,H" the count goes 0, 1, 12 and P stops at the
  // comma, which the next call skips. An explicit 0 is kept and makes the caller's repeat loop do
  // nothing.
  if (f.P < f.End && *f.P >= '0' && *f.P <= '9') {
    count = 0;
    while (f.P < f.End && *f.P >= '0' && *f.P <= '9') {
      // Saturates: a count beyond what any data or argument list can serve changes nothing.
      if (count < (std::uint64_t(1) << 40)) count = count * 10 + static_cast<unsigned>(*f.P - '0');
      // Digits are consumed even after the count has stopped growing; otherwise the remaining ones
      // would be taken for codes.
      ++f.P;
    }
  }
  return true;
}

// The message stays on the stack while luaL_argerror uses it, which keeps the pointer from
// lua_tostring valid. The error call does not come back.
[[noreturn]] void BadCode(lua_State* L, char code) {
  lua_pushfstring(L, "bad code '%c'", static_cast<int>(static_cast<unsigned char>(code)));
  luaL_argerror(L, 1, lua_tostring(L, -1));
  __builtin_unreachable();
}

// Gives 0 for the string codes as well as for unknown letters, so a 0 does not mean a bad code;
// IsCode decides that.
int FieldSize(char code) {
  switch (code) {
  case 'b': case 'c': return 1;
  case 'h': case 'H': return 2;
  case 'i': case 'l': case 'I': case 'L': case 'f': return 4;
  case 'd': case 'n': return 8;
  default: return 0;
  }
}

// strchr also finds the terminating zero of its list, so a zero byte inside the format has to be
// excluded first.
bool IsCode(char code) { return code != '\0' && std::strchr("zApPabchHiIlLfdn", code) != nullptr; }

// The byte-order codes; a count after them changes nothing.
bool IsOrder(TFormat& f, char code) {
  switch (code) {
  case '<': case '=': f.Big = false; return true;
  case '>': f.Big = true; return true;
  default: return false;
  }
}

// The low 64 bits of a number truncated toward zero.
std::uint64_t LowBits(lua_State* L, int arg) {
  // Integers skip the route through double, which would lose low bits above 2^53.
  if (lua_isinteger(L, arg)) return static_cast<std::uint64_t>(lua_tointeger(L, arg));
  const double v = std::trunc(luaL_checknumber(L, arg));
  // NaN and the infinities have no integer value and converting them would be undefined, so they
  // become 0.
  if (!std::isfinite(v)) return 0;
  const double two63 = 9223372036854775808.0;
  const double two64 = 18446744073709551616.0;
  // Beyond 2^63 doubles are multiples of 2^11, so the remainder is exact.
  const double r = std::fmod(v, two64);
  // Negative values go through the signed type to get their two's complement bits: -1.0 becomes
  // all ones, and code 'b' then writes 0xFF. In the same way 300 packed with 'b' keeps only 44.
  if (r >= -two63 && r < two63) return static_cast<std::uint64_t>(static_cast<std::int64_t>(r));
  return static_cast<std::uint64_t>(r < 0 ? r + two64 : r);
}

// With size 2, the value 0x1234 is stored as 34 12, or as 12 34 when big is set. The size may not
// exceed the 8 bytes of the local array.
void AddBytes(luaL_Buffer& b, std::uint64_t v, int size, bool big) {
  char bytes[8];
  for (int i = 0; i < size; ++i) {
    const char byte = static_cast<char>(v >> (8 * i));
    bytes[big ? size - 1 - i : i] = byte;
  }
  luaL_addlstring(&b, bytes, static_cast<std::size_t>(size));
}

// Does no bounds check: the caller must have made sure that size bytes are left at p.
std::uint64_t ReadBytes(const unsigned char* p, int size, bool big) {
  std::uint64_t v = 0;
  for (int i = 0; i < size; ++i) v |= std::uint64_t(p[big ? size - 1 - i : i]) << (8 * i);
  return v;
}

// A lengthBytes of 0 writes the bare bytes with no prefix and no limit. Otherwise the length is
// checked before anything is added, so with one length byte 255 bytes pass and 256 raise the
// error.
void PackString(lua_State* L, luaL_Buffer& b, int arg, int lengthBytes, bool big) {
  std::size_t length = 0;
  const char* s = luaL_checklstring(L, arg, &length);
  if (lengthBytes > 0) {
    const std::uint64_t limit = lengthBytes == 1 ? 0xFF : lengthBytes == 2 ? 0xFFFF : 0xFFFFFFFFull;
    luaL_argcheck(L, length <= limit, arg, "string too long");
    AddBytes(b, length, lengthBytes, big);
  }
  luaL_addlstring(&b, s, length);
}

}  // namespace

int LuaBinaryPack(lua_State* L) {
  std::size_t formatLength = 0;
  const char* format = luaL_checklstring(L, 1, &formatLength);
  TFormat f{format, format + formatLength};
  int arg = 2;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  char code = 0;
  std::uint64_t count = 0;
  while (NextCode(f, code, count)) {
    if (IsOrder(f, code)) continue;
    const int size = FieldSize(code);
    if (!IsCode(code)) BadCode(L, code);
    // Each repetition takes one argument, so "h3" uses three and "h0" none. A missing argument
    // raises an error in the check functions.
    for (std::uint64_t i = 0; i < count; ++i, ++arg) {
      switch (code) {
      case 'z': PackString(L, b, arg, 0, f.Big); luaL_addchar(&b, '\0'); break;
      case 'A': PackString(L, b, arg, 0, f.Big); break;
      case 'p': PackString(L, b, arg, 1, f.Big); break;
      case 'P': PackString(L, b, arg, 2, f.Big); break;
      case 'a': PackString(L, b, arg, 4, f.Big); break;
      case 'f': {
        const float v = static_cast<float>(luaL_checknumber(L, arg));
        std::uint32_t bits;
        // Copying the bits with memcpy avoids reading a float through an integer pointer, which
        // the language does not allow.
        std::memcpy(&bits, &v, sizeof bits);
        AddBytes(b, bits, 4, f.Big);
        break;
      }
      case 'd': case 'n': {
        const double v = luaL_checknumber(L, arg);
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        AddBytes(b, bits, 8, f.Big);
        break;
      }
      // Signed and unsigned codes can share this branch because only the low bytes are kept: -1 as
      // 'h' and 65535 as 'H' both give FF FF.
      default: AddBytes(b, LowBits(L, arg), size, f.Big); break;
      }
    }
  }
  luaL_pushresult(&b);
  return 1;
}

int LuaBinaryUnpack(lua_State* L) {
  std::size_t size = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(luaL_checklstring(L, 1, &size));
  std::size_t formatLength = 0;
  const char* format = luaL_checklstring(L, 2, &formatLength);
  // A start before the data is taken as its first byte.
  const double init = std::trunc(luaL_optnumber(L, 3, 1));
  std::size_t pos = 0;
  // The comparison is made in double, before the cast, so a huge start cannot overflow. With 5
  // bytes, a start of 3 gives pos 2 and a start of 9 gives pos 5, the end.
  if (init > 1) pos = init - 1 >= static_cast<double>(size) ? size : static_cast<std::size_t>(init - 1);
  TFormat f{format, format + formatLength};

  lua_pushnil(L);  // the slot of the next position
  // The next position is the first result but is known only at the end, so its slot is reserved
  // below the values and filled by lua_replace.
  const int positionSlot = lua_gettop(L);
  int results = 1;
  char code = 0;
  std::uint64_t count = 0;
  bool stopped = false;
  while (!stopped && NextCode(f, code, count)) {
    if (IsOrder(f, code)) continue;
    const int width = FieldSize(code);
    if (!IsCode(code)) BadCode(L, code);
    // Handled ahead of the repeat loop because the count is a length here. pos never exceeds size,
    // so size - pos cannot wrap around.
    if (code == 'A') {
      // One string of count bytes.
      if (count > size - pos) break;
      luaL_checkstack(L, 1, "too many results");
      lua_pushlstring(L, reinterpret_cast<const char*>(data + pos), static_cast<std::size_t>(count));
      pos += static_cast<std::size_t>(count);
      ++results;
      continue;
    }
    // A break in this loop leaves only the repetitions; the stopped flag also ends the walk over
    // the format.
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::size_t left = size - pos;
      luaL_checkstack(L, 1, "too many results");
      if (code == 'z') {
        if (left < 1) { stopped = true; break; }
        const void* zero = std::memchr(data + pos, 0, left);
        // Without a closing zero the string runs to the end of the data, and pos then has no
        // terminator to step over.
        const std::size_t length = zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - (data + pos)) : left;
        lua_pushlstring(L, reinterpret_cast<const char*>(data + pos), length);
        pos += zero ? length + 1 : length;
      } else if (code == 'p' || code == 'P' || code == 'a') {
        const int lengthBytes = code == 'p' ? 1 : code == 'P' ? 2 : 4;
        if (left < static_cast<std::size_t>(lengthBytes)) { stopped = true; break; }
        const std::uint64_t length = ReadBytes(data + pos, lengthBytes, f.Big);
        // Comparing with what is left after the prefix avoids an overflowing sum. For the bytes 05
        // 61 62 and code 'p', 5 is more than 2, so reading stops with pos still on the prefix.
        if (length > left - static_cast<std::size_t>(lengthBytes)) { stopped = true; break; }
        lua_pushlstring(L, reinterpret_cast<const char*>(data + pos + lengthBytes), static_cast<std::size_t>(length));
        pos += static_cast<std::size_t>(lengthBytes) + static_cast<std::size_t>(length);
      } else {
        if (left < static_cast<std::size_t>(width)) { stopped = true; break; }
        const std::uint64_t bits = ReadBytes(data + pos, width, f.Big);
        pos += static_cast<std::size_t>(width);
        double value = 0;
        switch (code) {
        case 'b': value = static_cast<double>(static_cast<std::uint8_t>(bits)); break;
        // The cast to the narrow type restores the sign: the byte FF gives -1 here and 255 for
        // 'b'.
        case 'c': value = static_cast<double>(static_cast<std::int8_t>(bits)); break;
        case 'h': value = static_cast<double>(static_cast<std::int16_t>(bits)); break;
        case 'H': value = static_cast<double>(static_cast<std::uint16_t>(bits)); break;
        case 'i': case 'l': value = static_cast<double>(static_cast<std::int32_t>(bits)); break;
        case 'I': case 'L': value = static_cast<double>(static_cast<std::uint32_t>(bits)); break;
        case 'f': {
          float v;
          const std::uint32_t b32 = static_cast<std::uint32_t>(bits);
          std::memcpy(&v, &b32, sizeof v);
          value = v;
          break;
        }
        default: std::memcpy(&value, &bits, sizeof value); break;
        }
        lua_pushnumber(L, value);
      }
      ++results;
    }
  }
  // Lua positions start at 1. After an early stop this is the start of the field that did not fit,
  // and it can serve as the start of another call.
  lua_pushnumber(L, static_cast<double>(pos + 1));
  lua_replace(L, positionSlot);
  return results;
}

void TLuaLibPack::Open(lua_State* L) {
  lua_getglobal(L, "string");
  if (lua_istable(L, -1)) {
    LuaPushFunction<LuaBinaryPack>(L);
    lua_setfield(L, -2, "pack");
    LuaPushFunction<LuaBinaryUnpack>(L);
    lua_setfield(L, -2, "unpack");
  }
  lua_pop(L, 1);
}
