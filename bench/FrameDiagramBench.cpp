// The diagram frame on a level of 1,000 blocks with default avatars joined by 1,000
// wires, on a 1,920 x 1,080 paint box:
//   BM_FullRepaint   the scripts draw every avatar into the back image, then handles and
//                    wires are composed on top (what the refresh step paints); the back
//                    image is rasterised in bands on other threads while the scripts run;
//   BM_FullRepaintOneThread  the same with one painter on the frame's thread;
//   BM_ScriptsOnly   the avatar scripts without a canvas (Lua and argument checks);
//   BM_PlainRepaint  the same primitives (background, grids, per block the fill with its
//                    shadow, outline, name, two pin stubs, pin names and signals; the wires)
//                    drawn straight with QPainter, the reference;
//   BM_MouseMove     one mouse move to another block: avatar and pin hit tests, hover,
//                    the avatar's handle mask (no painting);
//   BM_OpenLevel     binding a new frame: the 1,000 avatars attached and the first
//                    refresh (block infos, wires, render).
// Goals: repaint <= 16 ms and <= 2 x plain; mouse move <= 1 ms; open <= 0.5 s.
//
// Run on the offscreen platform, pairs interleaved, medians of the repetitions:
//   QT_QPA_PLATFORM=offscreen build/bench/bench_frame_diagram --benchmark_enable_random_interleaving=true
//       --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
// The load average of the machine is printed in the context.
#include "BenchMain.h"
#include "Avatar/Avatar.h"
#include "Blocks/ShowSubSystem.h"
#include "Frames/Diagram/DiagramPainter.h"
#include "Frames/Diagram/DiagramScript.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Lua/LuaLibs/LuaLibDraw.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Wires/WireAttributePool.h"
#include "Wires/WireCanvas.h"
#include "Wires/WirePool.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int Blocks = 1000;
constexpr int Columns = 40;
constexpr int Width = 1920;
constexpr int Height = 1080;

std::string PackagePath() {
  // The repository's resources: bench/ lies beside resources/.
  return QDir::cleanPath(QStringLiteral(VELA_SOURCE_DIR "/resources/Lua")).toStdString() + "/?.lua";
}

TRect BlockRect(int i) {
  const int x = 20 + (i % Columns) * 47;
  const int y = 30 + (i / Columns) * 42;
  return {x, y, x + 26, y + 24};
}

// The level: avatars, their default sources and the wire looks.
struct TLevel {
  TLevel() : Avatars("ShowSubSystem") {
    TBlockShowSubSystem host("host");
    for (int i = 0; i < Blocks; ++i) {
      const TUUID uuid;
      Avatars.Add(new TAvatar(BlockRect(i), uuid));
      TInputPinPool inputs;
      TOutputPinPool outputs;
      inputs.Add(new TInputPin("in", "s" + std::to_string((i + Blocks - 1) % Blocks)));
      outputs.Add(new TOutputPin("out", "s" + std::to_string(i)));
      TBlock::TDefaultAvatarConfig config;
      Sources[UUIDToString(uuid)] = host.GenerateAvatarSource(config, "b" + std::to_string(i), &inputs, &outputs, uuid);
    }
  }
  TAvatarPool Avatars;
  TWireAttributePool Attributes;
  std::map<std::string, std::string> Sources;
};

TLevel& Level() {
  static TLevel* level = new TLevel;
  return *level;
}

class TMapSarvo : public TFrameDiagram::TSarvo {
public:
  void Execute(const std::string& script, std::string& result) override {
    const auto it = Level().Sources.find(script.substr(15, 36));  // return source('<uuid>')
    result = it == Level().Sources.end() ? std::string() : it->second;
  }
};

std::unique_ptr<TFrameDiagram> OpenFrame() {
  auto frame = std::make_unique<TFrameDiagram>();
  frame->SetPackagePath(PackagePath());
  frame->resize(Width + 30, Height + 60);
  frame->show();
  frame->SetModel(true, &Level().Avatars, new TMapSarvo, &Level().Attributes);
  frame->TimerTimer();
  return frame;
}

TFrameDiagram& Frame() {
  static TFrameDiagram* frame = OpenFrame().release();
  return *frame;
}

// One full repaint: the scripts render the back image, the composition goes to the
// screen image.
void FullPaint(TFrameDiagram& frame, QImage& screen) {
  frame.Render();
  QPainter painter(&screen);
  frame.PaintComposition(painter);
}

void BM_FullRepaint(benchmark::State& state) {
  TFrameDiagram& frame = Frame();
  QImage screen(frame.PaintBox()->size(), QImage::Format_RGB32);  // as a window's backing store
  for (auto _ : state) FullPaint(frame, screen);
  state.counters["avatars"] = frame.LastDrawCount();
  state.counters["wires"] = frame.Wires().Count();
}

void BM_FullRepaintOneThread(benchmark::State& state) {
  TFrameDiagram& frame = Frame();
  QImage screen(frame.PaintBox()->size(), QImage::Format_RGB32);
  frame.SetBandedRendering(false);
  for (auto _ : state) FullPaint(frame, screen);
  frame.SetBandedRendering(true);
}

