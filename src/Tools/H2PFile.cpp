/*
 * Parses the text of a plant layout into sections, describes them as small HTML entries and draws
 * them through a canvas that maps metres to pixels. H2PLines splits the text, and ReadH2P walks
 * the lines once, building an item per section and passing it its code/value pairs or ground
 * points. A placement points at the table read last before it, so file order matters and tables
 * must outlive their placements. Drawing goes from an item's Draw into TRealCanvas, where PixelX
 * and PixelY do the conversion. The canvas keeps pen position, colours and dot extent between
 * calls; the cycle of dot colours is shared by the whole program.
 */
#include "Tools/H2PFile.h"

#include "Core/Error.h"
#include "Core/Utils.h"

#include <QColor>
#include <QFontMetrics>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

const char Source[] = "Tools\\H2PFile";

// int(v): the fraction dropped toward zero, kept within the range of int.
int Trunc(double v) {
  // Only NaN differs from itself. It must leave here, because clamp would pass it through and
  // converting NaN to int is undefined.
  if (!(v == v)) return 0;
  return int(std::clamp(std::trunc(v), double(INT_MIN), double(INT_MAX)));
}

// Red sits in the lowest byte, the reverse of Qt's QRgb: 0xF0CAA6 becomes red 0xA6, green 0xCA,
// blue 0xF0.
QColor ToQColor(TH2PColor c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// Reads numbers as a C scanf format of "%d" and "%f" separated by "," would: each number
// may have leading white space, the comma must follow at once; reading stops at the first
// mismatch. kinds holds 'd' or 'f' per number; returns how many were read.
int ScanNumbers(const std::string& text, const char* kinds, double* out) {
  // With kinds "dd", "3, 4" gives both numbers, "3 ,4" only the first, since a blank stands where
  // the comma must be, and "2.5,4" also just one, 2, since the point is no comma. Elements of out
  // that were not reached keep what the caller put there, so callers must look at the count before
  // using them.
  const char* p = text.c_str();
  int n = 0;
  for (; kinds[n]; ++n) {
    if (n > 0) {
      if (*p != ',') break;
      ++p;
    }
    char* end = nullptr;
    errno = 0;
    if (kinds[n] == 'd') {
      const long long v = std::strtoll(p, &end, 10);
      if (end == p) break;
      // strtoll itself stops at the limits of long long; the clamp then brings the value into int
      // range, so that callers can cast it back without overflow.
      out[n] = double(std::clamp<long long>(v, INT_MIN, INT_MAX));
    } else {
      const double v = std::strtod(p, &end);
      if (end == p) break;
      out[n] = v;
    }
    p = end;
  }
  return n;
}

// True when the line holds a whole integer (leading blanks and a sign allowed) that is
// not 0; the code is stored then.
bool IsCode(const std::string& line, int& code) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  std::size_t start = i;
  if (i < line.size() && (line[i] == '-' || line[i] == '+')) ++i;
  const std::size_t digits = i;
  long long v = 0;
  // The cast matters because isdigit is undefined for negative char values, which bytes above 0x7F
  // can be.
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
    v = v * 10 + (line[i] - '0');
    // Checked at each digit, so v cannot overflow however long the line is. The sign is applied
    // later, so the lowest code accepted is -2147483647.
    if (v > INT_MAX) return false;
    ++i;
  }
  // Anything after the digits, even a blank, makes the line no code: " 10" is one, "10 " and
  // "10,5" are not.
  if (i == digits || i != line.size()) return false;
  if (line[start] == '-') v = -v;
  code = int(v);
  return code != 0;
}

