#pragma once
// Import processors of the map tool: each reads one kind of elevation tile and hands out
// its size, heights, geographic area and a picture coloured through a gradient.
// TImportProcessorSRTM reads SRTM ".hgt" tiles: a headerless square of signed 16-bit
// big-endian heights, north row first, -32768 for a sample without data; a name such as
// "N47E011" gives the south-western corner.
//
// A tile is outside input: the side is the truncated square root of the sample count
// (an odd last byte is ignored), only side x side samples are ever read, and files above
// SRTMFileLimit are not loaded.

#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TGradient;

// Degrees: left and right longitudes, top and bottom latitudes (doubles, so that a
// tile's corner such as 12.000833 prints as computed).
struct TGeoRect {
  double Left = 0, Top = 0, Right = 0, Bottom = 0;
};
// Tile units; rows count upward from the tile's bottom edge.
struct TTileRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

class TImportProcessor {
public:
  virtual ~TImportProcessor() = default;
  virtual QString FileMask() const = 0;
  // Mini-HTML for the info panel.
  virtual QString InfoText() const = 0;
  virtual void Load(const QString& fileName) = 0;
  // Columns and rows of the loaded tile (0 without one).
  virtual int Columns() const = 0;
  virtual int Rows() const = 0;
  virtual TGeoRect TileToGeo(const TTileRect& tile) const = 0;
  // The tile coloured through the gradient; a null image without a tile.
  virtual QImage Render(TGradient& gradient) const = 0;
  // The height at column and row of the file (row 0 the first, northern row); -32768
  // outside the tile.
  virtual int HeightAt(int column, int row) const = 0;
};

class TImportProcessorSRTM : public TImportProcessor {
public:
  explicit TImportProcessorSRTM(int resolution) : Resolution(resolution) {}

  QString FileMask() const override { return QStringLiteral("*.hgt"); }
  QString InfoText() const override;
  // Loads the file; one that cannot be read (or is too large) leaves no samples.
  void Load(const QString& fileName) override;
  // The same from bytes already read; fileName gives the position.
  void LoadBytes(const QString& fileName, const std::string& bytes);
  int Columns() const override { return Side; }
  int Rows() const override { return Side; }
  TGeoRect TileToGeo(const TTileRect& tile) const override;
  QImage Render(TGradient& gradient) const override;
  int HeightAt(int column, int row) const override;
  bool HasSamples() const { return !Samples.empty(); }

  int Resolution;  // arc seconds per sample
  QString FileName;
  std::vector<std::int16_t> Samples;
  std::int32_t SampleCount = 0;
  std::int32_t Side = 0;
  std::int16_t Minimum = 32767;
  std::int16_t Maximum = -32767;
  TGeoRect Geo;
};

// Files larger than this are not read (a one-second tile has 25 934 402 bytes).
inline constexpr std::size_t SRTMFileLimit = std::size_t(32) << 20;

// The list entries of the map tool: "Shuttle Radar Topography Mission (SRTM) 1\" (*.hgt)"
// and so on, and the processor of entry index (0 to 2; null for anything else).
QString SRTMEntryText(int index);
TImportProcessor* CreateImportProcessor(int index);

// The Lua text of the tile subrange: "local map = { -- <w> / <h>", then for each tile row
// from bottom to top one line "  {h, h, ..., },", then "}". Tile rows count upward from
// the bottom edge, so tile row i is file row rows - 1 - i. Raises TError when the range
// is empty or leaves the tile.
std::string ExportLuaMatrix(const TImportProcessor& processor, const TTileRect& tile);
