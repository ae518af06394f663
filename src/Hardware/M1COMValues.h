#pragma once
// The M1 controller binding's conversions that need no controller: a variable's buffer to
// a Lua value and back, as the variable's format word says, and the text of a failure
// that carries a library error code.

#include "Lua/Lua.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace M1COM {

// Fields of a variable's 82-byte info record: the format word at byte 78 (bits 0 to 5
// the type code, bit 6 readable, bit 7 writable) and the length in bytes at byte 80.
inline constexpr std::size_t InfoSize = 82;
inline constexpr uint16_t FormatReadable = 0x40;
inline constexpr uint16_t FormatWritable = 0x80;
uint16_t InfoFormat(const uint8_t* info);
uint16_t InfoLength(const uint8_t* info);

// Pushes the value of a buffer of size bytes for a variable of the format and length;
// nil for a type without a Lua value. Never reads past the buffer: a value that does not
// fit gives nil, a text is cut at the buffer's end.
void PushValue(lua_State* L, uint16_t format, uint16_t length, const uint8_t* buffer, std::size_t size);

// Writes the Lua value at index into the buffer for a variable of the format and length.
// A function is called first, with position as its argument when position >= 0, without
// argument otherwise, and its result is written. Types without a conversion write
// nothing; nothing is written past the buffer.
void StoreValue(lua_State* L, int index, uint16_t format, uint16_t length, uint8_t* buffer, std::size_t size,
                int position);

// "<message>: 0x<code> " (eight upper-case hex digits) followed by source (what the
// library says of the code's origin) and, for the library's own codes, ": " and their
// description.
std::string ErrorText(const std::string& message, uint32_t code, const std::string& source);
// The description of one of the library's own codes; empty for others.
const char* ErrorDescription(uint32_t code);

}  // namespace M1COM
