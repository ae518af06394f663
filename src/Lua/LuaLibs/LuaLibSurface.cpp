// Surfaces and their Lua objects.

#include "Lua/LuaLibs/LuaLibSurface.h"

#include "Core/Utils.h"
#include "Lua/LuaLibs/LuaImageTable.h"
#include "Lua/LuaLibs/LuaLibDraw.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace {

// TColor holds red in the lowest byte: 0x336699 has red 0x99, green 0x66 and blue 0x33.
QColor ToQColor(TColor color) {
  const auto rgb = std::uint32_t(ColorToRGB(color));
  return QColor(int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int((rgb >> 16) & 0xFF));
}

// Cuts toward zero, so 2.7 gives 2 and -2.7 gives -2. The limits come first because converting a
// double outside the range of int is undefined, and scripts can pass any number.
int Trunc(double value) {
  if (!(value == value)) return 0;  // NaN
  if (value >= double(INT_MAX)) return INT_MAX;
  if (value <= double(INT_MIN)) return INT_MIN;
  return int(value);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TSurfaceBitmap

TSurfaceBitmap::TSurfaceBitmap(int width, int height)
    : FBitmap(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32) {
  // A new QImage has undefined contents, so it is filled before anything is drawn.
  FBitmap.fill(Qt::white);
  FFont.setPointSize(8);
  Reset();
  ResetExtent();
}

TSurfaceBitmap::~TSurfaceBitmap() = default;

// Puts origin, zoom and the two colours back to their start values. The picture, its extent, the
// font, the pen and the brush stay as they are.
void TSurfaceBitmap::Reset() {
  FOriginX = 0;
  FOriginY = 0;
  FZoom = 1.0;
  FColorA = TColor(0x000000);
  FColorB = TColor(0xFFFFFF);
}

void TSurfaceBitmap::ResetExtent() { FExtent = TSurfaceExtent(); }

// Grows the extent to take in a point; it never shrinks it. The four tests are independent, so one
// point can move opposite edges. NaN fails all of them and changes nothing.
void TSurfaceBitmap::Extend(double x, double y) {
  if (x < FExtent.Left) FExtent.Left = Trunc(x);
  if (x > FExtent.Right) FExtent.Right = Trunc(x);
  if (y < FExtent.Top) FExtent.Top = Trunc(y);
  if (y > FExtent.Bottom) FExtent.Bottom = Trunc(y);
}

void TSurfaceBitmap::Paint(QPainter& canvas) const {
  // Written as a negation so that a NaN zoom draws nothing, like zero and negative ones.
  if (!(FZoom > 0)) return;
  if (FZoom == 1.0) {
    canvas.drawImage(QPoint(0, 0), FBitmap);
    return;
  }
  // The scaled size is cut to whole pixels: a bitmap 201 wide at zoom 0.5 is drawn 100 wide. A
  // very small zoom can reach 0, which the next line catches.
  const QRect target(0, 0, Trunc(FBitmap.width() * FZoom), Trunc(FBitmap.height() * FZoom));
  if (target.isEmpty()) return;
  canvas.drawImage(target, FBitmap);
}

// Loading a file can leave a palette image in FBitmap, and QPainter cannot draw on
// Format_Indexed8. Such formats become RGB32; others keep their format.
void TSurfaceBitmap::MakePaintable() {
  switch (FBitmap.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8:
    case QImage::Format_Invalid:
      FBitmap = FBitmap.convertToFormat(QImage::Format_RGB32);
      break;
    default: break;
  }
}

// Opens the painter on the bitmap with the stored pen, brush and font. These are copied here, so
// SetPen and SetBrush have to come before Begin to have an effect on the drawing. Each Begin needs
// its End before the painter is used again.
void TSurfaceBitmap::Begin(QPainter& painter) {
  MakePaintable();
  painter.begin(&FBitmap);
  QPen pen(FPenColor);
  pen.setWidth(FPenWidth);
  painter.setPen(pen);
  painter.setBrush(FBrushSolid ? QBrush(FBrushColor) : QBrush(Qt::NoBrush));
  painter.setFont(FFont);
}

void TSurfaceBitmap::End(QPainter& painter) { painter.end(); }

void TSurfaceBitmap::SetPen(TColor color, int width) {
  // Qt draws a pen of width 0 as a line one pixel wide, so a width of 0 or less still gives a
  // visible line.
  FPenColor = ToQColor(color);
  FPenWidth = std::max(width, 0);
}

void TSurfaceBitmap::SetBrush(TColor color, bool solid) {
  FBrushColor = ToQColor(color);
  FBrushSolid = solid;
}

void TSurfaceBitmap::SetFont(double size, const char* style, const char* name) {
  const int points = Trunc(size);
  // A size that cuts to 0 or less keeps the current one, as Qt accepts only positive point sizes.
  if (points > 0) FFont.setPointSize(points);
  const std::string_view s(style ? style : "");
  // The style replaces the previous one as a whole: "BU" sets bold and underline and clears italic
  // and strike-out.
  FFont.setBold(s.find('B') != s.npos);
  FFont.setItalic(s.find('I') != s.npos);
  FFont.setUnderline(s.find('U') != s.npos);
  FFont.setStrikeOut(s.find('S') != s.npos);
  if (name && *name) FFont.setFamily(QString::fromUtf8(name));
}

// Draws a polyline or a chain of Bezier curves in colour A. The numbers are x, y pairs; a single
// number left at the end is ignored.
void TSurfaceBitmap::Line(const std::vector<double>& xy, double width, bool bezier) {
  std::vector<QPoint> points;
  for (std::size_t i = 0; i + 1 < xy.size(); i += 2)
    points.emplace_back(Trunc(xy[i]) + FOriginX, Trunc(xy[i + 1]) + FOriginY);
  const double half = width / 2;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Of a Bezier chain only the points 0, 3, 6 and so on lie on the curve for certain; the
    // control points between them do not count for the extent.
    if (bezier && i % 3 != 0) continue;
    Extend(points[i].x() - half, points[i].y() - half);
    Extend(points[i].x() + half, points[i].y() + half);
  }
  SetPen(FColorA, Trunc(width));
  if (points.size() >= 2) {
    QPainter painter;
    Begin(painter);
    if (bezier) {
      QPainterPath path(points[0]);
      // Each curve starts where the last one ended and takes three more points: 7 points make two
      // curves, and with 6 the last two are left out.
      for (std::size_t i = 1; i + 2 < points.size(); i += 3) path.cubicTo(points[i], points[i + 1], points[i + 2]);
      // Begin may have set a solid brush, and drawPath would then fill the area under the open
      // curve.
      painter.setBrush(Qt::NoBrush);
      painter.drawPath(path);
    } else {
      painter.drawPolyline(points.data(), int(points.size()));
    }
    End(painter);
  }
  // The width holds for this line only. The filled shapes take FPenWidth for their outline and
  // would otherwise come out thicker.
  FPenWidth = 1;
}

