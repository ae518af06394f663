// Throughput of the MD5 digest and of the printf-like formatter.
#include "Core/Format.h"
#include "Core/Memory.h"

#include <benchmark/benchmark.h>

#include <vector>

static void BM_MD5Update(benchmark::State& state) {
  std::vector<unsigned char> data(std::size_t(state.range(0)), 0x5A);
  for (auto _ : state) {
    TMD5Context context;
    // A fresh context in each pass makes it a complete digest, from setup to padding.
    MD5Init(context);
    MD5Update(context, data.data(), data.size());
    MD5Final(context);
    benchmark::DoNotOptimize(context.FDigest);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
// At 64 bytes the padding needs a second block, so fixed costs weigh heavily; at 1 MiB they
// vanish.
BENCHMARK(BM_MD5Update)->Arg(64)->Arg(4096)->Arg(1 << 20);

static void BM_FormatString(benchmark::State& state) {
  const QString file = QStringLiteral("/tmp/data/measurements.csv");
  for (auto _ : state) {
    // The QString goes straight to %s, which the C library's printf could not take.
    QString text = FormatString("Can't convert row %u, columne %u '%s' %8.3f %g %08X", 1234u, 7u, file, 3.14159, 0.1, 255);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatString);

BENCHMARK_MAIN();
