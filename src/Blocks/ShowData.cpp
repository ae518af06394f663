#include "Blocks/ShowData.h"

#include "Core/Error.h"
#include "Lua/Lua.h"
#include "Lua/MessagePack.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <lua.hpp>

namespace {

const char SourceName[] = "Blocks\\ShowData";

// One input of a call as read from the Lua stack before anything is locked: a scalar,
// or a table's elements 1..length (Add) or its (row, value) pairs (Set).
struct TInput {
  bool IsTable = false;
  int Length = 0;          // raw length of a table
  std::size_t First = 0;   // its values in the scratch buffer
  double Value = 0;        // a scalar
};

struct TScratch {
  std::vector<TInput> Inputs;
  std::vector<double> Values;
  std::vector<std::pair<int, double>> Cells;  // Set: row and value
  std::vector<int> CellInput;
};

// Reused by every call of a thread, so a step allocates nothing once warmed up.
TScratch& Scratch() {
  thread_local TScratch scratch;
  scratch.Inputs.clear();
  scratch.Values.clear();
  scratch.Cells.clear();
  scratch.CellInput.clear();
  return scratch;
}

}  // namespace

TShowData::TShowData(TConversion conversion) : FConversion(conversion) {}

double TShowData::ChartNumber(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
      return lua_toboolean(L, index) ? 1.0 : 0.0;
    case LUA_TNUMBER:
      return lua_tonumber(L, index);
    case LUA_TSTRING: {
      const char* text = lua_tostring(L, index);
      if (std::strcmp(text, "false") == 0) return 0.0;
      if (std::strcmp(text, "true") == 0) return 1.0;
      // The leading number of the text (the program runs with the "C" numeric locale).
      return std::strtod(text, nullptr);
    }
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}

double TShowData::TableNumber(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TBOOLEAN) return lua_toboolean(L, index) ? 1.0 : 0.0;
  int isNumber = 0;
  const double value = lua_tonumberx(L, index, &isNumber);
  return isNumber ? value : 0.0;
}

double TShowData::Number(lua_State* L, int index) const {
  return FConversion == TConversion::Chart ? ChartNumber(L, index) : TableNumber(L, index);
}

void TShowData::Start() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FMatrix.reset();
    FWidths.clear();
    FRowCount.store(0, std::memory_order_release);
  }
  FStopped.store(false, std::memory_order_release);
  FRefresh.store(true, std::memory_order_release);
}

void TShowData::Stop() {
  FStopped.store(true, std::memory_order_release);
  FRefresh.store(true, std::memory_order_release);
}

void TShowData::Clear() {
  std::lock_guard<std::mutex> lock(FLock);
  FMatrix.reset();
  FWidths.clear();
  FRowCount.store(0, std::memory_order_release);
}

void TShowData::Reset() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FMatrix) FMatrix->Fill();
  FRowCount.store(0, std::memory_order_release);
}

void TShowData::Set(lua_State* L) {
  const int n = std::min(GetInputCount(), lua_gettop(L));
  TScratch& s = Scratch();
  int maxKey = -1;
  // Read everything first: nothing is locked while Lua runs.
  for (int i = 0; i < n; ++i) {
    const int index = i + 1;
    if (lua_type(L, index) != LUA_TTABLE) {
      s.Cells.emplace_back(0, Number(L, index));
      s.CellInput.push_back(i);
      continue;
    }
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
      // Keys that are no integer from 0 to 2^31 - 1 are skipped.
      if (lua_isinteger(L, -2)) {
        const lua_Integer key = lua_tointeger(L, -2);
        if (key >= 0 && key <= 0x7FFFFFFF) {
          if (key >= MaxRows) {
            lua_pop(L, 2);
            throw TError(SourceName, __LINE__,
                         "chartShow.set: row " + std::to_string(key) + " is beyond the limit of " +
                             std::to_string(MaxRows) + " rows");
          }
          s.Cells.emplace_back(static_cast<int>(key), Number(L, -1));
          s.CellInput.push_back(i);
          maxKey = std::max(maxKey, static_cast<int>(key));
        }
      }
      lua_pop(L, 1);
    }
  }
  std::lock_guard<std::mutex> lock(FLock);
  if (!FMatrix) {
    FWidths.assign(n, 1);
    auto matrix = std::make_shared<TMatrix<double>>();
    matrix->GrowsAutomatically = true;
    matrix->FillValue = std::numeric_limits<double>::quiet_NaN();
    matrix->SetSize(n, 256);
    FMatrix = std::move(matrix);
  }
  const int columns = static_cast<int>(FWidths.size());
  {
    TMatrix<double>::TLock matrixLock(*FMatrix);
    for (std::size_t k = 0; k < s.Cells.size(); ++k)
      if (s.CellInput[k] < columns) FMatrix->Store(s.CellInput[k], s.Cells[k].first, s.Cells[k].second);
  }
  FRowCount.store(maxKey + 1, std::memory_order_release);
}