// Fills the polygon in colour A, after its shadow, if any, in colour B. The shadow goes first so
// that the polygon covers it.
void TSurfaceBitmap::Polygon(const std::vector<double>& xy, double shadow) {
  std::vector<QPoint> points;
  for (std::size_t i = 0; i + 1 < xy.size(); i += 2)
    points.emplace_back(Trunc(xy[i]) + FOriginX, Trunc(xy[i + 1]) + FOriginY);
  for (const QPoint& p : points) Extend(p.x(), p.y());
  QPainter painter;
  if (shadow > 0) {
    std::vector<QPoint> moved;
    for (const QPoint& p : points) {
      // The shadow is the same shape moved right and down by the same distance.
      moved.emplace_back(Trunc(p.x() + shadow), Trunc(p.y() + shadow));
      Extend(moved.back().x(), moved.back().y());
    }
    // Pen and brush share one colour, so the outline does not stand out from the filling.
    SetPen(FColorB, FPenWidth);
    SetBrush(FColorB);
    Begin(painter);
    painter.drawPolygon(moved.data(), int(moved.size()));
    End(painter);
  }
  SetPen(FColorA, FPenWidth);
  SetBrush(FColorA);
  Begin(painter);
  painter.drawPolygon(points.data(), int(points.size()));
  End(painter);
}

// Draws only the outline, as a polyline is never filled.
void TSurfaceBitmap::Rect(double x, double y, double w, double h, int width) {
  const double half = width / 2.0;
  Extend(FOriginX + x - half, FOriginY + y - half);
  Extend(FOriginX + x + w + half, FOriginY + y + h + half);
  const int X = Trunc(FOriginX + x), Y = Trunc(FOriginY + y);
  // The last pixel is inside the size: x = 10 and w = 5 run from 10 to 14, five pixels with a pen
  // of width 1.
  const int X1 = Trunc(FOriginX + x + w - 1), Y1 = Trunc(FOriginY + y + h - 1);
  SetPen(FColorA, width);
  QPainter painter;
  Begin(painter);
  // The first corner is repeated because drawPolyline does not close the shape.
  const QPoint corners[] = {{X, Y}, {X1, Y}, {X1, Y1}, {X, Y1}, {X, Y}};
  painter.drawPolyline(corners, 5);
  End(painter);
  FPenWidth = 1;
}

