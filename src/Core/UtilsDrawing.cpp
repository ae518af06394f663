#include "Core/UtilsDrawing.h"

#include <QFontMetrics>
#include <QPainter>
#include <QString>

void TextOutRotated(QPainter& canvas, int x, int y, const QString& text, int angle) {
  canvas.save();
  canvas.translate(x, y);
  canvas.rotate(-angle);  // y points down: a negative angle turns counter-clockwise on screen
  canvas.drawText(QPointF(0, canvas.fontMetrics().ascent()), text);
  canvas.restore();
}
