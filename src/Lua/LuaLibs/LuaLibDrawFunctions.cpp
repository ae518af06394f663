// The Lua functions of the library "draw" and its entry list.
//
// Every function reads and checks all its arguments first (those checks raise Lua
// errors, which leave by longjmp), and only then builds Qt values and paints, in frames
// that no Lua error passes any more.
#include "Lua/LuaLibs/LuaLibDraw.h"

#include "Core/LuaText.h"
#include "Lua/LuaLibs/LuaImageTable.h"
#include "Lua/LuaLibs/LuaLibDrawPrivate.h"
#include "Lua/LuaUtils.h"

#include <QFontMetrics>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

// The library functions' way into the context's private painting helpers.
struct TLuaLibDrawAccess {
  static void Pen(TDraw& d, TColor color, int style, int width) { d.UsePen(color, style, width); }
  static void PenStyle(TDraw& d, int style) { d.UsePenStyle(style); }
  static Qt::PenStyle CurrentPenStyle(TDraw& d) { return d.PenStyle(); }
  static int LineHeight(TDraw& d, int size) { return d.LineHeight(size); }
  static void Brush(TDraw& d, TColor color, int style) { d.UseBrush(color, style); }
  static const QBrush& Gradient(TDraw& d, TColor color) { return d.GradientBrush(color); }
  // Hands out the context's own vector by reference. ReadPoints fills it, Translate shifts it in
  // place and the canvas call reads it, so line and polygon share one buffer and no point list
  // lives in a frame that a Lua error would jump out of.
  static std::vector<QPoint>& Points(TDraw& d) { return d.FPoints; }
  static TDrawText* Text(TDraw& d, int size, const char* bytes, std::size_t length) {
    return d.CachedText(size, bytes, length);
  }
};

namespace {

using A = TLuaLibDrawAccess;

// Each signature constant serves twice: the function passes it to its argument check and Entries
// registers it with the same function. A change to the accepted arguments therefore needs the
// constant and the count range in the function changed together.
constexpr const char* SigOrigin = ".x,y";
constexpr const char* SigColor = ".S|r,g,b";
constexpr const char* SigStyle = ".S";
constexpr const char* SigLine = ".x1,y1,x2,y2,...,lineWidth=1";
constexpr const char* SigPolygon = ".x1,y1,x2,y2,...[,shadow]";
constexpr const char* SigRect = ".x,y,w,h,lineWidth=1";
constexpr const char* SigBox = ".x,y,w,h[,shadow]";
constexpr const char* SigRoundRect = ".x,y,w,h,r=h,lineWidth=1";
constexpr const char* SigRoundBox = ".x,y,w,h,r=h[,shadow]";
constexpr const char* SigCircle = ".x,y,r,lineWidth=1";
constexpr const char* SigDisk = ".x,y,r[,shadow]";
constexpr const char* SigPie = ".x,y,w,h[,shadow]";
constexpr const char* SigArc = ".x,y,w,h,lineWidth=1/.x,y,w,h,xa,ya,xb,yb,lineWidth=1";
constexpr const char* SigText = "x,y,w,h,S,align=4,clip=false[,size]";
constexpr const char* SigImage = ".[name|T],x=0,y=0,w=0,h=0,smooth=false,center=false";
constexpr const char* SigHitTestPoint = "B.mousex,mousey,pointx,pointy";
constexpr const char* SigHitTestFrame = "B.mousex,mousey,width,height";

// Upper bound of the argument count for line and polygon, which take any number of points up to
// it: 65535 arguments are 32767 points and one trailing value.
constexpr int Unlimited = 65535;

// The number argument at the index, truncated (Lua's argument error for a non-number).
int Num(lua_State* L, int index) { return DrawTruncate(luaL_checknumber(L, index)); }
// The argument when present, else the default.
int NumOr(lua_State* L, int count, int index, int defaultValue) {
  // Only the count decides whether the default applies. An explicit nil within the count is read
  // by Num and raises Lua's argument error.
  return count >= index ? Num(L, index) : defaultValue;
}
// Pen widths stay within what a painter strokes in reasonable time.
int PenWidth(int width) { return std::clamp(width, 0, 4096); }

// ----------------------------------------------------------------------------
// State

int SetOrgin(lua_State* L) {
  LuaLibCheckArgs(L, 2, SigOrigin);
  const int x = Num(L, 1);
  const int y = Num(L, 2);
  TDraw::Of(L).SetOrigin(x, y);
  return 0;
}

// One body serves both colours. IsA picks the setter and also the fallback colour handed to
// LuaToColor, black for A and white for B.
template <bool IsA>
int SetColor(lua_State* L) {
  // The range lets two arguments through; they take the three-number branch, where the check of
  // the missing third raises the Lua error.
  const int n = LuaLibCheckArgRange(L, 1, 3, SigColor);
  TDraw& d = TDraw::Of(L);
  if (n == 1) {
    const TColor color = LuaToColor(L, 1, IsA ? TColor(0x000000) : TColor(0xFFFFFF));
    if (IsA) d.SetColorA(color); else d.SetColorB(color);
    return 0;
  }
  // The components stay doubles here, whereas coordinates are truncated by Num. All three are read
  // before the colour is set, so a bad one leaves the old colour in place.
  const double r = luaL_checknumber(L, 1);
  const double g = luaL_checknumber(L, 2);
  const double b = luaL_checknumber(L, 3);
  if (IsA) d.SetColorA(r, g, b); else d.SetColorB(r, g, b);
  return 0;
}

// Returns the position of the first argument in the null-terminated list, or -1 for an unknown
// name or a value that is neither string nor number. The comparison is case-sensitive: "dashDot"
// is found, "dashdot" gives -1.
int StyleCode(lua_State* L, const char* const* names) {
  const char* name = lua_tostring(L, 1);
  if (!name) return -1;
  for (int i = 0; names[i]; ++i)
    if (std::strcmp(name, names[i]) == 0) return i;
  return -1;
}

int SetLineStyle(lua_State* L) {
  LuaLibCheckArgs(L, 1, SigStyle);
  // The position in this list is the code passed to SetLineStyle, so "dashDot" gives 3. The order
  // must stay in step with the context's line style codes.
  static const char* const names[] = {"solid", "dash", "dot", "dashDot", "dashDashDot", "clear", "inside", nullptr};
  TDraw::Of(L).SetLineStyle(StyleCode(L, names));
  return 0;
}

int SetFillStyle(lua_State* L) {
  LuaLibCheckArgs(L, 1, SigStyle);
  // As with the line styles, the position is the code, here for SetFillStyle: "vertical" gives 3.
  // Inserting a name in the middle would shift the codes of those after it.
  static const char* const names[] = {"solid",        "clear",      "horizontal", "vertical", "downDiagonal",
                                      "upDiagonal",   "cross",      "diagonalCross", nullptr};
  TDraw::Of(L).SetFillStyle(StyleCode(L, names));
  return 0;
}

// ----------------------------------------------------------------------------
// Lines and polygons

int Line(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 4, Unlimited, SigLine);
  TDraw::Of(L).Polyline(L, n);
  return 0;
}