// Fills without an outline, so the pen plays no part and the box covers exactly w by h pixels
// after truncation.
void TSurfaceBitmap::Box(double x, double y, double w, double h, double shadow) {
  Extend(FOriginX + x, FOriginY + y);
  Extend(FOriginX + x + w + shadow, FOriginY + y + h + shadow);
  QPainter painter;
  Begin(painter);
  if (shadow != 0) {
    SetBrush(FColorB);
    // The colour is passed directly: the painter is already open and has not seen the SetBrush
    // above.
    painter.fillRect(QRect(Trunc(FOriginX + x + shadow), Trunc(FOriginY + y + shadow), Trunc(w), Trunc(h)),
                     FBrushColor);
  }
  SetBrush(FColorA);
  painter.fillRect(QRect(Trunc(FOriginX + x), Trunc(FOriginY + y), Trunc(w), Trunc(h)), FBrushColor);
  End(painter);
}

namespace {

// A rounded rectangle as the device context draws it: the corners given, the right and
// bottom edge outside, a corner ellipse r wide and high.
void DrawRounded(QPainter& painter, int left, int top, int right, int bottom, int r) {
  // Qt's outline reaches one pixel beyond the width given, hence the 1 taken off: left 10 and
  // right 15 give width 4, drawn from 10 to 14. The maximum keeps tiny shapes from getting a
  // negative size.
  const QRect rect(left, top, std::max(right - left - 1, 0), std::max(bottom - top - 1, 0));
  // r is the full width of the corner ellipse, while Qt wants the radius.
  painter.drawRoundedRect(rect, r / 2.0, r / 2.0, Qt::AbsoluteSize);
}

}  // namespace

void TSurfaceBitmap::RoundRect(double x, double y, double w, double h, double r, int width) {
  const double half = width / 2.0;
  Extend(FOriginX + x - half, FOriginY + y - half);
  Extend(FOriginX + x + w + half, FOriginY + y + h + half);
  SetPen(FColorA, width);
  // Makes Begin choose no brush, so that only the outline appears and the picture inside stays.
  FBrushSolid = false;
  QPainter painter;
  Begin(painter);
  DrawRounded(painter, Trunc(FOriginX + x), Trunc(FOriginY + y), Trunc(FOriginX + x + w), Trunc(FOriginY + y + h),
              Trunc(r));
  End(painter);
  // Has to be set back, because Flood does nothing while the brush is not solid.
  FBrushSolid = true;
  FPenWidth = 1;
}

// The shadow is drawn first, in colour B and with the same corners, so that the box covers most of
// it.
void TSurfaceBitmap::RoundBox(double x, double y, double w, double h, double r, double shadow) {
  Extend(FOriginX + x, FOriginY + y);
  Extend(FOriginX + x + w + shadow, FOriginY + y + h + shadow);
  QPainter painter;
  if (shadow != 0) {
    SetPen(FColorB, FPenWidth);
    SetBrush(FColorB);
    Begin(painter);
    DrawRounded(painter, Trunc(FOriginX + x + shadow), Trunc(FOriginY + y + shadow), Trunc(FOriginX + x + w + shadow),
                Trunc(FOriginY + y + h + shadow), Trunc(r));
    End(painter);
  }
  SetPen(FColorA, FPenWidth);
  SetBrush(FColorA);
  Begin(painter);
  DrawRounded(painter, Trunc(FOriginX + x), Trunc(FOriginY + y), Trunc(FOriginX + x + w), Trunc(FOriginY + y + h),
              Trunc(r));
  End(painter);
}