void TShowData::Add(lua_State* L) { Add(L, 65536); }

void TShowData::Add(lua_State* L, int firstRows) {
  const int n = std::min(GetInputCount(), lua_gettop(L));
  TScratch& s = Scratch();
  for (int i = 0; i < n; ++i) {
    const int index = i + 1;
    TInput input;
    if (lua_type(L, index) == LUA_TTABLE) {
      input.IsTable = true;
      const lua_Unsigned length = lua_rawlen(L, index);
      input.Length = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
      input.First = s.Values.size();
      for (int k = 1; k <= input.Length; ++k) {
        lua_rawgeti(L, index, k);
        s.Values.push_back(Number(L, -1));
        lua_pop(L, 1);
      }
    } else {
      input.Value = Number(L, index);
    }
    s.Inputs.push_back(input);
  }
  std::lock_guard<std::mutex> lock(FLock);
  if (!FMatrix) {
    FWidths.clear();
    long long columns = 0;
    for (const TInput& input : s.Inputs) {
      const int width = input.IsTable ? input.Length : 1;
      FWidths.push_back(width);
      columns += width;
    }
    if (columns > 0x7FFFFFFF) throw TError(SourceName, __LINE__, "Too many values for one row");
    auto matrix = std::make_shared<TMatrix<double>>();
    matrix->GrowsAutomatically = true;
    matrix->SetSize(static_cast<int>(columns), firstRows < 1 ? 1 : firstRows);
    FMatrix = std::move(matrix);
  }
  const int row = FRowCount.load(std::memory_order_relaxed);
  if (row >= MaxRows)
    throw TError(SourceName, __LINE__, "The run collected more than " + std::to_string(MaxRows) + " rows");
  {
    TMatrix<double>::TLock matrixLock(*FMatrix);
    int column = 0;
    // Values beyond the inputs the first call fixed are dropped.
    const std::size_t inputs = std::min(s.Inputs.size(), FWidths.size());
    for (std::size_t i = 0; i < inputs; ++i) {
      const TInput& input = s.Inputs[i];
      const int width = FWidths[i];
      if (!input.IsTable) {
        // A scalar where the first call had a table still fills one column.
        FMatrix->Store(column, row, input.Value);
      } else if (input.Length == width) {
        for (int k = 0; k < width; ++k) FMatrix->Store(column + k, row, s.Values[input.First + k]);
      } else {
        for (int k = 0; k < width; ++k) FMatrix->Store(column + k, row, 0.0);
      }
      column += width;
    }
  }
  FRowCount.store(row + 1, std::memory_order_release);
}

std::shared_ptr<TMatrix<double>> TShowData::Matrix() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FMatrix;
}

std::vector<int> TShowData::Widths() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FWidths;
}

void TShowData::Snapshot(std::shared_ptr<TMatrix<double>>& matrix, std::vector<int>& widths, int& rows) const {
  std::lock_guard<std::mutex> lock(FLock);
  matrix = FMatrix;
  widths = FWidths;
  rows = FRowCount.load(std::memory_order_acquire);
}

int TShowData::PendingRows() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FMatrix ? FRowCount.load(std::memory_order_acquire) : 0;
}

// ----------------------------------------------------------------------------
// Rows of the block link

namespace {

// The values a row of the inputs takes: a table its length, anything else one value;
// -1 when that is more than most.
long long RowWidth(lua_State* L, int inputs, long long most) {
  const int n = std::min(inputs, lua_gettop(L));
  long long width = 0;
  for (int i = 1; i <= n; ++i) {
    width += lua_type(L, i) == LUA_TTABLE ? static_cast<long long>(std::min<lua_Unsigned>(lua_rawlen(L, i), 1u << 30)) : 1;
    if (width > most) return -1;
  }
  return width;
}

}  // namespace

TShowData::TLinkRow TShowData::AddLinkRow(const char* datagram, std::size_t size, int inputs) {
  TLua lua(QStringLiteral("TFormMain::IdUDPServerBlockLinkUDPRead"), std::string(), 1);
  lua_State* L = lua.State();
  lua_settop(L, 0);
  std::string error;
  const int count = MessagePackTryDecode(L, datagram, size, MessagePackAllValues, error);
  if (count < 0) return TLinkRow::Unreadable;
  if (count <= 1) return TLinkRow::NoRow;
  // The first value is the block's UUID; the rest are one row of inputs.
  lua_remove(L, 1);
  long long width = RowWidth(L, inputs, LinkMaxColumns);
  // Once the first row fixed the columns, every later row takes as many.
  if (width >= 0 && Matrix()) {
    const std::vector<int> widths = Widths();
    width = std::accumulate(widths.begin(), widths.end(), 0LL);
  }
  if (width < 0 || (static_cast<long long>(RowCount()) + 1) * std::max(width, 1LL) > LinkMaxValues)
    return TLinkRow::Refused;
  SetInputCount(inputs);
  Add(L, LinkFirstRows);
  return TLinkRow::Added;
}
