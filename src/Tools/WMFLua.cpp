/*
 * Turns the drawing calls a metafile player makes into lines of Lua text. WMFToLua plays an
 * extractor into a TWMFLuaWriter; the pen, brush, font and text colour setters only store state,
 * and the figure methods bring colour and styles up to date just before they write their own draw
 * call. Color, LineStyle and FillStyle remember the last value written, so a setting is written
 * again only when it changes. All code text passes through Emit, which stops for good once a piece
 * would exceed the size limit.
 */
#include "Tools/WMFLua.h"

#include "Core/LuaText.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Indexed by pen style. LineStyle clamps to 0..6, so the clamp and this list must change together;
// the figure methods take 5 ("clear") to mean no outline.
const char* const LineStyles[] = {"solid", "dash", "dot", "dashDot", "dashDashDot", "clear", "inside"};
// Indexed by brush style, which FillStyle clamps to 0..7; the figure methods skip the fill for 1
// ("clear").
const char* const FillStyles[] = {"solid",        "clear", "horizontal", "vertical",
                                  "downDiagonal", "upDiagonal", "cross", "diagonalCross"};

// The points (1, 2) and (3, 4) give "1, 2, 3, 4"; an empty list gives an empty text.
std::string Numbers(const std::vector<TWMFPoint>& points) {
  std::string text;
  for (const TWMFPoint& p : points) {
    if (!text.empty()) text += ", ";
    text += std::to_string(p.X) + ", " + std::to_string(p.Y);
  }
  return text;
}

// Steps round the ellipse by 10 degrees from its right end. The box 0, 0, 100, 50 has its centre
// at (50, 25) and radii 50 and 25, so the first point is (100, 25). That point is not repeated at
// the end, because Polygon closes the outline itself.
std::vector<TWMFPoint> EllipsePoints(int left, int top, int right, int bottom) {
  std::vector<TWMFPoint> points;
  const double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
  const double rx = std::abs(right - left) / 2.0, ry = std::abs(bottom - top) / 2.0;
  for (int i = 0; i < 36; ++i) {
    const double a = i * (2 * M_PI / 36);
    points.push_back({int(std::lround(cx + rx * std::cos(a))), int(std::lround(cy + ry * std::sin(a)))});
  }
  return points;
}

}  // namespace

void TWMFLuaWriter::Emit(const std::string& text) {
  if (FFull) return;
  // FCode never grows past MaxCode, so the subtraction cannot wrap. Once one piece is refused,
  // later and shorter ones are refused too, so the code has no gaps in the middle.
  if (text.size() > MaxCode - FCode.size()) {
    FFull = true;
    return;
  }
  FCode += text;
}

void TWMFLuaWriter::Color(std::uint32_t color) {
  // FColor is wider than a colour and starts at -1, which no 32-bit value equals, so the first
  // colour is written even when it is 0.
  if (FColor == color) return;
  FColor = color;
  char text[48];
  // The library reads a number as 0xRRGGBB.
  const unsigned rgb = (color & 0xFF) << 16 | (color & 0xFF00) | (color >> 16 & 0xFF);
  // The first and third bytes change places: 0x00123456 is written as 0x563412. The top byte is
  // dropped.
  std::snprintf(text, sizeof text, "draw.setColorA(0x%06X)\n", rgb);
  Emit(text);
}

void TWMFLuaWriter::LineStyle(int style) {
  style = std::clamp(style, 0, 6);
  if (FLineStyle == style) return;
  FLineStyle = style;
  Emit(std::string("draw.setLineStyle(\"") + LineStyles[style] + "\")\n");
}

void TWMFLuaWriter::FillStyle(int style) {
  style = std::clamp(style, 0, 7);
  if (FFillStyle == style) return;
  FFillStyle = style;
  Emit(std::string("draw.setFillStyle(\"") + FillStyles[style] + "\")\n");
}

void TWMFLuaWriter::Outline(const std::vector<TWMFPoint>& points, bool closed) {
  if (FPen.Style == 5 || points.size() < 2) return;
  Color(FPen.Color);
  LineStyle(FPen.Style);
  std::vector<TWMFPoint> list = points;
  // The line call joins only the points it is given, so a closed figure needs its first point
  // again at the end.
  if (closed) list.push_back(points.front());
  Emit("draw.line(" + Numbers(list) + ", " + std::to_string(FPen.Width) + ")\n");
}

void TWMFLuaWriter::Polyline(const std::vector<TWMFPoint>& points) { Outline(points, false); }