// Draws part of the ellipse inside the box x, y, w, h between the angles w1 and w2, in radians.
// For a pie, width is the distance of the shadow; for an arc it is the width of the pen.
void TSurfaceBitmap::Arc(double x, double y, double w, double h, double w1, double w2, double width, bool pie) {
  if (pie) {
    Extend(FOriginX + x, FOriginY + y);
    Extend(FOriginX + x + w + width, FOriginY + y + h + width);
  } else {
    Extend(FOriginX + x - width / 2, FOriginY + y - width / 2);
    Extend(FOriginX + x + w + width / 2, FOriginY + y + h + width / 2);
  }
  const double cx = FOriginX + x + w / 2, cy = FOriginY + y + h / 2;
  // The two angles become points far outside the ellipse, at twice the diagonal of the box, so
  // that cutting them to whole pixels hardly turns the directions.
  const double R = 2 * std::sqrt(w * w + h * h);
  // The eight coordinates of the device context's call, truncated.
  int c[8] = {Trunc(FOriginX + x), Trunc(FOriginY + y), Trunc(FOriginX + x + w), Trunc(FOriginY + y + h),
              Trunc(cx + R * std::cos(w1)), Trunc(cy + R * std::sin(w1)),
              Trunc(cx + R * std::cos(w2)), Trunc(cy + R * std::sin(w2))};
  // Turns the eight integers back into a box and two angles. Qt counts angles counter-clockwise
  // from the right, in sixteenths of a degree.
  auto draw = [&](QPainter& painter, const int* k) {
    const QRectF box(k[0], k[1], k[2] - k[0], k[3] - k[1]);
    const QPointF centre = box.center();
    // Screen angles counter-clockwise (y grows downward), from the start radial to the
    // end radial; equal radials make the whole ellipse.
    const double a1 = std::atan2(-(k[5] - centre.y()), k[4] - centre.x()) * 180 / std::numbers::pi;
    const double a2 = std::atan2(-(k[7] - centre.y()), k[6] - centre.x()) * 180 / std::numbers::pi;
    // Adding 720 keeps the sum positive for every pair of angles. With w1 = 0 and w2 = pi/2, a1 is
    // 0 and a2 about -90, as the second point lies below the centre; the span is 630 mod 360 =
    // 270, over the top and the left side.
    double span = std::fmod(a2 - a1 + 720.0, 360.0);
    if (span == 0) span = 360;
    if (pie)
      painter.drawPie(box, qRound(a1 * 16), qRound(span * 16));
    else
      painter.drawArc(box, qRound(a1 * 16), qRound(span * 16));
  };
  QPainter painter;
  if (pie) {
    const int s = Trunc(width);
    if (width != 0) {
      int moved[8];
      // Box and radial points move together, so the shadow keeps the angles of the pie.
      for (int i = 0; i < 8; ++i) moved[i] = c[i] + s;
      SetPen(FColorB, FPenWidth);
      SetBrush(FColorB);
      Begin(painter);
      draw(painter, moved);
      End(painter);
    }
    SetPen(FColorA, FPenWidth);
    SetBrush(FColorA);
    Begin(painter);
    draw(painter, c);
    End(painter);
  } else {
    SetPen(FColorA, Trunc(width));
    SetBrush(FColorA);
    Begin(painter);
    draw(painter, c);
    End(painter);
    // As in Line, the width must not reach the outline of later shapes.
    FPenWidth = 1;
  }
}

// Fills from a pixel of the bitmap, to which the origin is not added. With border the area ends at
// pixels of colour A; without it, the connected pixels of colour A are replaced. The new colour is
// FBrushColor, which the last shape with a brush has set, and the extent stays as it is.
void TSurfaceBitmap::Flood(double x, double y, bool border) {
  MakePaintable();
  const int px = Trunc(x), py = Trunc(y);
  const int W = FBitmap.width(), H = FBitmap.height();
  if (px < 0 || py < 0 || px >= W || py >= H || !FBrushSolid) return;
  // Below, the scan lines are read as 32-bit QRgb values, which is valid only for formats laid out
  // that way.
  if (FBitmap.format() != QImage::Format_RGB32 && FBitmap.format() != QImage::Format_ARGB32)
    FBitmap = FBitmap.convertToFormat(QImage::Format_RGB32);
  // The top byte is masked off here and in colour, so alpha does not enter the comparison.
  const QRgb target = ToQColor(FColorA).rgb() & 0xFFFFFF;
  const QRgb fill = FBrushColor.rgb();
  auto colour = [&](int cx, int cy) { return reinterpret_cast<const QRgb*>(FBitmap.constScanLine(cy))[cx] & 0xFFFFFF; };
  auto inside = [&](int cx, int cy) { return border ? colour(cx, cy) != target : colour(cx, cy) == target; };
  if (!inside(px, py)) return;
  // Marks the pixels done in a separate map, so a fill colour that the test accepts
  // cannot loop.
  std::vector<unsigned char> done(std::size_t(W) * std::size_t(H), 0);
  // An explicit stack instead of recursion, since a large area would need a call depth in the
  // order of its pixel count.
  std::vector<QPoint> stack{{px, py}};
  while (!stack.empty()) {
    const QPoint p = stack.back();
    stack.pop_back();
    const std::size_t index = std::size_t(p.y()) * std::size_t(W) + std::size_t(p.x());
    // A pixel can be pushed by several neighbours before it is handled, so it is tested when taken
    // off, not only when pushed.
    if (done[index] || !inside(p.x(), p.y())) continue;
    done[index] = 1;
    reinterpret_cast<QRgb*>(FBitmap.scanLine(p.y()))[p.x()] = fill;
    // Only the four direct neighbours are followed, so a diagonal line of border pixels holds the
    // filling back.
    if (p.x() > 0) stack.emplace_back(p.x() - 1, p.y());
    if (p.x() + 1 < W) stack.emplace_back(p.x() + 1, p.y());
    if (p.y() > 0) stack.emplace_back(p.x(), p.y() - 1);
    if (p.y() + 1 < H) stack.emplace_back(p.x(), p.y() + 1);
  }
}

