// Listing a library folder of 1,000 block files in the library browser: once with every
// symbol in the cache, once drawing every symbol afresh (the first listing).
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_library_list

#include "BenchMain.h"
#include "Libraries/LibraryFrm.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <clocale>

namespace {

constexpr int Blocks = 1000;

const char* const Source =
    "generic = { parameter = { k = 1 } }\n"
    "function generic:init() end\nfunction generic:apply() return true end\n"
    "function generic:close() end\n";

struct TLibrary {
  TLibrary() : Path(Dir.path() + "/Library") {
    QDir().mkpath(Path);
    for (int i = 0; i < Blocks; ++i) {
      QFile file(Path + QStringLiteral("/Block%1").arg(i, 4, 10, QLatin1Char('0')));
      if (file.open(QIODevice::WriteOnly)) file.write(Source);
    }
  }
  QTemporaryDir Dir;
  QString Path;
};

void BM_ListCachedSymbols(benchmark::State& state) {
  TLibrary library;
  TFrameLibrary frame(nullptr, library.Path);
  frame.Init();  // draws and caches every symbol once
  frame.SelectNode({});  // the root, whatever node the settings hold
  frame.FinishSymbols();
  for (auto _ : state) {
    frame.RefreshList();
    frame.FinishSymbols();  // symbols come from a timer: the whole listing is measured
    benchmark::DoNotOptimize(frame.List()->count());
  }
}
BENCHMARK(BM_ListCachedSymbols)->Unit(benchmark::kMillisecond);

void BM_ListDrawingEverySymbol(benchmark::State& state) {
  TLibrary library;
  TFrameLibrary frame(nullptr, library.Path);
  frame.Init();
  frame.SelectNode({});
  frame.FinishSymbols();
  for (auto _ : state) {
    state.PauseTiming();
    QDir(frame.CacheFolder()).removeRecursively();
    state.ResumeTiming();
    frame.RefreshList();
    frame.FinishSymbols();
    benchmark::DoNotOptimize(frame.List()->count());
  }
}
BENCHMARK(BM_ListDrawingEverySymbol)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  TFrameLibrary::SetPackagePath(VELA_SOURCE_DIR "/resources/Lua/?.lua");
  return RunBenchmarks(argc, argv);
}
