#pragma once
// The drawing context (TDraw) and the script library "draw" that paints through it.
//
// Block avatars, block pictures and the mini-draw tool are drawn by Lua code through
// the global table `draw`. Its functions paint on the canvas of a drawing context that
// the host (diagram frame, editor dialog, tool) creates, owns and binds before every
// paint. Scripts place figures relative to an origin that they set themselves
// (`draw.setOrgin`, usually the avatar's top-left corner); the host adds a view offset
// (its scroll position) to everything. A point (x, y) given by Lua is drawn at
// offset + origin + (x, y). The context also records the bounding box of what was
// drawn (the extent), in origin coordinates without the offset.
//
// How a host uses it:
//
//   TDraw draw;                                  // lives as long as the host
//   lua.SetSlot(TDraw::LuaSlot, &draw);          // before the library is opened
//   lua.AddLibrary(new TLuaLibDraw, true);
//   ...
//   QPainter painter(&backBuffer);               // on every paint
//   draw.SetCanvas(&painter);                    // also sets the code font, 8 points
//   draw.SetOffset(offsetX, offsetY);            // the scroll position
//   draw.ResetOrigin();
//   ... call the Lua onDraw functions ...
//   draw.SetCanvas(nullptr);                     // before the painter ends
//
// The canvas is any QPainter (widget, QImage, SVG generator, printer); the context
// draws in the painter's own world transform, so a host that zooms scales the painter.
// Without a canvas the draw functions only check their arguments and widen the extent:
// that measures a drawing without painting it.
//
// Coordinates are device pixels; every number a draw function takes is truncated
// toward zero. Colours are TColor values (0x00BBGGRR). Line styles: 0 solid, 1 dash,
// 2 dot, 3 dash-dot, 4 dash-dot-dot, 5 none, 6 inside frame. Fill styles: 0 solid,
// 1 none, 2 horizontal, 3 vertical, 4 falling diagonal, 5 rising diagonal, 6 cross,
// 7 diagonal cross.
//
// Images named by scripts ("PROJECT/pic.bmp", "RESOURCES/...", "LIBRARY/...") are
// loaded once per context and kept in its cache; a file that cannot be loaded is
// remembered as such and never tried again. Windows bitmaps, PNG, JPEG and GIF files
// are read; only regular files of bounded size, and nothing is ever written.
//
// All of it runs on the GUI thread; a context has no lock.

#include "Core/Color.h"
#include "Lua/LuaLibrary.h"

#include <QString>
#include <Qt>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QBrush;
class QFont;
class QFontMetrics;
class QImage;
class QPaintDevice;
class QPainter;
class QPoint;
class QRectF;
class TDrawCanvas;
struct TDrawText;

// The extent of a drawing: left <= right, top <= bottom, borders included.
struct TDrawExtent {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  bool operator==(const TDrawExtent&) const = default;
};

struct TDrawPoint {
  int X = 0;
  int Y = 0;
  bool operator==(const TDrawPoint&) const = default;
};

class TDraw {
public:
  // The item slot of a Lua state that holds the context of the draw library.
  static constexpr int LuaSlot = 6;
  // Image files larger than this are not read.
  static constexpr qint64 MaxImageFileSize = 64LL * 1024 * 1024;
  // Names the image cache remembers at most, and the bytes of all its images; further
  // names, and images beyond the bytes, draw nothing.
  static constexpr int MaxCachedImages = 4096;
  static constexpr qint64 MaxCachedImageBytes = 512LL * 1024 * 1024;

  enum : unsigned char {
    LineSolid = 0, LineDash = 1, LineDot = 2, LineDashDot = 3, LineDashDotDot = 4, LineClear = 5, LineInside = 6
  };
  enum : unsigned char {
    FillSolid = 0, FillClear = 1, FillHorizontal = 2, FillVertical = 3, FillDownDiagonal = 4, FillUpDiagonal = 5,
    FillCross = 6, FillDiagonalCross = 7
  };

  // No canvas, origin and offset 0,0, colour A black, colour B white, line and fill
  // style solid, extent 0,0,0,0, empty image cache.
  TDraw();
  TDraw(const TDraw&) = delete;
  TDraw& operator=(const TDraw&) = delete;
  ~TDraw();

