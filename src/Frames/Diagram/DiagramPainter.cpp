/*
 * Paints the ground of the diagram, the drag handles of a block and the box that stands in for a
 * block that failed to draw, and finds the handle under a point. Handle numbers 0 to 10 tie the
 * handle functions together, and a mask holds one bit per number. DragHandleRect fixes where a
 * number lies; both drawing and hit testing go through it, so they agree.
 */
#include "Frames/Diagram/DiagramPainter.h"

#include "Wires/WireCanvas.h"

#include <QLinearGradient>
#include <QPainter>
#include <QString>

#include <algorithm>

namespace DiagramPaint {

QColor ColorOf(std::int32_t color) {
  // The lowest byte is red and the top byte is ignored: 0xFF8000 gives red 0, green 128, blue 255.
  const auto c = static_cast<std::uint32_t>(color);
  return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// Handles 0 to 8 form a 3 by 3 grid, column n % 3 and row n / 3, where 4 is the inner area, a
// fifth of each side in from the edges. For {100, 40, 160, 70}, handle 0 starts at 95, 35, handle
// 8 at 157, 67, and handle 4 is {112, 46, 148, 64}.
TRect DragHandleRect(int n, const TRect& r) {
  const auto square = [](int x, int y) { return TRect{x, y, x + 8, y + 8}; };
  if (n == 4) {
    const int d = (r.Right - r.Left) / 5;
    const int e = (r.Bottom - r.Top) / 5;
    return {r.Left + d, r.Top + e, r.Right - d, r.Bottom - e};
  }
  if (n == 9) return square(r.Left - 5, 0);
  if (n == 10) return {r.Left + 4, r.Top + 4, r.Left + 16, r.Top + 16};
  if (n < 0 || n > 10) return {};
  const int xs[3] = {r.Left - 5, (r.Left + r.Right) / 2 - 3, r.Right - 3};
  const int ys[3] = {r.Top - 5, (r.Top + r.Bottom) / 2 - 3, r.Bottom - 3};
  return square(xs[n % 3], ys[n / 3]);
}

int DragHandleEdges(int n) {
  // Bits by the place of the handle: 1 left, 2 top, 4 bottom, 8 right. Handle 2, top right, has 2
  // + 8 = 10; 15 stands for all four edges.
  static constexpr int Edges[11] = {3, 2, 10, 1, 15, 8, 5, 4, 12, 15, 0};
  return n >= 0 && n <= 10 ? Edges[n] : 0;
}

Qt::CursorShape DragHandleCursor(int n) {
  switch (n) {
    case 0:
    case 8:
    case 9: return Qt::SizeFDiagCursor;
    case 2:
    case 6: return Qt::SizeBDiagCursor;
    case 1:
    case 7: return Qt::SizeVerCursor;
    case 3:
    case 5: return Qt::SizeHorCursor;
    case 4: return Qt::SizeAllCursor;
    default: return Qt::ArrowCursor;
  }
}

int DragHandleAt(unsigned mask, const TRect& rect, int x, int y) {
  // The lowest number wins where handles overlap: in {100, 40, 160, 70} the point 113, 50 lies in
  // handles 4 and 10, and with both in the mask the answer is 4.
  for (int n = 0; n <= 10; ++n)
    if ((mask & (1u << n)) && DragHandleRect(n, rect).Contains(x, y)) return n;
  return -1;
}

void FrameRect(TWireCanvas& canvas, const TRect& r) {
  if (r.Right <= r.Left || r.Bottom <= r.Top) return;
  canvas.FillRect(r.Left, r.Top, r.Right, r.Top + 1);
  canvas.FillRect(r.Left, r.Bottom - 1, r.Right, r.Bottom);
  canvas.FillRect(r.Left, r.Top + 1, r.Left + 1, r.Bottom - 1);
  canvas.FillRect(r.Right - 1, r.Top + 1, r.Right, r.Bottom - 1);
}

void DrawDragHandles(TWireCanvas& canvas, unsigned mask, const TRect& rect) {
  canvas.SetBrushColor(HandleColor);
  canvas.SetPen(HandleColor, 1);
  // Drawn whatever the mask holds, two pixels outside the block.
  FrameRect(canvas, {rect.Left - 2, rect.Top - 2, rect.Right + 2, rect.Bottom + 2});
  for (int n = 0; n <= 10; ++n)
    if (mask & (1u << n)) FrameRect(canvas, DragHandleRect(n, rect));
}

namespace {

void Gradient(QPainter& painter, int width, int top, int rows, std::int32_t from, std::int32_t to) {
  if (rows <= 0) return;
  QLinearGradient gradient(0, top, 0, top + rows);
  gradient.setColorAt(0, ColorOf(from));
  gradient.setColorAt(1, ColorOf(to));
  painter.fillRect(0, top, width, rows, gradient);
}

}  // namespace

void DrawFailedAvatar(QPainter& painter, const TRect& r, int offsetX, int offsetY, const QString& name) {
  // In 64 bits: a hostile rectangle must not overflow; what lies far outside is cut.
  constexpr long long Far = 1 << 24;
  const auto cut = [](long long v) { return static_cast<int>(v < -Far ? -Far : (v > Far ? Far : v)); };
  const int left = cut(static_cast<long long>(r.Left) + offsetX), top = cut(static_cast<long long>(r.Top) + offsetY);
  const int right = cut(static_cast<long long>(r.Right) + offsetX);
  const int bottom = cut(static_cast<long long>(r.Bottom) + offsetY);
  // QRect takes inclusive corners, hence the - 1; max keeps an empty or inverted rectangle at
  // least one pixel wide and high.
  const QRect box(QPoint(left, top), QPoint(std::max(left, right - 1), std::max(top, bottom - 1)));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(box, QColor(255, 228, 228));
  painter.setPen(QPen(QColor(220, 0, 0), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  painter.setBrush(Qt::NoBrush);
  // Set in by one pixel so that the pen of width 2 stays inside the box.
  painter.drawRect(box.adjusted(1, 1, -1, -1));
  painter.setPen(QColor(200, 0, 0));
  painter.drawText(box.adjusted(3, 3, -3, -3), Qt::AlignCenter | Qt::TextWordWrap, name);
  painter.restore();
}

void PlainBackgroundRows(int height, int& top, int& bottom) {
  // Has to keep the same limits as PaintBackground: a height of 300 gives rows 100 to 200, and
  // below 200 the range is empty.
  top = height >= 200 ? 100 : 0;
  bottom = height >= 200 ? height - 100 : 0;
}

void PaintBackground(QPainter& painter, int width, int height, int offsetX, int offsetY, int stepX, int stepY) {
  if (width <= 0 || height <= 0) return;
  if (height >= 200) {
    Gradient(painter, width, 0, 100, ShadowColor, 0xFFFFFF);
    painter.fillRect(0, 100, width, height - 200, Qt::white);
    Gradient(painter, width, height - 100, 100, 0xFFFFFF, ShadowColor);
  } else {
    // A height of 101 gives two bands of 50 rows and leaves row 100 over.
    Gradient(painter, width, 0, height / 2, ShadowColor, 0xFFFFFF);
    Gradient(painter, width, height / 2, height / 2, 0xFFFFFF, ShadowColor);
    if (height % 2) painter.fillRect(0, height - 1, width, 1, ColorOf(ShadowColor));  // the row no band covers
  }
  painter.setPen(QPen(ColorOf(PositionGridColor), 1));
  if (stepX > 4) ForGridLines(offsetX, stepX, width, [&](int x) { painter.drawLine(x, 0, x, height); });
  if (stepY > 4) ForGridLines(offsetY, stepY, height, [&](int y) { painter.drawLine(0, y, width, y); });
  painter.setPen(QPen(ColorOf(GridColor), 1));
  // Drawn after the fine grid, so a coarse line covers a fine one at the same place.
  ForGridLines(offsetX, CoarseGrid, width, [&](int x) { painter.drawLine(x, 0, x, height); });
  ForGridLines(offsetY, CoarseGrid, height, [&](int y) { painter.drawLine(0, y, width, y); });
}

}  // namespace DiagramPaint