// Reads the points of line and polygon into the context's point list (Lua coordinates)
// and extends each; returns the count of points.
int ReadPoints(lua_State* L, TDraw& d, int count) {
  auto& points = A::Points(d);
  // Drops what the last line or polygon left behind, which may be in device coordinates or, after
  // a Lua error, only partly read.
  points.clear();
  // Integer division leaves an odd last argument out: 7 arguments give 3 points, and the seventh
  // is the caller's line width or shadow.
  const int pointCount = count / 2;
  for (int i = 0; i < pointCount; ++i) {
    const int x = Num(L, 2 * i + 1);
    const int y = Num(L, 2 * i + 2);
    points.emplace_back(x, y);
  }
  // The extent grows only after every point has been read, so a bad argument in the middle raises
  // its error with the extent unchanged.
  for (const QPoint& p : points) d.Extend(p.x(), p.y());
  return pointCount;
}

void Translate(std::vector<QPoint>& points, int dx, int dy) {
  for (QPoint& p : points) p += QPoint(dx, dy);
}

int Polygon(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 4, Unlimited, SigPolygon);
  TDraw& d = TDraw::Of(L);
  // An odd count marks the last argument as the shadow: 7 arguments are three points and a shadow,
  // 6 are three points without one.
  const int shadow = n % 2 ? Num(L, n) : 0;
  const int count = ReadPoints(L, d, n);
  TDrawCanvas* canvas = d.GetCanvas();
  // Without a canvas the call only measures: the extent has been updated by ReadPoints and nothing
  // is painted. The other figures follow the same pattern, extent first and canvas check second.
  if (!canvas) return 0;
  auto& points = A::Points(d);
  const TDrawPoint o = d.GetDeviceOrigin();
  Translate(points, o.X, o.Y);
  if (shadow > 0) {
    // The shadow is painted first so that the figure covers it. The shared points are moved to the
    // shadow's place and must be moved back before the polygon itself is painted from the same
    // buffer.
    Translate(points, shadow, shadow);
    A::Pen(d, d.GetColorB(), -1, -1);
    A::Brush(d, d.GetColorB(), TDraw::FillSolid);
    canvas->Polygon(points.data(), count);
    Translate(points, -shadow, -shadow);
  }
  A::Pen(d, d.GetColorA(), d.GetLineStyle(), -1);
  A::Brush(d, d.GetColorA(), TDraw::FillSolid);
  canvas->Polygon(points.data(), count);
  return 0;
}

