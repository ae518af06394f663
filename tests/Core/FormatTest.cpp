#include "Core/Format.h"

#include "Core/Error.h"

#include <QByteArray>
#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <climits>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

namespace {

struct TCase {
  const char* Format;
  QString Actual;
  QString Expected;
};

#define ROW(expected, format, ...) \
  TCase { format, FormatString(format __VA_OPT__(, ) __VA_ARGS__), QString::fromUtf8(expected) }

void Check(std::initializer_list<TCase> cases) {
  for (const TCase& c : cases) EXPECT_EQ(c.Actual, c.Expected) << "format \"" << c.Format << '"';
}

const double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(FormatString, Integers) {
  Check({
      ROW("   42", "%5d", 42),
      ROW("00042", "%05d", 42),
      ROW("   42", "%-5d", 42),  // "-" does not apply to numbers
      ROW("-7", "%d", -7),
      ROW("00-42", "%05d", -42),
      ROW("00042", "%-05d", 42),  // zeros go in front of the whole number text
      ROW("2147483647", "%i", INT_MAX),
      ROW("-2147483648", "%d", INT_MIN),
      ROW("12345", "%2d", 12345),
      ROW("-1", "%d", 0xFFFFFFFFu),  // 32-bit values are read as 32-bit slots
      ROW("9000000000", "%d", 9000000000LL),  // 64-bit values keep their bits
      ROW("5", "%ld", 5),
      ROW("1", "%d", true),
      ROW("42", "%u", 42u),
      ROW("4294967295", "%u", -1),
      ROW("    7", "%5u", 7),
      ROW("00007", "%05u", 7),
      ROW("18446744073709551615", "%u", ~0ULL),
  });
}

TEST(FormatString, Hexadecimal) {
  Check({
      ROW("000000ff", "%x", 255),
      ROW("FF", "%2X", 255),
      ROW("FFFFFFFF", "%X", -1),
      ROW("abcdef", "%4x", 0xABCDEF),
      ROW("00000000", "%X", 0),
      ROW("0000000000ff", "%12x", 255),
      ROW("123456789", "%X", 0x123456789LL),
      ROW("000A", "%*X", 4, 10),
      ROW("FF", "%-2X", 255),
  });
}

TEST(FormatString, CharactersFromCodes) {
  Check({
      ROW("A", "%c", 65),
      ROW("AAA", "%3c", 65),
      ROW("€", "%c", 0x20AC),
      ROW("A", "%c", 0x10041),  // only the low 16 bits
      ROW("A", "%c", 0x700000041LL),  // of 64-bit values as well
      ROW("z", "%c", QChar('z')),
      ROW("qq", "%2c", 'q'),
      ROW("A", "%65#"),  // a character from the width
      ROW("B", "%*#", 66),
      ROW("é", "%233#"),
      ROW("A", "%321#"),  // low 8 bits of the width
  });
}

TEST(FormatString, FixedFloats) {
  Check({
      ROW("3.14", "%.2f", 3.14159),
      ROW("4", "%.0f", 3.7),
      ROW("1", "%f", 1.25),  // precision 0: no fractional part
      ROW("  -1.500", "%8.3f", -1.5),
      ROW("00-1.500", "%08.3f", -1.5),
      ROW("0.333", "%.3lf", 1.0L / 3),
      ROW("0.3333333333333333333", "%.19lf", 1.0L / 3),  // extended precision is kept
      ROW("100000000000000000000.00", "%.2f", 1e20),
      ROW("3.0", "%.1f", 3),  // integers are accepted as numbers
      ROW("0.10", "%.*f", 2, 0.1),
      ROW("2.7", "%.1f", 2.66f),
      ROW("NAN", "%.2f", NaN),
      ROW("-INF", "%f", -Inf),
  });
}

TEST(FormatString, GeneralFloats) {
  Check({
      ROW("0.5", "%g", 0.5),
      ROW("0.333333333333333", "%g", 1.0 / 3),
      ROW("0.3", "%g", 0.1 + 0.2),  // 15 significant digits
      ROW("100", "%g", 100.0),
      ROW("-2.25", "%g", -2.25),
      ROW("0", "%g", 0.0),
      ROW("0", "%g", -0.0),
      ROW("100000000000000", "%g", 1e14),
      ROW("1E15", "%g", 1e15),
      ROW("1.23456789012346E17", "%g", 123456789012345678.0),
      ROW("0.00001", "%g", 1e-5),
      ROW("1.5E-6", "%g", 1.5e-6),
      ROW("-1E-300", "%g", -1e-300),
      ROW("3.14159", "%.2g", 3.14159),  // the precision is not used
      ROW("   1.5", "%6g", 1.5),
      ROW("0001.5", "%06g", 1.5),
      ROW("0.25", "%lg", 0.25L),
      ROW("42", "%g", 42),
      ROW("INF", "%g", Inf),
      ROW("NAN", "%g", NaN),
  });
}

TEST(FormatString, Texts) {
  const QString wide = QStringLiteral("abcdef");
  const std::string narrow = "xyz";
  const QByteArray bytes("b\xC3\xA4r");
  Check({
      ROW("ab    ", "%-6s", QStringLiteral("ab")),
      ROW("    ab", "%6s", QStringLiteral("ab")),
      ROW("ab", "%.2s", wide),
      ROW("abcdef", "%.10s", wide),
      ROW("abcdef", "%3s", wide),
      ROW("abc     ", "%-8.3s", wide),  // cut to the precision, then padded
      ROW("     abc", "%8.3s", wide),
      ROW("    x", "%*s", 5, "x"),
      ROW("x    ", "%-*s", 5, "x"),
      ROW("   ab", "%05s", "ab"),  // "0" does not apply to texts
      ROW("he", "%.*s", 2, "hello"),
      ROW("hello", "%.*s", -3, "hello"),  // a negative precision counts as 0
      ROW("xyz", "%a", narrow),
      ROW("äö", "%a", "äö"),  // 8-bit texts are UTF-8
      ROW("bär", "%a", bytes),
      ROW("  bär", "%5s", bytes),
      ROW("wide", "%a", QStringLiteral("wide")),
      ROW("view", "%s", QStringView(u"view")),
      ROW("", "%s", QString()),
      ROW("[]", "[%s]", ""),
  });
  EXPECT_EQ(FormatString("%a|", std::string("a\0b", 3)), QString::fromUtf8("a\0b|", 4));
}

// Texts that exist only as conversions made while the arguments are gathered.
TEST(FormatString, TextsMadeByConversion) {
  Check({
      ROW("<latin>", "<%s>", QLatin1String("latin")),
      ROW("  lat", "%5.3a", QLatin1String("latin")),
      ROW("/tmp/a b.csv", "%s", std::filesystem::path("/tmp/a b.csv")),
  });
  // Large enough that its freed memory is returned to the system at once: a text that
  // did not outlive the gathering would not be readable any more.
  const std::string large(20'000'000, 'q');
  const QString text = FormatString("%s!", QLatin1String(large.data(), qsizetype(large.size())));
  ASSERT_EQ(text.size(), qsizetype(large.size()) + 1);
  EXPECT_EQ(text.count(QLatin1Char('q')), qsizetype(large.size()));
}

TEST(FormatString, DirectivesAndPlainText) {
  Check({
      ROW("%d", "%%d"),  // consumes no argument
      ROW("%d 5", "%%d %d", 5),
      ROW("100%", "100%"),  // a percent sign in the last position stays
      ROW("", "%q"),
      ROW("ab", "a%qb"),
      ROW("", "%-05.3lq"),
      ROW("5d", "%0-5d"),  // flags only in the order "-" then "0": "-" here is the conversion
      ROW("%d7", "%s%d", "%d", 7),  // inserted text is not scanned again
      ROW("ä1ö", "ä%dö", 1),
      ROW("x", "x", 1, 2),  // arguments left over are ignored
      ROW("", ""),
      ROW("Can't convert row 3, columne 4 '", "Can't convert row %u, columne %u '", 3u, 4u),
      ROW("Can't open file '/tmp/a b.csv'", "Can't open file '%s'", QStringLiteral("/tmp/a b.csv")),
      ROW("2.0b", "%d.%d%c", 2, 0, 'b'),
  });
  EXPECT_EQ(FormatString(nullptr), QString());
}

TEST(FormatString, NarrowResult) {
  EXPECT_EQ(FormatStringNarrow("%s=%.1f;%5d", "ä", 2.26, 7), "ä=2.3;    7");
  EXPECT_EQ(FormatStringNarrow("%c", 0x20AC), "\xE2\x82\xAC");
}

TEST(FormatString, FormatsCutShortRaise) {
  const char* formats[] = {"%-", "%0", "%-0", "%5", "%5.", "%.", "%.3", "%l", "abc%-", "%5.*"};
  for (const char* format : formats) EXPECT_THROW(FormatString(format, 1, 2), TError) << format;
  EXPECT_THROW(FormatString("%*", 5), TError);
}

TEST(FormatString, ArgumentsMustFit) {
  const auto message = [](auto call) {
    try {
      call();
    } catch (const TError& e) {
      return e.Message();
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([] { FormatString("%d"); }), "Missing argument 1 for '%d' in format '%d'");
  EXPECT_EQ(message([] { FormatString("%d %s", 1); }), "Missing argument 2 for '%s' in format '%d %s'");
  EXPECT_EQ(message([] { FormatString("%*d", 3); }), "Missing argument 2 for '%d' in format '%*d'");
  EXPECT_EQ(message([] { FormatString("%d", 1.5); }), "Argument 1 for '%d' is not an integer in format '%d'");
  EXPECT_EQ(message([] { FormatString("%x", "text"); }), "Argument 1 for '%x' is not an integer in format '%x'");
  EXPECT_EQ(message([] { FormatString("%*d", 1.0, 2); }), "Argument 1 for '%*' is not an integer in format '%*d'");
  EXPECT_EQ(message([] { FormatString("%s", 5); }), "Argument 1 for '%s' is not a text in format '%s'");
  EXPECT_EQ(message([] { FormatString("%f", "1.5"); }), "Argument 1 for '%f' is not a number in format '%f'");
  EXPECT_EQ(message([] { FormatString("%-"); }), "Range check error in format '%-'");
}

// Width and precision are bounded by the longest formatted text (4,095 characters), so
// that "%2147483647d" cannot ask for gigabytes.
TEST(FormatString, WidthAndPrecisionAreBounded) {
  EXPECT_EQ(FormatString("%4095d", 7).size(), 4095);
  EXPECT_EQ(FormatString("%.4095f", 0.5).size(), 4097);
  EXPECT_EQ(FormatString("%*s|%*s", 4095, "x", -5, "y"), QString(4094, QLatin1Char(' ')) + "x|y");
  const struct {
    const char* Format;
    int Argument;
  } refused[] = {
      {"%2147483647d", 1}, {"%4096d", 1}, {"%99999999999999999999s", 1}, {"%.4096f", 1},
      {"%.2147483647s", 1}, {"%4096c", 65}, {"%4096#", 0}, {"%4096X", 1}, {"%04096g", 1},
  };
  for (const auto& c : refused) EXPECT_THROW(FormatString(c.Format, c.Argument), TError) << c.Format;
  EXPECT_THROW(FormatString("%*d", 4096, 1), TError);
  EXPECT_THROW(FormatString("%.*s", 2147483647, "x"), TError);
  try {
    FormatString("%2147483647d", 1);
  } catch (const TError& e) {
    EXPECT_EQ(e.Message(), "Width or precision beyond 4095 in format '%2147483647d'");
  }
}

// Numbers never take the locale's decimal comma, even when the program's locale is changed.
TEST(FormatString, FloatsIgnoreTheLocale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const QLocale savedDefault;
  ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8"))
      << "no German locale (scripts/install-deps.sh test makes de_DE.UTF-8)";
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  char cText[16];
  std::snprintf(cText, sizeof cText, "%.1f", 2.5);
  const QString fixed = FormatString("%.2f|%.1lf|%g|%g", 3.14159, 2.5L, 0.5, 1.5e-6);
  std::setlocale(LC_ALL, saved.c_str());
  QLocale::setDefault(savedDefault);
  EXPECT_STREQ(cText, "2,5");  // the C library does use the comma now
  EXPECT_EQ(fixed, "3.14|2.5|0.5|1.5E-6");
}
