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

  void SetPixel(TH2PColor color, double x, double y);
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
