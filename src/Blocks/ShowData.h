#pragma once
// TShowData: the values that a chart or table-show block collects during a local run,
// shared by the run thread (which writes them through the chartShow and tableShow
// script libraries) and the block's window (which reads them on the GUI thread).
//
// The matrix is held through a shared pointer that is only swapped under the data's own
// lock: a window that took the pointer keeps reading a matrix that a new run already
// dropped, never a freed one. Row count, input count and the flags are atomics; the
// input widths are read and written under the lock. Values are stored under the
// matrix's own lock, one row (or one call) at a time.
//
// One object serves one block: a chart block registers it as a chartShow receiver, a
// table-show block as a tableShow receiver (ShowSinks), under an opaque id that the
// block writes into its run module.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Core/Matrix.h"
#include "Lua/LuaLibs/ShowSinks.h"

class TShowData final : public TChartShowSink, public TTableShowSink {
public:
  // How a value that is not a number becomes one.
  enum class TConversion {
    // Booleans 1 and 0; strings "true" 1, "false" 0, else their leading number (0.0
    // without one); any other type NaN.
    Chart,
    // Booleans 1 and 0; numbers and numeric strings their value; anything else 0.0.
    Table,
  };

  // The most rows a run may collect, and the highest row index set accepts: a script
  // cannot make the program allocate gigabytes by one far index.
  static constexpr int MaxRows = 1 << 25;

  explicit TShowData(TConversion conversion);

  // How many inputs the block has; values beyond it are dropped. Any thread.
  void SetInputCount(int count) { FInputCount.store(count < 0 ? 0 : count, std::memory_order_relaxed); }
  int GetInputCount() const { return FInputCount.load(std::memory_order_relaxed); }

  // The receivers (run thread, or GUI thread for the window's own buttons).
  // Start: drops the matrix, row count 0, stopped flag cleared, refresh asked.
  void Start() override;
  // Stop: stopped flag set, refresh asked.
  void Stop() override;
  // Set (X is array index): a number for input i goes to row 0 of column i, a table's
  // integer keys k (0 to 2^31 - 1) to row k of column i; other keys are skipped. The
  // first call makes a growable matrix of one column per input, 256 rows, NaN fill.
  // Row count = one more than the largest key stored (0 without one). A key of
  // MaxRows or more raises TError and stores nothing.
  void Set(lua_State* L) override;
  // Add (X is time): one row per call. The first call fixes each input's width (a
  // table's raw length, else 1) and makes a growable matrix of their sum of columns
  // and 65536 rows. A table of another length later writes zeros. Raises TError when
  // the run reaches MaxRows rows.
  void Add(lua_State* L) override;
  // Add with the first matrix made for firstRows rows (it grows as rows come): rows that
  // arrive from outside start small.
  void Add(lua_State* L, int firstRows);
  // Clear: drops the matrix, row count 0; the stopped flag stays.
  void Clear() override;
  // Reset: refills the matrix with its fill value, row count 0.
  void Reset() override;

  // The matrix of the run (null when there is none). The caller may keep it; it stays
  // valid, but a new run no longer writes into it once it was dropped.
  std::shared_ptr<TMatrix<double>> Matrix() const;
  // The matrix columns of each input, fixed by the first call of the run.
  std::vector<int> Widths() const;
  // Matrix, widths and row count read together, as one call of the run left them.
  void Snapshot(std::shared_ptr<TMatrix<double>>& matrix, std::vector<int>& widths, int& rows) const;
  int RowCount() const { return FRowCount.load(std::memory_order_acquire); }
  // Rows to draw when there is a matrix, else 0.
  int PendingRows() const;
  bool IsStopped() const { return FStopped.load(std::memory_order_acquire); }
  // Reads and clears the stopped flag.
  bool TakeStopped() { return FStopped.exchange(false, std::memory_order_acq_rel); }
  // Reads and clears the refresh request (start and stop of a run set it).
  bool TakeRefresh() { return FRefresh.exchange(false, std::memory_order_acq_rel); }

  // Rows a remote target sends over the block link (a datagram of MessagePack values:
  // the block's UUID, then one value per input) are outside input: a row wider than
  // LinkMaxColumns values, or one that would take the data past LinkMaxValues values,
  // is refused; the matrix starts with LinkFirstRows rows and grows as rows come.
  static constexpr int LinkMaxColumns = 256;
  static constexpr long long LinkMaxValues = 1LL << 23;
  static constexpr int LinkFirstRows = 256;
  enum class TLinkRow { Added, NoRow, Refused, Unreadable };
  // Reads the datagram in a private state with the base library only and adds its row
  // for a block of that many inputs. NoRow: the UUID alone; Unreadable: the datagram is
  // no MessagePack. Raises TError or TLuaError where Add does.
  TLinkRow AddLinkRow(const char* datagram, std::size_t size, int inputs);

  // The conversions of one Lua value, as the two kinds of block make them.
  static double ChartNumber(lua_State* L, int index);
  static double TableNumber(lua_State* L, int index);

private:
  double Number(lua_State* L, int index) const;

  const TConversion FConversion;
  mutable std::mutex FLock;  // guards FMatrix and FWidths
  std::shared_ptr<TMatrix<double>> FMatrix;
  std::vector<int> FWidths;
  std::atomic<int> FRowCount{0};
  std::atomic<int> FInputCount{1};
  std::atomic<bool> FStopped{false};
  std::atomic<bool> FRefresh{false};
};
