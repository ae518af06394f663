#pragma once
// TMatrix<T>: a table of values shared between the side that fills it (a reader, a
// running model) and the windows that show it. Cells are row-major: cell (r, c) is
// element r * Columns() + c. The matrix carries its own mutex; whoever reads or writes
// cells while another thread may do the same holds a TLock.
//
// A matrix that grows automatically gets more rows when a cell beyond its last row is
// written (GrowRows); new cells take the fill value, zero when there is none.

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

template <class T>
class TMatrix {
public:
  // Holds the matrix's mutex for its lifetime.
  class TLock {
  public:
    explicit TLock(TMatrix& matrix) : FLock(matrix.FMutex) {}
    explicit TLock(std::mutex& mutex) : FLock(mutex) {}

  private:
    std::lock_guard<std::mutex> FLock;
  };

  TMatrix() = default;
  TMatrix(const TMatrix&) = delete;
  TMatrix& operator=(const TMatrix&) = delete;

  int Columns() const { return FColumns; }
  int Rows() const { return FRows; }
  T* Data() { return FData.data(); }
  const T* Data() const { return FData.data(); }
  // Unchecked access; the caller keeps row and column in range.
  T& At(int row, int column) { return FData[Index(row, column)]; }
  const T& At(int row, int column) const { return FData[Index(row, column)]; }
  std::mutex& Mutex() { return FMutex; }

  // Under the lock: empties the matrix, then, when both sizes are above 0, gives it
  // columns x rows cells set to the fill value.
  void SetSize(int columns, int rows) {
    TLock lock(*this);
    FData.clear();
    FData.shrink_to_fit();
    FColumns = 0;
    FRows = 0;
    if (columns <= 0 || rows <= 0) return;
    FData.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), FillOrZero());
    FColumns = columns;
    FRows = rows;
  }

  // With the lock held, before a cell of the given row is written: grows to 256 rows
  // while row is below 256, else to 2 * row rows; new cells take the fill value.
  void GrowRows(int row) {
    if (row < 0 || row < FRows) return;
    const long long wanted = row < 256 ? 256 : 2LL * row;
    const int rows = wanted > MaxRows ? MaxRows : static_cast<int>(wanted);
    if (rows <= FRows) return;
    FData.resize(static_cast<std::size_t>(FColumns) * static_cast<std::size_t>(rows), FillOrZero());
    FRows = rows;
  }

  // With the lock held: stores the value at (column, row), growing first when the
  // matrix grows automatically and row is beyond its last row; a cell outside the
  // matrix is dropped.
  void Store(int column, int row, T value) {
    if (GrowsAutomatically && row >= FRows) GrowRows(row);
    if (column < 0 || column >= FColumns || row < 0 || row >= FRows) return;
    FData[Index(row, column)] = value;
  }
  // With the lock held: the value at (column, row), or T() outside the matrix.
  T Peek(int column, int row) const {
    if (column < 0 || column >= FColumns || row < 0 || row >= FRows) return T();
    return FData[Index(row, column)];
  }
  // Store and Peek under the lock.
  void Set(int column, int row, T value) {
    TLock lock(*this);
    Store(column, row, value);
  }
  T Get(int column, int row) {
    TLock lock(*this);
    return Peek(column, row);
  }
  // Under the lock: every cell takes the fill value; the size stays.
  void Fill() {
    TLock lock(*this);
    std::fill(FData.begin(), FData.end(), FillOrZero());
  }

  bool GrowsAutomatically = false;
  std::optional<T> FillValue;

private:
  static constexpr int MaxRows = 0x7FFFFFFF;
  std::size_t Index(int row, int column) const {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(FColumns) + static_cast<std::size_t>(column);
  }
  T FillOrZero() const { return FillValue ? *FillValue : T(); }

  std::vector<T> FData;
  int FColumns = 0;
  int FRows = 0;
  std::mutex FMutex;
};
