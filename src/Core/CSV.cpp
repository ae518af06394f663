#include "Core/CSV.h"

#include "Core/Error.h"
#include "Core/File.h"
#include "Core/Format.h"
#include "Core/Matrix.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const Source = "Core\\CSV";

// ---------------------------------------------------------------------------
// Column processors: each reads one field at the cursor, leaves the cursor on the
// first byte after it and raises TError when the field cannot be read. The data
// always ends with a zero byte, which no processor consumes.

class TProcessor {
public:
  virtual ~TProcessor() = default;
  virtual double Parse(const char*& cursor) const = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Numbers whose text from_chars cannot represent (out of range): read by the C
// library under the "C" locale, which gives infinity or zero as the value demands.
double ReadOutOfRange(const char* text) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text, nullptr, c);
}

class TProcessorNumber : public TProcessor {
public:
  double Parse(const char*& cursor) const override {
    const char* p = cursor;
    bool negative = false;
    if (*p == '+' || *p == '-') {
      negative = *p == '-';
      ++p;
    }
    const char* mantissa = p;
    bool digits = false;
    while (IsDigit(*p)) ++p;
    digits = p != mantissa;
    bool comma = false;
    if (*p == '.' || *p == ',') {
      comma = *p == ',';
      ++p;
      const char* fraction = p;
      while (IsDigit(*p)) ++p;
      digits = digits || p != fraction;
    }
    const char* end = p;  // end of the text handed to the converter
    if (*p == 'e' || *p == 'E') {
      ++p;
      if (*p == '+' || *p == '-') ++p;
      const char* exponent = p;
      while (IsDigit(*p)) ++p;
      // "1e" and "1e+" have an exponent of 0: the converter sees only the mantissa.
      if (p != exponent) end = p;
    }
    cursor = p;
    if (!digits) return negative ? -0.0 : 0.0;

    // The converter takes "." only, and no leading "+" or "-".
    char local[64];
    std::string wide;
    const char* first = mantissa;
    const std::size_t length = static_cast<std::size_t>(end - mantissa);
    if (comma || *mantissa == '.') {
      char* copy = local;
      if (length + 2 > sizeof local) {
        wide.resize(length + 2);
        copy = wide.data();
      }
      std::size_t n = 0;
      if (*mantissa == '.' || *mantissa == ',') copy[n++] = '0';  // ".5" -> "0.5"
      for (const char* q = mantissa; q != end; ++q) copy[n++] = *q == ',' ? '.' : *q;
      copy[n] = 0;
      first = copy;
      end = copy + n;
    }
    double value = 0;
    const std::from_chars_result result = std::from_chars(first, end, value);
    if (result.ec == std::errc::result_out_of_range) {
      std::string text(first, end);
      value = ReadOutOfRange(text.c_str());
    }
    return negative ? -value : value;
  }
};

[[noreturn]] void RaiseMissing(char c) {
  throw TError(Source, __LINE__, std::string("Missing '") + c + "'");
}

void ExpectChar(const char*& cursor, char c) {
  if (*cursor != c) RaiseMissing(c);
  ++cursor;
}

int RequireDigit(const char*& cursor) {
  if (!IsDigit(*cursor)) throw TError(Source, __LINE__, "Missing digit");
  return *cursor++ - '0';
}

int OneOrTwoDigits(const char*& cursor) {
  int value = RequireDigit(cursor);
  if (IsDigit(*cursor)) value = value * 10 + RequireDigit(cursor);
  return value;
}

int TwoDigits(const char*& cursor) {
  const int value = RequireDigit(cursor);
  return value * 10 + RequireDigit(cursor);
}

int FourDigits(const char*& cursor) {
  int value = 0;
  for (int i = 0; i < 4; ++i) value = value * 10 + RequireDigit(cursor);
  return value;
}

