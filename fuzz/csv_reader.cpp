// The CSV reader on arbitrary bytes: the first byte picks the header mode and the
// column processors, the second the separator, the rest is the file. It fills the
// matrix or throws TError; the matrix never holds more cells than the data can fill.
#include "Core/CSV.h"
#include "Core/Error.h"
#include "Core/Matrix.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0] % 3;
  const char separators[] = {';', ',', '\t', ' ', ':', '.'};
  const char separator = separators[data[1] % sizeof separators];
  QStringList columns;
  if (data[0] & 4) columns << "Date DD.MM.YYYY HH:MM";
  if (data[0] & 8) columns << "Number" << "Date DD.MM.YYYY HH:MM:SS";
  const char* text = reinterpret_cast<const char*>(data + 2);
  const std::size_t length = size - 2;
  TMatrix<double> matrix;
  QString header;
  try {
    ReadCSVData(text, length, mode, separator, (data[0] & 12) ? &columns : nullptr, matrix, header);
  } catch (const TError&) {
  }
  const double cells = static_cast<double>(matrix.Columns()) * matrix.Rows();
  if (cells > 2.0 * static_cast<double>(length) + 2) {
    std::fprintf(stderr, "matrix of %d x %d for %zu bytes\n", matrix.Columns(), matrix.Rows(), length);
    std::abort();
  }
  return 0;
}