// Bytes up to the blank count as white space, control characters included. The unsigned comparison
// keeps the bytes of UTF-8 letters, which would be negative as signed char and be cut off.
std::string Trimmed(const std::string& text) {
  std::size_t a = 0, b = text.size();
  while (a < b && static_cast<unsigned char>(text[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(text[b - 1]) <= ' ') --b;
  return text.substr(a, b - a);
}

// Six significant digits hide the noise of float storage: 0.1 held as float and multiplied by 1000
// prints as 100.
QString G(double v) { return QString::asprintf("%g", v); }

// The program-wide cycle of dot colours: olive, purple, teal, maroon, green, navy, gray.
const TH2PColor DotColors[7] = {0x008080, 0x800080, 0x808000, 0x000080, 0x008000, 0x800000, 0x808080};
// Advanced by each TItemDGM that is built, without a lock, so those items must be built on one
// thread at a time.
int NextDotColor = 0;

// Module outlines drawn per placement at most, so that a crafted count cannot stall the
// painting; a larger grid draws the table outline only.
constexpr long long ModuleOutlineLimit = 100000;

}  // namespace

void TH2PBox::Add(float x, float y, float z) {
  // The first point sets both ends. Merging it with the zero defaults would pull the origin into
  // the box: a lone x of 100 would give 0 to 100.
  if (Count++ == 0) {
    MinX = MaxX = x;
    MinY = MaxY = y;
    MinZ = MaxZ = z;
    return;
  }
  MinX = std::min(MinX, x), MaxX = std::max(MaxX, x);
  MinY = std::min(MinY, y), MaxY = std::max(MaxY, y);
  MinZ = std::min(MinZ, z), MaxZ = std::max(MaxZ, z);
}

// ---------------------------------------------------------------------------------------
// TRealCanvas

int TRealCanvas::PixelX(double x) const {
  // Truncates before the sign and offset are applied and clamps again after them, so a far-off
  // point lands at the int limit instead of overflowing. PixelY works the same way: with Scale 2,
  // OffsetY 10 and y upwards, 1.7 becomes 3.4, then 3, then pixel 7.
  return Trunc(double(Trunc(x * Scale)) * (XPositiveRight ? 1 : -1) + OffsetX);
}
int TRealCanvas::PixelY(double y) const {
  return Trunc(double(Trunc(y * Scale)) * (YPositiveDown ? 1 : -1) + OffsetY);
}
// Undoes PixelX except for the fraction it dropped: with Scale 2 and offset 10, 1.7 goes to pixel
// 13, which comes back as 1.5. Scale must not be 0.
double TRealCanvas::WorldX(int px) const { return XPositiveRight ? (px - OffsetX) / Scale : (OffsetX - px) / Scale; }
double TRealCanvas::WorldY(int py) const { return YPositiveDown ? (py - OffsetY) / Scale : (OffsetY - py) / Scale; }

void TRealCanvas::SetPixel(TH2PColor color, double x, double y) {
  if (ExtentCount++ == 0) {
    ExtentMinX = ExtentMaxX = float(Trunc(x));
    ExtentMinY = ExtentMaxY = float(Trunc(y));
  } else {
    ExtentMinX = std::min(ExtentMinX, float(x)), ExtentMaxX = std::max(ExtentMaxX, float(x));
    ExtentMinY = std::min(ExtentMinY, float(y)), ExtentMaxY = std::max(ExtentMaxY, float(y));
  }
  // The extent has been widened by now, so drawing items on a canvas without a painter measures
  // their dots.
  if (!FCanvas) return;
  FCanvas->setPen(ToQColor(color));
  FCanvas->drawPoint(PixelX(x), PixelY(y));
}

void TRealCanvas::MoveTo(double x, double y) {
  // The position is held in pixels, so a later change of Scale or offset does not move the start
  // of the next line.
  FPenX = PixelX(x);
  FPenY = PixelY(y);
}

void TRealCanvas::LineTo(double x, double y) {
  const int px = PixelX(x), py = PixelY(y);
  if (FCanvas) {
    FCanvas->setPen(ToQColor(FPenColor));
    FCanvas->drawLine(FPenX, FPenY, px, py);
  }
  // The position moves even without a painter, as it does in StrokeFromPen.
  FPenX = px, FPenY = py;
}

namespace {
QRect PixelRect(const TRealCanvas& c, double left, double top, double right, double bottom) {
  // A QRect made from two points includes both, hence the - 1: with scale 1 and offset 0, left 0
  // and right 5 cover columns 0 to 4. The sides are ordered afterwards because a flipped axis can
  // put the right or bottom pixel before the left or top one.
  int l = c.PixelX(left), t = c.PixelY(top), r = c.PixelX(right) - 1, b = c.PixelY(bottom) - 1;
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  return QRect(QPoint(l, t), QPoint(r, b));
}
}  // namespace

void TRealCanvas::FrameRect(double left, double top, double right, double bottom) {
  if (!FCanvas) return;
  const QRect r = PixelRect(*this, left, top, right, bottom);
  FCanvas->setPen(ToQColor(FBrushColor));
  FCanvas->setBrush(Qt::NoBrush);
  // A one-pixel pen makes drawRect cover one column and one row more than the rectangle's size;
  // shrinking it first keeps the outline within the pixels that FillRect would fill.
  FCanvas->drawRect(r.adjusted(0, 0, -1, -1));
}

void TRealCanvas::FillRect(double left, double top, double right, double bottom) {
  if (FCanvas) FCanvas->fillRect(PixelRect(*this, left, top, right, bottom), ToQColor(FBrushColor));
}

void TRealCanvas::Rectangle(double x1, double y1, double x2, double y2) {
  if (!FCanvas) return;
  FCanvas->setPen(ToQColor(FPenColor));
  FCanvas->setBrush(ToQColor(FBrushColor));
  // The corners may come in any order. Unlike PixelRect, the second corner is used without taking
  // a pixel off.
  FCanvas->drawRect(QRect(QPoint(PixelX(x1), PixelY(y1)), QPoint(PixelX(x2), PixelY(y2))).normalized());
}

void TRealCanvas::Ellipse(double x1, double y1, double x2, double y2) {
  if (!FCanvas) return;
  FCanvas->setPen(ToQColor(FPenColor));
  FCanvas->setBrush(ToQColor(FBrushColor));
  FCanvas->drawEllipse(QRect(QPoint(PixelX(x1), PixelY(y1)), QPoint(PixelX(x2), PixelY(y2))).normalized());
}

void TRealCanvas::TextOut(double x, double y, const QString& text) {
  if (!FCanvas) return;
  FCanvas->setPen(ToQColor(FPenColor));
  // drawText takes y as the baseline here, so the letters stand on the point. The TextRect
  // overload with a point adds the font's ascent to hang them below it.
  FCanvas->drawText(PixelX(x), PixelY(y), text);
}

namespace {

// The picture the painter's pixels land in: the image it paints on, or the window's
// back buffer when it paints a widget; none when that cannot be read (a printer, a
// picture recorder). The painter's device transform leads to its pixels.
QImage* PaintedImage(QPainter* painter) {
  if (!painter || !painter->isActive()) return nullptr;
  if (auto* image = dynamic_cast<QImage*>(painter->device())) return image;
  QPaintEngine* engine = painter->paintEngine();
  QPaintDevice* target = engine ? engine->paintDevice() : nullptr;
  // The device type is tested first because static_cast checks nothing. The picture stays the
  // property of the device; callers use it only during their own call.
  if (target && target->devType() == QInternal::Image) return static_cast<QImage*>(target);
  return nullptr;
}

// The parametric angle, in degrees, at which the ellipse inside rect crosses the ray from
// its centre through the point (QPainterPath takes parametric angles; the ray fixes a
// geometric one).
double RayAngle(const QRectF& rect, const QPointF& point) {
  const double dx = point.x() - rect.center().x();
  const double dyUp = rect.center().y() - point.y();
  // A point of the ellipse is (a cos t, b sin t), so the ray fixes tan t = a * dyUp / (b * dx).
  // For a rectangle of 200 by 100 and a point 50 right of and 50 above the centre, atan2(5000,
  // 2500) gives about 63.4 degrees, where the ray itself stands at 45. dyUp is turned round
  // because pixel rows grow downwards.
  const double t = std::atan2(rect.width() / 2 * dyUp, rect.height() / 2 * dx);
  return t * 180.0 / std::numbers::pi;
}

// The counter-clockwise sweep from start to end, in (0, 360]: equal angles give the
// whole ellipse.
double Sweep(double start, double end) {
  // fmod keeps the sign of the difference: from 90 to 0 gives -90, so 270; from 170 to -170 gives
  // -340, so 20. The small tolerance treats angles that differ only by rounding as equal, which
  // gives 360.
  double sweep = std::fmod(end - start, 360.0);
  if (sweep <= 1e-9) sweep += 360.0;
  return sweep;
}

}  // namespace

TH2PColor TRealCanvas::GetPixel(double x, double y) const {
  const QImage* image = PaintedImage(FCanvas);
  if (!image) return InvalidColor;
  // deviceTransform adds the painter's own transform and the device's offset or pixel ratio, so
  // the point is looked up where drawing would have put it.
  const QPoint p = FCanvas->deviceTransform().map(QPoint(PixelX(x), PixelY(y)));
  if (!image->valid(p)) return InvalidColor;
  const QRgb c = image->pixel(p);
  // The result fills only the low 24 bits, so no colour read can be mistaken for InvalidColor.
  return TH2PColor(qRed(c)) | TH2PColor(qGreen(c)) << 8 | TH2PColor(qBlue(c)) << 16;
}

namespace {

struct TArc {
  QRectF Rect;
  double Start = 0, Sweep = 0;
  bool Valid() const { return Rect.width() > 0 && Rect.height() > 0; }
};

// The first two points are opposite corners in any order; the last two give directions only and
// need not lie on the ellipse. Angles are taken in pixels, so counter-clockwise is as seen in the
// painter's coordinates, whichever way the world axes run. Start and Sweep stay 0 when the
// rectangle is empty, so callers check Valid first.
TArc MakeArc(const TRealCanvas& c, double x1, double y1, double x2, double y2, double x3, double y3, double x4,
             double y4) {
  TArc arc;
  arc.Rect = QRectF(QRect(QPoint(c.PixelX(x1), c.PixelY(y1)), QPoint(c.PixelX(x2), c.PixelY(y2))).normalized());
  if (!arc.Valid()) return arc;
  arc.Start = RayAngle(arc.Rect, QPointF(c.PixelX(x3), c.PixelY(y3)));
  arc.Sweep = Sweep(arc.Start, RayAngle(arc.Rect, QPointF(c.PixelX(x4), c.PixelY(y4))));
  return arc;
}

}  // namespace

void TRealCanvas::Arc(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4) {
  const TArc arc = MakeArc(*this, x1, y1, x2, y2, x3, y3, x4, y4);
  if (!FCanvas || !arc.Valid()) return;
  QPainterPath path;
  // arcTo draws a line from the path's current position to the arc, which for a new path would
  // start at the origin; moving to the start of the arc first avoids it.
  path.arcMoveTo(arc.Rect, arc.Start);
  path.arcTo(arc.Rect, arc.Start, arc.Sweep);
  FCanvas->setPen(ToQColor(FPenColor));
  FCanvas->setBrush(Qt::NoBrush);
  FCanvas->drawPath(path);
}

void TRealCanvas::StrokeFromPen(const QPainterPath& path) {
  if (FCanvas) {
    FCanvas->setPen(ToQColor(FPenColor));
    FCanvas->setBrush(Qt::NoBrush);
    FCanvas->drawPath(path);
  }
  // Rounded to whole pixels, so the next line or arc begins at the pixel nearest to the true end.
  const QPoint end = path.currentPosition().toPoint();
  FPenX = end.x(), FPenY = end.y();
}

void TRealCanvas::ArcTo(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4) {
  const TArc arc = MakeArc(*this, x1, y1, x2, y2, x3, y3, x4, y4);
  // An empty rectangle leaves the current position where it was.
  if (!arc.Valid()) return;
  QPainterPath path(QPointF(FPenX, FPenY));
  // The path joins its current position to the start of the arc with a line.
  path.arcTo(arc.Rect, arc.Start, arc.Sweep);
  StrokeFromPen(path);
}

void TRealCanvas::AngleArc(double x, double y, double radius, double startAngle, double sweepAngle) {
  const int r = std::abs(Trunc(radius * Scale));
  const QRectF rect(PixelX(x) - r, PixelY(y) - r, 2.0 * r, 2.0 * r);
  QPainterPath path(QPointF(FPenX, FPenY));
  // With a NaN angle or a sweep of a million degrees or more no arc is added. The path then holds
  // just its start point, and the current position stays.
  if (startAngle == startAngle && sweepAngle == sweepAngle && std::abs(sweepAngle) < 1e6)
    path.arcTo(rect, startAngle, sweepAngle);
  StrokeFromPen(path);
}

void TRealCanvas::Chord(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4) {
  const TArc arc = MakeArc(*this, x1, y1, x2, y2, x3, y3, x4, y4);
  if (!FCanvas || !arc.Valid()) return;
  QPainterPath path;
  path.arcMoveTo(arc.Rect, arc.Start);
  path.arcTo(arc.Rect, arc.Start, arc.Sweep);
  // Joins the end of the arc straight to its start. Pie begins its path at the centre instead, so
  // there arcTo adds the first radius and closing adds the second.
  path.closeSubpath();
  FCanvas->setPen(ToQColor(FPenColor));
  FCanvas->setBrush(ToQColor(FBrushColor));
  FCanvas->drawPath(path);
}

void TRealCanvas::Pie(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4) {
  const TArc arc = MakeArc(*this, x1, y1, x2, y2, x3, y3, x4, y4);
  if (!FCanvas || !arc.Valid()) return;
  QPainterPath path(arc.Rect.center());
  path.arcTo(arc.Rect, arc.Start, arc.Sweep);
  path.closeSubpath();
  FCanvas->setPen(ToQColor(FPenColor));
  FCanvas->setBrush(ToQColor(FBrushColor));
  FCanvas->drawPath(path);
}

void TRealCanvas::Draw(double x, double y, const QImage& graphic) {
  if (FCanvas && !graphic.isNull()) FCanvas->drawImage(QPoint(PixelX(x), PixelY(y)), graphic);
}

void TRealCanvas::Draw(double x, double y, const QImage& graphic, int opacity) {
  if (!FCanvas || graphic.isNull()) return;
  FCanvas->save();
  // 255 is opaque, 128 about half; values outside 0 to 255 take the nearer limit. save and restore
  // keep the opacity from reaching later drawing.
  FCanvas->setOpacity(std::clamp(opacity, 0, 255) / 255.0);
  FCanvas->drawImage(QPoint(PixelX(x), PixelY(y)), graphic);
  FCanvas->restore();
}

void TRealCanvas::StretchDraw(double left, double top, double right, double bottom, const QImage& graphic) {
  if (!FCanvas || graphic.isNull()) return;
  // PixelRect orders the sides, so the picture is never mirrored, even when the y axis points
  // upwards.
  FCanvas->drawImage(PixelRect(*this, left, top, right, bottom), graphic);
}

void TRealCanvas::DrawFocusRect(double left, double top, double right, double bottom) {
  if (!FCanvas) return;
  const QRect r = PixelRect(*this, left, top, right, bottom);
  // Every other pixel of the outline, the same ones on every call, so that inverting
  // them twice restores the picture. A huge rectangle is clipped to the visible area
  // first so that the dots stay few.
  const QRect area = FCanvas->device()
                         ? FCanvas->worldTransform().inverted().mapRect(
                               QRect(0, 0, FCanvas->device()->width(), FCanvas->device()->height()))
                         : r;
  // The margin of one pixel keeps clipped edges just outside the visible area. Since visible lies
  // inside r, the tests below let an edge through only if clipping has not cut it away.
  const QRect visible = r.intersected(area.adjusted(-1, -1, 1, 1));
  if (visible.isEmpty()) return;
  QPolygon dots;
  auto dot = [&](int x, int y) {
    // Which pixels are taken depends on their coordinates alone, not on where the clipped loops
    // start.
    if (((x + y) & 1) == 0) dots << QPoint(x, y);
  };
  for (int x = visible.left(); x <= visible.right(); ++x) {
    if (r.top() >= visible.top()) dot(x, r.top());
    if (r.bottom() != r.top() && r.bottom() <= visible.bottom()) dot(x, r.bottom());
  }
  // Starts below the top row and ends above the bottom row, whose loops already took the corners.
  // A pixel listed twice would be inverted twice and vanish; the tests for equal edges above and
  // below guard thin rectangles in the same way.
  for (int y = std::max(visible.top(), r.top() + 1); y <= std::min(visible.bottom(), r.bottom() - 1); ++y) {
    if (r.left() >= visible.left()) dot(r.left(), y);
    if (r.right() != r.left() && r.right() <= visible.right()) dot(r.right(), y);
  }
  FCanvas->save();
  FCanvas->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  // Exclusive-or with white turns each channel v into 255 - v: 0x30 becomes 0xCF, and the second
  // call brings back 0x30.
  FCanvas->setPen(QColor(255, 255, 255));
  FCanvas->drawPoints(dots);
  FCanvas->restore();
}

void TRealCanvas::FloodFill(double x, double y, TH2PColor color, TFillStyle style) {
  QImage* image = PaintedImage(FCanvas);
  if (!image) return;
  const QPoint start = FCanvas->deviceTransform().map(QPoint(PixelX(x), PixelY(y)));
  if (!image->valid(start)) return;
  // Goes through QColor to turn the byte order into that of the picture, then drops alpha, as the
  // comparison below does.
  const QRgb wanted = ToQColor(color).rgb() & 0xFFFFFF;
  const int w = image->width(), h = image->height();
  auto inside = [&](int px, int py) {
    const bool same = (image->pixel(px, py) & 0xFFFFFF) == wanted;
    return style == FillSurface ? same : !same;
  };
  if (!inside(start.x(), start.y())) return;
  // Scan-line fill: each pixel is taken once (the visited map), so the work and the
  // memory are bounded by the picture's size.
  std::vector<std::uint8_t> visited(std::size_t(w) * std::size_t(h), 0);
  auto seen = [&](int px, int py) -> std::uint8_t& { return visited[std::size_t(py) * std::size_t(w) + std::size_t(px)]; };
  std::vector<QPoint> seeds{start};
  // Collected first and painted at the end, because inside reads the same picture: filling during
  // the search would change the colours it tests.
  std::vector<QRect> spans;
  while (!seeds.empty()) {
    const QPoint p = seeds.back();
    seeds.pop_back();
    // A seed may have been covered by another span since it was pushed, so it is tested again.
    if (seen(p.x(), p.y()) || !inside(p.x(), p.y())) continue;
    int left = p.x(), right = p.x();
    while (left > 0 && !seen(left - 1, p.y()) && inside(left - 1, p.y())) --left;
    while (right + 1 < w && !seen(right + 1, p.y()) && inside(right + 1, p.y())) ++right;
    for (int i = left; i <= right; ++i) seen(i, p.y()) = 1;
    spans.emplace_back(left, p.y(), right - left + 1, 1);
    for (const int row : {p.y() - 1, p.y() + 1}) {
      if (row < 0 || row >= h) continue;
      // One seed for each unbroken run is enough, as the scan widens it in both directions: open
      // pixels at 3 to 5 and 8 to 9 push only 3 and 8.
      bool open = false;
      for (int i = left; i <= right; ++i) {
        const bool take = !seen(i, row) && inside(i, row);
        if (take && !open) seeds.emplace_back(i, row);
        open = take;
      }
    }
  }
  // The spans are in the picture's pixels: the painter draws them through the inverse of
  // what leads from its own coordinates there.
  FCanvas->save();
  FCanvas->resetTransform();
  // After the reset deviceTransform holds only what the device itself adds, so its inverse makes
  // one painter unit one pixel of the picture. Taken before the reset it would include the
  // caller's transform as well.
  FCanvas->setWorldTransform(FCanvas->deviceTransform().inverted());
  const QColor brush = ToQColor(FBrushColor);
  for (const QRect& span : spans) FCanvas->fillRect(span, brush);
  FCanvas->restore();
}

void TRealCanvas::RoundRect(double x1, double y1, double x2, double y2, double cornerWidth, double cornerHeight) {
  if (!FCanvas) return;
  const QRect r = QRect(QPoint(PixelX(x1), PixelY(y1)), QPoint(PixelX(x2), PixelY(y2))).normalized();
  const double w = std::abs(Trunc(cornerWidth * Scale)), h = std::abs(Trunc(cornerHeight * Scale));
  FCanvas->setPen(ToQColor(FPenColor));
  FCanvas->setBrush(ToQColor(FBrushColor));
  // The corner sizes are full widths and heights of an ellipse, so they are halved into radii,
  // after being capped at the rectangle: a corner width of 30 in a rectangle 20 pixels wide gives
  // a radius of 10.
  FCanvas->drawRoundedRect(r, std::min(w, double(r.width())) / 2, std::min(h, double(r.height())) / 2, Qt::AbsoluteSize);
}

void TRealCanvas::TextRect(double left, double top, double right, double bottom, const QString& text, unsigned format) {
  if (!FCanvas) return;
  const QRect r = PixelRect(*this, left, top, right, bottom);
  // When both bits are set, centre wins over right, and vertical centre over bottom; with neither,
  // the text goes left and top.
  int flags = (format & TextCenter) ? Qt::AlignHCenter : (format & TextRight) ? Qt::AlignRight : Qt::AlignLeft;
  flags |= (format & TextVerticalCenter) ? Qt::AlignVCenter : (format & TextBottom) ? Qt::AlignBottom : Qt::AlignTop;
  if (format & TextWordBreak) flags |= Qt::TextWordWrap;
  if (format & TextSingleLine) flags |= Qt::TextSingleLine;
  FCanvas->save();
  if (!(format & TextNoClip)) FCanvas->setClipRect(r, Qt::IntersectClip);
  FCanvas->setPen(ToQColor(FPenColor));
  FCanvas->drawText(r, flags, text);
  FCanvas->restore();
}

void TRealCanvas::TextRect(double left, double top, double right, double bottom, double x, double y,
                           const QString& text) {
  if (!FCanvas) return;
  const QRect r = PixelRect(*this, left, top, right, bottom);
  FCanvas->save();
  FCanvas->fillRect(r, ToQColor(FBrushColor));
  FCanvas->setClipRect(r, Qt::IntersectClip);
  FCanvas->setPen(ToQColor(FPenColor));
  // drawText expects the baseline, so the ascent is added to make y the top of the text.
  FCanvas->drawText(PixelX(x), PixelY(y) + QFontMetrics(FCanvas->font()).ascent(), text);
  FCanvas->restore();
}

void TRealCanvas::DrawAxes() {
  if (!FCanvas) return;
  FCanvas->setPen(ToQColor(FPenColor));
  FCanvas->drawLine(OffsetX, 0, OffsetX, 0x7FFFFF);
  FCanvas->drawLine(0, OffsetY, 0x7FFFFF, OffsetY);
}

void TRealCanvas::DrawCross(double x, double y, int size) {
  if (!FCanvas) return;
  const int px = PixelX(x), py = PixelY(y);
  FCanvas->setPen(ToQColor(FPenColor));
  FCanvas->drawLine(px - size, py - size, px + size, py + size);
  FCanvas->drawLine(px - size, py + size, px + size, py - size);
}

// ---------------------------------------------------------------------------------------
// Items

void TItemTABLE::SetValue(int code, const std::string& text) {
  double v[7] = {};
  switch (code) {
    case 10: {
      // Only numbers that were really read are stored; a short line leaves the remaining fields as
      // they were.
      const int n = ScanNumbers(text, "ff", v);
      if (n > 0) SizeAcross = float(v[0] * 0.001);
      if (n > 1) SizeAlong = float(v[1] * 0.001);
      break;
    }
    case 20: {
      const int n = ScanNumbers(text, "ddfffff", v);
      if (n > 0) Modul.CountAcross = std::int32_t(v[0]);
      if (n > 1) Modul.CountAlong = std::int32_t(v[1]);
      // The gaps are kept as read, while thickness and sizes are multiplied by 0.001: a size of
      // 1650 becomes 1.65. Info multiplies all of them by 1000 for its millimetres.
      if (n > 2) Modul.GapAcross = float(v[2]);
      if (n > 3) Modul.GapAlong = float(v[3]);
      if (n > 4) Modul.Thickness = float(v[4] * 0.001);
      if (n > 5) Modul.SizeAcross = float(v[5] * 0.001);
      if (n > 6) Modul.SizeAlong = float(v[6] * 0.001);
      break;
    }
    case 30:
      TypeName = Trimmed(text);
      break;
    default:
      break;
  }
}

void TItemTABLE::Info(QStringList& lines) const {
  lines << "<b>Table</b><br>" << QString("Size %1, %2 m<br>").arg(G(SizeAcross), G(SizeAlong))
        << "<b>Dimension</b><br>" << QString::asprintf("Modul count %d x %d<br>", Modul.CountAcross, Modul.CountAlong)
        << QString("Gap between modules %1, %2 mm<br>").arg(G(Modul.GapAcross * 1000.0), G(Modul.GapAlong * 1000.0))
        << QString("Modul thickness %1 mm<br>").arg(G(Modul.Thickness * 1000.0))
        << QString("Modul size %1, %2 mm<br>").arg(G(Modul.SizeAcross * 1000.0), G(Modul.SizeAlong * 1000.0))
        << "<b>Type</b><br>" << QString::fromStdString(TypeName).toHtmlEscaped();
}

void TItemINSERT::SetValue(int code, const std::string& text) {
  double v[3] = {};
  switch (code) {
    case 10: {
      const int n = ScanNumbers(text, "fff", v);
      // Kept as read, without the 0.001 that TItemTABLE applies to its sizes.
      if (n > 0) X = float(v[0]);
      if (n > 1) Y = float(v[1]);
      if (n > 2) Z = float(v[2]);
      break;
    }
    case 50:
      if (ScanNumbers(text, "f", v) == 1) Azimuth = float(v[0]);
      break;
    case 55:
      if (ScanNumbers(text, "f", v) == 1) AngleEW = float(v[0]);
      break;
    case 56:
      if (ScanNumbers(text, "f", v) == 1) AngleS = float(v[0]);
      break;
    default:
      break;
  }
}

void TItemINSERT::Info(QStringList& lines) const {
  lines << "<b>Modul type</b><br>";
  // The type name is text from the file, so it is escaped before it joins the HTML; a "<" in it
  // stays a character.
  if (Table) lines << QString::fromStdString(Table->TypeName).toHtmlEscaped() + "<br>";
  lines << "<b>Table</b><br>" << QString("Position %1, %2, %3 m<sub>rel</sub><br>").arg(G(X), G(Y), G(Z))
        << "<b>Azimut</b><br>" << G(Azimuth) + QString::fromUtf8("°<br>") << "<b>Angle EW</b><br>"
        << G(AngleEW) + QString::fromUtf8("°<br>") << "<b>Angle S</b><br>" << G(AngleS) + QString::fromUtf8("°<br>");
}

void TItemINSERT::Draw(TRealCanvas& canvas) const {
  if (!Table) return;
  const TItemTABLE::TModulType& m = Table->Modul;
  // Negative counts draw nothing. The 64-bit type keeps the product below from overflowing even
  // with both counts at the int limit.
  const long long across = std::max(0, m.CountAcross), along = std::max(0, m.CountAlong);
  // A grid of 400 by 250 makes exactly 100000 outlines and is still drawn; 401 by 250 is not.
  if (across * along <= ModuleOutlineLimit) {
    canvas.SetBrushColor(Marked ? 0x00FFFF : 0xFF0000);
    for (long long r = 0; r < along; ++r)
      for (long long c = 0; c < across; ++c) {
        // Each module starts one size plus one gap after the last: with size 1 and gap 0.02 the
        // third column begins at X + 2.04.
        const double x = X + c * (double(m.SizeAcross) + m.GapAcross);
        const double y = Y + r * (double(m.SizeAlong) + m.GapAlong);
        canvas.FrameRect(x, y, x + m.SizeAcross, y + m.SizeAlong);
      }
  }
  // Drawn last, so the table outline lies over the module outlines. The canvas keeps this brush
  // colour after the call.
  canvas.SetBrushColor(0xF0CAA6);
  canvas.FrameRect(X, Y, X + double(Table->SizeAcross), Y + double(Table->SizeAlong));
}

// The colour follows the order in which items are built, so reading the same file again can give
// its ground models other colours.
TItemDGM::TItemDGM() : DotColor(DotColors[NextDotColor]) { NextDotColor = (NextDotColor + 1) % 7; }

void TItemDGM::ReadLines(const std::vector<std::string>& lines, std::size_t first, std::size_t count) {
  Slots = 3 * count;
  Points.reserve(Slots);
  for (std::size_t l = first; l < first + count && l < lines.size(); ++l) {
    const QStringList parts = QString::fromStdString(lines[l]).split(';');
    int kept = 0;
    for (const QString& part : parts) {
      if (kept == 3) break;
      const QStringList xyz = part.split(',');
      // A skipped point does not count towards the three, so a later one on the same line can take
      // its place. Fields after the third are ignored.
      if (xyz.size() < 3) continue;
      const TPoint p{float(TextToFloatW(xyz[0])), float(TextToFloatW(xyz[1])), float(TextToFloatW(xyz[2]))};
      Points.push_back(p);
      Box.Add(p.X, p.Y, p.Z);
      ++kept;
    }
  }
}

void H2PBoxInfo(const TH2PBox& box, QStringList& lines) {
  // Count is not looked at: an empty box prints its default zeros.
  lines << QString("x<sub>min</sub> = %1  x<sub>max</sub> = %2<br>").arg(G(box.MinX), G(box.MaxX))
        << QString("y<sub>min</sub> = %1  y<sub>max</sub> = %2<br>").arg(G(box.MinY), G(box.MaxY))
        << QString("z<sub>min</sub> = %1  z<sub>max</sub> = %2<br>").arg(G(box.MinZ), G(box.MaxZ));
}

void TItemDGM::Info(QStringList& lines) const {
  lines << "<b>Bounding</b><br>";
  H2PBoxInfo(Box, lines);
  // The lowest byte is red, so olive, 0x008080, is written as #808000.
  const unsigned r = DotColor & 0xFF, g = (DotColor >> 8) & 0xFF, b = (DotColor >> 16) & 0xFF;
  lines << QString::asprintf("Dot color <font bgcolor=\"#%02X%02X%02X\">  </font>", r, g, b);
}

void TItemDGM::Draw(TRealCanvas& canvas) const {
  // Goes through SetPixel, so each dot widens the canvas's extent; the height is not drawn.
  for (const TPoint& p : Points) canvas.SetPixel(DotColor, p.X, p.Y);
}

// ---------------------------------------------------------------------------------------
// Reading

std::vector<std::string> H2PLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::size_t stop = end;
    // Only the one carriage return next to the line feed goes: "A\r\nB\n" gives "A" and "B". An
    // empty line in the middle stays as an empty string.
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.emplace_back(text, start, stop - start);
    start = end + 1;
  }
  return lines;
}