// ----------------------------------------------------------------------------
// Rectangles

int Rect(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 4, 5, SigRect);
  const int x = Num(L, 1), y = Num(L, 2), w = Num(L, 3), h = Num(L, 4);
  const int lw = PenWidth(NumOr(L, n, 5, 1));
  TDraw& d = TDraw::Of(L);
  // The extent is widened by the full line width on each side: x=10, w=20 and a width of 3 give 7
  // to 33.
  d.Extend(x - lw, y - lw);
  d.Extend(x + w + lw, y + h + lw);
  TDrawCanvas* canvas = d.GetCanvas();
  if (!canvas) return 0;
  const TDrawPoint o = d.GetDeviceOrigin();
  const int X = o.X + x, Y = o.Y + y;
  // The last pixel column is X + w - 1, so X=10 and w=20 run from 10 to 29. The first corner is
  // repeated as the fifth point because a polyline does not close itself.
  const QPoint corners[5] = {{X, Y}, {X + w - 1, Y}, {X + w - 1, Y + h - 1}, {X, Y + h - 1}, {X, Y}};
  A::Pen(d, d.GetColorA(), d.GetLineStyle(), lw);
  canvas->Polyline(corners, 5);
  // Puts the width back to 1. Polygon, disk and the other filled figures pass -1 as width and
  // stroke with what the pen has, so a wide outline would otherwise carry over to them.
  A::Pen(d, d.GetColorA(), -1, 1);
  return 0;
}

// Extent and shadow of box and gradientBox; returns the rectangle in device pixels, or
// an empty one without canvas.
QRect BoxStart(lua_State* L, TDraw& d, int n, int& shadow) {
  const int x = Num(L, 1), y = Num(L, 2), w = Num(L, 3), h = Num(L, 4);
  shadow = NumOr(L, n, 5, 0);
  d.Extend(x, y);
  // The shadow enlarges the extent to the right and below: x=10, w=20 and shadow=3 reach 33. This
  // happens with or without a canvas, so measuring and painting agree.
  d.Extend(x + w + shadow, y + h + shadow);
  TDrawCanvas* canvas = d.GetCanvas();
  if (!canvas) return {};
  const TDrawPoint o = d.GetDeviceOrigin();
  const QRect r(o.X + x, o.Y + y, w, h);
  // Filled directly with colour B, without going through the pen and brush helpers. A negative
  // shadow falls to the left and above.
  if (shadow != 0) canvas->FillRect(r.translated(shadow, shadow), DrawQColor(d.GetColorB()));
  return r;
}

int Box(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 4, 5, SigBox);
  TDraw& d = TDraw::Of(L);
  int shadow = 0;
  const QRect r = BoxStart(L, d, n, shadow);
  TDrawCanvas* canvas = d.GetCanvas();
  if (!canvas) return 0;
  // The fill without outline; the painter's pen is not touched.
  A::Brush(d, d.GetColorA(), d.GetFillStyle());
  // Uses the brush just set, which carries the context's fill style, so hatched styles work here;
  // the other filled figures ask for a solid brush.
  canvas->FillRect(r, canvas->Brush());
  if (d.GetFillStyle() != TDraw::FillSolid) A::Brush(d, d.GetColorA(), TDraw::FillSolid);
  // Brings the pen to the context's line style, although the box itself has no outline. Figures
  // that pass -1 as style, such as disk, stroke with the style the pen has at that time.
  A::PenStyle(d, d.GetLineStyle());
  return 0;
}

int GradientBox(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 4, 5, SigBox);
  TDraw& d = TDraw::Of(L);
  int shadow = 0;
  const QRect r = BoxStart(L, d, n, shadow);
  TDrawCanvas* canvas = d.GetCanvas();
  // A width or height of zero or less leaves nothing to fill, so the gradient brush is not even
  // asked for.
  if (!canvas || r.isEmpty()) return 0;
  canvas->FillRect(r, A::Gradient(d, d.GetColorA()));
  return 0;
}

