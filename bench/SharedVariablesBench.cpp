// A shared variable read and written from Lua beside a plain Lua table access, both
// under the hook that every run state has (trace of lines, calls and returns).
//
// Four loops of one line each, run in one state on one pool: t.x read and written, and
// the handle's get and set of an Int variable; the pool's own get by name is shown for
// comparison. Google Benchmark runs them interleaved; afterwards the ratios of handle to
// table are printed from paired slices (alternated, median of many pairs) together with
// the load average, which says how busy the machine was.
#include "BenchMain.h"
#include "Lua/Lua.h"
#include "Lua/LuaLibs/SV/LuaLibSV.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct TFixture {
  QTemporaryDir Dir;
  TLua Lua{QStringLiteral("SV bench"), "", TLua::MaskAll};

  TFixture() {
    Lua.AddLibrary(new TLuaLibSV, true);
    Lua.RunScript("pool = require('sv').new(); pool:open('" + Dir.filePath("bench.sv").toStdString() +
                      "')\n"
                      "pool:set('x', 1, true); h = pool:getHandle('x'); t = {x = 1}\n"
                      "function tableRead(n) local t = t local v for i = 1, n do v = t.x end return v end\n"
                      "function tableWrite(n) local t = t for i = 1, n do t.x = i end end\n"
                      "function handleRead(n) local h = h local v for i = 1, n do v = h:get() end return v end\n"
                      "function handleWrite(n) local h = h for i = 1, n do h:set(i) end end\n"
                      "function poolRead(n) local p = pool local v for i = 1, n do v = p:get('x') end return v end\n",
                  0);
    lua_register(Lua.State(), "nop", [](lua_State*) { return 0; });
    Lua.RunScript("function nopCall(n) local f = nop local v for i = 1, n do v = f(h) end return v end\n"
                  "function methodNop(n) local h = h h.nop = nop local v for i = 1, n do v = h:nop() end return v end\n", 0);
    Lua.InstallHook();
  }
  void Run(const char* function, int n) {
    lua_State* L = Lua.State();
    lua_getglobal(L, function);
    lua_pushinteger(L, n);
    LuaPCall(L, 1, 0, 0);  // the benchmark's own loop; an error would show as a wrong time
  }
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

void Loop(benchmark::State& state, const char* function) {
  constexpr int n = 10000;
  for (auto _ : state) Fixture().Run(function, n);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_TableRead(benchmark::State& state) { Loop(state, "tableRead"); }
void BM_HandleRead(benchmark::State& state) { Loop(state, "handleRead"); }
void BM_TableWrite(benchmark::State& state) { Loop(state, "tableWrite"); }
void BM_HandleWrite(benchmark::State& state) { Loop(state, "handleWrite"); }
void BM_PoolReadByName(benchmark::State& state) { Loop(state, "poolRead"); }
BENCHMARK(BM_TableRead);
BENCHMARK(BM_HandleRead);
BENCHMARK(BM_TableWrite);
BENCHMARK(BM_HandleWrite);
BENCHMARK(BM_PoolReadByName);

double Slice(const char* function) {
  const auto start = std::chrono::steady_clock::now();
  Fixture().Run(function, 20000);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double MedianRatio(const char* numerator, const char* denominator, int pairs) {
  std::vector<double> ratios;
  for (int i = 0; i < pairs; ++i) {
    const bool first = i % 2 == 0;  // alternate which one runs first
    const double a = first ? Slice(numerator) : 0;
    const double b = Slice(denominator);
    const double a2 = first ? a : Slice(numerator);
    ratios.push_back(a2 / b);
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

void PrintRatios(int pairs) {
  double load[3] = {};
  getloadavg(load, 3);
  std::printf("\nLoad average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::printf("Median of %d paired slices under the run hook (20,000 accesses each):\n", pairs);
  std::printf("  handle get / table read:  %.2f\n", MedianRatio("handleRead", "tableRead", pairs));
  std::printf("  handle set / table write: %.2f\n", MedianRatio("handleWrite", "tableWrite", pairs));
  std::printf("  pool get by name / table read: %.2f\n", MedianRatio("poolRead", "tableRead", pairs));
  std::printf("  empty C call / table read: %.2f\n", MedianRatio("nopCall", "tableRead", pairs));
  std::printf("  empty C method / table read: %.2f\n", MedianRatio("methodNop", "tableRead", pairs));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStandardPaths::setTestModeEnabled(true);
  if (RunInterleavedBenchmarks(argc, argv) != 0) return 1;
  PrintRatios(61);
  return 0;
}
