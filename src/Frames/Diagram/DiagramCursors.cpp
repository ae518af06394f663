// The wire cursors (drawn here, as small black-and-white pictures with a white halo so
// that they show on any background), the pin tracking of the wire modes and the HTML of
// type masks.

#include "Frames/Diagram/DiagramModes.h"

#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace DiagramModes {

QImage WireCursorImage(TWireCursor which) {
  QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, false);
  const auto draw = [&](const QColor& colour, int width) {
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::SquareCap));
    p.setBrush(Qt::NoBrush);
    // The cross hair, hot spot at (8, 8).
    p.drawLine(8, 1, 8, 15);
    p.drawLine(1, 8, 15, 8);
    switch (which) {
    case WireCross:
      break;
    case WireCircle:
      p.drawEllipse(QPoint(8, 8), 5, 5);
      break;
    case WireInput:  // an arrow into a pin square
      p.drawRect(20, 18, 8, 8);
      p.drawLine(12, 22, 19, 22);
      p.drawLine(16, 19, 19, 22);
      p.drawLine(16, 25, 19, 22);
      break;
    case WireOutput:  // an arrow out of a pin square
      p.drawRect(12, 18, 8, 8);
      p.drawLine(21, 22, 29, 22);
      p.drawLine(26, 19, 29, 22);
      p.drawLine(26, 25, 29, 22);
      break;
    }
  };
  draw(Qt::white, 3);
  draw(Qt::black, 1);
  return image;
}

QCursor WireCursor(TWireCursor which) { return QCursor(QPixmap::fromImage(WireCursorImage(which)), 8, 8); }

void TrackPin(TFrameDiagram& frame, const TFrameDiagram::TMouse& mouse, bool adding) {
  const TFrameDiagram::TPositionToPinResult r = frame.PinAt(mouse.Point.x(), mouse.Point.y());
  frame.SetHighlightedPin(r.Pin);
  TWireCursor cursor = WireCross;
  if (r.Kind != 0) cursor = !adding ? WireCircle : (r.Kind == 1 ? WireInput : WireOutput);
  frame.SetCursorShape(WireCursor(cursor));
}

QString TypeRestrainsHTML(std::uint32_t mask) {
  static const char* const Names[9] = {"nil",   "boolean",  "lightuserdata", "number", "string",
                                       "table", "function", "userdata",      "thread"};
  static const char* const Colors[9] = {"clGray", "clOlive", "clFuchsia", "clGreen", "clMaroon",
                                        "clTeal", "clNavy",  "clPurple",  "clBlue"};
  QString html;
  for (int bit = 0; bit < 9; ++bit)
    if (mask & (1u << bit))
      html += QStringLiteral("<font color=\"%1\">%2</font> ").arg(QLatin1String(Colors[bit]), QLatin1String(Names[bit]));
  return html;
}

}  // namespace DiagramModes
