#pragma once
// TWireCanvas: the few drawing primitives that wire painting needs. The diagram paints
// through TPainterWireCanvas on a QPainter; tests record the calls. Colours are
// 0x00BBGGRR values as the wire attributes store them; a pen width of 0 is the thinnest
// line the device draws.

#include <cstdint>

class QPainter;
class QPoint;

class TWireCanvas {
public:
  virtual ~TWireCanvas() = default;
  virtual void SetPen(std::int32_t color, int width) = 0;
  virtual void SetBrushColor(std::int32_t color) = 0;
  // Straight segments through the points in order.
  virtual void Polyline(const QPoint* points, int count) = 0;
  // One cubic Bezier curve: start, two control points, end.
  virtual void Bezier(const QPoint (&points)[4]) = 0;
  // Fills the rectangle with the brush, no outline; right and bottom are exclusive.
  virtual void FillRect(int left, int top, int right, int bottom) = 0;
};

// Paints on a QPainter. The painter's pen and brush are changed and not restored. The pen
// is handed to the painter when a line is drawn, and only when the painter's differs:
// a pool of many wires in one look sets it once instead of once per wire.
class TPainterWireCanvas : public TWireCanvas {
public:
  explicit TPainterWireCanvas(QPainter& painter) : FPainter(painter) {}
  void SetPen(std::int32_t color, int width) override;
  void SetBrushColor(std::int32_t color) override;
  void Polyline(const QPoint* points, int count) override;
  void Bezier(const QPoint (&points)[4]) override;
  void FillRect(int left, int top, int right, int bottom) override;

private:
  void UsePen();

  QPainter& FPainter;
  std::int32_t FBrushColor = 0;
  std::int32_t FPenColor = 0;
  int FPenWidth = 0;
  bool FPenSet = false;  // until SetPen, lines use the painter's pen
};
