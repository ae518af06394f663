#pragma once
// The H2P plant layout file: a text of one value per line, framed by "START" and "END",
// holding mounting tables (TABLE), their placements (INSERT) and triangles of the
// ground model (DGM). ReadH2P turns it into sections, each with its item (TItem), and
// TRealCanvas draws the items in metres on a QPainter.
//
// Everything here is outside input: lines are compared whole, every index is checked
// against the line count before it is read, a ground-model line keeps at most three
// points, and a malformed file raises TError after the sections read before the fault.

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QImage;
class QPainter;
#include <QStringList>

// Colours here are 0x00BBGGRR values, as the items keep them.
using TH2PColor = std::uint32_t;

// Minimum and maximum of the points added; Count 0 means empty.
struct TH2PBox {
  int Count = 0;
  float MinX = 0, MinY = 0, MinZ = 0, MaxX = 0, MaxY = 0, MaxZ = 0;
  void Clear() { *this = TH2PBox(); }
  void Add(float x, float y, float z);
};

// Draws in world coordinates (metres) on a painter: px = int(int(x * scale) * (+1 or -1)
// + offset x), the same for y; y grows upwards unless YPositiveDown. The dots drawn
// (SetPixel) widen the extent box.
class QPainterPath;

class TRealCanvas {
public:
  explicit TRealCanvas(QPainter* canvas = nullptr) : FCanvas(canvas) {}
  virtual ~TRealCanvas() = default;

  void SetCanvas(QPainter* canvas) { FCanvas = canvas; }
  QPainter* Canvas() const { return FCanvas; }

  int PixelX(double x) const;
  int PixelY(double y) const;
  double WorldX(int px) const;
  double WorldY(int py) const;

  // The colour at the point; InvalidColor where the point lies outside the picture or
  // the canvas draws on something that cannot be read back (a printer).
  static constexpr TH2PColor InvalidColor = 0xFFFFFFFF;
  TH2PColor GetPixel(double x, double y) const;
  void SetPixel(TH2PColor color, double x, double y);
  // Arc, Chord and Pie: the ellipse inside the rectangle (x1, y1)-(x2, y2), from the ray
  // of the centre through (x3, y3) counter-clockwise to the ray through (x4, y4); equal
  // rays give the whole ellipse. Arc draws the curve in the pen, Chord closes it with a
  // straight line, Pie with the two radii; both fill in the brush.
  void Arc(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4);
  // Arc with a line from the current position to the start of the arc; the current
  // position moves to its end.
  void ArcTo(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4);
  // A line from the current position to the start of the circle arc around (x, y), then
  // the arc from startAngle sweeping sweepAngle degrees (counter-clockwise when positive);
  // the current position moves to its end. The radius is scaled, the angles are not.
  void AngleArc(double x, double y, double radius, double startAngle, double sweepAngle);
  void Chord(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4);
  void Pie(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4);
  // The picture with its top-left corner at the point, opaque or with opacity 0 to 255.
  void Draw(double x, double y, const QImage& graphic);
  void Draw(double x, double y, const QImage& graphic, int opacity);
  // The picture stretched to fill the world rectangle.
  void StretchDraw(double left, double top, double right, double bottom, const QImage& graphic);
  // A dotted outline of the rectangle drawn by inverting every other pixel, so that a
  // second call with the same rectangle removes it.
  void DrawFocusRect(double left, double top, double right, double bottom);
  enum TFillStyle { FillBorder, FillSurface };
  // Fills, in the brush colour, the region around the point that is bounded by color
  // (FillBorder) or that has color (FillSurface); four-connected. A canvas that draws on
  // something that cannot be read back (a printer) fills nothing.
  void FloodFill(double x, double y, TH2PColor color, TFillStyle style);
  // A rectangle with rounded corners; the corners' ellipse width and height are scaled,
  // not moved.
  void RoundRect(double x1, double y1, double x2, double y2, double cornerWidth, double cornerHeight);
  // Text formats of TextRect, combined as bits.
  enum TTextFormat : unsigned {
    TextLeft = 0,
    TextCenter = 1,
    TextRight = 2,
    TextVerticalCenter = 4,
    TextBottom = 8,
    TextWordBreak = 16,
    TextSingleLine = 32,
    TextNoClip = 64,
  };
  // The text laid out inside the world rectangle by the format, clipped to it.
  void TextRect(double left, double top, double right, double bottom, const QString& text, unsigned format);
  // The rectangle filled in the brush colour, then the text with its top-left corner at
  // (x, y), clipped to the rectangle.
  void TextRect(double left, double top, double right, double bottom, double x, double y, const QString& text);
  void MoveTo(double x, double y);
  void LineTo(double x, double y);
  // The outline of the world rectangle in the brush colour, as the pixel rectangle
  // (px(left), py(top), px(right) - 1, py(bottom) - 1) with its sides ordered.
  void FrameRect(double left, double top, double right, double bottom);
  void FillRect(double left, double top, double right, double bottom);
  void Rectangle(double x1, double y1, double x2, double y2);
  void Ellipse(double x1, double y1, double x2, double y2);
  void TextOut(double x, double y, const QString& text);
  // Lines through the world origin across the whole paint area, in the pen colour.
  void DrawAxes();
  // Two diagonal strokes through the point, size pixels to each side.
  void DrawCross(double x, double y, int size);

