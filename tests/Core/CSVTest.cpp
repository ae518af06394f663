// The CSV reader: modes and header detection, number and date-time cells, every
// error text with its row and column, hostile sizes; and the matrix it fills.
#include "Core/CSV.h"

#include "Core/Error.h"
#include "Core/Matrix.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

struct TResult {
  int Columns = 0;
  int Rows = 0;
  std::vector<double> Cells;
  QString Header;
  std::string Error;  // the TError's message, "" when the read succeeded
};

TResult Read(const std::string& data, std::uint8_t mode = 0, char separator = ';',
             const QStringList* columns = nullptr) {
  TResult result;
  TMatrix<double> matrix;
  try {
    ReadCSVData(data.data(), data.size(), mode, separator, columns, matrix, result.Header);
  } catch (const TError& e) {
    result.Error = e.Message();
  }
  result.Columns = matrix.Columns();
  result.Rows = matrix.Rows();
  result.Cells.assign(matrix.Data(), matrix.Data() + matrix.Columns() * matrix.Rows());
  return result;
}

// The date-time number of 1 February 2020.
constexpr double FirstFeb2020 = 43862;

}  // namespace

TEST(CSVReader, LinesAndFieldsWithEveryLineEnd) {
  for (const char* data : {"1;2\r\n3;4", "1;2\r\n3;4\r\n", "1;2\n3;4\n", "1;2\r3;4\r", "1;2\n\r3;4\n\r"}) {
    const TResult r = Read(data);
    EXPECT_EQ(r.Error, "") << data;
    EXPECT_EQ(r.Columns, 2) << data;
    EXPECT_EQ(r.Rows, 2) << data;
    EXPECT_EQ(r.Cells, (std::vector<double>{1, 2, 3, 4})) << data;
    EXPECT_TRUE(r.Header.isEmpty());
  }
}

TEST(CSVReader, HeaderModes) {
  struct {
    const char* Data;
    std::uint8_t Mode;
    const char* Header;
    int Rows;
    std::vector<double> Cells;
  } const cases[] = {
      {"a;b\r\n1;2\r\n", 0, "a;b", 1, {1, 2}},
      {"1;2\r\n3;4", 0, "", 2, {1, 2, 3, 4}},
      {"-1.5e3;+2,5\n3;4", 0, "", 2, {-1500, 2.5, 3, 4}},  // only number characters: no header
      {"1;2\r\n3;4", 1, "1;2", 1, {3, 4}},                   // mode 1 always takes the first line
      {"1;2\r\n3;4", 7, "", 2, {1, 2, 3, 4}},                // any other mode: no header
      {"1.1.2020 10:00;5\n1;2", 0, "1.1.2020 10:00;5", 1, {1, 2}},  // blank and ':' are not numeric
      {"time;value", 0, "time;value", 0, {}},
  };
  for (const auto& c : cases) {
    const TResult r = Read(c.Data, c.Mode);
    EXPECT_EQ(r.Error, "") << c.Data;
    EXPECT_EQ(r.Header, QString::fromUtf8(c.Header)) << c.Data;
    EXPECT_EQ(r.Rows, c.Rows) << c.Data;
    EXPECT_EQ(r.Cells, c.Cells) << c.Data;
  }
  // Without a header mode the text line is data and fails at its first field.
  EXPECT_EQ(Read("a;b\n1;2", 2).Error, "Can't convert row 1, columne 1 'a'");
}