class TProcessorDateDDMMYYYYHHMM : public TProcessor {
public:
  explicit TProcessorDateDDMMYYYYHHMM(bool seconds = false) : FSeconds(seconds) {}
  double Parse(const char*& cursor) const override {
    const int day = OneOrTwoDigits(cursor);
    ExpectChar(cursor, '.');
    const int month = OneOrTwoDigits(cursor);
    ExpectChar(cursor, '.');
    const int year = FourDigits(cursor);
    ExpectChar(cursor, ' ');
    const int hour = OneOrTwoDigits(cursor);
    ExpectChar(cursor, ':');
    const int minute = TwoDigits(cursor);
    int second = 0;
    if (FSeconds) {
      ExpectChar(cursor, ':');
      second = TwoDigits(cursor);
    }
    return EncodeDateTime(year, month, day, hour, minute, second);
  }

private:
  bool FSeconds;
};

class TProcessorDateDDMMYYYYHHMMSS : public TProcessorDateDDMMYYYYHHMM {
public:
  TProcessorDateDDMMYYYYHHMMSS() : TProcessorDateDDMMYYYYHHMM(true) {}
};

std::vector<std::unique_ptr<TProcessor>> CreateProcessors(const QStringList* columnList, int columns) {
  std::vector<std::unique_ptr<TProcessor>> processors;
  processors.reserve(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) {
    const QString name = columnList && i < columnList->size() ? columnList->at(i) : QString();
    if (name == QLatin1String("Date DD.MM.YYYY HH:MM"))
      processors.push_back(std::make_unique<TProcessorDateDDMMYYYYHHMM>());
    else if (name == QLatin1String("Date DD.MM.YYYY HH:MM:SS"))
      processors.push_back(std::make_unique<TProcessorDateDDMMYYYYHHMMSS>());
    else
      processors.push_back(std::make_unique<TProcessorNumber>());
  }
  return processors;
}

// ---------------------------------------------------------------------------
// The reader

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsControl(char c) { return static_cast<unsigned char>(c) < 32; }

// The field text shown in errors: at most 80 bytes from the field start, not beyond
// the data, cut before the first separator.
std::string FieldText(const char* start, const char* end, char separator) {
  std::size_t length = static_cast<std::size_t>(end - start);
  if (length > 80) length = 80;
  const void* cut = std::memchr(start, separator, length);
  if (cut) length = static_cast<std::size_t>(static_cast<const char*>(cut) - start);
  return std::string(start, length);
}

std::string CantConvert(unsigned row, unsigned column, const char* start, const char* end, char separator) {
  return FormatStringNarrow("Can't convert row %u, columne %u '", row, column) + FieldText(start, end, separator) +
         "'";
}

// Counts the lines and the fields of the first line; raises for control bytes other
// than one line end. The separator counts as a field byte wherever it stands, even a
// separator below 32 such as a tab.
void CountLines(const char* data, std::size_t size, char separator, unsigned& lines, unsigned& columns) {
  unsigned l = 0;
  unsigned c = 1;
  std::size_t i = 0;
  while (i < size) {
    const char b = data[i];
    if (b == separator) {
      if (l == 0) ++c;
      ++i;
      continue;
    }
    if (IsLineEnd(b)) {
      ++i;
      if (i < size && IsLineEnd(data[i]) && data[i] != b) ++i;  // CR LF or LF CR
      ++l;
      if (i < size && IsControl(data[i]) && data[i] != separator) break;  // an empty line or a stray control byte
      continue;
    }
    if (IsControl(b)) break;
    ++i;
  }
  if (i < size)
    throw TError(Source, __LINE__,
                 FormatStringNarrow("Illegal end of line marker found at end of line %u (valid is only CR, LF, "
                                    "CR+LF, LF+CR)",
                                    l));
  if (size > 0 && !IsLineEnd(data[size - 1])) ++l;
  lines = l;
  columns = c;
}

bool LooksLikeHeader(const char* data, const char* end, char separator) {
  for (const char* p = data; p < end && (!IsControl(*p) || *p == separator); ++p) {
    if (*p == separator) continue;
    if (!std::strchr("-+0123456789,.eE", *p) || *p == 0) return true;
  }
  return false;
}

}  // namespace

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second) {
  static const int DaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0))
    throw TError(Source, __LINE__, "Invalid argument to date encode");
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    throw TError(Source, __LINE__, "Invalid argument to time encode");
  // Days from the civil date (proleptic Gregorian calendar), 1899-12-30 as day 0.
  auto civil = [](long long y, long long m, long long d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
  };
  const long long days = civil(year, month, day) - civil(1899, 12, 30);
  return static_cast<double>(days) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

