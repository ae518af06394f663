// Number rules of the utilities: min and max, rounding, the SI text, the number text of
// the Lua-table files and the reading of number texts. Nothing here depends on the
// process locale: texts always use "." as the decimal point.

#include "Core/Utils.h"

#include <QPoint>
#include <QString>

#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale.h>

int Min(int a, int b) { return a < b ? a : b; }
int Max(int a, int b) { return a > b ? a : b; }

double MinFloat(double a, double b) { return b < a ? b : a; }
double MaxFloat(double a, double b) { return b > a ? b : a; }

int Clamp(int value, int low, int high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

double Clamp(double value, double low, double high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

double NaN() { return std::bit_cast<double>(std::uint64_t{0x7FF8000000000000}); }

QPoint NoPoint() { return QPoint(2147483647, 2147483647); }

double RoundTo3Decimals(double x) {
  // Truncating in double arithmetic gives the same value as the truncation to a 32-bit
  // integer wherever that is defined, and stays defined outside that range. Adding 0
  // turns the -0 that trunc gives between -1 and 0 into the integer's plain 0.
  return (std::trunc(x * 1000.0 + 0.5) + 0.0) * 0.001;
}

namespace {

// The decimal digits (trailing zeros removed) and the exponent of x = d.ddd * 10^exponent,
// rounded to 15 significant digits, or with shortest the fewest digits that read back
// as x. x is finite and not zero.
void DecimalDigits(double x, bool shortest, std::string& digits, int& exponent) {
  char buffer[40];
  const auto result = shortest ? std::to_chars(buffer, buffer + sizeof buffer, std::fabs(x), std::chars_format::scientific)
                               : std::to_chars(buffer, buffer + sizeof buffer, std::fabs(x), std::chars_format::scientific, 14);
  const char* p = buffer;
  digits.clear();
  while (p != result.ptr && *p != 'e') {
    if (*p != '.') digits += *p;
    ++p;
  }
  exponent = 0;
  if (p != result.ptr) std::from_chars(p + 1 + (p[1] == '+'), result.ptr, exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

// The general layout of FloatToText for the given digits: plain while the decimal
// exponent e (x = 0.d1d2... * 10^e) lies in -3..15, else scientific with "E".
std::string LayOut(bool negative, const std::string& digits, int exponent) {
  const int e = exponent + 1;
  std::string text;
  if (negative) text += '-';
  if (e >= -3 && e <= 15) {
    if (e <= 0) {
      text += "0.";
      text.append(static_cast<size_t>(-e), '0');
      text += digits;
    } else if (digits.size() <= static_cast<size_t>(e)) {
      text += digits;
      text.append(static_cast<size_t>(e) - digits.size(), '0');
    } else {
      text.append(digits, 0, static_cast<size_t>(e));
      text += '.';
      text.append(digits, static_cast<size_t>(e));
    }
  } else {
    text += digits[0];
    if (digits.size() > 1) {
      text += '.';
      text.append(digits, 1);
    }
    text += 'E';
    text += std::to_string(e - 1);
  }
  return text;
}

// The general float text with at most 15 significant digits (see FloatToText), with the
// platform's texts "INF", "-INF" and "NAN" for values that are not finite.
std::string GeneralFloatText(double x) {
  if (std::isnan(x)) return "NAN";
  if (std::isinf(x)) return x > 0 ? "INF" : "-INF";
  if (x == 0) return "0";  // also -0
  std::string digits;
  int exponent = 0;
  DecimalDigits(x, false, digits, exponent);
  return LayOut(x < 0, digits, exponent);
}

locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  return locale;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The longest decimal number at the start of the zero-terminated text after white space,
// as the C library reads it in the "C" locale; *end is where reading stopped (text when
// there is no number). Hexadecimal numbers, infinities and NaNs are no decimal numbers:
// of "0x1F" only the "0" is read, of "inf" nothing.
double ReadDecimal(const char* text, const char** end) {
  const char* p = text;
  while (IsBlank(*p)) ++p;
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  if (!(IsDigit(*p) || (*p == '.' && IsDigit(p[1])))) {
    *end = text;
    return 0;
  }
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    *end = p + 1;
    return *start == '-' ? -0.0 : 0.0;
  }
  char* stop = nullptr;
  const double value = strtod_l(start, &stop, CLocale());
  *end = stop;
  return value;
}

}  // namespace

QString FormatSI(double x) {
  struct TRow {
    double Limit;
    double Scale;
    const char16_t* Suffix;
  };
  static constexpr TRow Rows[] = {
      {1e9, 1e-9, u"G"}, {1e6, 1e-6, u"M"},  {1000, 0.001, u"k"}, {1, 1, u""},
      {0.001, 1000, u"m"}, {1e-6, 1e6, u"\u00B5"}, {1e-9, 1e9, u"n"},
  };
  for (const TRow& row : Rows) {
    if (x >= row.Limit)
      return QString::fromStdString(GeneralFloatText(RoundTo3Decimals(x * row.Scale))) + QString::fromUtf16(row.Suffix);
  }
  return QString::fromStdString(GeneralFloatText(x));
}

std::string FloatToText(double x) {
  if (std::isinf(x) && x > 0) return "math.huge";
  return GeneralFloatText(x);
}

std::string FloatToStoredText(double x) {
  if (!std::isfinite(x) || x == 0) return FloatToText(x);
  const std::string text = GeneralFloatText(x);
  // 15 digits can round to another double, or past the largest one to infinity.
  if (TextToFloat(text) == x) return text;
  std::string digits;
  int exponent = 0;
  DecimalDigits(x, true, digits, exponent);
  return LayOut(x < 0, digits, exponent);
}

std::string CommaToPoint(std::string text) {
  if (const auto comma = text.find(','); comma != std::string::npos) text[comma] = '.';
  return text;
}

double TextToFloat(const std::string& text) {
  const std::string pointed = CommaToPoint(text);
  const char* end = nullptr;
  return ReadDecimal(pointed.c_str(), &end);
}

double TextToFloatW(const QString& text) { return TextToFloat(text.toStdString()); }

bool IsNumberText(const std::string& text) {
  if (text.empty()) return false;
  const std::string pointed = CommaToPoint(text);
  const char* end = nullptr;
  const double value = ReadDecimal(pointed.c_str(), &end);
  // A zero byte inside the text stops reading before the end, so such a text is no number.
  return end == pointed.c_str() + pointed.size() && std::isfinite(value);
}

int CutLeadingInteger(std::string& text) {
  size_t n = 0;
  long long value = 0;
  while (n < text.size() && IsDigit(text[n])) {
    if (value <= INT_MAX) value = value * 10 + (text[n] - '0');
    ++n;
  }
  text.erase(0, n);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

namespace {

std::string PinName(char first, int n) {
  if (n < 0) return {};
  std::string name(1, static_cast<char>(first + n % 10));
  if (n >= 10) name += std::to_string(n / 10);
  return name;
}

}  // namespace

std::string DefaultInputPinName(int n) { return PinName('a', n); }
std::string DefaultOutputPinName(int n) { return PinName('q', n); }

std::uint32_t ColorOfIndex(int i) {
  static constexpr std::uint32_t Colors[14] = {
      0x00FFFF,  // yellow
      0xFFFF00,  // aqua
      0xFF00FF,  // fuchsia
      0x0000FF,  // red
      0x00FF00,  // lime
      0xFF0000,  // blue
      0xFFFFFF,  // white
      0x008080,  // olive
      0x808000,  // teal
      0x800080,  // purple
      0x000080,  // maroon
      0x008000,  // green
      0x800000,  // navy
      0x808080,  // gray
  };
  const int r = i % 14;
  return r < 0 ? Colors[2] : Colors[r];
}