int RoundRect(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 4, 6, SigRoundRect);
  const int x = Num(L, 1), y = Num(L, 2), w = Num(L, 3), h = Num(L, 4);
  // The argument is the corner's diameter, since half of it goes to the canvas. The default h
  // rounds the short sides fully: h=20 gives a radius of 10. Dividing by 2.0 keeps halves, so 5
  // gives 2.5.
  const int r = NumOr(L, n, 5, h);
  const int lw = PenWidth(NumOr(L, n, 6, 1));
  TDraw& d = TDraw::Of(L);
  d.Extend(x - lw, y - lw);
  d.Extend(x + w + lw, y + h + lw);
  TDrawCanvas* canvas = d.GetCanvas();
  if (!canvas) return 0;
  const TDrawPoint o = d.GetDeviceOrigin();
  A::Pen(d, d.GetColorA(), d.GetLineStyle(), lw);
  A::Brush(d, d.GetColorA(), TDraw::FillClear);
  // One less in each direction because the stroke adds a pixel: with a pen of width 1, a rectangle
  // 19 wide covers 20 pixels.
  canvas->RoundedRect(QRect(o.X + x, o.Y + y, w - 1, h - 1), r / 2.0);
  // The clear brush was for this outline alone; the solid brush and the pen width of 1 are put
  // back for the figures that follow.
  A::Brush(d, d.GetColorA(), TDraw::FillSolid);
  A::Pen(d, d.GetColorA(), -1, 1);
  return 0;
}

int RoundBox(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 4, 6, SigRoundBox);
  const int x = Num(L, 1), y = Num(L, 2), w = Num(L, 3), h = Num(L, 4);
  const int r = NumOr(L, n, 5, h);
  const int shadow = NumOr(L, n, 6, 0);
  TDraw& d = TDraw::Of(L);
  d.Extend(x, y);
  d.Extend(x + w + shadow, y + h + shadow);
  TDrawCanvas* canvas = d.GetCanvas();
  if (!canvas) return 0;
  const TDrawPoint o = d.GetDeviceOrigin();
  // The figure is stroked in its fill colour as well as filled, so the rectangle is one smaller in
  // each direction to let the stroke complete the asked size.
  const QRect box(o.X + x, o.Y + y, w - 1, h - 1);
  if (shadow != 0) {
    A::Pen(d, d.GetColorB(), -1, -1);
    A::Brush(d, d.GetColorB(), TDraw::FillSolid);
    canvas->RoundedRect(box.translated(shadow, shadow), r / 2.0);
  }
  A::Pen(d, d.GetColorA(), -1, -1);
  A::Brush(d, d.GetColorA(), TDraw::FillSolid);
  canvas->RoundedRect(box, r / 2.0);
  return 0;
}

// ----------------------------------------------------------------------------
// Circles and arcs

int Circle(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 3, 4, SigCircle);
  const int x = Num(L, 1), y = Num(L, 2), r = Num(L, 3);
  const int lw = PenWidth(NumOr(L, n, 4, 1));
  TDraw& d = TDraw::Of(L);
  // The circle is given by its centre, so radius and line width are both added on each side: x=50,
  // r=10 and a width of 2 give 38 to 62.
  d.Extend(x - r - lw, y - r - lw);
  d.Extend(x + r + lw, y + r + lw);
  TDrawCanvas* canvas = d.GetCanvas();
  if (!canvas) return 0;
  const TDrawPoint o = d.GetDeviceOrigin();
  A::Pen(d, d.GetColorA(), d.GetLineStyle(), lw);
  // A clear brush keeps the inside of the circle unpainted; only the pen leaves a mark.
  A::Brush(d, d.GetColorA(), TDraw::FillClear);
  canvas->Ellipse(QRect(o.X + x - r, o.Y + y - r, 2 * r, 2 * r));
  A::Brush(d, d.GetColorA(), TDraw::FillSolid);
  A::Pen(d, d.GetColorA(), -1, 1);
  return 0;
}