  void SetPenColor(TH2PColor color) { FPenColor = color; }
  void SetBrushColor(TH2PColor color) { FBrushColor = color; }

  bool XPositiveRight = true;
  bool YPositiveDown = false;
  int OffsetX = 0;
  int OffsetY = 0;
  double Scale = 1.0;
  // The extent of the dots drawn, in world units.
  int ExtentCount = 0;
  float ExtentMinX = 0, ExtentMinY = 0, ExtentMaxX = 0, ExtentMaxY = 0;
  void ClearExtent() { ExtentCount = 0; }

private:
  // Strokes a path that starts at the current position with the pen and moves the
  // current position to its end (ArcTo, AngleArc).
  void StrokeFromPen(const QPainterPath& path);
  QPainter* FCanvas;
  TH2PColor FPenColor = 0;
  TH2PColor FBrushColor = 0xFFFFFF;
  int FPenX = 0, FPenY = 0;
};

// One section's content.
class TItem {
public:
  virtual ~TItem() = default;
  // Stores one code/value pair.
  virtual void SetValue(int code, const std::string& text) { (void)code, (void)text; }
  // Appends the mini-HTML description, one line per entry.
  virtual void Info(QStringList& lines) const = 0;
  virtual void Draw(TRealCanvas& canvas) const { (void)canvas; }
};

class TItemTABLE : public TItem {
public:
  struct TModulType {
    std::int32_t CountAcross = 0, CountAlong = 0;
    float GapAcross = 0, GapAlong = 0, Thickness = 0, SizeAcross = 0, SizeAlong = 0;
  };
  void SetValue(int code, const std::string& text) override;
  void Info(QStringList& lines) const override;

  float SizeAcross = 0, SizeAlong = 0;
  TModulType Modul;
  std::string TypeName;
};

class TItemINSERT : public TItem {
public:
  explicit TItemINSERT(const TItemTABLE* table) : Table(table) {}
  void SetValue(int code, const std::string& text) override;
  void Info(QStringList& lines) const override;
  // Module outlines in blue (yellow when marked) and the table outline in sky blue;
  // nothing without a table.
  void Draw(TRealCanvas& canvas) const override;

  const TItemTABLE* Table;  // not owned; may be null
  bool Marked = false;
  float X = 0, Y = 0, Z = 0;
  float Azimuth = 0, AngleEW = 0, AngleS = 0;
};

class TItemDGM : public TItem {
public:
  // Takes the next colour of the program-wide cycle of seven.
  TItemDGM();
  // Reads the ground-model lines: points separated by ";", each "x,y,z". At most three
  // points per line are kept; a point without three fields is skipped.
  void ReadLines(const std::vector<std::string>& lines, std::size_t first, std::size_t count);
  void Info(QStringList& lines) const override;
  // One dot per point read.
  void Draw(TRealCanvas& canvas) const override;

  struct TPoint { float X, Y, Z; };
  std::vector<TPoint> Points;  // the points read, at most three per line
  std::size_t Slots = 0;       // three per line
  TH2PBox Box;
  TH2PColor DotColor;
};

struct TH2PSection {
  QString Caption;  // "TABLE 3", "INSERT 9", "DGM 12"
  int Image = 0;    // 6 TABLE, 5 INSERT, 7 DGM
  std::unique_ptr<TItem> Item;
};

struct TH2PFile {
  std::vector<TH2PSection> Sections;
  TH2PBox Box;  // the union of the DGM items' boxes
};

// The lines of a text as a string list holds them: split at line feeds, a carriage
// return before one dropped, no empty line after a final line feed.
std::vector<std::string> H2PLines(const std::string& text);

// Reads the lines into file (which is cleared first). Raises TError "Malformed file
// content" or "Unknown secktion <line> at <i>"; the sections read before stay.
void ReadH2P(const std::vector<std::string>& lines, TH2PFile& file);

// The description of the root node: the file's bounding box.
void H2PBoxInfo(const TH2PBox& box, QStringList& lines);

// Files above this size are refused before they are read.
inline constexpr std::size_t H2PFileLimit = std::size_t(64) << 20;
