#include "Core/LuaLiteral.h"

#include "Core/LuaText.h"
#include "Core/Utils.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Reads a decimal integer numeral ("-" allowed in front, as Lua's unary minus) that
// Lua keeps as an integer. False for anything else, for out-of-range values (which
// Lua reads as floats) and for "-0" style texts whose value has no sign.
bool ReadLuaInteger(std::string_view text, std::int64_t& value) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = std::uint64_t(c - '0');
    if (magnitude > (std::uint64_t(std::numeric_limits<std::int64_t>::max()) - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  value = negative ? -std::int64_t(magnitude) : std::int64_t(magnitude);
  return true;
}

// Reads a whole decimal numeral (IsNumberText/TextToFloat, which never depend on the
// locale); false when characters are left over or the value is not finite (Lua has no
// numerals for infinity or NaN). A comma is no decimal point here.
bool ReadWholeDouble(std::string_view text, double& value) {
  if (text.empty() || text.find(',') != std::string_view::npos) return false;
  const std::string copy(text);
  if (!IsNumberText(copy)) return false;
  value = TextToFloat(copy);
  return std::isfinite(value);
}

// The text a numeral reads back as with lua_tostring; asKey: float keys with an
// integer value are stored as integer keys.
bool ReadBackText(std::string_view numeral, bool asKey, std::string& readBack) {
  std::int64_t integer = 0;
  if (ReadLuaInteger(numeral, integer)) {
    readBack = LuaIntegerText(integer);
    return true;
  }
  double value = 0;
  if (!ReadWholeDouble(numeral, value)) return false;
  if (asKey && value == std::floor(value) && value >= -9223372036854775808.0 && value < 9223372036854775808.0) {
    readBack = LuaIntegerText(std::int64_t(value));
    return true;
  }
  readBack = LuaFloatText(value);
  return true;
}

bool IsStableKeyNumber(std::string_view key) {
  std::string readBack;
  return ReadBackText(key, true, readBack) && readBack == key;
}

}  // namespace

std::string LuaIntegerText(std::int64_t value) { return std::to_string(value); }

std::string LuaFloatText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 14);
  std::string text(buffer, result.ptr);
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

std::string LuaIntegerLiteral(std::int64_t value) {
  // "-9223372036854775808" is the float 9223372036854775808 negated; a hexadecimal
  // numeral wraps around and stays an integer.
  if (value == std::numeric_limits<std::int64_t>::min()) return "0x8000000000000000";
  return std::to_string(value);
}

std::string LuaNumberLiteral(double value) {
  if (std::isnan(value)) return "0/0";
  if (std::isinf(value)) return value > 0 ? "1/0" : "-1/0";
  return FloatToStoredText(value);
}

std::string LuaFloatLiteral(double value) {
  if (!std::isfinite(value)) return LuaNumberLiteral(value);
  std::string text = LuaFloatText(value);
  if (TextToFloat(text) == value) return text;
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  text.assign(buffer, result.ptr);
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

std::string LuaKeyLiteral(std::string_view key) {
  if (IsLuaName(key)) return std::string(key);
  if (IsStableKeyNumber(key)) return "[" + std::string(key) + "]";
  // A blank keeps "[" from joining an opening long bracket.
  const std::string literal = LuaQuoteString(key, 0);
  return literal.front() == '[' ? "[ " + literal + " ]" : "[" + literal + "]";
}

bool IsStableNumberText(std::string_view text) {
  const std::string source(text);
  if (!IsNumberText(source)) return false;
  const double value = TextToFloat(source);
  if (!std::isfinite(value)) return false;
  std::string readBack;
  return ReadBackText(LuaNumberLiteral(value), false, readBack) && readBack == text;
}
