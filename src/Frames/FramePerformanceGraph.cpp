// The step-rate strip chart.
#include "Frames/FramePerformanceGraph.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The platform's colour index of the info (tool tip) background.
constexpr TColor ColorInfoBackground = SystemColorFlag | 24;
// Above this the scale's rounding up to a multiple of 1000 would overflow.
constexpr int64_t LargestValue = std::numeric_limits<int64_t>::max() - 1000;

}  // namespace

// The paint box: a plain widget whose paint event is the frame's.
class TFramePerformanceGraph::TPaintBox final : public QWidget {
public:
  explicit TPaintBox(TFramePerformanceGraph* frame) : QWidget(frame), FFrame(frame) {
    setObjectName(QStringLiteral("PaintBox"));
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

protected:
  void paintEvent(QPaintEvent*) override { FFrame->PaintBoxPaint(); }

private:
  TFramePerformanceGraph* FFrame;
};

TFramePerformanceGraph::TFramePerformanceGraph(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FramePerformanceGraph"));
  // 221 x 50 where there is room; a narrow main window may squeeze it (the chart keeps
  // the size it had when it was first painted).
  setFixedHeight(50);
  setMaximumWidth(221);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  resize(221, 50);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FPaintBox = new TPaintBox(this);
  layout->addWidget(FPaintBox);
}

QSize TFramePerformanceGraph::sizeHint() const { return QSize(221, 50); }

QSize TFramePerformanceGraph::minimumSizeHint() const { return QSize(0, 50); }

QColor TFramePerformanceGraph::BackgroundColor() { return ToQColor(TTheme::StyleColor(ColorInfoBackground)); }

void TFramePerformanceGraph::PaintBoxPaint() {
  if (FBitmap.isNull()) {
    const QSize size = FPaintBox->size().expandedTo(QSize(1, 1));
    FBitmap = QImage(size, QImage::Format_RGB32);
    FBitmap.fill(BackgroundColor());
  }
  QPainter painter(FPaintBox);
  painter.fillRect(FPaintBox->rect(), BackgroundColor());
  painter.drawImage(0, 0, FBitmap);
}

void TFramePerformanceGraph::AddValue(TColor colour, int64_t value) {
  if (FBitmap.isNull()) return;
  value = std::clamp<int64_t>(value, 0, LargestValue);
  if (value >= FScale) FScale = (value + 999) / 1000 * 1000;
  const int width = FBitmap.width();
  const int height = FBitmap.height();
  // (height - 4) * value div scale; the product in 128 bits cannot overflow.
  const int64_t b = int64_t(__int128(height - 4) * value / FScale);
  QPainter painter(&FBitmap);
  painter.fillRect(QRect(width - 2, height - int(b) - 2, 2, 2), ToQColor(colour));
}

void TFramePerformanceGraph::Update() {
  if (FBitmap.isNull()) return;
  const int width = FBitmap.width();
  const int height = FBitmap.height();
  const int bytes = (width - 1) * 4;
  for (int y = 0; y < height && bytes > 0; ++y) {
    uchar* line = FBitmap.scanLine(y);
    std::memmove(line, line + 4, size_t(bytes));
  }
  QPainter painter(&FBitmap);
  painter.fillRect(QRect(width - 2, 0, 2, height), BackgroundColor());
  painter.end();
  FPaintBox->update();
}