void ReadH2P(const std::vector<std::string>& lines, TH2PFile& file) {
  file.Sections.clear();
  file.Box.Clear();
  const std::size_t n = lines.size();
  // The size is tested first because front and back need a line to look at. The frame must match
  // exactly, so a trailing blank after START is refused; START followed at once by END is a file
  // with no sections.
  if (n < 2 || lines.front() != "START" || lines.back() != "END") throw TError(Source, __LINE__, "Malformed file content");
  // The table read last, which every following INSERT refers to until the next TABLE; null before
  // the first. The item lives on the heap, so the pointer stays good when Sections grows and moves
  // its elements.
  const TItemTABLE* table = nullptr;
  // Reads code/value pairs from line i on; a code whose value line would be the closing
  // END (or past it) makes the file malformed.
  auto readPairs = [&](std::size_t& i, TItem& item) {
    int code = 0;
    while (i < n && IsCode(lines[i], code)) {
      if (i + 1 >= n - 1) throw TError(Source, __LINE__, "Malformed file content");
      item.SetValue(code, lines[i + 1]);
      i += 2;
    }
  };
  std::size_t i = 1;
  while (i < n) {
    const std::string& line = lines[i];
    // The index counts from START as 0, so a section straight after it gets the number 1.
    const QString number = QString::number(qulonglong(i));
    if (line == "TABLE") {
      auto item = std::make_unique<TItemTABLE>();
      table = item.get();
      // Taken before the move empties item. The section is stored before its pairs are read, so it
      // remains in file when readPairs throws.
      TItemTABLE& ref = *item;
      file.Sections.push_back({"TABLE " + number, 6, std::move(item)});
      ++i;
      readPairs(i, ref);
    } else if (line == "INSERT") {
      auto item = std::make_unique<TItemINSERT>(table);
      TItemINSERT& ref = *item;
      file.Sections.push_back({"INSERT " + number, 5, std::move(item)});
      ++i;
      readPairs(i, ref);
    } else if (line == "DGM") {
      ++i;
      std::size_t end = i;
      while (end < n && !lines[end].empty() && !std::isupper(static_cast<unsigned char>(lines[end][0]))) ++end;
      auto item = std::make_unique<TItemDGM>();
      item->ReadLines(lines, i, end - i);
      if (item->Box.Count > 0) {
        // Adding two opposite corners merges the whole box, so Count in file.Box rises by two for
        // each ground model, not by its points. Empty models are left out, as their zeros would
        // pull in the origin.
        file.Box.Add(item->Box.MinX, item->Box.MinY, item->Box.MinZ);
        file.Box.Add(item->Box.MaxX, item->Box.MaxY, item->Box.MaxZ);
      }
      file.Sections.push_back({"DGM " + number, 7, std::move(item)});
      i = end;
    } else if (line == "END") {
      // The first END in section position stops the reading; lines after it are not looked at.
      break;
    } else {
      throw TError(Source, __LINE__, "Unknown secktion " + line + " at " + std::to_string(i));
    }
  }
}
