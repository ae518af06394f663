/*
 * Draws the wire primitives on a QPainter. SetPen and SetBrushColor only store values; UsePen
 * passes the pen on just before a line or curve is drawn, and FillRect hands its colour straight
 * to the fill call.
 */
#include "Wires/WireCanvas.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPoint>

namespace {

QColor ColorOf(std::int32_t color) {
  const auto c = static_cast<std::uint32_t>(color);
  // The lowest byte is red, so 0x000000FF is pure red.
  return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

}  // namespace

void TPainterWireCanvas::SetPen(std::int32_t color, int width) {
  FPenColor = color;
  FPenWidth = width < 0 ? 0 : width;
  FPenSet = true;
}

void TPainterWireCanvas::UsePen() {
  if (!FPenSet) return;
  const QColor color = ColorOf(FPenColor);
  const QPen& current = FPainter.pen();
  // Compares with the pen the painter really has, so a change made to it elsewhere is noticed.
  if (current.color() == color && current.width() == FPenWidth && current.style() == Qt::SolidLine &&
      current.capStyle() == Qt::RoundCap && current.joinStyle() == Qt::RoundJoin &&
      current.brush().style() == Qt::SolidPattern)
    return;
  QPen pen(color);
  pen.setWidth(FPenWidth);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  FPainter.setPen(pen);
}

void TPainterWireCanvas::SetBrushColor(std::int32_t color) { FBrushColor = color; }

void TPainterWireCanvas::Polyline(const QPoint* points, int count) {
  if (count < 2) return;
  UsePen();
  FPainter.drawPolyline(points, count);
}

void TPainterWireCanvas::Bezier(const QPoint (&points)[4]) {
  QPainterPath path(points[0]);
  path.cubicTo(points[1], points[2], points[3]);
  UsePen();
  // drawPath also fills, so a brush left on the painter would colour the area between the curve
  // and its chord.
  if (FPainter.brush().style() != Qt::NoBrush) FPainter.setBrush(Qt::NoBrush);
  FPainter.drawPath(path);
}

void TPainterWireCanvas::FillRect(int left, int top, int right, int bottom) {
  // Empty or reversed rectangles draw nothing.
  if (right > left && bottom > top) FPainter.fillRect(left, top, right - left, bottom - top, ColorOf(FBrushColor));
}
