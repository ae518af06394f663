/*
 * Turns user or file text into a 32-bit integer in one pass: an optional sign, an optional
 * hexadecimal prefix, the digits in a 64-bit accumulator, then a final range check before result
 * is written.
 */
#include "Core/IntegerText.h"

#include <QString>

#include <climits>
#include <cstdint>

bool ParseIntegerText(const QString& text, int& result) {
  const QString t = text.trimmed();
  qsizetype i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+'))) negative = t[i++] == QLatin1Char('-');
  bool hex = false;
  if (i < t.size() && t[i] == QLatin1Char('$')) {
    hex = true;
    ++i;
  } else if (i + 1 < t.size() && t[i] == QLatin1Char('0') && (t[i + 1] == QLatin1Char('x') || t[i + 1] == QLatin1Char('X'))) {
    hex = true;
    i += 2;
  }
  // No digits left: empty or blank text, a lone sign, "$" or "0x".
  if (i == t.size()) return false;
  std::uint64_t value = 0;
  for (; i < t.size(); ++i) {
    const char16_t c = t[i].unicode();
    int digit;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (hex && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (hex && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    else return false;
    value = value * (hex ? 16 : 10) + digit;
    // Checked after each digit, so value * 16 + 15 fits in 64 bits however long the text is.
    if (value > 0xFFFFFFFFull) return false;
  }
  std::int64_t signedValue;
  if (hex) {
    // 32 bits as written, two's complement ("$FFFFFFFF" is -1).
    signedValue = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    // "-$FFFFFFFF" gives 1; "-$80000000" gives 2147483648, which the range check refuses.
    if (negative) signedValue = -signedValue;
  } else {
    signedValue = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
  }
  if (signedValue < INT32_MIN || signedValue > INT32_MAX) return false;
  result = static_cast<int>(signedValue);
  return true;
}
