#pragma once
// What the drawing context and the draw library's functions share: coordinate clamping
// and the translation of colours and style codes into Qt's.

#include "Core/Color.h"

#include <QBrush>
#include <QPen>
#include <QRect>

#include <QColor>
#include <QGlyphRun>
#include <QList>
#include <QString>
#include <Qt>

#include <cmath>
#include <cstdint>
#include <memory>

class QFont;
class QImage;
class QPaintDevice;
class QPainter;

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

// One line of text laid out as QPainter::drawText lays it out (no wrapping, trailing
// spaces counted), in one font for one device.
struct TDrawTextLayout {
  bool Laid = false;      // Advance and Runs hold the layout
  qreal Advance = 0;      // the horizontal advance of the line, trailing spaces included
  QList<QGlyphRun> Runs;  // glyph positions relative to the top-left corner of the line

  // Lays the text out once; later calls keep the layout.
  void LayOut(const QString& text, const QFont& font, QPaintDevice* device);
  // Draws the runs in the painter's pen at the top of the box: left (align 0), centred
  // (1) or right (2) by the advance.
  void Draw(QPainter& painter, const QRectF& box, int align) const;
};

// A text that draw.text was given, as the context keeps it per font size: avatars draw
// the same names and signals on every paint, and laying a text out (itemizing, shaping)
// costs far more than blitting its glyphs. Laid out once per font and device, a plain
// text is drawn from its glyph runs; any other text goes through QPainter::drawText.
// Glyph runs belong to the font engines of the thread that made them: the threads of a
// banded paint (TDrawBands) keep layouts of their own, found by the text's serial number.
struct TDrawText : std::enable_shared_from_this<TDrawText> {
  TDrawText();
  std::uint64_t Serial;  // unique among all texts of the program's life
  QString Text;          // escapes resolved
  bool Plain = false;    // one line without tabs, returns or ampersands, left to right
  TDrawTextLayout Layout;  // for the context's own thread
};

// What the draw library paints through: a painter (TDraw::SetCanvas with a QPainter),
// or a recording that other threads paint later (TDrawBands). The calls are those of
// QPainter that the library makes, in the same order; pen and brush are the canvas's
// state as on a painter.
class TDrawCanvas {
public:
  virtual ~TDrawCanvas() = default;
  // The device whose resolution the fonts are made for.
  virtual QPaintDevice* Device() const = 0;
  // True where a plain text may be drawn from its glyph runs (a raster device, left to
  // right); elsewhere texts go through QPainter::drawText.
  virtual bool DrawsGlyphRuns() const = 0;
  virtual const QPen& Pen() const = 0;
  virtual void SetPen(const QPen& pen) = 0;
  virtual const QBrush& Brush() const = 0;
  virtual void SetBrush(const QBrush& brush) = 0;
  virtual void Polyline(const QPoint* points, int count) = 0;
  virtual void Polygon(const QPoint* points, int count) = 0;
  virtual void FillRect(const QRect& rect, const QBrush& brush) = 0;
  virtual void FillRect(const QRect& rect, const QColor& color) = 0;
  virtual void RoundedRect(const QRect& rect, qreal radius) = 0;
  virtual void Ellipse(const QRect& rect) = 0;
  virtual void Pie(const QRect& rect, int start, int span) = 0;
  virtual void Chord(const QRect& rect, int start, int span) = 0;
  // A plain text of the font size in the pen, one line at the top of the box, aligned
  // left (0), centred (1) or right (2); clipped to the box when asked.
  virtual void PlainText(TDrawText& text, int size, const QRectF& box, int align, bool clip) = 0;
  // Any text through QPainter::drawText with the flags, in the font of the size.
  virtual void Text(const QRectF& box, int flags, const QString& text, int size) = 0;
  virtual void Image(const QPoint& at, const QImage& image) = 0;
  // Stretched into the box, smoothly or plainly.
  virtual void Image(const QRect& box, const QImage& image, bool smooth) = 0;
};
