#pragma once
// What the drawing context and the draw library's functions share: coordinate clamping
// and the translation of colours and style codes into Qt's.

#include "Core/Color.h"

#include <QColor>
#include <QGlyphRun>
#include <QList>
#include <QString>
#include <Qt>

#include <cmath>

// Coordinates are kept within +-2^24, so that origin + offset + coordinate and the
// sums of the figures never overflow 32 bits.
inline constexpr int DrawCoordinateLimit = 1 << 24;

inline int DrawClamp(int value) {
  return value < -DrawCoordinateLimit ? -DrawCoordinateLimit
                                      : (value > DrawCoordinateLimit ? DrawCoordinateLimit : value);
}

// A Lua number truncated toward zero and clamped (NaN gives 0).
inline int DrawTruncate(double value) {
  if (!(value == value)) return 0;
  if (value <= -DrawCoordinateLimit) return -DrawCoordinateLimit;
  if (value >= DrawCoordinateLimit) return DrawCoordinateLimit;
  return int(std::trunc(value));
}

inline QColor DrawQColor(TColor color) {
  const TColor rgb = ColorToRGB(color);
  return QColor(ColorRed(rgb), ColorGreen(rgb), ColorBlue(rgb));
}

inline Qt::PenStyle DrawPenStyle(int style) {
  switch (style) {
    case 1: return Qt::DashLine;
    case 2: return Qt::DotLine;
    case 3: return Qt::DashDotLine;
    case 4: return Qt::DashDotDotLine;
    case 5: return Qt::NoPen;
    default: return Qt::SolidLine;  // 0 solid, 6 inside frame
  }
}

inline Qt::BrushStyle DrawBrushStyle(int style) {
  switch (style) {
    case 1: return Qt::NoBrush;
    case 2: return Qt::HorPattern;
    case 3: return Qt::VerPattern;
    case 4: return Qt::FDiagPattern;
    case 5: return Qt::BDiagPattern;
    case 6: return Qt::CrossPattern;
    case 7: return Qt::DiagCrossPattern;
    default: return Qt::SolidPattern;
  }
}

// A text that draw.text was given, as the context keeps it per font size: avatars draw
// the same names and signals on every paint, and laying a text out (itemizing, shaping)
// costs far more than blitting its glyphs. Laid out once per font and device, a plain
// text is drawn from its glyph runs; any other text goes through QPainter::drawText.
struct TDrawText {
  QString Text;        // escapes resolved
  bool Plain = false;  // one line without tabs, returns or ampersands, left to right
  bool Laid = false;   // Advance and Runs hold the layout
  qreal Advance = 0;   // the horizontal advance of the line, trailing spaces included
  QList<QGlyphRun> Runs;  // glyph positions relative to the top-left corner of the line
};
