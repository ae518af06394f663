// Chart rows a remote target sends over the block link come from the network: any bytes
// are read without throwing anything but the program's errors, a row is added only when
// it is within the link's width and number of values, and the storage stays within them.
//
// The first byte is the block's number of inputs; the rest, split at each "\n\n", are
// datagrams that reach one chart's data in turn.
//
// Wired in fuzz/CMakeLists.txt with: vela_fuzzer(chart_link_row DEPS Blocks)
#include "FuzzSupport.h"

#include "Blocks/ShowData.h"
#include "Core/Error.h"
#include "Core/Matrix.h"
#include "Lua/LuaError.h"

#include <numeric>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  const int inputs = input.Byte() % 17;
  const std::string rest = input.Rest();
  TShowData show(TShowData::TConversion::Chart);
  show.Start();
  size_t start = 0;
  for (;;) {
    const size_t end = rest.find("\n\n", start);
    const std::string datagram = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const int before = show.RowCount();
    try {
      const TShowData::TLinkRow result = show.AddLinkRow(datagram.data(), datagram.size(), inputs);
      FUZZ_CHECK(show.RowCount() == before + (result == TShowData::TLinkRow::Added ? 1 : 0), "one row per datagram");
    } catch (const TLuaError&) {
    } catch (const TError&) {
    }
    if (auto matrix = show.Matrix()) {
      const std::vector<int> widths = show.Widths();
      const long long columns = std::accumulate(widths.begin(), widths.end(), 0LL);
      FUZZ_CHECK(columns <= TShowData::LinkMaxColumns, "rows are never wider than the link takes");
      FUZZ_CHECK(matrix->Columns() == columns, "the matrix has the columns of the widths");
      FUZZ_CHECK((long long)show.RowCount() * std::max(columns, 1LL) <= TShowData::LinkMaxValues, "values are bounded");
      FUZZ_CHECK(matrix->Rows() <= std::max(TShowData::LinkFirstRows, 2 * show.RowCount()), "storage grows with rows");
    }
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return 0;
}
