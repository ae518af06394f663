/*
 * Turns a printf-like format and a list of typed arguments into a QString. FormatStringArgs walks
 * the format once from left to right, copying plain text and replacing each directive by its
 * conversion. The values, and any width or precision given as "*", come from TArgumentReader,
 * which hands the arguments out in order and raises TError when one is missing or of the wrong
 * kind. TFormatArg's As... methods then read the value in the form the conversion needs, and the
 * helpers for fixed, general and hexadecimal notation make the text that Pad fills to the width.
 */
#include "Core/Format.h"

#include "Core/Error.h"

#include <QByteArray>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

// The size goes along with the pointer, so zero bytes inside the array stay part of the text
// instead of ending it.
TFormatArg::TFormatArg(const QByteArray& text)
    : FKind(TKind::Narrow), FNarrow(text.constData(), static_cast<std::size_t>(text.size())) {}

// Where FWide64 is not set, just the low 32 bits count, and the conversion decides their sign, not
// the argument: 0xFFFFFFFF reads as -1 here and as 4294967295 in AsUnsigned.
std::int64_t TFormatArg::AsSigned() const {
  return FWide64 ? static_cast<std::int64_t>(FBits) : static_cast<std::int32_t>(static_cast<std::uint32_t>(FBits));
}

std::uint64_t TFormatArg::AsUnsigned() const { return FWide64 ? FBits : static_cast<std::uint32_t>(FBits); }

// Used for "*" widths and precisions. 64-bit values are clamped, not cut: 2^32 + 5 becomes INT_MAX
// and is then refused as beyond MaxWidth, where a plain cast would pass as 5.
int TFormatArg::AsInt() const {
  if (!FWide64) return static_cast<std::int32_t>(static_cast<std::uint32_t>(FBits));
  if (FSigned) return static_cast<int>(std::clamp<std::int64_t>(static_cast<std::int64_t>(FBits), INT_MIN, INT_MAX));
  return static_cast<int>(std::min<std::uint64_t>(FBits, INT_MAX));
}

long double TFormatArg::AsFloat() const {
  switch (FKind) {
    case TKind::Float: return FFloat;
    case TKind::LongFloat: return FLongFloat;
    case TKind::Integer:
      // Reads all 64 bits whatever FWide64 says, so a negative 32-bit value must be held
      // sign-extended in FBits.
      return FSigned ? static_cast<long double>(static_cast<std::int64_t>(FBits)) : static_cast<long double>(FBits);
    // Not reached from FormatStringArgs, as the reader refuses text for a number first.
    default: return 0;
  }
}

// FOwnsText tells which of the two fields of a kind holds the text. Any kind but Wide is read as
// narrow, so the kind must be checked before the call; narrow bytes are decoded as UTF-8.
QString TFormatArg::AsText() const {
  if (FKind == TKind::Wide) return FOwnsText ? FOwnedWide : FWide.toString();
  const std::string_view narrow = FOwnsText ? std::string_view(FOwnedNarrow) : FNarrow;
  return QString::fromUtf8(narrow.data(), static_cast<qsizetype>(narrow.size()));
}

namespace {

const char* const Source = "Core\\Format";

// The program's formatted texts are at most this long; a larger width or precision is
// a fault of the format (and "%2147483647d" would ask for gigabytes).
constexpr int MaxWidth = 4095;

// Walks the argument list for one format and checks each argument's kind.
class TArgumentReader {
public:
  TArgumentReader(const char* format, std::span<const TFormatArg> arguments) : FFormat(format), FArguments(arguments) {}

  const TFormatArg& Integer(QChar conversion) { return Next(conversion, "an integer", IsInteger); }
  const TFormatArg& Float(QChar conversion) { return Next(conversion, "a number", IsNumber); }
  const TFormatArg& Text(QChar conversion) { return Next(conversion, "a text", IsText); }

private:
  static bool IsInteger(TFormatArg::TKind k) { return k == TFormatArg::TKind::Integer; }
  // Integers are accepted too, so "%.2f" with the integer 3 gives "3.00".
  static bool IsNumber(TFormatArg::TKind k) {
    return k == TFormatArg::TKind::Integer || k == TFormatArg::TKind::Float || k == TFormatArg::TKind::LongFloat;
  }
  static bool IsText(TFormatArg::TKind k) { return k == TFormatArg::TKind::Wide || k == TFormatArg::TKind::Narrow; }

