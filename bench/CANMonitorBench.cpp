// The CAN monitor's cost per received frame: parsing datagrams of 1 and of 100 frame
// records into the recorder, and formatting one list row (with its analysis text). A
// board at full bus load sends some 8,000 to 16,000 frames per second; these figures say
// how much of the GUI thread that takes.
//
// Run on the offscreen platform, e.g.
//   QT_QPA_PLATFORM=offscreen bench_can_monitor --benchmark_repetitions=3
#include "BenchMain.h"
#include "Hardware/CANMonitor.h"
#include "Hardware/FrameCANMonitor.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <clocale>

namespace {

QByteArray Datagram(int frames) {
  QByteArray a("\x15\x00\x00\x20\x04\x10\x27\x00\x00", 9);
  for (int i = 0; i < frames; ++i) {
    const std::uint32_t id = 0x19930A00u + std::uint32_t(i & 0xFF);
    for (int k = 0; k < 4; ++k) a += char((id >> (8 * k)) & 0xFF);
    a += char(0x18);
    a += QByteArray("\x00\x00\x01\x00\x03\x00\x66\x00", 8);
  }
  return a;
}

void BM_ParseDatagram(benchmark::State& state) {
  const int frames = int(state.range(0));
  const QByteArray datagram = Datagram(frames);
  TCANMonitor monitor;
  for (auto _ : state) {
    if (monitor.Count() > TCANMonitor::Capacity - std::uint32_t(frames)) monitor.Clear();
    monitor.ParseDatagram(datagram.constData(), std::size_t(datagram.size()), "bench");
  }
  state.SetItemsProcessed(state.iterations() * frames);
}

void BM_FormatRow(benchmark::State& state) {
  TFrameCANMonitor frame;
  const QByteArray datagram = Datagram(100);
  frame.Monitor().ParseDatagram(datagram.constData(), std::size_t(datagram.size()), "bench");
  int row = 0;
  for (auto _ : state) {
    for (int c = 0; c < 11; ++c) benchmark::DoNotOptimize(frame.CellText(row, c));
    row = (row + 1) % 100;
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_ParseDatagram)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FormatRow)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  return RunBenchmarks(argc, argv);
}
