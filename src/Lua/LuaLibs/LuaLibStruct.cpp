/*
 * Packs Lua values into binary strings and back by walking a format text one character at a time.
 * Pack, Unpack and Size run the same loop: OptionSize reads the option and its digits, Padding
 * aligns the offset, then the field is handled or ControlOption changes the THeader. Byte order
 * and alignment live in that THeader, which is local to each call, so nothing carries over between
 * calls. The three loops must agree on sizes and padding, or data packed with a format could not
 * be read with it.
 */
#include "Lua/LuaLibs/LuaLibStruct.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// Plain C-style code only: every function here may leave with a Lua error (longjmp),
// so no frame holds an object with a destructor.

namespace {

constexpr int MaxIntSize = 32;
constexpr int DefaultMaxAlign = 8;
// Sizes beyond this are saturated: no data or string can serve them anyway.
constexpr std::uint64_t MaxNumber = 0x7FFFFFFF;

// The settings that control options change while a format is read; they hold for the fields that
// follow.
struct THeader {
  bool Big = false;
  std::uint64_t Align = 1;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Moves fmt past the digits it reads, so the callers' loops do not meet them again as options.
std::uint64_t GetNumber(const char*& fmt, std::uint64_t byDefault) {
  if (!IsDigit(*fmt)) return byDefault;
  std::uint64_t a = 0;
  while (IsDigit(*fmt)) {
    a = a * 10 + static_cast<unsigned>(*fmt++ - '0');
    // Capping after every digit keeps the next multiplication far below the 64-bit limit, however
    // many digits follow.
    if (a > MaxNumber) a = MaxNumber;
  }
  return a;
}

// The test for zero is needed because strchr also finds the terminator of its list.
bool IsOption(char opt) { return opt != '\0' && std::strchr("bBhHlLTiIfdcsx", opt) != nullptr; }

// Returns 0 for 's', whose size depends on the data, and for everything that is not a field, so
// control characters add nothing to an offset.
std::uint64_t OptionSize(lua_State* L, char opt, const char*& fmt) {
  switch (opt) {
  case 'B': case 'b': return 1;
  case 'H': case 'h': return 2;
  case 'L': case 'l': case 'T': case 'f': return 4;
  case 'd': return 8;
  case 'x': return 1;
  case 'c': return GetNumber(fmt, 1);
  case 'i': case 'I': {
    const std::uint64_t size = GetNumber(fmt, 4);
    // The limit also protects PutInteger, whose buffer holds MaxIntSize bytes.
    if (size > MaxIntSize) luaL_error(L, "integral size %d is larger than limit of %d", static_cast<int>(size), MaxIntSize);
    return size;
  }
  default: return 0;
  }
}

std::uint64_t Padding(std::uint64_t offset, const THeader& h, char opt, std::uint64_t size) {
  if (size == 0 || opt == 'c') return 0;
  if (size > h.Align) size = h.Align;
  // At offset 5 a field of 4 bytes needs (4 - 1) % 4 = 3 bytes. The outer remainder turns a full 4
  // at an aligned offset into 0.
  return (size - offset % size) % size;
}

// The control options; any other character raises the invalid-option error.
void ControlOption(lua_State* L, char opt, const char*& fmt, THeader& h) {
  switch (opt) {
  case ' ': return;
  case '>': h.Big = true; return;
  case '<': h.Big = false; return;
  case '!': {
    const std::uint64_t a = GetNumber(fmt, DefaultMaxAlign);
    // A power of 2 shares no bit with its predecessor: 8 & 7 is 0, 6 & 5 is 4. Zero would pass
    // that test and then be a divisor in Padding, so it is refused separately.
    if (a == 0 || (a & (a - 1)) != 0) luaL_error(L, "alignment %d is not a power of 2", static_cast<int>(a));
    h.Align = a;
    return;
  }
  default: {
    lua_pushfstring(L, "invalid format option '%c'", static_cast<int>(static_cast<unsigned char>(opt)));
    luaL_argerror(L, 1, lua_tostring(L, -1));
  }
  }
}

bool IsSigned(char opt) { return opt == 'b' || opt == 'h' || opt == 'l' || opt == 'i'; }

// Writes the lowest byte first, from the front or, for big-endian, from the back. A 64-bit value
// fills at most 8 bytes; wider fields keep zeros in the rest.
void PutInteger(luaL_Buffer& b, std::uint64_t value, bool big, std::uint64_t size) {
  char bytes[MaxIntSize];
  std::memset(bytes, 0, sizeof bytes);
  for (std::uint64_t i = 0; i < size && i < 8; ++i) bytes[big ? size - 1 - i : i] = static_cast<char>(value >> (8 * i));
  luaL_addlstring(&b, bytes, static_cast<std::size_t>(size));
}

lua_Integer GetInteger(const unsigned char* p, bool big, bool isSigned, std::uint64_t size) {
  std::uint64_t v = 0;
  // Goes from the most significant byte down. With more than 8 bytes the upper ones are shifted
  // out and the low 8 remain.
  for (std::uint64_t i = 0; i < size; ++i) v = (v << 8) | p[big ? i : size - 1 - i];
  if (isSigned && size > 0 && size < 8) {
    // The mask covers the sign bit and all above it. For one byte 0xFF, bit 7 is set, so the value
    // is filled up to -1; 0x7F stays 127. Sizes of 8 and more need no filling and would make the
    // shift too wide.
    const std::uint64_t mask = ~std::uint64_t(0) << (size * 8 - 1);
    if (v & mask) v |= mask;
  }
  return static_cast<lua_Integer>(v);
}

// With ">!4bI4" the b takes offset 0, three zero bytes follow, and the I4 stands at offset 4, 8
// bytes in all.
int Pack(lua_State* L) {
  const char* fmt = luaL_checkstring(L, 1);
  THeader h;
  int arg = 2;
  std::uint64_t total = 0;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  while (*fmt) {
    const char opt = *fmt++;
    std::uint64_t size = OptionSize(L, opt, fmt);
    std::uint64_t pad = Padding(total, h, opt, size);
    total += pad;
    while (pad-- > 0) luaL_addchar(&b, '\0');
    switch (opt) {
    case 'b': case 'B': case 'h': case 'H': case 'l': case 'L': case 'T': case 'i': case 'I':
      PutInteger(b, static_cast<std::uint64_t>(luaL_checkinteger(L, arg++)), h.Big, size);
      break;
    case 'x': luaL_addchar(&b, '\0'); break;
    case 'f': {
      const float v = static_cast<float>(luaL_checknumber(L, arg++));
      std::uint32_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      PutInteger(b, bits, h.Big, 4);
      break;
    }
    case 'd': {
      const double v = luaL_checknumber(L, arg++);
      std::uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      PutInteger(b, bits, h.Big, 8);
      break;
    }
    case 'c': case 's': {
      std::size_t length = 0;
      const char* s = luaL_checklstring(L, arg, &length);
      // Size 0 means "s" or "c0": the whole string. For c with a count, a longer string is cut and
      // a shorter one refused.
      if (size == 0) size = length;
      luaL_argcheck(L, length >= size, arg, "string too short");
      luaL_addlstring(&b, s, static_cast<std::size_t>(size));
      if (opt == 's') {
        luaL_addchar(&b, '\0');
        // Counts the terminator, so that the padding of later fields starts from the true offset.
        ++size;
      }
      ++arg;
      break;
    }
    default: ControlOption(L, opt, fmt, h); break;
    }
    total += size;
  }
  luaL_pushresult(&b);
  return 1;
}

int Unpack(lua_State* L) {
  const char* fmt = luaL_checkstring(L, 1);
  std::size_t length = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(luaL_checklstring(L, 2, &length));
  // A start before the data is taken as its first byte, one after it as its end.
  const lua_Integer init = luaL_optinteger(L, 3, 1);
  std::uint64_t pos = init <= 1 ? 0 : static_cast<std::uint64_t>(init - 1);
  if (pos > length) pos = length;
  // Results then start at index 3, and the top of the stack is the latest result, which c0 depends
  // on.
  lua_settop(L, 2);  // arguments after the data play no part
  THeader h;
  int results = 0;
  while (*fmt) {
    const char opt = *fmt++;
    std::uint64_t size = OptionSize(L, opt, fmt);
    pos += Padding(pos, h, opt, size);
    // The order of the two tests matters: length - pos is unsigned and would wrap if padding had
    // moved pos past the end.
    luaL_argcheck(L, pos <= length && size <= length - pos, 2, "data string too short");
    // One slot for this field's result and one for the final position.
    luaL_checkstack(L, 2, "too many results");
    switch (opt) {
    case 'b': case 'B': case 'h': case 'H': case 'l': case 'L': case 'T': case 'i': case 'I':
      lua_pushinteger(L, GetInteger(data + pos, h.Big, IsSigned(opt), size));
      ++results;
      break;
    case 'x': break;
    case 'f': {
      // Read as unsigned, since these are raw bits of a float and not a number to extend.
      const std::uint32_t bits = static_cast<std::uint32_t>(GetInteger(data + pos, h.Big, false, 4));
      float v;
      std::memcpy(&v, &bits, sizeof v);
      lua_pushnumber(L, v);
      ++results;
      break;
    }
    case 'd': {
      const std::uint64_t bits = static_cast<std::uint64_t>(GetInteger(data + pos, h.Big, false, 8));
      double v;
      std::memcpy(&v, &bits, sizeof v);
      lua_pushnumber(L, v);
      ++results;
      break;
    }
    case 'c': {
      if (size == 0) {
        // Without the test for earlier results, c0 at the start of a format could take the data
        // string itself as the size.
        if (results == 0 || !lua_isnumber(L, -1)) luaL_error(L, "format `c0' needs a previous size");
        const double n = std::trunc(lua_tonumber(L, -1));
        // The length is used up and not returned: "bc0" on the bytes 3, a, b, c gives "abc" and
        // the next position 5.
        lua_pop(L, 1);
        --results;
        luaL_argcheck(L, n >= 0 && n <= static_cast<double>(length - pos), 2, "data string too short");
        size = static_cast<std::uint64_t>(n);
      }
      lua_pushlstring(L, reinterpret_cast<const char*>(data + pos), static_cast<std::size_t>(size));
      ++results;
      break;
    }
    case 's': {
      const void* zero = std::memchr(data + pos, 0, static_cast<std::size_t>(length - pos));
      if (!zero) luaL_error(L, "unfinished string in data");
      // Includes the zero byte, which is skipped in the data but left out of the pushed string.
      size = static_cast<std::uint64_t>(static_cast<const unsigned char*>(zero) - (data + pos)) + 1;
      lua_pushlstring(L, reinterpret_cast<const char*>(data + pos), static_cast<std::size_t>(size - 1));
      ++results;
      break;
    }
    default: ControlOption(L, opt, fmt, h); break;
    }
    pos += size;
  }
  // Lua positions count from 1, so the result can be passed as init of a following call.
  lua_pushinteger(L, static_cast<lua_Integer>(pos + 1));
  return results + 1;
}

// Walks the format without values; the options whose length depends on data are refused.
int Size(lua_State* L) {
  const char* fmt = luaL_checkstring(L, 1);
  THeader h;
  std::uint64_t pos = 0;
  while (*fmt) {
    const char opt = *fmt++;
    const std::uint64_t size = OptionSize(L, opt, fmt);
    pos += Padding(pos, h, opt, size);
    if (opt == 's') luaL_argerror(L, 1, "option 's' has no fixed size");
    if (opt == 'c' && size == 0) luaL_argerror(L, 1, "option 'c0' has no fixed size");
    // Letters that are no option are refused as pack refuses them.
    if (!IsOption(opt)) ControlOption(L, opt, fmt, h);
    pos += size;
  }
  lua_pushinteger(L, static_cast<lua_Integer>(pos));
  return 1;
}

TLuaLibraryEntry Entries[] = {
    LuaLibHeader("struct"),
    LuaLibFunction<Pack>("pack", "S.format,V{,V}"),
    LuaLibFunction<Unpack>("unpack", "V{,V},I.format,data[,init]"),
    LuaLibFunction<Size>("size", "I.format"),
    LuaLibEnd(),
};

}  // namespace

void TLuaLibStruct::Open(lua_State* L) { LuaLibRegisterTable(L, nullptr, "struct", Entries, nullptr); }
