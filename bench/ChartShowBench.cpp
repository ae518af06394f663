// The chart block and its window under load.
//
// BM_ChartRedraw: a chart of N rows (one input) is rebuilt from the block's values and
// painted into a picture of the window's size, as a refresh and the next paint do.
// Goal: 1,000,000 points in 100 ms or less.
//
// BM_RunSteps/with_chart:0|1: a run-like step loop in Lua whose steps take about 100 us
// (so about 10,000 steps, and with the chart 10,000 samples, a second), without and with
// chartShow.add of two values per step. Goal: the chart slows the steps by 5 % or less.
//
// BM_ChartAdd: one chartShow.add call of two values.
//
// Run interleaved, medians, offscreen:
//   QT_QPA_PLATFORM=offscreen build/bench/bench_chart_show --benchmark_repetitions=9
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//   (one command line)
#include "BenchMain.h"
#include "Blocks/ChartShow.h"
#include "Blocks/Forms/ChartShowFrm.h"
#include "Blocks/ShowData.h"
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaLibChartShow.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QtCharts/QChartView>

#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// A state with chartShow, as the run thread has it.
std::unique_ptr<TLua> RunState() {
  auto lua = std::make_unique<TLua>("bench", "", TLua::MaskRestricted);
  lua->AddLibrary(new TLuaLibChartShow, true);
  lua->RunScript("chartShow = require 'chartShow' return 0", 0);
  return lua;
}

void BM_ChartRedraw(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  TBlockChartShow chart("chart");
  chart.ModuleText("");
  auto lua = RunState();
  lua->RunScript("local id = " + std::to_string(chart.Id()) + " for i = 0, " + std::to_string(rows - 1) +
                     " do chartShow.add(id, math.sin(i / 5000) + (i % 97) / 200) end return 0",
                 0);
  TFormChartShow window(nullptr, &chart);
  window.resize(1152, 746);
  QImage image(window.ChartView()->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    window.RefreshChart();
    QPainter painter(&image);
    window.ChartView()->render(&painter);
  }
  state.counters["points"] = rows;
}
BENCHMARK(BM_ChartRedraw)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// About 100 us of work per step; with_chart adds the step's two values to the chart.
void BM_RunSteps(benchmark::State& state) {
  const bool withChart = state.range(0) != 0;
  TBlockChartShow chart("chart");
  chart.ModuleText("");
  auto lua = RunState();
  const std::string id = std::to_string(chart.Id());
  lua->RunScript(std::string("local id = ") + id + R"(
    local add = chartShow.add
    local withChart = )" + (withChart ? "true" : "false") + R"(
    function steps(n)
      local s = 0
      for step = 1, n do
        local x = 0
        for k = 1, 700 do x = x + math.sin(k * step) end
        s = s + x
        if withChart then add(id, x, s) end
      end
      return s
    end
    return 0)",
                 0);
  const int steps = 1000;
  lua->RunScript("chartShow.start(" + id + ") return 0", 0);
  for (auto _ : state) {
    lua->RunScript("return steps(" + std::to_string(steps) + ")", 1);
    // Long runs keep adding rows; start again every 100,000 rows like a new run.
    if (chart.Data().RowCount() > 100000) lua->RunScript("chartShow.start(" + id + ") return 0", 0);
  }
  state.counters["steps/s"] = benchmark::Counter(double(steps) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["s/step"] = benchmark::Counter(double(steps) * state.iterations(),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RunSteps)->ArgName("with_chart")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChartAdd(benchmark::State& state) {
  TBlockChartShow chart("chart");
  chart.ModuleText("");
  auto lua = RunState();
  const std::string id = std::to_string(chart.Id());
  lua->RunScript("local add, id = chartShow.add, " + id +
                     " function adds(n) for i = 1, n do add(id, i, -i) end end chartShow.start(id) return 0",
                 0);
  for (auto _ : state) {
    lua->RunScript("adds(10000) chartShow.start(" + id + ") return 0", 0);
  }
  state.counters["s/add"] = benchmark::Counter(10000.0 * state.iterations(),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ChartAdd)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  return RunBenchmarks(argc, argv);
}
