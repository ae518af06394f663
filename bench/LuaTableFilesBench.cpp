// Writing and reading Lua-table text of block-file size and of project size.
#include "Core/Loader.h"
#include "Core/Saver.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// Times both directions of one text format. The function below writes a table "blocks" of small
// records in memory, and its text is the product timed by the write benchmark and the input parsed
// by the read benchmark. A third benchmark builds its own text, in which table keys and values are
// function calls, and parses that.
std::string BlockText(int entries) {
  TSaver saver;
  saver.Open("blocks");
  for (int i = 0; i < entries; ++i) {
    saver.OpenIndex(i + 1);
    saver.WriteString("name", "Block " + std::to_string(i));
    saver.WriteString("gain", "2.5");
    saver.WriteNumber("x", i * 0.25);
    saver.WriteBoolean("disabled", false);
    saver.Close();
  }
  saver.Close();
  return saver.Text();
}

}  // namespace

static void BM_SaverWrite(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(BlockText(int(state.range(0))));
  state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SaverWrite)->Arg(100)->Arg(10000);

static void BM_LoaderRead(benchmark::State& state) {
  const std::string text = BlockText(int(state.range(0)));
  // The text is built before the loop, so only parsing and walking it are timed; a new loader per
  // round keeps a finished cursor from being reused.
  for (auto _ : state) {
    TLoader loader(text, TLoader::TFromText{});
    auto blocks = loader.GetTable("blocks");
    double sum = 0;
    while (blocks->Next()) {
      auto block = blocks->SubTable();
      // Summing x makes each round look up a field and convert its number in every block.
      if (block->Find("x")) sum += block->AsNumber();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_LoaderRead)->Arg(100)->Arg(10000);

// A pasted text of about 1 MiB whose every UUID goes through regainUUID.
static void BM_LoaderRegainText(benchmark::State& state) {
  std::string text = "t = {\n";
  // Grows the text until it reaches 1 MiB (1 << 20 bytes); the counter gives each entry its own
  // UUID.
  for (int i = 0; text.size() < (std::size_t(1) << 20); ++i) {
    // A UUID takes 8+4+4+4+12 digits and 4 dashes, 36 characters, so 40 leaves room for the
    // terminator.
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012d", i);
    text += std::string("  [regainUUID('") + uuid + "')] = { id = regainUUID('" + uuid + "') },\n";
  }
  text += "}\n";
  for (auto _ : state) {
    TLoader loader(text, TLoader::TFromText{});
    benchmark::DoNotOptimize(loader.GetTable("t"));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_LoaderRegainText)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
