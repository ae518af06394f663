#pragma once
// TWMFExtractor: plays the records of a Windows metafile (the published WMF layout,
// optionally behind its 22-byte placeable header) itself, onto a TWMFCanvas: a
// QPainter (TWMFPainter) or the writer of Lua drawing code (Tools/WMFLua.h).
//
// The file is outside input. Every record's size is checked against the data before
// its parameters are read (a size below 3 words or past the end stops the walk and is
// reported), point counts against the record, object indexes against the table. Records
// that are not drawn are counted and reported in Messages.
//
// A file within the size cap may still hold millions of points; a play draws at most
// MaxDrawn points and text characters (the painter plays the file on every repaint),
// reports the cut in Messages and draws nothing after it.

#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QPainter;

// Colours are 0x00BBGGRR (a WMF colour reference, the program's TColor order).
struct TWMFPen {
  int Style = 0;  // 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot, 5 none, 6 inside frame
  int Width = 1;
  std::uint32_t Color = 0;
};
struct TWMFBrush {
  // Fill style as the draw library numbers it: 0 solid, 1 none, 2 to 7 hatched.
  int Style = 0;
  std::uint32_t Color = 0xFFFFFF;
};
struct TWMFFont {
  int Height = 12;  // character height in pixels
  int Weight = 400;
  int Pitch = 0;    // 0 default, 1 variable, 2 fixed
  bool Italic = false, Underline = false, StrikeOut = false;
  std::string Name;
};
struct TWMFPoint {
  int X = 0, Y = 0;
};

class TWMFCanvas {
public:
  virtual ~TWMFCanvas() = default;
  virtual void SetPen(const TWMFPen& pen) = 0;
  virtual void SetBrush(const TWMFBrush& brush) = 0;
  virtual void SetFont(const TWMFFont& font) = 0;
  virtual void SetTextColor(std::uint32_t color) = 0;
  virtual void Polyline(const std::vector<TWMFPoint>& points) = 0;
  // Filled with the brush, outlined with the pen.
  virtual void Polygon(const std::vector<TWMFPoint>& points) = 0;
  virtual void Rectangle(int left, int top, int right, int bottom) = 0;
  virtual void Ellipse(int left, int top, int right, int bottom) = 0;
  virtual void RoundRect(int left, int top, int right, int bottom, int width, int height) = 0;
  virtual void Text(int x, int y, const std::string& text) = 0;
  virtual void Image(int x, int y, int width, int height, const QImage& image) = 0;
  virtual void Pixel(int x, int y, std::uint32_t color) = 0;
};

class TWMFExtractor {
public:
  // Reads the file (at most WMFFileLimit bytes); false when it cannot be read.
  bool Load(const QString& fileName);
  // Takes the bytes as the file's content.
  void LoadBytes(std::string bytes);
  bool HasData() const { return !FData.empty(); }
  // True when the data begins with the placeable header's magic number 0x9AC6CDD7.
  bool HasPlaceableHeader() const { return FPlaceable; }
  // The placeable header's bounding box and units per inch (0 without one).
  int BoundsLeft = 0, BoundsTop = 0, BoundsRight = 0, BoundsBottom = 0, UnitsPerInch = 0;

  static constexpr std::size_t MaxDrawn = 500000;

  // Draws the records; nothing without data. Fills Messages.
  void Play(TWMFCanvas& canvas);
  // True when the last play stopped at MaxDrawn.
  bool Cut() const { return FCut; }
  // trunc(scale * coordinate + 0.5).
  int Scaled(int coordinate) const;

  double Scale = 1.0;
  int XOffset = 0;
  int YOffset = 0;
  // What the last play could not draw: unknown records, broken ones.
  std::vector<std::string> Messages;

private:
  std::string FData;
  bool FPlaceable = false;
  std::size_t FStandard = 0;
  bool FCut = false;
};

// Plays onto a painter.
class TWMFPainter : public TWMFCanvas {
public:
  explicit TWMFPainter(QPainter& painter) : FPainter(painter) {}
  void SetPen(const TWMFPen& pen) override;
  void SetBrush(const TWMFBrush& brush) override;
  void SetFont(const TWMFFont& font) override;
  void SetTextColor(std::uint32_t color) override { FTextColor = color; }
  void Polyline(const std::vector<TWMFPoint>& points) override;
  void Polygon(const std::vector<TWMFPoint>& points) override;
  void Rectangle(int left, int top, int right, int bottom) override;
  void Ellipse(int left, int top, int right, int bottom) override;
  void RoundRect(int left, int top, int right, int bottom, int width, int height) override;
  void Text(int x, int y, const std::string& text) override;
  void Image(int x, int y, int width, int height, const QImage& image) override;
  void Pixel(int x, int y, std::uint32_t color) override;

private:
  QPainter& FPainter;
  std::uint32_t FTextColor = 0;
};

inline constexpr std::size_t WMFFileLimit = std::size_t(64) << 20;