// The box counts for the extent even when the text is empty. Text larger than the box is not
// clipped.
void TSurfaceBitmap::Text(double x, double y, double w, double h, const QString& text, int align) {
  Extend(FOriginX + x, FOriginY + y);
  Extend(FOriginX + x + w, FOriginY + y + h);
  if (text.isEmpty()) return;
  const int v = align - 1;
  // Alignments 1 to 9 run row by row from top left: 5 gives v = 4, column 1 and row 1, the centre;
  // 9 gives column 2 and row 2, bottom right. The added 3 keeps the column in 0 to 2 for values
  // below 1 too.
  const int horizontal = ((v % 3) + 3) % 3;
  const int vertical = v >= 0 ? v / 3 : -((-v + 2) / 3);
  const int left = Trunc(FOriginX + x), top = Trunc(FOriginY + y);
  const int right = Trunc(FOriginX + x + w), bottom = Trunc(FOriginY + y + h);
  int flags = Qt::TextShowMnemonic | Qt::TextDontClip | Qt::AlignTop;
  flags |= horizontal == 1 ? Qt::AlignHCenter : horizontal == 2 ? Qt::AlignRight : Qt::AlignLeft;
  QPainter painter;
  Begin(painter);
  painter.setPen(ToQColor(FColorA));
  // Measures the text first, because the vertical position is worked out by hand from its height;
  // the flags say top in every case.
  const QRect measured = painter.boundingRect(QRect(0, 0, 0, 0), flags, text);
  const int textHeight = measured.isValid() ? measured.height() : Trunc(h);
  int textTop = top;
  // With top 10, bottom 50 and a text 16 high, the text starts at 10 + (40 - 16) / 2 = 22.
  if (vertical == 1) textTop = top + (bottom - top - textHeight) / 2;
  else if (vertical == 2) textTop = bottom - textHeight;
  painter.setBackgroundMode(Qt::TransparentMode);
  painter.drawText(QRect(left, textTop, std::max(right - left, 0), textHeight), flags, text);
  painter.setPen(QPen(FPenColor, FPenWidth));
  End(painter);
}

// Draws a picture file and returns false, with the surface unchanged, when it cannot be had.
// Pictures are kept under their resolved name, so a script that redraws the same one does not read
// the file again.
bool TSurfaceBitmap::Image(const QString& name, double x, double y, double w, double h) {
  const QString fileName = TDraw::ResolveImageName(name, FProjectDirectory);
  auto found = FImages.find(fileName);
  if (found == FImages.end()) {
    // A full cache refuses new files but still serves those it holds. Both limits keep a script
    // from filling the memory with pictures.
    if (FImages.size() >= std::size_t(MaxCachedImages)) return false;
    QImage loaded;
    if (!TDraw::LoadImageFile(fileName, loaded)) return false;
    if (FImageBytes + loaded.sizeInBytes() > MaxCachedImageBytes) return false;
    FImageBytes += loaded.sizeInBytes();
    found = FImages.emplace(fileName, std::move(loaded)).first;
  }
  const QImage& picture = found->second;
  Extend(FOriginX + x, FOriginY + y);
  QPainter painter;
  Begin(painter);
  // Scaling needs both sizes; if one is missing or not positive, the picture keeps its own size.
  if (w > 0 && h > 0) {
    Extend(FOriginX + x + w, FOriginY + y + h);
    painter.drawImage(QRect(Trunc(FOriginX + x), Trunc(FOriginY + y), Trunc(w), Trunc(h)), picture);
  } else {
    painter.drawImage(QPoint(Trunc(FOriginX + x), Trunc(FOriginY + y)), picture);
    Extend(FOriginX + x + picture.width(), FOriginY + y + picture.height());
  }
  End(painter);
  return true;
}