int Disk(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 3, 4, SigDisk);
  const int x = Num(L, 1), y = Num(L, 2), r = Num(L, 3);
  const int shadow = NumOr(L, n, 4, 0);
  TDraw& d = TDraw::Of(L);
  d.Extend(x - r, y - r);
  d.Extend(x + r + shadow, y + r + shadow);
  TDrawCanvas* canvas = d.GetCanvas();
  if (!canvas) return 0;
  const TDrawPoint o = d.GetDeviceOrigin();
  const QRect box(o.X + x - r, o.Y + y - r, 2 * r, 2 * r);
  if (shadow != 0) {
    A::Pen(d, d.GetColorB(), -1, -1);
    A::Brush(d, d.GetColorB(), TDraw::FillSolid);
    canvas->Ellipse(box.translated(shadow, shadow));
  }
  A::Pen(d, d.GetColorA(), -1, -1);
  A::Brush(d, d.GetColorA(), TDraw::FillSolid);
  canvas->Ellipse(box);
  return 0;
}

// Angles of the right half of an ellipse, counter-clockwise from the bottom to the top,
// in sixteenths of a degree.
constexpr int RightHalfStart = -90 * 16;
// A positive span runs counter-clockwise in Qt, so 180 degrees from the bottom lead over the right
// side to the top.
constexpr int RightHalfSpan = 180 * 16;

int Pie(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 4, 5, SigPie);
  const int x = Num(L, 1), y = Num(L, 2), w = Num(L, 3), h = Num(L, 4);
  const int shadow = NumOr(L, n, 5, 0);
  TDraw& d = TDraw::Of(L);
  d.Extend(x, y);
  d.Extend(x + w + shadow, y + h + shadow);
  TDrawCanvas* canvas = d.GetCanvas();
  if (!canvas) return 0;
  const TDrawPoint o = d.GetDeviceOrigin();
  // The box holds the whole ellipse, twice as wide as asked and starting w to the left, so that
  // its right half fills the asked area. With x=10 and w=20 it runs from -10 to 30, and the half
  // painted is 10 to 30.
  const QRect box(o.X + x - w, o.Y + y, 2 * w, h);
  if (shadow != 0) {
    A::Pen(d, d.GetColorB(), -1, -1);
    A::Brush(d, d.GetColorB(), TDraw::FillSolid);
    canvas->Pie(box.translated(shadow, shadow), RightHalfStart, RightHalfSpan);
  }
  A::Pen(d, d.GetColorA(), -1, -1);
  A::Brush(d, d.GetColorA(), TDraw::FillSolid);
  canvas->Pie(box, RightHalfStart, RightHalfSpan);
  return 0;
}

// The parametric angle (sixteenths of a degree) of the ellipse in the box at which the
// radial from its centre through the point meets it.
int RadialAngle(const QRectF& box, double px, double py) {
  // The vertical difference is taken upwards, since y grows downwards on the image but angles
  // count counter-clockwise.
  const double a = box.width() / 2, b = box.height() / 2;
  const double dx = px - box.center().x(), dy = box.center().y() - py;
  // A flat box would divide by zero below, and a point on the centre has no direction; both give
  // angle 0.
  if (a <= 0 || b <= 0 || (dx == 0 && dy == 0)) return 0;
  // Dividing by the half axes turns the ellipse into a unit circle. In a box of 40 by 20, a point
  // 20 right of and 10 above the centre gives atan2(1, 1), 45 degrees, hence 720, though the line
  // to it is flatter.
  return int(std::lround(std::atan2(dy / b, dx / a) * 180.0 / M_PI * 16.0));
}

int Arc(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 4, 9, SigArc);
  const int x = Num(L, 1), y = Num(L, 2), w = Num(L, 3), h = Num(L, 4);
  // An odd count means the last argument is the line width, in both forms: the fifth of 5 or the
  // ninth of 9.
  const int lw = PenWidth(n % 2 ? Num(L, n) : 1);
  // Counts of 4 and 5 are the short form, 8 and 9 the one with two radial points. 6 and 7 also
  // count as radials, and then reading the missing argument 7 or 8 raises the Lua error.
  const bool radials = n >= 5 + (n % 2);
  const int xa = radials ? Num(L, 5) : 0, ya = radials ? Num(L, 6) : 0;
  const int xb = radials ? Num(L, 7) : 0, yb = radials ? Num(L, 8) : 0;
  TDraw& d = TDraw::Of(L);
  d.Extend(x - w / 2 - lw, y - h / 2 - lw);
  d.Extend(x + w / 2 + lw, y + h / 2 + lw);
  TDrawCanvas* canvas = d.GetCanvas();
  if (!canvas) return 0;
  const TDrawPoint o = d.GetDeviceOrigin();
  const int X = o.X + x, Y = o.Y + y;
  A::Pen(d, d.GetColorA(), d.GetLineStyle(), lw);
  if (!radials) {
    // The short form paints the right half, with the same doubled box as Pie. Here x is the left
    // edge of the half and y its top, while in the radial form both give the centre.
    canvas->Chord(QRect(X - w, Y, 2 * w, h), RightHalfStart, RightHalfSpan);
  } else {
    // Halving before doubling keeps the box even and centred on the point: w=21 gives 10 on each
    // side, 20 in all.
    const QRect box(X - w / 2, Y - h / 2, 2 * (w / 2), 2 * (h / 2));
    const QRectF area(box.left(), box.top(), box.width() + 1, box.height() + 1);
    const int start = RadialAngle(area, X + xa, Y + ya);
    // The arc runs counter-clockwise from the first radial to the second, so the span must be
    // positive. From 720 to 0 the difference is -720, and one full turn makes it 5040, or 315
    // degrees. Equal angles become a full ellipse of 5760.
    int span = RadialAngle(area, X + xb, Y + yb) - start;
    while (span <= 0) span += 360 * 16;
    canvas->Chord(box, start, span);
  }
  A::Pen(d, d.GetColorA(), -1, 1);
  return 0;
}

