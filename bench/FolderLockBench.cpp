// The backup step of one file's save as a block window makes it (KeepPendingBackup and
// CommitPendingBackup, which take and let go the lock of the ".backup" folder each time),
// without the write of the file itself. Build it at two commits and run both binaries in
// turns to compare the lock's cost:
//   --benchmark_repetitions=7
#include "Core/Utils.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

void BM_KeepAndCommitPending(benchmark::State& state) {
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("vela-bench-lock-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(folder);
  const QString path = QString::fromStdString(folder + "/Gain--Gain1");
  std::ofstream(folder + "/Gain--Gain1") << std::string(2000, 'x');
  for (auto _ : state) {
    const QString pending = KeepPendingBackup(path);
    benchmark::DoNotOptimize(CommitPendingBackup(path, 10, pending));
  }
  std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_KeepAndCommitPending)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK_MAIN();