  // The one place where the position advances, and only once the kind fits. A "*" takes its
  // argument here as well: "%*.*f" uses three, in the order width, precision, value. Arguments
  // left over at the end raise nothing.
  const TFormatArg& Next(QChar conversion, const char* expected, bool (*fits)(TFormatArg::TKind)) {
    auto directive = [&] { return "'%" + QString(conversion).toStdString() + "'"; };
    if (FNext >= FArguments.size())
      throw TError(Source, __LINE__,
                   "Missing argument " + std::to_string(FNext + 1) + " for " + directive() + " in format '" + FFormat + "'");
    const TFormatArg& argument = FArguments[FNext];
    if (!fits(argument.Kind()))
      throw TError(Source, __LINE__,
                   "Argument " + std::to_string(FNext + 1) + " for " + directive() + " is not " + expected + " in format '" +
                       FFormat + "'");
    ++FNext;
    return argument;
  }

  // Must not be null, since the messages append it to a std::string; FormatStringArgs passes ""
  // for a null format.
  const char* FFormat;
  std::span<const TFormatArg> FArguments;
  std::size_t FNext = 0;
};

// Widens only: a text already as long as width, or a zero or negative width, comes back unchanged.
QString Pad(QString text, int width, QChar fill, bool left) {
  const qsizetype missing = qsizetype(width) - text.size();
  if (missing <= 0) return text;
  return left ? text + QString(missing, fill) : QString(missing, fill) + text;
}

QString SpecialFloat(long double value) {
  if (std::isnan(value)) return QStringLiteral("NAN");
  return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

// Fixed notation with exactly precision decimals, correctly rounded, "." as separator.
template <class T>
QString FixedText(T value, int precision) {
  if (!std::isfinite(value)) return SpecialFloat(value);
  // Integer digits (at most 309 for double, 4933 for long double) plus sign, point and decimals.
  const std::size_t needed = std::size_t(precision) + (sizeof(T) > sizeof(double) ? 4960 : 330);
  // Serves a double with up to 182 decimals (330 + 182 = 512); anything longer goes to the heap
  // string. As precision is held to 0 to MaxWidth before the call, the size stays small and the
  // conversion to an unsigned type is sound.
  char local[512];
  std::string large;
  char* buffer = local;
  if (needed > sizeof local) {
    large.resize(needed);
    buffer = large.data();
  }
  const auto result = std::to_chars(buffer, buffer + std::max(needed, sizeof local), value, std::chars_format::fixed, precision);
  return QString::fromLatin1(buffer, result.ptr - buffer);
}

// General notation: 15 significant digits, trailing zeros removed; plain for decimal
// exponents -5 to 14, else mantissa, "E" and exponent ("1.5E20", "1E-6").
QString GeneralText(double value) {
  if (!std::isfinite(value)) return SpecialFloat(value);
  // Catches negative zero as well, which would otherwise come out as "-0".
  if (value == 0) return QStringLiteral("0");

  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
  const std::string text(buffer, result.ptr);  // "-d.ddddddddddddde+xx"
  const bool negative = text[0] == '-';
  const std::size_t ePos = text.find('e');
  std::string digits;
  for (std::size_t i = negative ? 1 : 0; i < ePos; ++i)
    if (text[i] != '.') digits += text[i];
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The exponent is taken from the rounded text, not from the value: 999999999999999.9 rounds up
  // to 1.00000000000000e+15 and so gives "1E15".
  const int exponent = std::atoi(text.c_str() + ePos + 1);

  std::string out = negative ? "-" : "";
  if (exponent < -5 || exponent > 14) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "E" + std::to_string(exponent);
  } else if (exponent < 0) {
    // 0.00012 has digits "12" and exponent -4, so three zeros follow the point.
    out += "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
  } else {
    // Count of digits before the point. 1234.5 has digits "12345" and exponent 3, so four go
    // before it; 1500 has digits "15" and is filled up with two zeros.
    const std::size_t whole = std::size_t(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits + std::string(whole - digits.size(), '0');
    } else {
      out += digits.substr(0, whole) + "." + digits.substr(whole);
    }
  }
  return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

// Without a width, eight digits are written: 255 gives "000000ff", while "%4x" gives "00ff". The
// fill is zeros even without the "0" flag.
QString HexText(std::uint64_t value, int width, bool upper) {
  QString text = QString::number(value, 16);
  if (upper) text = text.toUpper();
  const int digits = width == 0 ? 8 : width;
  return Pad(text, digits, QLatin1Char('0'), false);
}

}  // namespace

QString FormatStringArgs(const char* format, std::span<const TFormatArg> arguments) {
  QString text = QString::fromUtf8(format ? format : "");
  TArgumentReader reader(format ? format : "", arguments);

  // Reading past the end inside a directive is an error: the format is cut short.
  auto at = [&](qsizetype i) -> QChar {
    if (i >= text.size())
      throw TError(Source, __LINE__, std::string("Range check error in format '") + (format ? format : "") + "'");
    return text[i];
  };
  auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
  auto readNumber = [&](qsizetype& q) {
    long long n = 0;
    while (isDigit(at(q))) {
      // Capped at each digit, so a long run of digits cannot overflow; the capped value then fails
      // the MaxWidth check.
      n = std::min<long long>(n * 10 + (at(q).unicode() - '0'), INT_MAX);
      ++q;
    }
    return static_cast<int>(n);
  };

  // The result is built by appending: text before a directive is copied, the
  // directive is replaced by its conversion, and scanning goes on after it, so
  // inserted text is never scanned again. A "%" in the last position stays.
  QString result;
  result.reserve(text.size() + 16 * qsizetype(arguments.size()));
  qsizetype copied = 0;
  qsizetype p = 0;
  // The size is signed, so an empty format gives 0 < -1 and the loop is skipped.
  while (p < text.size() - 1) {
    if (text[p] != QLatin1Char('%')) {
      ++p;
      continue;
    }
    result.append(QStringView(text).mid(copied, p - copied));
    qsizetype q = p + 1;
    bool leftJustify = false, zeroPad = false;
    if (at(q) == QLatin1Char('-')) {
      leftJustify = true;
      ++q;
    }
    // Must come before the width is read, or readNumber would swallow the zero as a digit: "%05d"
    // with 42 gives "00042". The flags are recognised in this order only, "-" and then "0".
    if (at(q) == QLatin1Char('0')) {
      zeroPad = true;
      ++q;
    }
    int width = 0;
    if (at(q) == QLatin1Char('*')) {
      width = reader.Integer(QLatin1Char('*')).AsInt();
      ++q;
    } else {
      width = readNumber(q);
    }
    int precision = 0;
    if (at(q) == QLatin1Char('.')) {
      ++q;
      if (at(q) == QLatin1Char('*')) {
        precision = reader.Integer(QLatin1Char('*')).AsInt();
        ++q;
      } else {
        precision = readNumber(q);
      }
      // A "*" can supply a negative precision, which counts as 0. A negative width is left as it
      // is, and Pad then adds nothing.
      precision = std::max(precision, 0);
    }
    if (width > MaxWidth || precision > MaxWidth)
      throw TError(Source, __LINE__,
                   "Width or precision beyond " + std::to_string(MaxWidth) + " in format '" + (format ? format : "") + "'");
    // "l" (long): the argument's own type already tells double from extended precision.
    if (at(q) == QLatin1Char('l')) ++q;
    const QChar conversion = at(q);
    const QChar numberFill = zeroPad ? QLatin1Char('0') : QLatin1Char(' ');

    QString insert;
    switch (conversion.unicode()) {
      case '%':
        insert = QStringLiteral("%");
        break;
      case '#':
        // Takes no argument: the width itself is the character code, so "%65#" gives "A".
        insert = QChar(char16_t(width & 0xFF));
        break;
      case 'd':
      case 'i':
        insert = Pad(QString::number(reader.Integer(conversion).AsSigned()), width, numberFill, false);
        break;
      case 'u':
        insert = Pad(QString::number(reader.Integer(conversion).AsUnsigned()), width, numberFill, false);
        break;
      case 'X':
      case 'x':
        insert = HexText(reader.Integer(conversion).AsUnsigned(), width, conversion == QLatin1Char('X'));
        break;
      case 'c': {
        const QChar c(char16_t(reader.Integer(conversion).AsUnsigned() & 0xFFFF));
        // The width is a repeat count here, not a padding: "%3c" with "x" gives "xxx", and a
        // negative width from "*" gives nothing.
        insert = QString(width == 0 ? 1 : std::max(width, 0), c);
        break;
      }
      case 'f': {
        const TFormatArg& argument = reader.Float(conversion);
        insert = argument.Kind() == TFormatArg::TKind::LongFloat
                     ? FixedText(argument.AsFloat(), precision)
                     : FixedText(static_cast<double>(argument.AsFloat()), precision);
        insert = Pad(insert, width, numberFill, false);
        break;
      }
      case 'g':
        insert = Pad(GeneralText(static_cast<double>(reader.Float(conversion).AsFloat())), width, numberFill, false);
        break;
      case 's':
      case 'a': {
        insert = reader.Text(conversion).AsText();
        // Cuts before padding, so "%-6.3s" with "abcdef" gives "abc" and three spaces. A precision
        // of 0 means no limit, as it is also the value when none is written.
        if (precision != 0 && precision < insert.size()) insert.truncate(precision);
        insert = Pad(insert, width, QLatin1Char(' '), leftJustify);
        break;
      }
      default:
        break;  // unknown conversions vanish
    }
    result.append(insert);
    // Both move past the conversion character, so the next copy of plain text starts right behind
    // the directive.
    p = copied = q + 1;
  }
  result.append(QStringView(text).mid(copied));
  return result;
}
