/*
 * Turns Lua values into text and back, and formats numbers, strings and dates for scripts.
 * SysToString writes its arguments as a comma-separated list and SysFromString parses such a list.
 * The two must agree on quoting: AddString writes a string's bytes unescaped between delimiters
 * that cannot close early, and the parser takes the bytes between them as they stand. SysFormat
 * walks a printf-like format, collects each directive in a TDirective and takes arguments strictly
 * from left to right. SysFormatDateTime converts a day number to a QDateTime and expands a letter
 * pattern over it. The calls share no state but the locale object of CLocale.
 */
#include "Lua/LuaLibs/LuaLibSysText.h"

#include "Lua/LuaLib.h"
#include "Lua/LuaLibrary.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <vector>

namespace {

// Numbers are read and written in the "C" locale whatever the process's locale is.
locale_t CLocale() {
  // Created once, on the first call, and kept for the life of the process, so callers must not
  // free it.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// The value truncated toward zero to 64 bits; NaN gives 0, values beyond the range
// the nearest end. Integers keep all their bits.
int64_t TruncatedInteger(lua_State* L, int arg) {
  if (lua_isinteger(L, arg)) return lua_tointeger(L, arg);
  const double v = luaL_checknumber(L, arg);
  if (std::isnan(v)) return 0;
  // The literal is rounded to 2^63 as a double, one above the largest int64_t, so ">=" also
  // catches 2^63 itself, whose cast would be undefined. The lower bound, -2^63, is exact.
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// A count of zero or less writes nothing, so callers need not test their fill first.
void AddRepeated(luaL_Buffer* b, char c, long count) {
  for (long i = 0; i < count; ++i) luaL_addchar(b, c);
}

// ----------------------------------------------------------------------------
// toString

// The smallest level (number of "=") from 1 on whose closing long bracket does not
// occur in the string, nor where the string meets the closing bracket; one pass.
size_t LongBracketLevel(const char* s, size_t length) {
  // used[n] tells that "]", n times "=", "]" would end the string early. It grows only to the
  // highest level found.
  std::vector<bool> used;
  for (size_t i = 0; i < length; ++i) {
    if (s[i] != ']') continue;
    size_t k = i + 1;
    while (k < length && s[k] == '=') ++k;
    // For "a]=]b" the "]" at 1 is followed by one "=" and the "]" at 3, so level 1 is taken and
    // the result is 2. The second "]" is visited again as a possible start, since one bracket can
    // end one sequence and begin the next.
    if (k < length && s[k] == ']') {
      const size_t level = k - i - 1;
      if (level >= used.size()) used.resize(level + 1);
      used[level] = true;
    }
  }
  // A string that ends in "]" and n times "=" would close at level n together with the
  // bracket written after it.
  size_t j = length;
  while (j > 0 && s[j - 1] == '=') --j;
  // For "x]=" j stops at 2 and the level is 3 - 2 = 1: followed by the closing "]=]", the text
  // would already end at its own "]=" plus the first bracket written after it.
  if (j > 0 && s[j - 1] == ']') {
    const size_t level = length - j;
    if (level >= used.size()) used.resize(level + 1);
    used[level] = true;
  }
  size_t level = 1;
  while (level < used.size() && used[level]) ++level;
  return level;
}

// Picks delimiters that the string does not contain: single quotes by default, double quotes when
// it holds a single one, and a long bracket when it holds both. So it's is written as "it's".
// Nothing is escaped, because SysFromString knows no escapes.
void AddString(luaL_Buffer* b, const char* s, size_t length) {
  const bool single = std::memchr(s, '\'', length) != nullptr;
  const bool dbl = std::memchr(s, '"', length) != nullptr;
  if (!single || !dbl) {
    const char quote = single ? '"' : '\'';
    luaL_addchar(b, quote);
    luaL_addlstring(b, s, length);
    luaL_addchar(b, quote);
    return;
  }
  const size_t level = LongBracketLevel(s, length);
  luaL_addchar(b, '[');
  AddRepeated(b, '=', static_cast<long>(level));
  luaL_addchar(b, '[');
  luaL_addlstring(b, s, length);
  luaL_addchar(b, ']');
  AddRepeated(b, '=', static_cast<long>(level));
  luaL_addchar(b, ']');
}

// ----------------------------------------------------------------------------
// fromString

// Reads the long-bracket string that starts at p ("[", n times "=", "["); on success
// pushes it and returns the position after it, else returns null (nothing pushed).
const char* ReadLongString(lua_State* L, const char* p, const char* end, const char** body) {
  const char* q = p + 1;
  while (q < end && *q == '=') ++q;
  // Here body is still as the caller set it, so the caller's error text starts right after the
  // first "[". Once the opening bracket is complete, body points at the contents instead.
  if (q >= end || *q != '[') return nullptr;
  const size_t level = static_cast<size_t>(q - p - 1);
  *body = q + 1;
  // The bound keeps c[level + 1], the second "]" of a candidate, inside the text. For "[=[a]=]"
  // the level is 1 and c matches at offset 4, which pushes one byte and returns offset 7, the end.
  for (const char* c = q + 1; c + level + 1 < end; ++c) {
    if (c[0] != ']' || c[level + 1] != ']') continue;
    size_t k = 1;
    while (k <= level && c[k] == '=') ++k;
    if (k == level + 1) {
      lua_pushlstring(L, q + 1, static_cast<size_t>(c - q - 1));
      return c + level + 2;
    }
  }
  return nullptr;
}

// Compares a prefix only: what follows the word is not looked at and is left to the caller as the
// start of the next value. The length test comes first so that memcmp stays inside the text.
bool StartsWithWord(const char* p, const char* end, const char* word) {
  const size_t n = std::strlen(word);
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

// ----------------------------------------------------------------------------
// format

// "%" and what follows it up to the conversion character.
struct TDirective {
  bool Left = false;
  bool Zero = false;
  // 0 means that no width was given; AddText then writes the whole text instead of cutting it.
  long Width = 0;
  // Tells "%.0f" and "%.f", which both ask for no decimals, from "%f", which leaves the precision
  // to snprintf. Only AddFloat uses the precision.
  bool HasPrecision = false;
  long Precision = 0;
};

// Pads digits (with an optional sign) to the width as the d/i/u/o/x/X directives do.
void AddPadded(luaL_Buffer* b, const TDirective& d, const char* sign, const char* digits) {
  const long used = static_cast<long>(std::strlen(sign) + std::strlen(digits));
  const long fill = d.Width > used ? d.Width - used : 0;
  // Zero is tested before Left and so wins when both are set. The sign goes before the zeros: -42
  // at width 5 has used = 3 and fill = 2, and gives "-0042".
  if (d.Zero) {
    luaL_addstring(b, sign);
    AddRepeated(b, '0', fill);
    luaL_addstring(b, digits);
  } else if (d.Left) {
    luaL_addstring(b, sign);
    luaL_addstring(b, digits);
    AddRepeated(b, ' ', fill);
  } else {
    AddRepeated(b, ' ', fill);
    luaL_addstring(b, sign);
    luaL_addstring(b, digits);
  }
}

// A width or precision: "*" takes the next value, else decimal digits. A negative
// value from "*" counts as 0.
long ReadCount(lua_State* L, const char*& f, const char* end, int& arg) {
  long value = 0;
  if (f < end && *f == '*') {
    ++f;
    const int64_t n = TruncatedInteger(L, ++arg);
    // Clamped while still 64 bits wide; one above the maximum is enough to raise the error below.
    value = n < 0 ? 0 : (n > SysFormatMaxWidth ? SysFormatMaxWidth + 1 : static_cast<long>(n));
  } else {
    while (f < end && *f >= '0' && *f <= '9') {
      // Stops adding digits once the value is above the maximum, so a long run of digits cannot
      // overflow, but still steps over all of them.
      if (value <= SysFormatMaxWidth) value = value * 10 + (*f - '0');
      ++f;
    }
  }
  if (value > SysFormatMaxWidth) luaL_error(L, "Width or precision above %d in format", int(SysFormatMaxWidth));
  return value;
}

// Writes the value of a "%s". Only numbers and strings follow the width; booleans and the type
// names written for other values ignore it, and neither Left nor the precision has any effect.
void AddText(luaL_Buffer* b, lua_State* L, int arg, const TDirective& d) {
  const int type = arg <= lua_gettop(L) ? lua_type(L, arg) : LUA_TNIL;
  if (type == LUA_TBOOLEAN) {
    luaL_addstring(b, lua_toboolean(L, arg) ? "true" : "false");
    return;
  }
  // lua_typename gives "userdata" for light and full userdata alike, so the light kind is named
  // here.
  if (type != LUA_TNUMBER && type != LUA_TSTRING) {
    luaL_addstring(b, type == LUA_TLIGHTUSERDATA ? "lightuserdata" : lua_typename(L, type));
    return;
  }
  size_t length = 0;
  const char* text = lua_tolstring(L, arg, &length);
  if (d.Width == 0) {
    luaL_addlstring(b, text, length);
    return;
  }
  // Exactly width bytes: cut, or filled up with blanks.
  const size_t width = static_cast<size_t>(d.Width);
  // The width counts bytes, not characters: at width 3 "abcdef" becomes "abc" and "a" gets two
  // blanks. A multi-byte UTF-8 character can be cut in the middle.
  luaL_addlstring(b, text, length < width ? length : width);
  if (length < width) AddRepeated(b, ' ', static_cast<long>(width - length));
}

// Rebuilds the directive as a C format string from the parsed fields, with any "*" already
// replaced by its number, and lets snprintf do the rounding and padding.
void AddFloat(luaL_Buffer* b, lua_State* L, int arg, const TDirective& d, char conversion) {
  const double value = luaL_checknumber(L, arg);
  char directive[32];
  char* s = directive;
  *s++ = '%';
  if (d.Left) *s++ = '-';
  if (d.Zero) *s++ = '0';
  if (d.Width != 0) s += std::snprintf(s, 8, "%ld", d.Width);
  if (d.HasPrecision) s += std::snprintf(s, 9, ".%ld", d.Precision);
  *s++ = conversion;
  *s = 0;
  char out[1024];
  // snprintf takes its decimal point from the thread's locale. The switch affects this thread
  // alone, and no Lua call that could raise an error stands between it and the restoring call, so
  // the old locale always comes back.
  const locale_t previous = uselocale(CLocale());
  int n = std::snprintf(out, sizeof out, directive, value);
  uselocale(previous);
  if (n < 0) n = 0;
  // snprintf returns the length the full text would have had. Text beyond 1023 bytes is cut, and
  // without this limit the copy would read past the buffer.
  if (n > static_cast<int>(sizeof out) - 1) n = sizeof out - 1;
  luaL_addlstring(b, out, static_cast<size_t>(n));
}

}  // namespace

// Writes the list that SysFromString reads; no arguments give an empty string.
int SysToString(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 0, 65535, "");
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  bool written = false;
  for (int i = 1; i <= n; ++i) {
    const int type = lua_type(L, i);
    if (type != LUA_TNIL && type != LUA_TBOOLEAN && type != LUA_TNUMBER && type != LUA_TSTRING) continue;
    // The comma depends on what was written, not on the index, so skipped values leave no gap: a
    // table, 1 and "a" give 1,'a'.
    if (written) luaL_addchar(&b, ',');
    written = true;
    switch (type) {
      case LUA_TNIL: luaL_addstring(&b, "nil"); break;
      case LUA_TBOOLEAN: luaL_addstring(&b, lua_toboolean(L, i) ? "true" : "false"); break;
      case LUA_TNUMBER: {
        // Lua's own number text (the argument's slot takes the text).
        size_t length = 0;
        const char* text = lua_tolstring(L, i, &length);
        luaL_addlstring(&b, text, length);
        break;
      }
      default: {
        size_t length = 0;
        const char* text = lua_tolstring(L, i, &length);
        AddString(&b, text, length);
        break;
      }
    }
  }
  luaL_pushresult(&b);
  return 1;
}

// Parses the values of the text from number first on, at most count of them, and returns them as
// separate results. Values before first are parsed and dropped, so an error in them still counts;
// text after the last wanted value is not looked at.
int SysFromString(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 3, "");
  size_t size = 0;
  const char* p = luaL_checklstring(L, 1, &size);
  const lua_Integer first = n >= 2 ? luaL_checkinteger(L, 2) : 1;
  const lua_Integer count = n >= 3 ? luaL_checkinteger(L, 3) : 2147483647;
  const char* const end = p + size;
  lua_settop(L, 1);  // the text stays referenced while the values are pushed
  lua_Integer returned = 0;
  lua_Integer number = 1;
  while (p < end && returned < count) {
    // The comma is optional between values and may end the text. Two in a row are an error, since
    // the second one reaches strtod, which cannot read it.
    if (*p == ',') ++p;
    if (p >= end) break;
    // The number of results depends on the text, so the stack has to grow with each one; Lua
    // raises an error when it cannot.
    luaL_checkstack(L, 2, "too many values");
    const char c = *p;
    if (c == '\'' || c == '"') {
      const void* close = std::memchr(p + 1, c, static_cast<size_t>(end - p - 1));
      if (!close) return LuaLibReturnError(L, "Error at '%s'", p + 1);
      const char* q = static_cast<const char*>(close);
      lua_pushlstring(L, p + 1, static_cast<size_t>(q - p - 1));
      p = q + 1;
    } else if (c == '[' && p + 1 < end && (p[1] == '[' || p[1] == '=')) {
      const char* body = p + 1;
      const char* next = ReadLongString(L, p, end, &body);
      if (!next) return LuaLibReturnError(L, "Error at '%s'", body);
      p = next;
    } else if (StartsWithWord(p, end, "true")) {
      lua_pushboolean(L, 1);
      p += 4;
    } else if (StartsWithWord(p, end, "false")) {
      lua_pushboolean(L, 0);
      p += 5;
    } else if (StartsWithWord(p, end, "nil")) {
      lua_pushnil(L);
      p += 3;
    } else {
      // A number; also "nan" and "inf", which toString writes for those values.
      // The text of a Lua string always ends with a zero byte, so strtod stops at the
      // end at the latest.
      char* stop = nullptr;
      const double value = strtod_l(p, &stop, CLocale());
      // Nothing was read, so p would never advance and the loop would not end.
      if (stop == p) return LuaLibReturnError(L, "Error at '%s'", p);
      // Whole numbers in the 32-bit range become Lua integers, even when written as "1.0"; others
      // become floats, so 3000000000 comes back as a float. NaN fails the comparisons and stays a
      // float.
      if (value >= -2147483648.0 && value <= 2147483647.0 && value == std::trunc(value)) {
        lua_pushinteger(L, static_cast<lua_Integer>(value));
      } else {
        lua_pushnumber(L, value);
      }
      p = stop;
    }
    // With "1,2,3", first 2 and count 1, the 1 is popped, the 2 is kept, and the loop ends before
    // the 3. A first below 1 skips nothing.
    if (number++ < first) {
      lua_pop(L, 1);
    } else {
      ++returned;
    }
  }
  return static_cast<int>(returned);
}

// Copies plain text and expands directives. arg is the index of the last argument taken; it starts
// at the format itself and is raised before each use.
int SysFormat(lua_State* L) {
  LuaLibCheckArgRange(L, 1, 65535, "");
  size_t size = 0;
  const char* f = luaL_checklstring(L, 1, &size);
  const char* const end = f + size;
  int arg = 1;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  while (f < end) {
    if (*f != '%') {
      luaL_addchar(&b, *f++);
      continue;
    }
    // A "%" at the end, or a directive cut off before its conversion character,
    // writes nothing.
    if (++f >= end) break;
    if (*f == '%') {
      luaL_addchar(&b, '%');
      ++f;
      continue;
    }
    TDirective d;
    // The flags are read in this fixed order, each at most once: "-", "0", then a blank, which is
    // accepted and has no effect.
    if (*f == '-') {
      d.Left = true;
      ++f;
    }
    if (f < end && *f == '0') {
      d.Zero = true;
      ++f;
    }
    if (f < end && *f == ' ') ++f;
    // A "*" takes its argument before the value does: "%*.*f" with 8, 2 and 3.14159 takes them in
    // that order and gives 3.14 after four blanks.
    d.Width = ReadCount(L, f, end, arg);
    if (f < end && *f == '.') {
      ++f;
      d.HasPrecision = true;
      d.Precision = ReadCount(L, f, end, arg);
    }
    if (f >= end) break;
    const char conversion = *f++;
    switch (conversion) {
      case 'd':
      case 'i': {
        // Keeps the low 32 bits as a signed number, so 4294967295 is written as -1. The unsigned
        // conversions below use all 64 bits, so there -1 under "%x" gives sixteen "f".
        const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(TruncatedInteger(L, ++arg))));
        // Negated as unsigned, because -2147483648 has no positive counterpart in 32 bits; this
        // way its magnitude is 2147483648.
        const uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%u", magnitude);
        AddPadded(&b, d, v < 0 ? "-" : "", digits);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        const auto v = static_cast<unsigned long long>(TruncatedInteger(L, ++arg));
        const char* directive = conversion == 'u' ? "%llu" : conversion == 'o' ? "%llo" : conversion == 'x' ? "%llx" : "%llX";
        // The longest case is a 64-bit value in octal, 22 digits and the ending zero byte.
        char digits[32];
        std::snprintf(digits, sizeof digits, directive, v);
        AddPadded(&b, d, "", digits);
        break;
      }
      // Writes the low byte alone, without padding: 321 gives "A" (65).
      case 'c': luaL_addchar(&b, static_cast<char>(static_cast<uint8_t>(TruncatedInteger(L, ++arg)))); break;
      case 's': AddText(&b, L, ++arg, d); break;
      case 'e':
      case 'f':
      case 'g':
      case 'E':
      case 'F':
      case 'G':
      case 'A': AddFloat(&b, L, ++arg, d, conversion); break;
      // An unknown conversion character is written as it stands and takes no value, though a "*"
      // before it has already taken its own.
      default: luaL_addchar(&b, conversion); break;
    }
  }
  luaL_pushresult(&b);
  return 1;
}

