#pragma once
// Surfaces: pictures that a GUI's script draws for its Surface control.
//
// TSurfaceBitmap is one surface: a bitmap of the control's size, an origin, a zoom, two
// colours (A pen, fill and text; B shadows), a cache of picture files and the extent of
// what was drawn. TLuaLibSurface makes surfaces for one control and keeps them; its Lua
// objects reach scripts only through the control (gui.add of a Surface returns one), so
// opening the library registers nothing.
//
// Coordinates are bitmap pixels. Numeric arguments stay reals: a drawn coordinate is the
// origin plus the real, truncated toward zero at the end; the points of line, bezier
// and polygon are truncated one by one before the origin is added.
//
// Picture files are read through the draw library's loader (regular files of bounded
// size, Windows bitmaps and the common formats) and written as Windows bitmaps through
// the replacing writer, which honours write confinements.
//
// Surfaces live on the GUI thread only; there is no lock.

#include "Core/Color.h"
#include "Lua/LuaLibrary.h"

#include <QFont>
#include <QImage>
#include <QString>
#include <Qt>

#include <climits>
#include <map>
#include <memory>
#include <vector>

class QPainter;

struct TSurfaceExtent {
  int Left = INT_MAX;
  int Top = INT_MAX;
  int Right = -INT_MAX;
  int Bottom = -INT_MAX;
  bool IsEmpty() const { return Right < Left || Bottom < Top; }
};

class TSurfaceBitmap {
public:
  // Picture files that the cache keeps at most, and their bytes together.
  static constexpr int MaxCachedImages = 1024;
  static constexpr qint64 MaxCachedImageBytes = 256LL * 1024 * 1024;

  // A white bitmap of the size (sizes below 1 count 1), then Reset and ResetExtent.
  TSurfaceBitmap(int width, int height);
  TSurfaceBitmap(const TSurfaceBitmap&) = delete;
  TSurfaceBitmap& operator=(const TSurfaceBitmap&) = delete;
  ~TSurfaceBitmap();

  // Origin 0,0, zoom 1, colour A black, colour B white.
  void Reset();
  void ResetExtent();
  // Widens the extent by the point (bitmap coordinates), compared as reals and stored
  // truncated.
  void Extend(double x, double y);
  const TSurfaceExtent& GetExtent() const { return FExtent; }

  // Paints the bitmap at 0,0: natural size at zoom 1, stretched by the zoom otherwise,
  // nothing at a zoom of 0 or less.
  void Paint(QPainter& canvas) const;

  const QImage& Bitmap() const { return FBitmap; }
  void SetOrigin(int x, int y) { FOriginX = x; FOriginY = y; }
  int OriginX() const { return FOriginX; }
  int OriginY() const { return FOriginY; }
  void SetZoom(double zoom) { FZoom = zoom; }
  double Zoom() const { return FZoom; }
  void SetColorA(TColor color) { FColorA = color; }
  void SetColorB(TColor color) { FColorB = color; }
  TColor ColorA() const { return FColorA; }
  TColor ColorB() const { return FColorB; }
  const QFont& Font() const { return FFont; }
  // The folder that "PROJECT" in picture names stands for.
  void SetProjectDirectory(const QString& folder) { FProjectDirectory = folder; }

  // The drawing operations of the Lua methods (arguments as the methods take them).
  void SetFont(double size, const char* style, const char* name);
  void Line(const std::vector<double>& xy, double width, bool bezier);
  void Polygon(const std::vector<double>& xy, double shadow);
  void Rect(double x, double y, double w, double h, int width);
  void Box(double x, double y, double w, double h, double shadow);
  void RoundRect(double x, double y, double w, double h, double r, int width);
  void RoundBox(double x, double y, double w, double h, double r, double shadow);
  void Arc(double x, double y, double w, double h, double w1, double w2, double width, bool pie);
  void Flood(double x, double y, bool border);
  void Text(double x, double y, double w, double h, const QString& text, int align);
  // False when the picture cannot be loaded (then it is not remembered).
  bool Image(const QString& name, double x, double y, double w, double h);
  // The bitmap becomes the picture of the file (its size and format); the extent is
  // then the single point (width, height).
  bool LoadFromFile(const QString& fileName);
  bool SaveToFile(const QString& fileName) const;
  // The bitmap as read from an image table on top of the stack; true when whole.
  bool FromLua(lua_State* L);

private:
  // A painter on the bitmap with the canvas's current pen, brush and font.
  void Begin(QPainter& painter);
  // Keeps the painter's pen, brush and font as the canvas's current ones.
  void End(QPainter& painter);
  // The bitmap in a format the painter draws on.
  void MakePaintable();
  void SetPen(TColor color, int width);
  void SetBrush(TColor color, bool solid = true);

  QImage FBitmap;
  int FOriginX = 0;
  int FOriginY = 0;
  double FZoom = 1.0;
  TColor FColorA = TColor(0x000000);
  TColor FColorB = TColor(0xFFFFFF);
  // The canvas's current tools, kept between calls as a device context keeps them.
  QColor FPenColor = Qt::black;
  int FPenWidth = 1;
  QColor FBrushColor = Qt::white;
  bool FBrushSolid = true;
  QFont FFont;
  QString FProjectDirectory;
  std::map<QString, QImage> FImages;
  qint64 FImageBytes = 0;
  TSurfaceExtent FExtent;
};

class TLuaLibSurface : public TLuaLibrary {
public:
  TLuaLibSurface();
  ~TLuaLibSurface() override;
  // Registers nothing: surface objects reach Lua through their control.
  void Open(lua_State*) override {}
  // Makes a surface of the size, pushes its Lua object and keeps the surface.
  void PushSurface(lua_State* L, int width, int height);
  // Paints the first surface made (none: nothing).
  void Paint(QPainter& canvas) const;
  const std::vector<std::unique_ptr<TSurfaceBitmap>>& Surfaces() const { return FSurfaces; }
  void SetProjectDirectory(const QString& folder) { FProjectDirectory = folder; }

private:
  std::vector<std::unique_ptr<TSurfaceBitmap>> FSurfaces;
  QString FProjectDirectory;
};