// The avatar scripts alone: every draw call checks its arguments and widens the
// extent, nothing is painted (the share of Lua and the draw library in a repaint).
void BM_ScriptsOnly(benchmark::State& state) {
  TFrameDiagram& frame = Frame();
  frame.Draw().SetCanvas(nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(frame.Script()->Draw());
}

// The plain reference: the same primitives drawn straight with QPainter.
struct TPlain {
  explicit TPlain(const QSize& size) : back(size, QImage::Format_RGB32), screen(size, QImage::Format_RGB32) {
    font.setPointSize(8);
    for (int i = 0; i < Blocks; ++i) names.push_back("b" + std::to_string(i));
  }
  void Paint() {
    {
      QPainter p(&back);
      p.setFont(font);
      DiagramPaint::PaintBackground(p, back.width(), back.height(), 0, 0, 1, 1);
      for (int i = 0; i < Blocks; ++i) {
        const TRect r = BlockRect(i);
        const QRect q = r.ToQRect();
        p.fillRect(q.translated(3, 3), QColor(204, 204, 204));  // the fill's shadow in colour B
        QLinearGradient g(q.topLeft(), q.bottomLeft());
        g.setColorAt(0, Qt::white);
        g.setColorAt(1, QColor(204, 204, 204));
        p.fillRect(q, g);
        p.setPen(Qt::black);
        p.setBrush(Qt::NoBrush);
        p.drawRect(q.adjusted(0, 0, -1, -1));
        p.drawText(QRect(q.left(), q.bottom(), q.width(), q.height()), Qt::AlignHCenter | Qt::AlignTop,
                   QString::fromStdString(names[i]));
        const int y = (r.Top + r.Bottom) / 2;
        p.drawLine(r.Left - 10, y, r.Left, y);
        p.drawLine(r.Right, y, r.Right + 10, y);
        p.setPen(QColor(0, 0, 128));
        p.drawText(QRect(r.Left + 3, y - 6, 0, 12), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                   QStringLiteral("in"));
        p.drawText(QRect(r.Right - 3, y - 6, 0, 12), Qt::AlignRight | Qt::AlignVCenter | Qt::TextDontClip,
                   QStringLiteral("out"));
        p.setPen(QColor(102, 102, 102));
        p.drawText(QRect(r.Left - 13, y - 20, 0, 12), Qt::AlignRight | Qt::AlignVCenter | Qt::TextDontClip,
                   QStringLiteral("s%1").arg(i));
        p.drawText(QRect(r.Right + 13, y - 20, 0, 12), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                   QStringLiteral("s%1").arg(i));
      }
    }
    QPainter painter(&screen);
    painter.drawImage(0, 0, back);
    // The wires as the wire pool routes the default look: one cubic Bezier from the
    // output to the next block's input, its control points the horizontal distance out
    // along each pin.
    QPen pen(Qt::black);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < Blocks; ++i) {
      const TRect a = BlockRect(i), b = BlockRect((i + 1) % Blocks);
      const QPoint from(a.Right, (a.Top + a.Bottom) / 2), to(b.Left, (b.Top + b.Bottom) / 2);
      const int dx = std::abs(from.x() - to.x());
      QPainterPath path(from);
      path.cubicTo(from + QPoint(dx, 0), to - QPoint(dx, 0), to);
      painter.drawPath(path);
    }
  }
  QImage back;
  QImage screen;
  QFont font{QStringLiteral("Hack")};
  std::vector<std::string> names;
};

void BM_PlainRepaint(benchmark::State& state) {
  TPlain plain(Frame().PaintBox()->size());
  for (auto _ : state) plain.Paint();
}

// The repaints side by side: every iteration paints the plain reference, the frame with
// its bands and the frame with one painter in turn (the order rotating), so all see the
// same load; the counters give the medians over the iterations of each and of the
// ratios to the plain reference.
void BM_RepaintPairs(benchmark::State& state) {
  TFrameDiagram& frame = Frame();
  QImage screen(frame.PaintBox()->size(), QImage::Format_RGB32);
  TPlain plain(screen.size());
  std::vector<double> full, single, reference, ratio, ratioSingle;
  int turn = 0;
  const auto timed = [](auto&& paint) {
    const auto start = std::chrono::steady_clock::now();
    paint();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  for (auto _ : state) {
    double times[3] = {};
    for (int k = 0; k < 3; ++k) {
      const int which = (turn + k) % 3;
      if (which == 0) times[0] = timed([&] { plain.Paint(); });
      if (which == 1) times[1] = timed([&] { FullPaint(frame, screen); });
      if (which == 2) {
        frame.SetBandedRendering(false);
        times[2] = timed([&] { FullPaint(frame, screen); });
        frame.SetBandedRendering(true);
      }
    }
    turn = (turn + 1) % 3;
    reference.push_back(times[0]);
    full.push_back(times[1]);
    single.push_back(times[2]);
    ratio.push_back(times[1] / times[0]);
    ratioSingle.push_back(times[2] / times[0]);
  }
  const auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  state.counters["full_ms"] = median(full);
  state.counters["one_thread_ms"] = median(single);
  state.counters["plain_ms"] = median(reference);
  state.counters["ratio"] = median(ratio);
  state.counters["ratio_one_thread"] = median(ratioSingle);
}

void BM_MouseMove(benchmark::State& state) {
  TFrameDiagram& frame = Frame();
  int i = 0;
  for (auto _ : state) {
    const TRect r = BlockRect(i);
    frame.MouseMoveAt(QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2));
    i = (i + 37) % Blocks;
  }
  state.counters["hovered"] = frame.HoveredAvatar().IsNil() ? 0 : 1;
}

void BM_OpenLevel(benchmark::State& state) {
  Level();
  for (auto _ : state) {
    auto frame = OpenFrame();
    benchmark::DoNotOptimize(frame->LastDrawCount());
    state.PauseTiming();
    frame->Unbind();
    frame.reset();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FullRepaintOneThread)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ScriptsOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainRepaint)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RepaintPairs)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_MouseMove)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenLevel)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  return RunBenchmarks(argc, argv);
}