void TWMFLuaWriter::Polygon(const std::vector<TWMFPoint>& points) {
  // The fill is written before the outline, so that the outline lies on top of it.
  if (FBrush.Style != 1 && points.size() >= 2) {
    Color(FBrush.Color);
    if (FLineStyle == 5) LineStyle(0);
    Emit("draw.polygon(" + Numbers(points) + ")\n");
  }
  Outline(points, true);
}

void TWMFLuaWriter::Rectangle(int left, int top, int right, int bottom) {
  // The corners may come in either order: (30, 40) and (10, 20) give x 10, y 20, width 20 and
  // height 20.
  const int x = std::min(left, right), y = std::min(top, bottom);
  const int w = std::abs(right - left), h = std::abs(bottom - top);
  if (FBrush.Style != 1) {
    Color(FBrush.Color);
    FillStyle(FBrush.Style);
    Emit("draw.box(" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) + ", " +
             std::to_string(h) + ")\n");
  }
  if (FPen.Style == 5) return;
  Color(FPen.Color);
  LineStyle(FPen.Style);
  Emit("draw.rect(" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) + ", " +
           std::to_string(h) + ", " + std::to_string(FPen.Width) + ")\n");
}

void TWMFLuaWriter::Ellipse(int left, int top, int right, int bottom) {
  Polygon(EllipsePoints(left, top, right, bottom));
}

void TWMFLuaWriter::RoundRect(int left, int top, int right, int bottom, int width, int height) {
  const int x = std::min(left, right), y = std::min(top, bottom);
  const int w = std::abs(right - left), h = std::abs(bottom - top);
  const int r = std::max(std::abs(width), std::abs(height));
  const std::string box = std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) + ", " +
                          std::to_string(h) + ", " + std::to_string(r);
  if (FBrush.Style != 1) {
    Color(FBrush.Color);
    Emit("draw.roundBox(" + box + ")\n");
  }
  if (FPen.Style == 5) return;
  Color(FPen.Color);
  LineStyle(FPen.Style);
  Emit("draw.roundRect(" + box + ", " + std::to_string(FPen.Width) + ")\n");
}

void TWMFLuaWriter::Text(int x, int y, const std::string& text) {
  Color(FTextColor);
  if (FLineStyle == 5) LineStyle(0);
  // The library's size is in points; the metafile's height in pixels.
  const int size = std::max(1, FFont.Height * 3 / 4);
  // The box allows one font height per byte of text: 5 bytes at height 16 give 80. The length is
  // capped before it is narrowed to int.
  const int w = int(std::min<std::size_t>(text.size(), 4096)) * FFont.Height;
  Emit("draw.text(" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) + ", " +
           std::to_string(FFont.Height * 2) + ", " + LuaQuoteString(text) + ", 0, false, " + std::to_string(size) +
           ")\n");
}

void TWMFLuaWriter::Image(int x, int y, int width, int height, const QImage& image) {
  Emit("-- a bitmap of " + std::to_string(image.width()) + " x " + std::to_string(image.height()) +
           " pixels drawn at " + std::to_string(x) + ", " + std::to_string(y) + " in " + std::to_string(width) + " x " +
           std::to_string(height) + " is not converted\n");
}

void TWMFLuaWriter::Pixel(int x, int y, std::uint32_t color) {
  Color(color);
  // A pixel is a filled 1 x 1 box, so it needs the solid style whatever the brush is. FBrush stays
  // as it was, and the next Rectangle writes its own style again if that differs.
  FillStyle(0);
  Emit("draw.box(" + std::to_string(x) + ", " + std::to_string(y) + ", 1, 1)\n");
}

std::string WMFToLua(TWMFExtractor& extractor, const std::string& name) {
  TWMFLuaWriter writer;
  // The play has to come first: it fills the writer that is asked for Full and Code below.
  extractor.Play(writer);
  // The name goes into a comment: line breaks and other control characters become "?".
  std::string shown = name;
  // A line feed left in the name would end the Lua comment, and the rest of the name would be read
  // as code.
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < ' ') c = '?';
  std::string text = "-- Drawing code for the draw library, converted from the metafile " + shown + "\n";
  // Code that was cut off is dropped as a whole, so the result never holds half a drawing.
  if (writer.Full())
    text += "-- Not converted: the drawing code of this metafile would exceed " + std::to_string(TWMFLuaWriter::MaxCode >> 20) +
            " MiB\n";
  else
    text += writer.Code();
  for (const std::string& message : extractor.Messages) text += "-- " + message + "\n";
  return text;
}
