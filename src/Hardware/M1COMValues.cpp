/*
 * Converts single values between raw byte buffers and the Lua stack, picking the machine type from
 * the low bits of a format word. InfoFormat and InfoLength take the format and length out of an
 * info record; PushValue then turns a buffer into one Lua value, and StoreValue goes the other
 * way. Numbers pass through the size-checked Read and Write helpers, so a buffer that is too short
 * yields nil or stays untouched. ErrorText works apart from these and only builds a string. No
 * state is kept between calls.
 */
#include "Hardware/M1COMValues.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace M1COM {

namespace {

// Copies with memcpy because the buffer may not be aligned for T. The bytes are taken in the
// machine's own order, and value stays unset when the result is false.
template <class T>
bool Read(const uint8_t* buffer, std::size_t size, T& value) {
  if (size < sizeof(T)) return false;
  std::memcpy(&value, buffer, sizeof(T));
  return true;
}

// T is deduced from the argument, so the casts in StoreValue decide how many bytes are written. A
// value goes in whole or not at all.
template <class T>
void Write(uint8_t* buffer, std::size_t size, T value) {
  if (size >= sizeof(T)) std::memcpy(buffer, &value, sizeof(T));
}

// The Lua value as a whole number, truncated toward zero; values past the 64-bit range
// are held at its ends (a cast would be undefined there), NaN and non-numbers give 0.
int64_t Truncated(lua_State* L, int index) {
  int isInteger = 0;
  // Tried first so that large integers do not lose digits through a double. Only fractions such as
  // 2.7 (giving 2) or -2.7 (giving -2), out-of-range numbers and non-numbers go on to the lines
  // below.
  const lua_Integer integer = lua_tointegerx(L, index, &isInteger);
  if (isInteger) return integer;
  const double number = lua_tonumber(L, index);
  if (std::isnan(number)) return 0;
  // The constant is 2 to the power 63, one more than the largest int64_t, so equality must be
  // caught here too.
  if (number >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (number <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(number);
}

}  // namespace

uint16_t InfoFormat(const uint8_t* info) {
  uint16_t value;
  std::memcpy(&value, info + 78, sizeof(value));
  return value;
}

uint16_t InfoLength(const uint8_t* info) {
  uint16_t value;
  std::memcpy(&value, info + 80, sizeof(value));
  return value;
}

// Leaves exactly one value on the stack on every path: a case returns once it has pushed, and a
// failed Read breaks out to the nil at the end.
void PushValue(lua_State* L, uint16_t format, uint16_t length, const uint8_t* buffer, std::size_t size) {
  uint8_t u8;
  int8_t s8;
  uint16_t u16;
  int16_t s16;
  uint32_t u32;
  int32_t s32;
  int64_t s64;
  float f32;
  double f64;
  // The mask drops the readable and writable bits: 0xC4 becomes 4, an unsigned 16-bit value.
  switch (format & 0x1F) {
    case 1:
    case 9:
      if (Read(buffer, size, u8)) return lua_pushboolean(L, u8 != 0);
      break;
    case 2:
      if (Read(buffer, size, u8)) return lua_pushinteger(L, u8);
      break;
    case 3:
      if (Read(buffer, size, s8)) return lua_pushinteger(L, s8);
      break;
    case 4:
    case 15:
      if (Read(buffer, size, u16)) return lua_pushinteger(L, u16);
      break;
    case 5:
      if (Read(buffer, size, s16)) return lua_pushinteger(L, s16);
      break;
    case 6:
      if (Read(buffer, size, u32)) return lua_pushinteger(L, u32);
      break;
    case 7:
      if (Read(buffer, size, s32)) return lua_pushinteger(L, s32);
      break;
    case 8:
      if (Read(buffer, size, f32)) return lua_pushnumber(L, f32);
      break;
    case 10:
      if (size >= 1) {
        lua_pushlstring(L, reinterpret_cast<const char*>(buffer), 1);
        return;
      }
      break;
    case 11:
    case 16:
    case 17:
      // The text is pushed by count, so zero bytes inside it are kept and do not end it. With
      // length 80 and size 16, 16 bytes are pushed.
      lua_pushlstring(L, reinterpret_cast<const char*>(buffer), length < size ? length : size);
      return;
    case 12:
    case 13:
      if (Read(buffer, size, s64)) return lua_pushinteger(L, s64);
      break;
    case 14:
      if (Read(buffer, size, f64)) return lua_pushnumber(L, f64);
      break;
    default:
      break;
  }
  lua_pushnil(L);
}

void StoreValue(lua_State* L, int index, uint16_t format, uint16_t length, uint8_t* buffer, std::size_t size,
                int position) {
  // Made absolute because the pushes below would shift what a negative index refers to.
  index = lua_absindex(L, index);
  lua_pushvalue(L, index);
  if (lua_isfunction(L, -1)) {
    if (position >= 0) lua_pushinteger(L, position);
    // Replaces the function with exactly one result, nil if it returns nothing. The call is
    // unprotected: an error in the function leaves StoreValue before the buffer is touched.
    lua_call(L, position >= 0 ? 1 : 0, 1);
  }
  const int value = lua_gettop(L);
  switch (format & 0x3F) {
    case 1:
    case 9:
      // Lua truth applies: only nil and false write 0, so the number 0 writes 1.
      Write<uint8_t>(buffer, size, lua_toboolean(L, value) ? 1 : 0);
      break;
    case 2:
    case 3:
      // Signed and unsigned types share a case because only the low bits are kept: -1 is stored as
      // 0xFF and 300 as 44.
      Write(buffer, size, static_cast<uint8_t>(Truncated(L, value)));
      break;
    case 10:
      // Tests the actual type, since Lua would also convert a number to text: the string "7"
      // stores the character code 55, the number 7 stores 7.
      if (lua_type(L, value) == LUA_TSTRING) {
        std::size_t textLength = 0;
        const char* text = lua_tolstring(L, value, &textLength);
        Write(buffer, size, static_cast<uint8_t>(textLength > 0 ? text[0] : 0));
      } else {
        Write(buffer, size, static_cast<uint8_t>(Truncated(L, value)));
      }
      break;
    case 4:
    case 5:
    case 15:
      Write(buffer, size, static_cast<uint16_t>(Truncated(L, value)));
      break;
    case 6:
    case 7:
      Write(buffer, size, static_cast<uint32_t>(Truncated(L, value)));
      break;
    case 8:
      Write(buffer, size, static_cast<float>(lua_tonumber(L, value)));
      break;
    case 12:
    case 13:
      Write(buffer, size, Truncated(L, value));
      break;
    case 14:
      Write(buffer, size, static_cast<double>(lua_tonumber(L, value)));
      break;
    case 32:
      if (lua_type(L, value) == LUA_TSTRING) {
        std::size_t textLength = 0;
        const char* text = lua_tolstring(L, value, &textLength);
        // The shortest of text, length and buffer wins: 10, 8 and 6 bytes copy 6. No terminator is
        // added, and bytes after the copy keep their content.
        std::size_t count = textLength < length ? textLength : length;
        if (count > size) count = size;
        std::memcpy(buffer, text, count);
      }
      break;
    default:
      break;
  }
  lua_pop(L, 1);
}

// Returns string literals, so the result is never null and must not be freed.
const char* ErrorDescription(uint32_t code) {
  switch (code) {
    case 0x81100001: return "Not enough memory";
    case 0x81100002: return "Network connection closed by partner";
    case 0x81100003: return "WINSOCK could not be initialized";
    case 0x81100004: return "Network is down";
    case 0x81100005: return "Address family not supported by protocol family";
    case 0x81100006: return "Operation now in progress";
    case 0x81100007: return "No more sockets";
    case 0x81100008: return "Wrong protocol type for socket";
    case 0x81100009: return "Socket error";
    case 0x8110000A: return "Invalid socket access";
    case 0x8110000B: return "Bad address";
    case 0x8110000C: return "Socket connect error";
    case 0x8110000D: return "Invalid socket";
    case 0x8110000E: return "Message too long";
    case 0x8110000F: return "Socket already in use";
    case 0x81100010: return "Connection timed out";
    case 0x81100011: return "WINSOCK error";
    case 0x81100013: return "Invalid XiD";
    case 0x81100014: return "Module with that number not found on controller  ";
    case 0x81100015: return "SMI function not supported by module";
    case 0x81100016: return "Invalid response";
    case 0x81100017: return "Authentication failed";
    case 0x81100018: return "No connection established";
    case 0x81100019: return "Invalid QSOAP frame";
    case 0x8110001A: return "SMI: negative response";
    case 0x8110001B: return "SSL error";
    case 0x8110001C: return "Invalid parameter";
    case 0x8110001E: return "Invalid handle";
    case 0x8110001F: return "Not initialized";
    case 0x81100020: return "Variable not found";
    case 0x81100022: return "Error accessing the local file";
    case 0x81100023: return "HTTP error";
    case 0x81100024: return "Access denied";
    case 0x81100025: return "Host not found";
    case 0x81100026: return "Error accessing the remote file";
    case 0x81100027: return "Unspecified";
    case 0x81100028: return "No observation list";
    case 0x81100029: return "Operation not allowed in the current state";
    default: return "";
  }
}

std::string ErrorText(const std::string& message, uint32_t code, const std::string& source) {
  char head[32];
  std::snprintf(head, sizeof(head), ": 0x%08X ", static_cast<unsigned>(code));
  std::string text = message + head + source;
  // Ignores the top four bits and the low 16: 0x81100020 gives 0x01100000 and adds ": Variable not
  // found". A code in this range without an entry, such as 0x81100012, adds just ": ".
  if ((code & 0x0FFF0000u) == 0x01100000u) text += std::string(": ") + ErrorDescription(code);
  return text;
}

}  // namespace M1COM