bool TSurfaceBitmap::LoadFromFile(const QString& fileName) {
  // Loaded into a separate image first, so that a failure leaves the current bitmap in place. On
  // success the surface takes over the size and format of the file.
  QImage loaded;
  if (!TDraw::LoadImageFile(fileName, loaded)) return false;
  FBitmap = std::move(loaded);
  ResetExtent();
  Extend(FBitmap.width(), FBitmap.height());
  return true;
}

bool TSurfaceBitmap::SaveToFile(const QString& fileName) const {
  if (fileName.isEmpty()) return false;
  QByteArray bytes;
  {
    // The picture is encoded in memory, always as BMP whatever the file name says, so a failed
    // encoding does not touch the file. The block closes the buffer before its bytes are used.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "bmp");
    if (!writer.write(FBitmap)) return false;
  }
  return WriteTextFile(fileName, std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

bool TSurfaceBitmap::FromLua(lua_State* L) {
  const bool whole = LuaTableToBitmap(L, FBitmap);
  if (whole) {
    ResetExtent();
    Extend(FBitmap.width(), FBitmap.height());
  }
  return whole;
}

// ---------------------------------------------------------------------------------------
// The Lua methods

namespace {

// Only its address matters: PushSurface marks the objects with it, and Self asks for the same
// mark.
const char SurfaceTag = 0;

TSurfaceBitmap& Self(lua_State* L) { return *LuaLibGetSelf<TSurfaceBitmap>(L, &SurfaceTag); }

// Argument i as a real, or the default when the call has fewer arguments.
double NumOr(lua_State* L, int n, int i, double fallback) { return n >= i ? luaL_checknumber(L, i) : fallback; }

int SetOrgin(lua_State* L) {
  LuaLibCheckArgs(L, 3, ":x,y");
  TSurfaceBitmap& s = Self(L);
  s.SetOrigin(Trunc(luaL_checknumber(L, 2)), Trunc(luaL_checknumber(L, 3)));
  return 0;
}

int SetZoom(lua_State* L) {
  LuaLibCheckArgs(L, 2, ":zoom");
  // The zoom acts when the surface is painted; the drawing methods here keep to bitmap pixels.
  Self(L).SetZoom(luaL_checknumber(L, 2));
  return 0;
}

// The colour of setColorA and setColorB: a colour text, or three reals.
TColor ColorArgument(lua_State* L, int n) {
  // n includes the object itself, so 2 means one colour text. With 3 the check of the fourth
  // argument below raises the error.
  if (n == 2) {
    luaL_checktype(L, 2, LUA_TSTRING);
    const char* text = lua_tostring(L, 2);
    TColor color;
    if (!TryStringToColor(text, color)) luaL_error(L, "'%s' is not a valid integer value", text);
    return color;
  }
  // Values outside 0 to 1 are clamped and the result is cut: 1, 0.5, 0 gives 255 + 256 * 127 =
  // 0x007FFF.
  auto channel = [](double v) { return int(std::clamp(v, 0.0, 1.0) * 255); };
  const double r = luaL_checknumber(L, 2), g = luaL_checknumber(L, 3), b = luaL_checknumber(L, 4);
  return TColor(channel(r) + 256 * channel(g) + 65536 * channel(b));
}

int SetColorA(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 2, 4, ".S|r,g,b");
  TSurfaceBitmap& s = Self(L);
  s.SetColorA(ColorArgument(L, n));
  return 0;
}

int SetColorB(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 2, 4, ":S|r,g,b");
  TSurfaceBitmap& s = Self(L);
  s.SetColorB(ColorArgument(L, n));
  return 0;
}

int SetFont(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 2, 4, ":size[,'BIUS'],[N]");
  TSurfaceBitmap& s = Self(L);
  const double size = luaL_checknumber(L, 2);
  // Leaving out the style clears all styles, while leaving out the name keeps the font family.
  const char* style = n >= 3 ? luaL_checkstring(L, 3) : "";
  const char* name = n >= 4 ? luaL_checkstring(L, 4) : "";
  s.SetFont(size, style, name);
  return 0;
}

