// Durable saves of many block-sized Lua-table files (about 2 KB each): one replacing
// file per block (a sync of the file and of its folder each) against the group form
// (one sync pass, the renames, one sync of the folder). Each run saves every file of a
// fresh model level over the files of the run before. Run with
//   --benchmark_enable_random_interleaving=true --benchmark_repetitions=5
// so that single and group runs alternate and see the same disk.
#include "Core/Saver.h"
#include "Core/Utils.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// A block file of about 2 KB, as a gain block with its pins and avatar writes it.
void WriteBlock(TSaver& saver, int index, int generation) {
  saver.Comment("vela block file");
  saver.Open("block");
  saver.WriteString("class", "Gain");
  saver.WriteString("name", "Gain" + std::to_string(index));
  saver.WriteInteger("generation", generation);
  saver.WriteNumber("gain", 2.5 + index * 1e-3);
  saver.WriteLongString("code", "-- block code\nlocal y = u * gain\nreturn y\n" + std::string(600, '-'));
  saver.Open("pins");
  for (int pin = 0; pin < 8; ++pin) {
    saver.OpenIndex(pin + 1);
    saver.WriteString("name", std::string(1, char('a' + pin)));
    saver.WriteInteger("x", pin * 16);
    saver.WriteInteger("y", pin * 8);
    saver.WriteNumber("value", pin / 3.0);
    saver.WriteBoolean("visible", pin % 2 == 0);
    saver.Close();
  }
  saver.Close();
  saver.Open("avatar");
  saver.WriteInteger("left", 100 + index);
  saver.WriteInteger("top", 200);
  saver.WriteInteger("width", 64);
  saver.WriteInteger("height", 48);
  saver.WriteString("caption", "Gain block number " + std::to_string(index));
  saver.Close();
  saver.Close();
}

std::string Folder(const char* name, int count) {
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("vela-bench-" + std::to_string(getpid()) + "-" + name + "-" +
                                                 std::to_string(count)))
          .string();
  std::filesystem::create_directories(folder);
  return folder;
}

std::string BlockPath(const std::string& folder, int index) { return folder + "/Gain--Gain" + std::to_string(index); }

void BM_SaveSingly(benchmark::State& state) {
  const int count = int(state.range(0));
  const std::string folder = Folder("single", count);
  int generation = 0;
  for (auto _ : state) {
    ++generation;
    for (int i = 0; i < count; ++i) {
      TSaver saver(BlockPath(folder, i));
      WriteBlock(saver, i, generation);
      saver.Commit();
    }
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * count);
  std::filesystem::remove_all(folder);
}

void BM_SaveAsGroup(benchmark::State& state) {
  const int count = int(state.range(0));
  const std::string folder = Folder("group", count);
  int generation = 0;
  for (auto _ : state) {
    ++generation;
    TReplacingGroup group;
    for (int i = 0; i < count; ++i) {
      TSaver saver(BlockPath(folder, i), group);
      WriteBlock(saver, i, generation);
      saver.Commit();
    }
    if (!group.Commit()) state.SkipWithError("group save failed");
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * count);
  std::filesystem::remove_all(folder);
}

// The text alone, for the share of the save that is not the disk's.
void BM_WriteTextOnly(benchmark::State& state) {
  const int count = int(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (int i = 0; i < count; ++i) {
      TSaver saver;
      WriteBlock(saver, i, 1);
      bytes += saver.Text().size();
      benchmark::DoNotOptimize(saver.Text());
    }
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * count);
  state.counters["bytes_per_file"] = double(bytes) / count;
}

}  // namespace

BENCHMARK(BM_SaveSingly)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SaveAsGroup)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WriteTextOnly)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
