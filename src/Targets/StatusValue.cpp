/*
 * Converts a small tagged value between its packed record, text, Lua and C++ numbers, and splits a
 * status code's number into group and index. The setters write the kind and then the payload bytes
 * it needs; the readers switch on the kind first, since the same bytes mean different things under
 * each. Parse, FromLua and SetRaw decide the kind from their input and mostly store through the
 * plain setters. A status code pushes its own number to Lua and then lets its value push itself.
 */
#include "Targets/StatusValue.h"

#include "Core/HalfFloat.h"
#include "Core/IniFile.h"

#include <lua.hpp>

#include <charconv>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

// The C library's conversions, always with "." as decimal point whatever the locale.
locale_t CLocale() {
  // Made on the first call and kept for the life of the process, so each conversion reuses one
  // locale object.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

double ToDouble(const char* text, char** end) { return strtod_l(text, end, CLocale()); }

// strtoll stops at the ends of long long, so even a far longer number arrives here with the right
// sign: "3000000000" becomes 2147483647.
int32_t ClampToInt32(long long v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Truncates toward zero; NaN gives 0 and values beyond the range stop at its ends.
int32_t TruncateToInt32(double x) {
  // The checks come before the cast because converting NaN or an out-of-range double to an integer
  // is undefined in C++.
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(x);
}

void AppendFixed3(std::string& out, double x) {
  // The longest finite double needs a sign, 309 digits, the point and 3 decimals, 314 characters,
  // so it fits. std::to_chars ignores the locale.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, 3);
  if (result.ec == std::errc()) out.append(buffer, result.ptr);
  else out += std::isnan(x) ? "nan" : (x < 0 ? "-inf" : "inf");
}

}  // namespace

// ----------------------------------------------------------------------------
// TStatusValue

float TStatusValue::FloatAt(int offset) const {
  // Copied bytewise because the payload starts at byte 1 of a packed record, where a float is not
  // aligned.
  float x;
  std::memcpy(&x, FPayload + offset, 4);
  return x;
}

void TStatusValue::SetFloatAt(int offset, float x) { std::memcpy(FPayload + offset, &x, 4); }

void TStatusValue::SetNil() {
  FKind = KindNil;
  std::memset(FPayload, 0, 4);
}

void TStatusValue::SetBool(bool b) {
  FKind = KindBoolean;
  FPayload[0] = b ? 1 : 0;
}

void TStatusValue::SetInt(int32_t i) {
  FKind = KindInteger;
  const uint32_t u = static_cast<uint32_t>(i);
  // Low byte first whatever the host's byte order: 258 is stored as 02 01 00 00. AsInt puts the
  // bytes together the same way.
  for (int k = 0; k < 4; ++k) FPayload[k] = static_cast<uint8_t>(u >> (8 * k));
}

void TStatusValue::SetFloat(double x) {
  FKind = KindNumber;
  SetFloatAt(0, static_cast<float>(x));
}

void TStatusValue::SetPair(double a, double b) {
  FKind = KindNumber2;
  SetFloatAt(0, static_cast<float>(a));
  SetFloatAt(4, static_cast<float>(b));
}

void TStatusValue::SetKind(uint8_t kind) {
  FKind = kind;
  std::memset(FPayload, 0, 4);
}

void TStatusValue::SetRaw(uint8_t kind, uint32_t bits) {
  // A pair needs 8 payload bytes but arrives in 32 bits, so each 16-bit half is widened to a
  // float. With bits 0x40003C00 the first component comes from 0x3C00 and the second from 0x4000.
  if (kind == KindNumber2) {
    SetPair(HalfToSingle(static_cast<uint16_t>(bits & 0xFFFF)), HalfToSingle(static_cast<uint16_t>(bits >> 16)));
    return;
  }
  FKind = kind;
  for (int k = 0; k < 4; ++k) FPayload[k] = static_cast<uint8_t>(bits >> (8 * k));
}

void TStatusValue::Parse(const std::string& text) {
  if (text == "nil") return SetNil();
  if (text == "false") return SetBool(false);
  if (text == "true") return SetBool(true);
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  // Tried as an integer first; the character where that stops picks the kind. "42" ends at the
  // terminator and stays an integer, while "1.5:2" stops at the point, is read again from the
  // start as 1.5, and the colon then makes it the pair 1.5 and 2.
  const long long integer = strtoll(start, &end, 10);
  if (*end != '.') return SetInt(ClampToInt32(integer));
  const double first = ToDouble(start, &end);
  if (*end == ':') {
    const double second = ToDouble(end + 1, nullptr);
    return SetPair(first, second);
  }
  SetFloat(first);
}

int TStatusValue::FromLua(lua_State* L) {
  switch (lua_type(L, -1)) {
  case LUA_TNIL:
    SetNil();
    return LUA_TNIL;
  case LUA_TBOOLEAN:
    SetBool(lua_toboolean(L, -1) != 0);
    return LUA_TBOOLEAN;
  case LUA_TNUMBER:
    // Going through uint32_t keeps the low 32 bits, so a large Lua integer wraps instead of
    // stopping at the limit as in Parse: 4294967297 gives 1.
    if (lua_isinteger(L, -1)) SetInt(static_cast<int32_t>(static_cast<uint32_t>(lua_tointeger(L, -1))));
    else SetFloat(lua_tonumber(L, -1));
    return LUA_TNUMBER;
  case LUA_TTABLE: {
    // Checked before anything is pushed or set, so a refused table leaves both the stack and the
    // value as they were.
    if (lua_rawlen(L, -1) != 2) return -1;
    lua_rawgeti(L, -1, 1);
    // A component that is not convertible to a number counts as 0. The pop puts the table back on
    // top, which the second lua_rawgeti relies on with its index -1.
    const double a = lua_tonumberx(L, -1, nullptr);
    lua_pop(L, 1);
    lua_rawgeti(L, -1, 2);
    const double b = lua_tonumberx(L, -1, nullptr);
    lua_pop(L, 1);
    SetPair(a, b);
    return LUA_TTABLE;
  }
  default:
    return -1;
  }
}

void TStatusValue::Payload(uint8_t out[8]) const { std::memcpy(out, FPayload, 8); }

bool TStatusValue::AsBool() const {
  switch (FKind) {
  case KindBoolean: return FPayload[0] != 0;
  case KindInteger: return AsInt() != 0;
  case KindNumber: return FloatAt(0) != 0.0f;
  case KindNumber2: return FloatAt(0) != 0.0f || FloatAt(4) != 0.0f;
  default: return false;
  }
}

int32_t TStatusValue::AsInt() const {
  switch (FKind) {
  case KindBoolean: return FPayload[0];
  case KindInteger: {
    uint32_t u = 0;
    for (int k = 0; k < 4; ++k) u |= uint32_t(FPayload[k]) << (8 * k);
    return static_cast<int32_t>(u);
  }
  case KindNumber:
  // A pair counts as its first component here, and in AsFloat too.
  case KindNumber2: return TruncateToInt32(FloatAt(0));
  default: return 0;
  }
}

double TStatusValue::AsFloat() const {
  switch (FKind) {
  case KindBoolean: return FPayload[0];
  case KindInteger: return AsInt();
  case KindNumber:
  case KindNumber2: return FloatAt(0);
  default: return 0.0;
  }
}

double TStatusValue::AsFloatAt(int i) const {
  // Only a pair has a separate second component; other kinds give their one value for index 1 as
  // well, so Integer 7 reads as 7 at both 0 and 1.
  if (i > 1) return 0.0;
  if (FKind == KindNumber2 && i == 1) return FloatAt(4);
  return AsFloat();
}

int TStatusValue::PushLua(lua_State* L) const {
  switch (FKind) {
  case KindNil: lua_pushnil(L); return 1;
  case KindBoolean: lua_pushboolean(L, FPayload[0] != 0); return 1;
  case KindInteger: lua_pushinteger(L, AsInt()); return 1;
  case KindNumber: lua_pushnumber(L, FloatAt(0)); return 1;
  case KindNumber2:
    lua_createtable(L, 2, 0);
    lua_pushnumber(L, FloatAt(0));
    // The number just pushed is on top, so the table is at -2; lua_rawseti pops the number and
    // leaves the table on top for the next step.
    lua_rawseti(L, -2, 1);
    lua_pushnumber(L, FloatAt(4));
    lua_rawseti(L, -2, 2);
    return 1;
  default: return 0;
  }
}

std::string TStatusValue::ToText() const {
  std::string text;
  switch (FKind) {
  case KindNil: text = "NIL"; break;
  case KindBoolean: text = FPayload[0] ? "true" : "false"; break;
  case KindInteger: text = std::to_string(AsInt()); break;
  case KindNumber: AppendFixed3(text, FloatAt(0)); break;
  case KindNumber2:
    AppendFixed3(text, FloatAt(0));
    text += ' ';
    AppendFixed3(text, FloatAt(4));
    break;
  default: break;
  }
  // Two floats of full size can take 44 characters each, 89 with the blank, so a pair may be cut
  // here.
  if (text.size() > 79) text.resize(79);
  return text;
}

const char* TStatusValue::KindName(int kind) {
  static const char* const names[] = {"NIL", "Boolean", "Integer", "Number", "Number2"};
  // Callers get null for a kind outside 0 to 4 and must check for it.
  return kind >= 0 && kind <= 4 ? names[kind] : nullptr;
}

bool TStatusValue::operator==(const TStatusValue& other) const {
  return FKind == other.FKind && std::memcmp(FPayload, other.FPayload, 8) == 0;
}

// ----------------------------------------------------------------------------
// TStatusCode

int TStatusCode::GroupOf(int32_t number) {
  if (number < 0) return -1;
  // For example 61805 has raw group 103 and index 5, and gives group 3. Raw group 101 lies between
  // the history samples and the settings and gives -1.
  const int raw = number / 600;
  if (raw == 0) return 0;
  if (raw <= 100) return 1;
  if (raw >= 102 && raw <= 109) return raw - 100;
  return -1;
}

int TStatusCode::PushLua(lua_State* L) const {
  if (GetGroup() != 0) return 0;
  lua_pushnumber(L, static_cast<lua_Number>(Number));
  // The count covers the number and the value; a nil value is pushed too and counts, so the result
  // is then 2.
  return 1 + Value.PushLua(L);
}

// ----------------------------------------------------------------------------
// TStatusCodeTag

TStatusCodeTag::TStatusCodeTag(void* item, TIniFile* infoFile, const TStatusCode& code,
                               const TStatusCodeSettings& settings)
    : Item(item) {
  Set(infoFile, code, settings);
}

void TStatusCodeTag::Set(TIniFile* infoFile, const TStatusCode& code, const TStatusCodeSettings& settings) {
  Number = code.Number;
  Value = code.Value;
  Settings = settings;
  // Found before the read below, which uses it to choose the entry. Number 605 shares index 5, and
  // so its info settings, with number 5.
  Index = Number % 600;
  if (infoFile) TStatusCodeSettings::Read(Info, *infoFile, Index);
}