// ----------------------------------------------------------------------------
// Text

struct TTextArgs {
  // Align packs two choices: Align / 3 is the row (top, middle, bottom) and Align % 3 the column
  // (left, centre, right), so 4 is centred both ways and 5 is middle right. Text points into the
  // Lua string, so that argument must stay on the stack while the struct is used.
  int X, Y, W, H, Align, Size;
  bool Clip;
  const char* Text;
  size_t Length;
};

void DrawText(TDraw& d, const TTextArgs& a) {
  TDrawCanvas* canvas = d.GetCanvas();
  // While painting, the text comes from the context's cache; a plain text on a raster
  // canvas is then drawn from its glyph runs, where QPainter::drawText would lay it out
  // again on every paint.
  TDrawText* cached = canvas ? A::Text(d, a.Size, a.Text, a.Length) : nullptr;
  QString converted;
  if (!cached)  // most texts hold no escape: they are read as they are
    converted = std::memchr(a.Text, '\\', a.Length) ? UnescapeLuaStringToUnicode(std::string_view(a.Text, a.Length))
                                                     : QString::fromUtf8(a.Text, qsizetype(a.Length));
  const QString& text = cached ? cached->Text : converted;
  // An empty text leaves even the extent alone; other texts count with their whole box, whatever
  // the glyphs cover.
  if (text.isEmpty()) return;
  d.Extend(a.X, a.Y);
  d.Extend(a.X + a.W, a.Y + a.H);
  if (!canvas) return;
  const TDrawPoint o = d.GetDeviceOrigin();
  const int X = o.X + a.X, Y = o.Y + a.Y;
  // A plain text is one line: its height is the font's line height, without a look for
  // line feeds.
  const int textHeight = cached && cached->Plain ? A::LineHeight(d, a.Size) : d.TextHeight(text, a.Size);
  int top = Y;
  const int bottom = Y + a.H;
  // With a box 40 high and a text height of 16, the middle row starts 12 below Y and the bottom
  // row 24 below. Rows past 2, from an align of 9 on, fall to the default and stay at the top.
  switch (a.Align / 3) {
    case 1: top = Y + (a.H - textHeight) / 2; break;
    case 2: top = bottom - textHeight; break;
    default: break;
  }
  // A text taller than its box starts above it when centred or bottom aligned: height 16 in 10
  // gives Y - 3. When clipping, it starts at the box's top instead, so that its beginning is what
  // shows.
  if (a.Clip && top < Y) top = Y;
  const QRectF box(X, top, a.W, std::max(0, bottom - top));
  // The font colour is A; a clear line style must not hide the text, and the pen style
  // stays for the figures that follow.
  const bool noPen = A::CurrentPenStyle(d) == Qt::NoPen;
  A::Pen(d, d.GetColorA(), noPen ? TDraw::LineSolid : -1, -1);
  if (cached && cached->Plain && canvas->DrawsGlyphRuns()) {
    // Placed as QPainter::drawText places one line in the box: top aligned, the
    // horizontal alignment from the advance; clipped to the box when asked.
    canvas->PlainText(*cached, a.Size, box, a.Align % 3, a.Clip);
  } else {
    // Always top aligned, because the vertical alignment is already worked into the box's top
    // edge.
    int flags = Qt::AlignTop;
    switch (a.Align % 3) {
      case 1: flags |= Qt::AlignHCenter; break;
      case 2: flags |= Qt::AlignRight; break;
      default: flags |= Qt::AlignLeft; break;
    }
    if (!a.Clip) flags |= Qt::TextDontClip;
    canvas->Text(box, flags, text, a.Size);
  }
  // Undoes the switch to a solid pen made for the text, so that a clear line style still holds for
  // the next figure.
  if (noPen) A::PenStyle(d, TDraw::LineClear);
}

