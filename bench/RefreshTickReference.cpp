// The reference of the "refresh tick" and "scroll" rows of bench/user_waits.py: a plain
// widget of the paint box's size whose paint event draws, with QPainter, the rectangles,
// lines and names of the grown level (as bench_user_waits grow places them).
//   tick <blocks> <w> <h> <times>    a repaint of the shown widget, nothing changed
//   scroll <blocks> <w> <h> <times>  the view moved by one wheel step (10 pixels, down,
//                                    then up again), then a repaint
// Prints the median in milliseconds ("ms <value>"); the clock stops when the paint and
// the posted events are done, as on the program's side.
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class TPlainDiagram : public QWidget {
public:
  explicit TPlainDiagram(int blocks) : FBlocks(blocks) { setAttribute(Qt::WA_OpaquePaintEvent); }
  int OffsetY = 0;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.translate(0, OffsetY);
    for (int i = 0; i < FBlocks; ++i) {
      const int x = 20 + (i % 40) * 60, y = 140 + (i / 40) * 60;
      painter.setPen(Qt::black);
      painter.setBrush(QColor(230, 230, 240));
      painter.drawRect(x, y, 51, 51);
      painter.drawText(QRect(x, y + 52, 60, 14), Qt::AlignLeft, QStringLiteral("g%1").arg(i));
      if (i > 0) {
        const int px = 20 + ((i - 1) % 40) * 60, py = 140 + ((i - 1) / 40) * 60;
        painter.setPen(Qt::blue);
        painter.drawLine(px + 51, py + 25, x, y + 25);
      }
    }
  }

private:
  int FBlocks;
};

void PaintNow(QWidget* widget) {
  widget->repaint();
  QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 5 || (args[0] != "tick" && args[0] != "scroll")) {
    std::fprintf(stderr, "usage: bench_refresh_tick_reference tick|scroll <blocks> <w> <h> <times>\n");
    return 2;
  }
  const bool scroll = args[0] == "scroll";
  TPlainDiagram widget(std::atoi(args[1].c_str()));
  widget.resize(std::atoi(args[2].c_str()), std::atoi(args[3].c_str()));
  widget.show();
  if (!QTest::qWaitForWindowExposed(&widget)) return 1;
  for (int i = 0; i < 3; ++i) PaintNow(&widget);
  std::vector<double> figures;
  for (int i = 0; i < std::max(std::atoi(args[4].c_str()), 1); ++i) {
    QElapsedTimer clock;
    clock.start();
    if (scroll) widget.OffsetY = i % 2 == 0 ? -10 : 0;
    PaintNow(&widget);
    figures.push_back(clock.nsecsElapsed() / 1e6);
  }
  std::sort(figures.begin(), figures.end());
  std::printf("ms %.3f\n", figures[figures.size() / 2]);
  return 0;
}