// The point list of line, bezier and polygon: after the object an odd count of numbers
// ends with the width or shadow. Every argument is checked before a vector exists.
template <int Kind>  // 0 line, 1 bezier, 2 polygon
int PointList(lua_State* L) {
  static constexpr const char* Signatures[] = {":x1,y1,x2,y2,...,width=1.0", ":x1,y1,x2,y2,...,width=1.0",
                                               ":x1,y1,x2,y2,...[,shadow]"};
  const int n = LuaLibCheckArgRange(L, 4, 65535, Signatures[Kind]);
  TSurfaceBitmap& s = Self(L);
  for (int i = 2; i <= n; ++i) luaL_checknumber(L, i);
  int last = n;
  double extra = Kind == 2 ? 0.0 : 1.0;
  // Without the object, an odd count means that an extra number stands last: for line(x1, y1, x2,
  // y2, 3), n is 6, extra becomes 3 and last 5.
  if ((n - 1) % 2 == 1) {
    extra = lua_tonumber(L, n);
    --last;
  }
  std::vector<double> xy;
  xy.reserve(std::size_t(last));
  for (int i = 2; i <= last; ++i) xy.push_back(lua_tonumber(L, i));
  if (Kind == 2)
    s.Polygon(xy, extra);
  else
    s.Line(xy, extra, Kind == 1);
  return 0;
}

int Rect(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 5, 6, ":x,y,w,h,width=1");
  TSurfaceBitmap& s = Self(L);
  const double x = luaL_checknumber(L, 2), y = luaL_checknumber(L, 3), w = luaL_checknumber(L, 4),
               h = luaL_checknumber(L, 5);
  s.Rect(x, y, w, h, Trunc(NumOr(L, n, 6, 1)));
  return 0;
}

int Box(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 5, 6, ":x,y,w,h[,shadow]");
  TSurfaceBitmap& s = Self(L);
  const double x = luaL_checknumber(L, 2), y = luaL_checknumber(L, 3), w = luaL_checknumber(L, 4),
               h = luaL_checknumber(L, 5);
  s.Box(x, y, w, h, NumOr(L, n, 6, 0));
  return 0;
}

template <bool Filled>
int Rounded(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 5, 7, ":x,y,w,h,width=1");
  TSurfaceBitmap& s = Self(L);
  const double x = luaL_checknumber(L, 2), y = luaL_checknumber(L, 3), w = luaL_checknumber(L, 4),
               h = luaL_checknumber(L, 5);
  // Without an r the corner ellipse is as high as the shape, which makes the left and right ends
  // half circles when w is larger.
  const double r = n >= 6 ? double(Trunc(luaL_checknumber(L, 6))) : h;
  if (Filled)
    s.RoundBox(x, y, w, h, r, NumOr(L, n, 7, 0));
  else
    s.RoundRect(x, y, w, h, r, Trunc(NumOr(L, n, 7, 1)));
  return 0;
}

template <bool Pie>
int ArcOrPie(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 7, 8, Pie ? ":x,y,w,h,w1,w2[,shadow]" : ".x,y,w,h,w1,w2,width=1");
  TSurfaceBitmap& s = Self(L);
  double a[6];
  for (int i = 0; i < 6; ++i) a[i] = luaL_checknumber(L, i + 2);
  // The default 0 means no shadow for a pie. For an arc it is a pen of width 0, which Qt draws one
  // pixel wide.
  s.Arc(a[0], a[1], a[2], a[3], a[4], a[5], NumOr(L, n, 8, 0), Pie);
  return 0;
}

int Flood(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 3, 4, ":x,y[,S]");
  TSurfaceBitmap& s = Self(L);
  const double x = luaL_checknumber(L, 2), y = luaL_checknumber(L, 3);
  // Only the exact word "border" changes the mode; any other value, even one that is no text,
  // counts as left out.
  const char* mode = n >= 4 ? lua_tostring(L, 4) : nullptr;
  s.Flood(x, y, mode && std::string_view(mode) == "border");
  return 0;
}

int Text(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 6, 7, ":x,y,w,h,S,align=5");
  TSurfaceBitmap& s = Self(L);
  const double x = luaL_checknumber(L, 2), y = luaL_checknumber(L, 3), w = luaL_checknumber(L, 4),
               h = luaL_checknumber(L, 5);
  std::size_t length = 0;
  const char* text = luaL_checklstring(L, 6, &length);
  // Without an alignment the text stands middle left.
  const int align = n >= 7 ? int(luaL_checkinteger(L, 7)) : 4;
  s.Text(x, y, w, h, QString::fromUtf8(text, qsizetype(length)), align);
  return 0;
}

