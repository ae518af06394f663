// The terminal view's cost per appended line at 1,000, 10,000 and 100,000 lines (with
// the scroll and the paint of the last page), the cost of one repaint of the last page
// once the lines are there, a console tick of ten lines late in a long session, and the scan of one coloured line. The per-line cost must
// not grow with the number of lines: a line's start state is found from the line
// above it, not by reading all lines again.
//
// Run on the offscreen platform, e.g.
//   QT_QPA_PLATFORM=offscreen bench_frame_vt100 --benchmark_enable_random_interleaving=true
//       --benchmark_repetitions=3
#include "BenchMain.h"
#include "Frames/FrameVT100.h"
#include "Frames/FrameVT100Scan.h"

#include <QApplication>
#include <QListView>

#include <benchmark/benchmark.h>

#include <clocale>
#include <string>

namespace {

std::string Line(int i) {
  return "step " + std::to_string(i) + ": \x1b[1;33m" + std::to_string(i * 0.125) +
         "\x1b[0m V, state \x1b[32mrunning\x1b[0m, block Gain--g1";
}

// The view shown at 800 x 600 with n lines in it, painted once.
void ShowWithLines(TFrameVT100& frame, int n) {
  frame.resize(800, 600);
  frame.show();
  for (int i = 0; i < n; ++i) frame.AddLine(Line(i));
  QCoreApplication::processEvents();
}

void BM_VT100AddLine(benchmark::State& state) {
  const int n = int(state.range(0));
  for (auto _ : state) {
    TFrameVT100 frame(nullptr);
    frame.resize(800, 600);
    frame.show();
    for (int i = 0; i < n; ++i) frame.AddLine(Line(i));
    QCoreApplication::processEvents();  // the scroll and the paint
    benchmark::DoNotOptimize(frame.LineCount());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_VT100RepaintWithLines(benchmark::State& state) {
  const int n = int(state.range(0));
  TFrameVT100 frame(nullptr);
  ShowWithLines(frame, n);
  for (auto _ : state) {
    frame.ListBox()->viewport()->repaint();
    benchmark::DoNotOptimize(frame.LineCount());
  }
}

// What a console's timer tick costs late in a long session: a few lines added to a view
// that holds many, then the scroll and the paint.
void BM_VT100TickWithLines(benchmark::State& state) {
  const int n = int(state.range(0));
  TFrameVT100 frame(nullptr);
  ShowWithLines(frame, n);
  int i = n;
  for (auto _ : state) {
    for (int k = 0; k < 10; ++k) frame.AddLine(Line(i++));
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(frame.LineCount());
  }
}

void BM_VT100ScanLine(benchmark::State& state) {
  const std::string line = Line(12345);
  for (auto _ : state) {
    uint16_t s = VT100::DefaultState;
    benchmark::DoNotOptimize(VT100::Scan(line, VT100::ModeVT100, s));
  }
  state.SetBytesProcessed(state.iterations() * int64_t(line.size()));
}

}  // namespace

BENCHMARK(BM_VT100AddLine)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VT100RepaintWithLines)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VT100TickWithLines)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VT100ScanLine);

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  return RunBenchmarks(argc, argv);
}
