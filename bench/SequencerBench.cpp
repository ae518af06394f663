// The sequencer on a level of 1,000 blocks in reverse dependency order (each block
// reads the signal of the block after it, so every placing pass places one block),
// against a reference that orders the same level the plain way: every input pin
// scans every block's outputs, every default value is typed in a Lua state of its
// own, and each pass tests every pending block's whole dependency set.
//
// Run interleaved:
//   bench_sequencer --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include "RunBench.h"

#include "Blocks/Block.h"
#include "Core/Flags.h"
#include "Lua/LuaThrowAway.h"
#include "Model/Sequencer.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct TLevel {
  std::vector<std::unique_ptr<TBenchBlock>> Owned;
  std::vector<TBlock*> Pool;
};

// Block i reads s<i+1> and a pin with a default value of its own, and writes s<i>.
TLevel& ReverseChain(int count) {
  static TLevel level;
  if (!level.Pool.empty()) return level;
  char name[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "B%04d", i);
    auto block = std::make_unique<TBenchBlock>(name);
    const std::string input = i + 1 < count ? "s" + std::to_string(i + 1) : std::string();
    block->Inputs().Add(new TInputPin("a", input, i + 1 < count ? "" : "0", ""));
    block->Inputs().Add(new TInputPin("b", "", std::to_string(i) + ".5", ""));
    block->Outputs().Add(new TOutputPin("q", "s" + std::to_string(i)));
    level.Pool.push_back(block.get());
    level.Owned.push_back(std::move(block));
  }
  return level;
}

// The plain way: middle blocks only (as this level has), with the same pass rule.
std::vector<TBlock*> ReferenceOrder(const std::vector<TBlock*>& pool, int& passes) {
  const int count = int(pool.size());
  std::vector<TFlags> dependencies(pool.size());
  for (int k = 0; k < count; ++k) {
    TInputPinPool& inputs = pool[std::size_t(k)]->Inputs();
    for (int i = 0; i < inputs.Count(); ++i) {
      TPin& pin = *inputs.GetPin(i);
      if (!pin.GetSignal(TPin::SlotDefault).empty()) {
        const int type = LuaExpressionType(pin.GetSignal(TPin::SlotDefault));
        if (type < 0 || !pin.TypeRestraints().Test(type)) std::abort();
      }
      if (pin.GetSignal(TPin::SlotSignal).empty()) continue;
      for (int p = 0; p < count; ++p)
        if (pool[std::size_t(p)]->Outputs().FindBySignal(pin.GetSignal(TPin::SlotSignal), TPin::SlotSignal))
          dependencies[std::size_t(k)].Set(p);
    }
  }
  std::vector<int> middle(pool.size());
  for (int k = 0; k < count; ++k) middle[std::size_t(k)] = k;
  TFlags done;
  std::vector<TBlock*> sequence;
  passes = 0;
  while (!middle.empty()) {
    ++passes;
    bool placed = false;
    for (std::size_t index = 0; index < middle.size(); ++index) {
      TFlags& set = dependencies[std::size_t(middle[index])];
      bool covered = true;
      for (int p = 0; p < count && covered; ++p) covered = !set.Test(p) || done.Test(p);
      if (!covered) continue;
      done.Set(middle[index]);
      sequence.push_back(pool[std::size_t(middle[index])]);
      middle.erase(middle.begin() + std::ptrdiff_t(index));
      placed = true;
    }
    if (!placed) std::abort();
  }
  return sequence;
}

}  // namespace

static void BM_Sequencer(benchmark::State& state) {
  TLevel& level = ReverseChain(int(state.range(0)));
  // Same order and the same number of passes as the reference.
  int passes = 0;
  const auto reference = ReferenceOrder(level.Pool, passes);
  {
    TSequencer sequencer(level.Pool, nullptr, "Model", "");
    int logged = 0;
    for (const QString& line : sequencer.GetLog()) logged += line.contains(QStringLiteral("Middle blocks, pending"));
    if (sequencer.SequenceBlocks != reference || logged != passes) state.SkipWithError("differs from the reference");
  }
  for (auto _ : state) {
    TSequencer sequencer(level.Pool, nullptr, "Model", "");
    benchmark::DoNotOptimize(sequencer.SequenceBlocks.data());
  }
}
BENCHMARK(BM_Sequencer)->Arg(1000)->Unit(benchmark::kMillisecond);

static void BM_SequencerReference(benchmark::State& state) {
  TLevel& level = ReverseChain(int(state.range(0)));
  for (auto _ : state) {
    int passes = 0;
    benchmark::DoNotOptimize(ReferenceOrder(level.Pool, passes).data());
  }
}
BENCHMARK(BM_SequencerReference)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
