#pragma once
// TWMFLuaWriter: a metafile canvas that writes Lua code for the draw library instead of
// painting: colours as 0xRRGGBB numbers through draw.setColorA, pens through
// draw.setLineStyle and the line widths, brushes through draw.setFillStyle; lines,
// polygons, rectangles, rounded rectangles and texts map to the library's figures,
// ellipses to polygons of 36 points. Texts are quoted with LuaQuoteString, never
// concatenated into code. Bitmaps are not converted (a comment says where they were).
// The code stops growing at MaxCode bytes (Full then says so).

#include "Tools/WMFExtractor.h"

#include <string>

class TWMFLuaWriter : public TWMFCanvas {
public:
  void SetPen(const TWMFPen& pen) override { FPen = pen; }
  void SetBrush(const TWMFBrush& brush) override { FBrush = brush; }
  void SetFont(const TWMFFont& font) override { FFont = font; }
  void SetTextColor(std::uint32_t color) override { FTextColor = color; }
  void Polyline(const std::vector<TWMFPoint>& points) override;
  void Polygon(const std::vector<TWMFPoint>& points) override;
  void Rectangle(int left, int top, int right, int bottom) override;
  void Ellipse(int left, int top, int right, int bottom) override;
  void RoundRect(int left, int top, int right, int bottom, int width, int height) override;
  void Text(int x, int y, const std::string& text) override;
  void Image(int x, int y, int width, int height, const QImage& image) override;
  void Pixel(int x, int y, std::uint32_t color) override;

  static constexpr std::size_t MaxCode = std::size_t(4) << 20;

  const std::string& Code() const { return FCode; }
  bool Full() const { return FFull; }

private:
  void Color(std::uint32_t color);
  void LineStyle(int style);
  void FillStyle(int style);
  void Outline(const std::vector<TWMFPoint>& points, bool closed);
  // Appends a piece of code unless the code is full.
  void Emit(const std::string& text);

  std::string FCode;
  bool FFull = false;
  TWMFPen FPen;
  TWMFBrush FBrush;
  TWMFFont FFont;
  std::uint32_t FTextColor = 0;
  long long FColor = -1;
  int FLineStyle = -1;
  int FFillStyle = -1;
};

// The Lua text of a metafile: a header comment, the drawing code, and the messages of
// the play as comments at the end. A metafile whose code would exceed MaxCode bytes is
// not converted: the text then says so instead of holding code.
std::string WMFToLua(TWMFExtractor& extractor, const std::string& name);