int Text(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 5, 8, SigText);
  TTextArgs a{};
  a.X = Num(L, 1);
  a.Y = Num(L, 2);
  a.W = Num(L, 3);
  a.H = Num(L, 4);
  // Clamped as a Lua integer before the cast, so a huge value cannot wrap round in an int. The
  // negative values left over become 0, top left, further down.
  a.Align = n >= 6 ? int(std::clamp<lua_Integer>(luaL_checkinteger(L, 6), -1000, 1000)) : 4;
  a.Clip = n >= 7 && lua_toboolean(L, 7);
  a.Size = n >= 8 ? int(std::clamp<lua_Integer>(luaL_checkinteger(L, 8), -1000, 1000)) : 0;
  if (a.Align < 0) a.Align = 0;
  // Numbers become their text; other values give no text.
  a.Text = lua_type(L, 5) == LUA_TSTRING || lua_type(L, 5) == LUA_TNUMBER ? lua_tolstring(L, 5, &a.Length) : nullptr;
  if (!a.Text || a.Length == 0) return 0;
  DrawText(TDraw::Of(L), a);
  return 0;
}

// ----------------------------------------------------------------------------
// Images

struct TImageArgs {
  // The defaults mean natural size at the origin: a width or height below 1 tells DrawImage not to
  // scale.
  int X = 0, Y = 0, W = 0, H = 0;
  bool Smooth = false, Center = false;
};

void DrawImage(TDraw& d, const QImage& image, const TImageArgs& a) {
  d.Extend(a.X, a.Y);
  const int bw = image.width(), bh = image.height();
  TDrawCanvas* canvas = d.GetCanvas();
  const TDrawPoint o = d.GetDeviceOrigin();
  const int X = o.X + a.X, Y = o.Y + a.Y;
  // One missing dimension is enough for natural size, so a width without a height is ignored, and
  // so are Smooth and Center.
  if (a.W < 1 || a.H < 1) {
    d.Extend(a.X + bw, a.Y + bh);
    if (canvas) canvas->Image(QPoint(X, Y), image);
    return;
  }
  d.Extend(a.X + a.W, a.Y + a.H);
  if (!canvas) return;
  // Centring keeps the natural size: an image 40 wide in a box of 100 starts 30 from the left.
  // Only the other branch scales to the box, and only there does Smooth matter.
  if (a.Center)
    canvas->Image(QPoint(X + a.W / 2 - bw / 2, Y + a.H / 2 - bh / 2), image);
  else
    canvas->Image(QRect(X, Y, a.W, a.H), image, a.Smooth);
}

// The image table on the stack top, drawn at natural size at the origin.
void DrawImageTable(lua_State* L, TDraw& d) {
  QImage image;
  // A table that yields no image draws nothing and raises no error here.
  if (!LuaTableToBitmap(L, image) || image.isNull()) return;
  // Drawn without transparency.
  if (image.format() != QImage::Format_RGB32) image = image.convertToFormat(QImage::Format_RGB32);
  DrawImage(d, image, TImageArgs{});
}

void DrawImageFile(TDraw& d, const char* name, size_t length, const TImageArgs& a) {
  // Looks the file up through the context's image cache; the null check below makes a name without
  // an image draw nothing.
  const QImage* image = d.CachedImage(d.ImageFileName(QString::fromUtf8(name, qsizetype(length))));
  if (image) DrawImage(d, *image, a);
}

int Image(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 7, SigImage);
  TDraw& d = TDraw::Of(L);
  if (lua_istable(L, 1)) {
    // Drops the arguments after the table, which brings it to the stack top where DrawImageTable
    // expects it. Position and size are thus ignored for tables.
    lua_settop(L, 1);
    DrawImageTable(L, d);
    return 0;
  }
  TImageArgs a;
  a.X = NumOr(L, n, 2, 0);
  a.Y = NumOr(L, n, 3, 0);
  a.W = NumOr(L, n, 4, 0);
  a.H = NumOr(L, n, 5, 0);
  a.Smooth = n >= 6 && lua_toboolean(L, 6);
  a.Center = n >= 7 && lua_toboolean(L, 7);
  size_t length = 0;
  const char* name = lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER ? lua_tolstring(L, 1, &length)
                                                                                    : nullptr;
  // An empty name, or a value that is neither string nor number, draws nothing. The optional
  // arguments have been checked by then, so a bad one still raises its error.
  if (!name || length == 0) return 0;
  DrawImageFile(d, name, length, a);
  return 0;
}