int Image(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 2, 6, "B:N,x=0,y=0,w=0,h=0");
  TSurfaceBitmap& s = Self(L);
  std::size_t length = 0;
  const char* name = luaL_checklstring(L, 2, &length);
  const double x = NumOr(L, n, 3, 0), y = NumOr(L, n, 4, 0), w = NumOr(L, n, 5, 0), h = NumOr(L, n, 6, 0);
  // A picture that cannot be drawn is answered with false, not with an error.
  lua_pushboolean(L, s.Image(QString::fromUtf8(name, qsizetype(length)), x, y, w, h));
  return 1;
}

int GetArea(lua_State* L) {
  LuaLibCheckArgs(L, 1, ":x,y,w,h");
  const TSurfaceExtent& e = Self(L).GetExtent();
  // With nothing drawn there are no results at all, so a script sees nil for each value.
  if (e.IsEmpty()) return 0;
  lua_pushnumber(L, e.Left);
  lua_pushnumber(L, e.Top);
  // Converted before the subtraction, since edges near the limits of int would overflow.
  lua_pushnumber(L, double(e.Right) - e.Left);
  lua_pushnumber(L, double(e.Bottom) - e.Top);
  return 4;
}

template <bool Save>
int File(lua_State* L) {
  LuaLibCheckArgs(L, 2, ":filename");
  TSurfaceBitmap& s = Self(L);
  const char* name = luaL_checkstring(L, 2);
  // Loading with an empty name gives a plain false without an error message.
  if (!Save && !*name) {
    lua_pushboolean(L, false);
    return 1;
  }
  const bool done = Save ? s.SaveToFile(QString::fromUtf8(name)) : s.LoadFromFile(QString::fromUtf8(name));
  if (done) return LuaLibReturnTrue(L);
  return LuaLibReturnError(L, Save ? "Can't save file '%s'" : "Can't load file '%s'", name);
}

int FromLua(lua_State* L) {
  LuaLibCheckArgs(L, 2, ":T");
  TSurfaceBitmap& s = Self(L);
  // Leaves the table on top of the stack for the conversion.
  lua_settop(L, 2);
  s.FromLua(L);
  return 0;
}

int ToLua(lua_State* L) {
  LuaLibCheckArgs(L, 1, "T:");
  if (!BitmapToLuaTable(L, Self(L).Bitmap())) return lua_error(L);
  return 1;
}

const TLuaLibraryMethod Methods[] = {
    LuaLibMethod<SetOrgin>("setOrgin"),
    LuaLibMethod<SetZoom>("setZoom"),
    LuaLibMethod<SetColorA>("setColorA"),
    LuaLibMethod<SetColorB>("setColorB"),
    LuaLibMethod<SetFont>("setFont"),
    LuaLibMethod<PointList<0>>("line"),
    LuaLibMethod<PointList<1>>("bezier"),
    LuaLibMethod<PointList<2>>("polygon"),
    LuaLibMethod<Rect>("rect"),
    LuaLibMethod<Box>("box"),
    LuaLibMethod<Rounded<false>>("roundRect"),
    LuaLibMethod<Rounded<true>>("roundBox"),
    LuaLibMethod<ArcOrPie<false>>("arc"),
    LuaLibMethod<ArcOrPie<true>>("pie"),
    LuaLibMethod<Flood>("flood"),
    LuaLibMethod<Text>("text"),
    LuaLibMethod<Image>("image"),
    LuaLibMethod<GetArea>("getArea"),
    LuaLibMethod<File<false>>("loadFromFile"),
    LuaLibMethod<File<true>>("saveToFile"),
    LuaLibMethod<FromLua>("fromLua"),
    LuaLibMethod<ToLua>("toLua"),
    LuaLibMethodEnd(),
};

}  // namespace

// ---------------------------------------------------------------------------------------
// TLuaLibSurface

TLuaLibSurface::TLuaLibSurface() = default;
TLuaLibSurface::~TLuaLibSurface() = default;

// The vector owns the surface, and the Lua object gets only its address. Holding unique_ptr keeps
// that address valid when the vector grows, but the library object must outlive every use of the
// surface by the script.
void TLuaLibSurface::PushSurface(lua_State* L, int width, int height) {
  FSurfaces.push_back(std::make_unique<TSurfaceBitmap>(width, height));
  // Needed before the script can draw, as Image resolves picture names against this directory.
  FSurfaces.back()->SetProjectDirectory(FProjectDirectory);
  LuaLibNewObject(L, &SurfaceTag, FSurfaces.back().get(), nullptr, Methods);
}

void TLuaLibSurface::Paint(QPainter& canvas) const {
  // Only the surface made first is shown; later ones serve the script as off-screen bitmaps.
  if (!FSurfaces.empty()) FSurfaces.front()->Paint(canvas);
}
