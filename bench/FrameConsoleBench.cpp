// The console's cost per appended line at 1,000, 10,000 and 100,000 lines, and the cost
// of one repaint once the lines are there. The per-line cost must not grow with the
// number of lines (no redraw or relayout of the whole output per line). Reference: the
// bare plain-text view appending the same lines.
//
// Run on the offscreen platform, e.g.
//   QT_QPA_PLATFORM=offscreen bench_frame_console --benchmark_enable_random_interleaving=true
//       --benchmark_repetitions=3
#include "BenchMain.h"
#include "Frames/FrameConsole.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <clocale>
#include <string>

namespace {

QString Line(int i) { return QStringLiteral("step %1: value = 0.123456789, state = running, block Gain--g1").arg(i); }

void BM_ConsoleAddLine(benchmark::State& state) {
  const int n = int(state.range(0));
  for (auto _ : state) {
    TFrameConsole console;
    console.resize(800, 600);
    console.show();
    for (int i = 0; i < n; ++i) console.AddLine(i % 4, Line(i));
    QCoreApplication::processEvents();  // the deferred scroll and the paint
    benchmark::DoNotOptimize(console.Output()->verticalScrollBar()->value());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_ConsolePrint(benchmark::State& state) {
  const int n = int(state.range(0));
  std::string chunk;
  for (int i = 0; i < 100; ++i) chunk += Line(i).toStdString() + (i % 10 == 0 ? " Error: x\n" : "\n");
  for (auto _ : state) {
    TFrameConsole console;
    console.resize(800, 600);
    console.show();
    for (int i = 0; i < n / 100; ++i) console.Print(chunk);  // print output arrives in pieces
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(console.LineCount());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_PlainTextViewAppendReference(benchmark::State& state) {
  const int n = int(state.range(0));
  for (auto _ : state) {
    QPlainTextEdit view;
    view.setReadOnly(true);
    view.resize(800, 600);
    view.show();
    for (int i = 0; i < n; ++i) view.appendPlainText(Line(i));
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(view.blockCount());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_ConsoleRepaintWithLines(benchmark::State& state) {
  const int n = int(state.range(0));
  TFrameConsole console;
  console.resize(800, 600);
  console.show();
  for (int i = 0; i < n; ++i) console.AddLine(i % 6, Line(i));
  QCoreApplication::processEvents();
  for (auto _ : state) {
    console.Output()->viewport()->repaint();
    benchmark::DoNotOptimize(console.LineCount());
  }
}

}  // namespace

BENCHMARK(BM_ConsoleAddLine)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConsolePrint)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTextViewAppendReference)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConsoleRepaintWithLines)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  return RunBenchmarks(argc, argv);
}