// ----------------------------------------------------------------------------
// Hit tests

int HitTestPoint(lua_State* L) {
  LuaLibCheckArgs(L, 4, SigHitTestPoint);
  const int mx = Num(L, 1), my = Num(L, 2), px = Num(L, 3), py = Num(L, 4);
  // The two axes are tested separately, so the hit area is a square: for the point (10, 10) the
  // mouse at (14, 6) hits and (15, 10) misses.
  lua_pushboolean(L, std::abs(mx - px) < 5 && std::abs(my - py) < 5);
  return 1;
}

// True when the mouse lies within 5 pixels of the border of the rectangle
// (0, 0, width, height): a point 4 pixels off the border hits, 5 pixels misses, as for
// hitTestPoint.
int HitTestFrame(lua_State* L) {
  LuaLibCheckArgs(L, 4, SigHitTestFrame);
  const int mx = Num(L, 1), my = Num(L, 2), w = Num(L, 3), h = Num(L, 4);
  // A negative width or height spans the other way from zero: w=-30 gives left -30 and right 0,
  // which keeps the comparisons below in order.
  const int left = std::min(0, w), right = std::max(0, w);
  const int top = std::min(0, h), bottom = std::max(0, h);
  const bool nearOuter = mx > left - 5 && mx < right + 5 && my > top - 5 && my < bottom + 5;
  // The hit zone is the enlarged rectangle minus this inner one. For a width of 100 the inner part
  // runs from 5 to 95. Below a width or height of 10 it is empty, so the whole inside hits.
  const bool deepInside = mx >= left + 5 && mx <= right - 5 && my >= top + 5 && my <= bottom - 5;
  lua_pushboolean(L, nearOuter && !deepInside);
  return 1;
}

const TLuaLibraryEntry Entries[] = {
    LuaLibHeader("draw"),
    LuaLibFunction<SetOrgin>("setOrgin", SigOrigin),
    LuaLibFunction<SetColor<true>>("setColorA", SigColor),
    LuaLibFunction<SetColor<false>>("setColorB", SigColor),
    LuaLibFunction<SetLineStyle>("setLineStyle", SigStyle),
    LuaLibFunction<SetFillStyle>("setFillStyle", SigStyle),
    LuaLibFunction<Line>("line", SigLine),
    LuaLibFunction<Polygon>("polygon", SigPolygon),
    LuaLibFunction<Rect>("rect", SigRect),
    LuaLibFunction<Box>("box", SigBox),
    LuaLibFunction<GradientBox>("gradientBox", SigBox),
    LuaLibFunction<RoundRect>("roundRect", SigRoundRect),
    LuaLibFunction<RoundBox>("roundBox", SigRoundBox),
    LuaLibFunction<Circle>("circle", SigCircle),
    LuaLibFunction<Disk>("disk", SigDisk),
    LuaLibFunction<Pie>("pie", SigPie),
    LuaLibFunction<Arc>("arc", SigArc),
    LuaLibFunction<Text>("text", SigText),
    LuaLibFunction<Image>("image", SigImage),
    LuaLibFunction<HitTestPoint>("hitTestPoint", SigHitTestPoint),
    LuaLibFunction<HitTestFrame>("hitTestFrame", SigHitTestFrame),
    LuaLibEnd(),
};

}  // namespace

void TDraw::Polyline(lua_State* L, int count) {
  // As in ReadPoints, an odd count leaves the last argument over, here as line width: 5 arguments
  // are two points and a width. It is read before the points, so a bad width raises its error
  // before the extent changes.
  const int lw = PenWidth(count % 2 ? Num(L, count) : 1);
  const int pointCount = ReadPoints(L, *this, count);
  if (!FCanvas) return;
  const TDrawPoint o = GetDeviceOrigin();
  // Shifts the shared list to device pixels in place. It is not shifted back, since the next
  // ReadPoints clears it.
  Translate(FPoints, o.X, o.Y);
  UsePen(FColorA, FLineStyle, lw);
  FCanvas->Polyline(FPoints.data(), pointCount);
  // Back to width 1 for the figures that keep the pen's width, as after the other outlines.
  UsePen(FColorA, -1, 1);
}

void TLuaLibDraw::Open(lua_State* L) { LuaLibRegisterTable(L, nullptr, "draw", Entries, nullptr); }