TEST(CSVReader, NumberCells) {
  struct {
    const char* Field;
    double Value;
  } const cases[] = {
      {"-5", -5},
      {"1,5", 1.5},
      {"1.5", 1.5},
      {"2e3", 2000},
      {"3.5E+2", 350},
      {"25e-1", 2.5},
      {"+7", 7},
      {".5", 0.5},
      {",25", 0.25},
      {"7.", 7},
      {"1e", 1},
      {"1e+", 1},
      {"", 0},
      // More than nine digits read exactly (no 32-bit accumulator).
      {"12345678901", 12345678901.0},
      {"9007199254740993", 9007199254740992.0},
      {"0.1234567890123", 0.1234567890123},
      {"4294967296.5", 4294967296.5},
      {"1e10", 1e10},
      {"1e-400", 0},
  };
  for (const auto& c : cases) {
    const std::string data = std::string("0;") + c.Field + ";9";
    const TResult r = Read(data, 2);
    ASSERT_EQ(r.Error, "") << c.Field;
    ASSERT_EQ(r.Cells.size(), 3u) << c.Field;
    EXPECT_EQ(r.Cells[1], c.Value) << c.Field;
  }
  EXPECT_EQ(Read("1e400", 2).Cells.at(0), std::numeric_limits<double>::infinity());
  EXPECT_EQ(Read("-" + std::string(400, '9'), 2).Cells.at(0), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(Read("0." + std::string(400, '0') + "1", 2).Cells.at(0), 0);
  EXPECT_TRUE(std::signbit(Read("-", 2).Cells.at(0)));
}

TEST(CSVReader, DateTimeCells) {
  const QStringList minutes{"Date DD.MM.YYYY HH:MM"};
  const QStringList seconds{"Date DD.MM.YYYY HH:MM:SS"};
  EXPECT_DOUBLE_EQ(Read("1.2.2020 3:04", 2, ';', &minutes).Cells.at(0), FirstFeb2020 + (3 * 60 + 4) / 1440.0);
  EXPECT_DOUBLE_EQ(Read("01.02.2020 13:04:05", 2, ';', &seconds).Cells.at(0),
                   FirstFeb2020 + (13 * 3600 + 4 * 60 + 5) / 86400.0);
  EXPECT_DOUBLE_EQ(Read("30.12.1899 0:00", 2, ';', &minutes).Cells.at(0), 0);
  EXPECT_DOUBLE_EQ(Read("29.2.2000 12:00", 2, ';', &minutes).Cells.at(0), 36585.5);
  EXPECT_DOUBLE_EQ(Read("1.1.1800 0:00", 2, ';', &minutes).Cells.at(0), -36522);

  // A column list picks a processor per column; missing entries and unknown names are numbers.
  const QStringList mixed{"Number", "Date DD.MM.YYYY HH:MM", "date dd.mm.yyyy hh:mm"};
  const TResult r = Read("t;d;x;y\r\n1,5;1.2.2020 0:00;7;8\r\n", 0, ';', &mixed);
  ASSERT_EQ(r.Error, "");
  EXPECT_EQ(r.Header, "t;d;x;y");
  EXPECT_EQ(r.Cells, (std::vector<double>{1.5, FirstFeb2020, 7, 8}));
}

TEST(CSVReader, ErrorTexts) {
  const QStringList date{"Number", "Date DD.MM.YYYY HH:MM"};
  const QStringList dateSeconds{"Date DD.MM.YYYY HH:MM:SS"};
  struct {
    const char* Data;
    const QStringList* Columns;
    const char* Error;
  } const cases[] = {
      {"1;2\r\n\r\n3;4", nullptr,
       "Illegal end of line marker found at end of line 1 (valid is only CR, LF, CR+LF, LF+CR)"},
      {"1;2\n3;4\n\n", nullptr,
       "Illegal end of line marker found at end of line 2 (valid is only CR, LF, CR+LF, LF+CR)"},
      {"1\t2", nullptr, "Illegal end of line marker found at end of line 0 (valid is only CR, LF, CR+LF, LF+CR)"},
      {"1; 2", nullptr, "Can't convert row 1, columne 2 ' 2'"},
      {" 1;2", nullptr, "Can't convert row 1, columne 1 ' 1'"},
      {"1;2\n3\n", nullptr, "Can't convert row 2, columne 1 '3\n'"},
      {"1;2\n3;x4\n", nullptr, "Can't convert row 2, columne 2 'x4\n'"},
      // Text after the last field of a row is an error of that field.
      {"1;2x\n3;4", nullptr, "Can't convert row 1, columne 2 '2x\n3'"},
      // A row with more fields than the first line names the first extra field.
      {"1;2\n3;4;5\n6;7", nullptr, "Row 2 has more fields than the first line (columne 3)"},
      {"1;1.2.20 3:04", &date, "Missing digit\nCan't convert row 1, columne 2 '1.2.20 3:04'"},
      {"1;1-2-2020 3:04", &date, "Missing '.'\nCan't convert row 1, columne 2 '1-2-2020 3:04'"},
      {"1;1.2.2020T3:04", &date, "Missing ' '\nCan't convert row 1, columne 2 '1.2.2020T3:04'"},
      {"1;1.2.2020 3.04", &date, "Missing ':'\nCan't convert row 1, columne 2 '1.2.2020 3.04'"},
      {"1.2.2020 3:04", &dateSeconds, "Missing ':'\nCan't convert row 1, columne 1 '1.2.2020 3:04'"},
      {"1;30.2.2020 1:00", &date, "Invalid argument to date encode\nCan't convert row 1, columne 2 '30.2.2020 1:00'"},
      {"1;1.13.2020 1:00", &date, "Invalid argument to date encode\nCan't convert row 1, columne 2 '1.13.2020 1:00'"},
      {"1;1.1.0000 1:00", &date, "Invalid argument to date encode\nCan't convert row 1, columne 2 '1.1.0000 1:00'"},
      {"1;1.2.2020 24:00", &date, "Invalid argument to time encode\nCan't convert row 1, columne 2 '1.2.2020 24:00'"},
      {"1;1.2.2020 3:60", &date, "Invalid argument to time encode\nCan't convert row 1, columne 2 '1.2.2020 3:60'"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.Data, 2, ';', c.Columns).Error, c.Error) << c.Data;

  // A zero byte is a control byte like any other.
  EXPECT_EQ(Read(std::string("1;2\n3;\x00" "4", 7), 2).Error,
            "Illegal end of line marker found at end of line 1 (valid is only CR, LF, CR+LF, LF+CR)");
  // The field text of an error is cut at 80 bytes and before a separator.
  EXPECT_EQ(Read("1;2\n" + std::string(100, 'x') + ";1", 2).Error,
            "Can't convert row 2, columne 1 '" + std::string(80, 'x') + "'");
}

TEST(CSVReader, TabSeparatedFiles) {
  const TResult r = Read("a\tb\n1\t2\n3\t4\n", 0, '\t');
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Header, "a\tb");
  EXPECT_EQ(r.Cells, (std::vector<double>{1, 2, 3, 4}));
}