void ReadCSVData(const char* data, std::size_t size, std::uint8_t headerMode, char separator,
                 const QStringList* columnList, TMatrix<double>& matrix, QString& header) {
  header.clear();
  // A copy that ends with a zero byte, so that the processors stop at the end.
  std::vector<char> buffer;
  buffer.reserve(size + 1);
  buffer.insert(buffer.end(), data, data + size);
  buffer.push_back(0);
  const char* const begin = buffer.data();
  const char* const end = begin + size;

  unsigned lines = 0;
  unsigned columns = 1;
  CountLines(begin, size, separator, lines, columns);

  const char* p = begin;
  const char* firstLineEnd = p;
  while (firstLineEnd < end && (!IsControl(*firstLineEnd) || *firstLineEnd == separator)) ++firstLineEnd;
  if (headerMode == 1 || (headerMode == 0 && LooksLikeHeader(begin, firstLineEnd, separator))) {
    header = QString::fromUtf8(begin, firstLineEnd - begin);
    p = firstLineEnd;
    while (IsLineEnd(*p)) ++p;
    if (lines > 0) --lines;
  }

  const auto processors = CreateProcessors(columnList, static_cast<int>(columns));

  // A row of C fields takes at least C bytes (C - 1 separators and a line end), so no
  // well-formed file has more rows than this; a file that claims more fails before it
  // reaches them, and the matrix is never larger than the data can fill.
  const std::size_t fitting = (size + 1) / columns + 1;
  const unsigned rows = lines < fitting ? lines : static_cast<unsigned>(fitting);
  matrix.SetSize(static_cast<int>(columns), static_cast<int>(rows));

  for (unsigned r = 0; r < lines; ++r) {
    for (unsigned c = 0; c < columns; ++c) {
      const char* start = p;
      double value = 0;
      try {
        value = processors[c]->Parse(p);
      } catch (TError& e) {
        e.AddLine(CantConvert(r + 1, c + 1, start, end, separator));
        throw;
      }
      {
        TMatrix<double>::TLock lock(matrix);
        const int row = static_cast<int>(r);
        if (matrix.GrowsAutomatically && row >= matrix.Rows()) matrix.GrowRows(row);
        if (static_cast<int>(c) < matrix.Columns() && row < matrix.Rows()) matrix.At(row, static_cast<int>(c)) = value;
      }
      if (c + 1 < columns) {
        if (*p != separator) throw TError(Source, __LINE__, CantConvert(r + 1, c + 1, start, end, separator));
        ++p;
        continue;
      }
      // After the last field: the line end, or the end of the data.
      if (*p == separator)
        throw TError(Source, __LINE__,
                     FormatStringNarrow("Row %u has more fields than the first line (columne %u)", r + 1, c + 2));
      if (p != end && !IsLineEnd(*p)) throw TError(Source, __LINE__, CantConvert(r + 1, c + 1, start, end, separator));
      while (IsLineEnd(*p)) ++p;
    }
  }
}

void ReadCSV(const QString& fileName, std::uint8_t headerMode, char separator, const QStringList* columnList,
             TMatrix<double>& matrix, QString& header) {
  std::string data;
  {
    TFile file(fileName, "rb");
    if (!file.IsOpen()) throw TError(Source, __LINE__, FormatString("Can't open file '%s'", fileName));
    // Read to the end rather than trusting a size: the buffer holds only bytes that
    // are really there.
    char chunk[65536];
    for (;;) {
      const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.Handle());
      data.append(chunk, n);
      if (n < sizeof chunk) break;
    }
    if (std::ferror(file.Handle())) throw TError(Source, __LINE__, FormatString("Can't read file '%s'", fileName));
  }
  ReadCSVData(data.data(), data.size(), headerMode, separator, columnList, matrix, header);
}