// ----------------------------------------------------------------------------
// formatDateTime

namespace {

// Days since 30 December 1899 with the time of day as fraction; for a negative number
// the fraction still counts forward from midnight. False beyond the years 1 to 9999.
bool ToDateTime(double value, QDateTime& result) {
  // Written as a negated range test so that NaN, which fails each comparison, is refused too.
  if (!(value >= -693593.0 && value < 2958466.0)) return false;
  const double days = std::trunc(value);
  // The fraction is taken without its sign: -1.25 gives day -1 and 21,600,000 ms, which count
  // forward from midnight of 29 December 1899. Rounding can reach a full day, which addMSecs
  // carries into the next date where a QTime could not hold it.
  const auto ms = static_cast<qint64>(std::llround(std::fabs(value - days) * 86400000.0));
  const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(days));
  result = QDateTime(date, QTime(0, 0)).addMSecs(ms);
  return result.isValid();
}

// c must already be lower case. When it is the lowered character at i, the result is at least 1,
// which keeps the loop in FormatPattern moving.
int CountRun(const QString& p, int i, QChar c) {
  int n = 0;
  while (i + n < p.size() && p[i + n].toLower() == c) ++n;
  return n;
}

// The date-time pattern letters of the scripts: y, m, d, h, n (minute), s, z
// (milliseconds), "am/pm", "a/p", quoted text, "c" (the default form); an "m" right
// after an hour is a minute. Everything else is copied.
QString FormatPattern(const QDateTime& dt, const QString& pattern) {
  const QLocale locale = QLocale::system();
  QString out;
  bool afterHour = false;
  // Looked up before the loop because the hour usually stands before the marker that decides how
  // it is written.
  bool twelveHours = pattern.contains(QLatin1String("am/pm"), Qt::CaseInsensitive) ||
                     pattern.contains(QLatin1String("a/p"), Qt::CaseInsensitive);
  const QDate date = dt.date();
  const QTime time = dt.time();
  auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  for (int i = 0; i < pattern.size();) {
    const QChar c = pattern[i].toLower();
    if (pattern[i] == u'"' || pattern[i] == u'\'') {
      const int close = pattern.indexOf(pattern[i], i + 1);
      // An unclosed quote takes the rest of the pattern; i then ends up past the end and the loop
      // stops.
      const int stop = close < 0 ? pattern.size() : close;
      out += pattern.mid(i + 1, stop - i - 1);
      i = stop + 1;
      continue;
    }
    // Tested before the letter runs, which would otherwise read the "m" as a month or a minute.
    if (pattern.mid(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0) {
      out += time.hour() < 12 ? QLatin1String("am") : QLatin1String("pm");
      i += 5;
      continue;
    }
    if (pattern.mid(i, 3).compare(QLatin1String("a/p"), Qt::CaseInsensitive) == 0) {
      out += time.hour() < 12 ? QLatin1String("a") : QLatin1String("p");
      i += 3;
      continue;
    }
    const int n = CountRun(pattern, i, c);
    if (c == u'y') {
      out += n <= 2 ? two(date.year() % 100) : QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0'));
    } else if (c == u'm' && afterHour && n <= 2) {
      out += n == 1 ? QString::number(time.minute()) : two(time.minute());
    } else if (c == u'm') {
      out += n == 1   ? QString::number(date.month())
             : n == 2 ? two(date.month())
             : n == 3 ? locale.monthName(date.month(), QLocale::ShortFormat)
                      : locale.monthName(date.month(), QLocale::LongFormat);
    } else if (c == u'd') {
      out += n == 1   ? QString::number(date.day())
             : n == 2 ? two(date.day())
             : n == 3 ? locale.dayName(date.dayOfWeek(), QLocale::ShortFormat)
                      : locale.dayName(date.dayOfWeek(), QLocale::LongFormat);
    } else if (c == u'h') {
      int hour = time.hour();
      // Hours 0 and 12 are both written as 12, and 13 as 1.
      if (twelveHours) hour = hour % 12 == 0 ? 12 : hour % 12;
      out += n == 1 ? QString::number(hour) : two(hour);
    } else if (c == u'n') {
      out += n == 1 ? QString::number(time.minute()) : two(time.minute());
    } else if (c == u's') {
      out += n == 1 ? QString::number(time.second()) : two(time.second());
    } else if (c == u'z') {
      out += n == 1 ? QString::number(time.msec()) : QStringLiteral("%1").arg(time.msec(), 3, 10, QLatin1Char('0'));
    } else if (c == u'c') {
      out += locale.toString(date, QLocale::ShortFormat) + QLatin1Char(' ') + time.toString(QStringLiteral("HH:mm:ss"));
    } else {
      out += pattern.mid(i, n);
    }
    // Blanks and colons keep the flag, so "h : m" still gives a minute, while any other run resets
    // it: in "h-m" the "m" is the month. Quoted text and the am/pm markers skip this line and
    // leave the flag as it was.
    if (c != u' ' && c != u':') afterHour = c == u'h';
    i += n;
  }
  return out;
}

// Pushes the text, or the error message; false for an error.
bool PushDateTime(lua_State* L, double value, const char* pattern) {
  QDateTime dt;
  if (!ToDateTime(value, dt)) {
    lua_pushstring(L, "Date-time value out of range");
    return false;
  }
  QString text;
  if (pattern) {
    text = FormatPattern(dt, QString::fromUtf8(pattern));
  } else {
    text = QLocale::system().toString(dt.date(), QLocale::ShortFormat);
    // Without a pattern the time is left out at exact midnight, so a whole day number gives the
    // date alone; the pattern "c" writes the time in either case.
    if (dt.time() != QTime(0, 0)) text += QLatin1Char(' ') + dt.time().toString(QStringLiteral("HH:mm:ss"));
  }
  const QByteArray bytes = text.toUtf8();
  lua_pushlstring(L, bytes.constData(), static_cast<size_t>(bytes.size()));
  return true;
}

}  // namespace

// The argument checks, which can raise a Lua error, run here before PushDateTime creates any Qt
// object.
int SysFormatDateTime(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 2, "");
  const double value = luaL_checknumber(L, 1);
  const char* pattern = n >= 2 ? luaL_checkstring(L, 2) : nullptr;
  if (PushDateTime(L, value, pattern)) return 1;
  // The message that PushDateTime pushed is still on the stack, which keeps its text valid during
  // this call.
  return LuaLibReturnError(L, "%s", lua_tostring(L, -1));
}