TEST(CSVReader, HostileSizesAllocateOnlyWhatTheDataCanFill) {
  // Guards the matrix size: a wide first line and many short lines must not make the
  // reader allocate columns x lines cells before it finds the fault.
  std::string data(200000, ';');
  for (int i = 0; i < 200000; ++i) data += "\n1";
  const TResult r = Read(data, 2);
  EXPECT_EQ(r.Error.rfind("Can't convert row 2, columne 1", 0), 0u) << r.Error;
  EXPECT_LE(static_cast<double>(r.Columns) * r.Rows, 2.0 * static_cast<double>(data.size()) + 2);
}

TEST(CSVReader, ReadsFilesAndNamesAFileItCannotOpen) {
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("Messwerte ä.csv"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("t;x\r\n0;1,5\r\n1;2,5\r\n");
  }
  TMatrix<double> matrix;
  QString header;
  ReadCSV(path, 0, ';', nullptr, matrix, header);
  EXPECT_EQ(header, "t;x");
  ASSERT_EQ(matrix.Rows(), 2);
  EXPECT_EQ(matrix.At(1, 1), 2.5);

  const QString missing = folder.filePath(QStringLiteral("missing.csv"));
  try {
    ReadCSV(missing, 0, ';', nullptr, matrix, header);
    FAIL();
  } catch (const TError& e) {
    EXPECT_EQ(e.Message(), ("Can't open file '" + missing + "'").toStdString());
    EXPECT_EQ(e.SourceName(), "Core\\CSV");
  }
  EXPECT_THROW(ReadCSV(folder.path(), 0, ';', nullptr, matrix, header), TError);
}

TEST(Matrix, SetSizeFillsAndGrowRowsDoubles) {
  TMatrix<double> m;
  const double fill = -1;
  m.FillValue = fill;
  m.SetSize(3, 2);
  EXPECT_EQ(m.Columns(), 3);
  EXPECT_EQ(m.Rows(), 2);
  EXPECT_EQ(m.At(1, 2), -1);
  m.At(1, 2) = 5;
  {
    TMatrix<double>::TLock lock(m);
    m.GrowRows(2);
  }
  EXPECT_EQ(m.Rows(), 256);
  EXPECT_EQ(m.At(1, 2), 5);
  EXPECT_EQ(m.At(255, 0), -1);
  m.GrowRows(300);
  EXPECT_EQ(m.Rows(), 600);
  m.SetSize(0, 5);
  EXPECT_EQ(m.Columns(), 0);
  EXPECT_EQ(m.Rows(), 0);
}