  // The context of a Lua state (its item slot 6). A state without one is a fault of the
  // host: the program ends with an assertion.
  static TDraw& Of(lua_State* L);

  // Binds the painter (not owned; null unbinds) and gives it the code font ("Hack",
  // 8 points). The painter must outlive every draw call made while it is bound.
  void SetCanvas(QPainter* canvas);
  // Binds another kind of canvas (a recording of the paint, see TDrawBands); the same
  // rules hold.
  void SetCanvas(TDrawCanvas* canvas);
  // Unbinds the canvas.
  void SetCanvas(std::nullptr_t) { SetCanvas(static_cast<TDrawCanvas*>(nullptr)); }
  TDrawCanvas* GetCanvas() const { return FCanvas; }

  // Origin 0,0; nothing else changes.
  void ResetOrigin();
  // Sets the origin; colour A becomes black, colour B white.
  void SetOrigin(int x, int y);
  TDrawPoint GetOrigin() const { return {FOriginX, FOriginY}; }
  // The view offset (the host's scroll position).
  void SetOffset(int x, int y);
  TDrawPoint GetOffset() const { return {FOffsetX, FOffsetY}; }
  // Origin + offset: the translation added to every drawn point.
  TDrawPoint GetDeviceOrigin() const { return {FOriginX + FOffsetX, FOriginY + FOffsetY}; }

  // White brush, black pen and font, solid line and fill style, then fills the canvas
  // (0,0)-(32767,32767) with the brush.
  void Clear();

  // Extent 0,0,0,0 (so it always holds the point 0,0).
  void ResetExtent();
  // Widens the extent by the point plus the origin (not the offset).
  void Extend(int x, int y);
  TDrawExtent GetExtent() const { return FExtent; }

  void SetColorA(TColor color) { FColorA = color; }
  void SetColorB(TColor color) { FColorB = color; }
  // Each real is clamped to 0..1, times 255, truncated.
  void SetColorA(double r, double g, double b);
  void SetColorB(double r, double g, double b);
  TColor GetColorA() const { return FColorA; }
  TColor GetColorB() const { return FColorB; }
  void SetLineStyle(int style);  // 0 to 6; anything else is ignored
  void SetFillStyle(int style);  // 0 to 7; anything else is ignored
  int GetLineStyle() const { return FLineStyle; }
  int GetFillStyle() const { return FFillStyle; }

  // The folder that "PROJECT" in image names stands for (empty without project).
  void SetProjectDirectory(const QString& folder) { FProjectDirectory = folder; }
  const QString& GetProjectDirectory() const { return FProjectDirectory; }
  // The file an image name means: "PROJECT", "RESOURCES" and "LIBRARY" replaced by
  // their folders (case-sensitive, every occurrence, in one pass over the name, so a
  // folder that holds such a word is not replaced again), "\" turned into "/" (names
  // written on Windows), "/" kept.
  QString ImageFileName(const QString& name) const;
  // The same with the project folder given.
  static QString ResolveImageName(const QString& name, const QString& projectDirectory);
  // Reads a picture file (Windows bitmap, PNG, JPEG or GIF, found by its contents) as it
  // is stored: only a regular file of at most MaxImageFileSize bytes, and no image
  // larger than the reader's allocation limit. False when it cannot be read.
  static bool LoadImageFile(const QString& fileName, QImage& image);
  // The cached image of a file name (after ImageFileName), loading it on first use;
  // null when it cannot be loaded (then it is never tried again) or the cache is full.
  const QImage* CachedImage(const QString& fileName);

  // The work of draw.line: argument count and numbers as Lua passed them. Raises Lua's
  // argument error for a non-number; call it only from a frame a longjmp may pass.
  void Polyline(lua_State* L, int count);

