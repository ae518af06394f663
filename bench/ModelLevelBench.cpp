// Loading and storing one model level of generated block files: 1,000 and 10,000
// blocks, each with two input pins, one output pin and a short source. The goal is
// linear time: 1,000 blocks load and store within 0.5 s each, 10,000 within ten times
// that. Storing is measured twice: every block changed (each file rewritten, its
// backups moved up) and nothing changed (the usual save-all). Run with --benchmark_enable_random_interleaving=true --benchmark_repetitions=3
// to interleave the sizes.
#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Core/Saver.h"
#include "Model/Model.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Model/TestKinds.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <map>

namespace {

// A folder with n block files, made once per size and kept for the run.
QString LevelFolder(int n) {
  static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
  auto& folder = folders[n];
  if (folder) return folder->path();
  folder = std::make_unique<QTemporaryDir>();
  TModel model(nullptr);
  model.SetDirectory(folder->path());
  TBlockPool& pool = *model.GetBlockPool();
  for (int i = 0; i < n; ++i) {
    auto block = std::make_unique<TTestBlock>("LuaEditor", "block" + std::to_string(i));
    block->Source = "local gain = " + std::to_string(i) + "\nreturn { step = function(a, b) return a * gain + b end }\n";
    block->Inputs().Add(new TInputPin("a", "s" + std::to_string(i)));
    block->Inputs().Add(new TInputPin("b", "s" + std::to_string(i + 1)));
    block->Outputs().Add(new TOutputPin("q", "s" + std::to_string(i + 2)));
    pool.Add(std::move(block));
  }
  pool.StoreAll();
  return folder->path();
}

}  // namespace

static void BM_LoadLevel(benchmark::State& state) {
  TScopedTestKinds kinds;
  const QString folder = LevelFolder(int(state.range(0)));
  for (auto _ : state) {
    TModel model(nullptr);
    model.Load(folder);
    benchmark::DoNotOptimize(model.GetBlockPool()->Count());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LoadLevel)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Save-all of a level where every block changed: each file is rewritten and its ten
// numbered backups move up.
static void BM_StoreLevelChanged(benchmark::State& state) {
  TScopedTestKinds kinds;
  const QString folder = LevelFolder(int(state.range(0)));
  TModel model(nullptr);
  model.Load(folder);
  TBlockPool& pool = *model.GetBlockPool();
  static int round = 0;  // across repetitions too, so every round changes every file
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (int i = 0; i < pool.Count(); ++i)
      static_cast<TTestBlock*>(pool.Get(i))->Source = "return " + std::to_string(round) + "\n";
    state.ResumeTiming();
    benchmark::DoNotOptimize(model.StoreAll());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StoreLevelChanged)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Save-all of a level where nothing changed: every block writes its text, and files
// that hold that text already are left alone.
static void BM_StoreLevelUnchanged(benchmark::State& state) {
  TScopedTestKinds kinds;
  const QString folder = LevelFolder(int(state.range(0)));
  TModel model(nullptr);
  model.Load(folder);
  model.StoreAll();
  for (auto _ : state) benchmark::DoNotOptimize(model.StoreAll());
  state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StoreLevelUnchanged)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Save-all of a level after another vela saved every block of it (another model on the
// same folder stores every block changed) while this one edited none: each file is kept
// and its block reloaded from it.
static void BM_StoreLevelChangedOutside(benchmark::State& state) {
  TScopedTestKinds kinds;
  const QString folder = LevelFolder(int(state.range(0)));
  TModel model(nullptr);
  model.Load(folder);
  TModel other(nullptr);
  other.Load(folder);
  TBlockPool& pool = *other.GetBlockPool();
  static int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (int i = 0; i < pool.Count(); ++i)
      static_cast<TTestBlock*>(pool.Get(i))->Source = "return " + std::to_string(round) + "\n";
    other.StoreAll();
    state.ResumeTiming();
    benchmark::DoNotOptimize(model.StoreAll());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StoreLevelChangedOutside)->Arg(1000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

BENCHMARK_MAIN();