  // The height of the text in the font that `draw.text` uses at the size (0: the code
  // font, 8 points; below 0: that many pixels), measured for the canvas's device (the
  // screen without canvas); lines break only at line feeds.
  int TextHeight(const QString& text, int size);
  // The code font at the size, as `draw.text` sets it on the canvas.
  const QFont& Font(int size);
  // The code font at the size (0: 8 points; below 0: pixels) made for the device (null:
  // the screen); what Font gives for that device.
  static QFont MakeFont(int size, QPaintDevice* device);
  // Texts that the font cache of a size keeps at most; more texts start it again.
  static constexpr std::size_t MaxCachedTexts = 8192;
  // Texts longer than this (in bytes) are not kept.
  static constexpr std::size_t MaxCachedTextLength = 256;

private:
  friend struct TLuaLibDrawAccess;  // the library's functions
  class TPainterCanvas;
  struct TCachedFont;
  struct TGradient;
  struct TTools;
  // The font and metrics of a size (0: the code font size), built once per canvas
  // device.
  TCachedFont& FontOfSize(int size);
  // The height of one line of text at the size.
  int LineHeight(int size);
  // Sets the painter's pen and brush; only what differs from the painter's current
  // ones is changed, so that a run of figures in one colour costs no allocation.
  // A style or width below 0 keeps the painter's.
  void UsePen(TColor color, int style, int width);
  // Only the pen style; the colour and width stay.
  void UsePenStyle(int style);
  // The style of the canvas's pen.
  Qt::PenStyle PenStyle();
  // Reads the canvas's pen and brush into their mirrors.
  void KnowPen();
  void KnowBrush();
  void UseBrush(TColor color, int style);
  // The brush of gradientBox for the colour (kept while the colour stays).
  const QBrush& GradientBrush(TColor color);
  // The text of draw.text's argument bytes at the size, from the size's text cache
  // (null for a text too long to be kept); a plain text is laid out for the canvas
  // when it is drawn first.
  TDrawText* CachedText(int size, const char* bytes, std::size_t length);
  // The text from the size's cache, made on first use.
  TDrawText* LookUpText(int size, const char* bytes, std::size_t length);
  TDrawCanvas* FCanvas = nullptr;
  std::unique_ptr<TPainterCanvas> FPainter;  // the canvas of a bound painter
  // What the canvas's pen and brush are, as plain values: asking a pen or brush that
  // other threads share (TDrawBands) costs a cache miss every time. Forgotten whenever
  // a canvas is bound; only the library changes them while it is bound.
  struct TPenMirror {
    bool Known = false;
    bool Ours = false;  // round caps, solid stroke, an RGB colour: a pen the library makes
    unsigned Rgb = 0;
    Qt::PenStyle Style = Qt::SolidLine;
    int Width = 1;
  } FPenMirror;
  struct TBrushMirror {
    bool Known = false;
    bool Rgb = false;  // the colour is an RGB colour
    unsigned Color = 0;
    Qt::BrushStyle Style = Qt::NoBrush;
  } FBrushMirror;
  int FOriginX = 0;
  int FOriginY = 0;
  int FOffsetX = 0;
  int FOffsetY = 0;
  TColor FColorA = TColor(0x000000);
  TColor FColorB = TColor(0xFFFFFF);
  unsigned char FLineStyle = LineSolid;
  unsigned char FFillStyle = FillSolid;
  TDrawExtent FExtent;
  QString FProjectDirectory;
  // File name -> image (null: could not be loaded).
  std::map<QString, std::unique_ptr<QImage>> FImages;
  qint64 FImageBytes = 0;
  // Fonts and metrics per size for the device of FFontDpi.
  std::vector<std::unique_ptr<TCachedFont>> FFonts;
  int FFontDpi = 0;
  std::unique_ptr<TGradient> FGradient;
  // The pens and brushes made so far, handed to the painter again when a figure asks
  // for one of them (avatars switch between a few colours many times per paint).
  std::unique_ptr<TTools> FTools;
  std::vector<QPoint> FPoints;  // reused by line and polygon
  std::string FTextKey;         // reused by CachedText
  // The short texts of the last paint in the order they were asked for: a paint asks
  // for the same texts in the same order as the one before, and comparing with the
  // step in turn spares the look-up in the cache. Emptied whenever cached texts go.
  struct TTextStep {
    char Bytes[24];
    unsigned char Length;
    int Size;
    TDrawText* Text;
  };
  std::vector<TTextStep> FTextSteps;
  std::size_t FTextStep = 0;  // the next step; back to 0 when a canvas is bound
};

// The library "draw": a global table of drawing functions (no fields) that paint through
// the context in item slot 6 of the state, which the host sets before it opens the
// library.
class TLuaLibDraw : public TLuaLibrary {
public:
  void Open(lua_State* L) override;
};
