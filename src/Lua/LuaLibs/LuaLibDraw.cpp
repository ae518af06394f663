// The drawing context: canvas binding, origin, offset, colours, styles, extent, fonts
// and the image cache. The library's Lua functions are in LuaLibDrawFunctions.cpp.
#include "Lua/LuaLibs/LuaLibDraw.h"

#include "Core/Assert.h"
#include "Core/LuaText.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Lua/LuaLibs/LuaLibDrawPrivate.h"

#include <QBuffer>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>

struct TDraw::TCachedFont {
  int Size;
  QFont Font;
  QFontMetrics Metrics;
  int LineHeight;  // of a text without line feeds
  // The texts drawn in this font, by the bytes the script passed (shared with the
  // recordings that still draw them).
  std::unordered_map<std::string, std::shared_ptr<TDrawText>> Texts = {};
};

struct TDraw::TGradient {
  TColor Color;
  QBrush Brush;  // top to bottom of whatever it fills
};

// A few recent pens and brushes, replaced in turn once the list is full.
struct TDraw::TTools {
  static constexpr std::size_t Size = 16;
  struct TPen {
    QRgb Color;
    Qt::PenStyle Style;
    int Width;
    QPen Pen;
  };
  struct TBrush {
    QRgb Color;
    Qt::BrushStyle Style;
    QBrush Brush;
  };
  std::vector<TPen> Pens;
  std::vector<TBrush> Brushes;
  std::size_t NextPen = 0;
  std::size_t NextBrush = 0;

  const QPen& Pen(const QColor& color, Qt::PenStyle style, int width) {
    const QRgb rgb = color.rgb();
    for (const TPen& p : Pens)
      if (p.Color == rgb && p.Style == style && p.Width == width) return p.Pen;
    QPen pen(color);
    pen.setStyle(style);
    pen.setWidth(width);
    // Wide lines end and join round, as the classic pens do.
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return Keep(Pens, NextPen, TPen{rgb, style, width, pen}).Pen;
  }

  const QBrush& Brush(const QColor& color, Qt::BrushStyle style) {
    const QRgb rgb = color.rgb();
    for (const TBrush& b : Brushes)
      if (b.Color == rgb && b.Style == style) return b.Brush;
    return Keep(Brushes, NextBrush, TBrush{rgb, style, QBrush(color, style)}).Brush;
  }

  template <class T>
  static T& Keep(std::vector<T>& list, std::size_t& next, T&& item) {
    if (list.size() < Size) {
      list.push_back(std::move(item));
      return list.back();
    }
    T& slot = list[next];
    next = (next + 1) % Size;
    slot = std::move(item);
    return slot;
  }
};

// The canvas of a bound painter: every call goes straight to it.
class TDraw::TPainterCanvas final : public TDrawCanvas {
public:
  TPainterCanvas(TDraw& draw, QPainter& painter) : FDraw(draw), FPainter(painter) {}
  QPainter& Painter() const { return FPainter; }

  QPaintDevice* Device() const override { return FPainter.device(); }
  bool DrawsGlyphRuns() const override {
    const QPaintEngine* engine = FPainter.paintEngine();
    return engine && engine->type() == QPaintEngine::Raster && FPainter.layoutDirection() != Qt::RightToLeft;
  }
  const QPen& Pen() const override { return FPainter.pen(); }
  void SetPen(const QPen& pen) override { FPainter.setPen(pen); }
  const QBrush& Brush() const override { return FPainter.brush(); }
  void SetBrush(const QBrush& brush) override { FPainter.setBrush(brush); }
  void Polyline(const QPoint* points, int count) override { FPainter.drawPolyline(points, count); }
  void Polygon(const QPoint* points, int count) override { FPainter.drawPolygon(points, count); }
  void FillRect(const QRect& rect, const QBrush& brush) override { FPainter.fillRect(rect, brush); }
  void FillRect(const QRect& rect, const QColor& color) override { FPainter.fillRect(rect, color); }
  void RoundedRect(const QRect& rect, qreal radius) override { FPainter.drawRoundedRect(rect, radius, radius); }
  void Ellipse(const QRect& rect) override { FPainter.drawEllipse(rect); }
  void Pie(const QRect& rect, int start, int span) override { FPainter.drawPie(rect, start, span); }
  void Chord(const QRect& rect, int start, int span) override { FPainter.drawChord(rect, start, span); }
  void PlainText(TDrawText& text, int size, const QRectF& box, int align, bool clip) override {
    text.Layout.LayOut(text.Text, FDraw.Font(size), FPainter.device());
    if (clip) {
      FPainter.save();
      FPainter.setClipRect(box, Qt::IntersectClip);
    }
    text.Layout.Draw(FPainter, box, align);
    if (clip) FPainter.restore();
  }
  void Text(const QRectF& box, int flags, const QString& text, int size) override {
    // The code font is already the painter's; another size is set for this text only.
    std::optional<QFont> old;
    if (size != 0) {
      old = FPainter.font();
      FPainter.setFont(FDraw.Font(size));
    }
    FPainter.drawText(box, flags, text);
    if (old) FPainter.setFont(*old);
  }
  void Image(const QPoint& at, const QImage& image) override { FPainter.drawImage(at, image); }
  void Image(const QRect& box, const QImage& image, bool smooth) override {
    const bool was = FPainter.testRenderHint(QPainter::SmoothPixmapTransform);
    FPainter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    FPainter.drawImage(box, image);
    FPainter.setRenderHint(QPainter::SmoothPixmapTransform, was);
  }

private:
  TDraw& FDraw;
  QPainter& FPainter;
};

// ----------------------------------------------------------------------------
// Laid-out texts

TDrawText::TDrawText() {
  static std::atomic<std::uint64_t> serials{0};
  Serial = ++serials;
}

void TDrawTextLayout::LayOut(const QString& text, const QFont& font, QPaintDevice* device) {
  if (Laid) return;
  // The layout QPainter::drawText makes of one line: no wrapping, trailing spaces
  // counted, aligned later by the caller.
  QTextLayout layout(text, font, device);
  QTextOption option;
  option.setWrapMode(QTextOption::ManualWrap);
  option.setFlags(QTextOption::IncludeTrailingSpaces);
  option.setTextDirection(Qt::LeftToRight);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (line.isValid()) {
    line.setLineWidth(0);
    line.setPosition(QPointF(0, 0));
  }
  layout.endLayout();
  if (line.isValid()) {
    Advance = line.horizontalAdvance();
    Runs = line.glyphRuns();
  }
  Laid = true;
}

void TDrawTextLayout::Draw(QPainter& painter, const QRectF& box, int align) const {
  qreal x = box.x();
  if (align == 1)
    x += (box.width() - Advance) / 2;
  else if (align == 2)
    x += box.width() - Advance;
  for (const QGlyphRun& run : std::as_const(Runs)) painter.drawGlyphRun(QPointF(x, box.y()), run);
}

namespace {

// Decoded images may take at most this many megabytes each.
constexpr int ImageAllocationLimitMB = 256;
// Font sizes a context keeps at once; more sizes start the list again.
constexpr std::size_t MaxCachedFonts = 32;

int UnitToByte(double value) {
  if (!(value > 0)) return 0;  // NaN too
  if (value > 1) return 255;
  return int(value * 255);
}

}  // namespace

// ----------------------------------------------------------------------------
// Life and binding

TDraw::TDraw() = default;
TDraw::~TDraw() = default;

TDraw& TDraw::Of(lua_State* L) {
  auto* draw = static_cast<TDraw*>(LuaGetSlot(L, LuaSlot));
  VELA_ASSERT(draw != nullptr);  // every host sets its Draw context before opening the library
  return *draw;
}

void TDraw::SetCanvas(QPainter* canvas) {
  if (!canvas) {
    SetCanvas(static_cast<TDrawCanvas*>(nullptr));
    return;
  }
  if (!FPainter || &FPainter->Painter() != canvas) FPainter = std::make_unique<TPainterCanvas>(*this, *canvas);
  SetCanvas(FPainter.get());
  if (canvas->device()) canvas->setFont(FontOfSize(0).Font);
}

void TDraw::SetCanvas(TDrawCanvas* canvas) {
  FCanvas = canvas;
  FPenMirror.Known = false;
  FBrushMirror.Known = false;
  if (!canvas || !canvas->Device()) return;
  FTextStep = 0;
  const int dpi = canvas->Device()->logicalDpiY();
  if (dpi != FFontDpi) {
    FTextSteps.clear();
    FFonts.clear();
    FFontDpi = dpi;
  }
}

void TDraw::ResetOrigin() {
  FOriginX = 0;
  FOriginY = 0;
}

void TDraw::SetOrigin(int x, int y) {
  FOriginX = DrawClamp(x);
  FOriginY = DrawClamp(y);
  FColorA = TColor(0x000000);
  FColorB = TColor(0xFFFFFF);
}

void TDraw::SetOffset(int x, int y) {
  FOffsetX = DrawClamp(x);
  FOffsetY = DrawClamp(y);
}

void TDraw::Clear() {
  FColorA = TColor(0x000000);
  FColorB = TColor(0xFFFFFF);
  FLineStyle = LineSolid;
  FFillStyle = FillSolid;
  if (!FCanvas) return;
  UsePen(TColor(0x000000), LineSolid, 1);
  UseBrush(TColor(0xFFFFFF), FillSolid);
  FCanvas->FillRect(QRect(0, 0, 32767, 32767), FCanvas->Brush());
}

// ----------------------------------------------------------------------------
// Extent and colours

void TDraw::ResetExtent() { FExtent = {}; }

void TDraw::Extend(int x, int y) {
  const int px = DrawClamp(x) + FOriginX;
  const int py = DrawClamp(y) + FOriginY;
  FExtent.Left = std::min(FExtent.Left, px);
  FExtent.Right = std::max(FExtent.Right, px);
  FExtent.Top = std::min(FExtent.Top, py);
  FExtent.Bottom = std::max(FExtent.Bottom, py);
}

void TDraw::SetColorA(double r, double g, double b) {
  FColorA = RGBToColor(UnitToByte(r), UnitToByte(g), UnitToByte(b));
}

void TDraw::SetColorB(double r, double g, double b) {
  FColorB = RGBToColor(UnitToByte(r), UnitToByte(g), UnitToByte(b));
}

void TDraw::SetLineStyle(int style) {
  if (style >= LineSolid && style <= LineInside) FLineStyle = static_cast<unsigned char>(style);
}

void TDraw::SetFillStyle(int style) {
  if (style >= FillSolid && style <= FillDiagonalCross) FFillStyle = static_cast<unsigned char>(style);
}

// ----------------------------------------------------------------------------
// Pens, brushes and fonts

namespace {

// True for a colour kept as plain RGB (Qt's colour model Rgb), the only one the mirrors
// of the pen and the brush stand for.
bool IsPlainRgb(const QColor& color) { return color.spec() == QColor::Rgb; }

}  // namespace

void TDraw::KnowPen() {
  const QPen& pen = FCanvas->Pen();
  const QColor color = pen.color();
  FPenMirror.Known = true;
  FPenMirror.Ours = pen.capStyle() == Qt::RoundCap && pen.brush().style() == Qt::SolidPattern &&
                    IsPlainRgb(color);
  FPenMirror.Rgb = color.rgba();
  FPenMirror.Style = pen.style();
  FPenMirror.Width = pen.width();
}

void TDraw::KnowBrush() {
  const QBrush& brush = FCanvas->Brush();
  FBrushMirror.Known = true;
  FBrushMirror.Rgb = IsPlainRgb(brush.color());
  FBrushMirror.Color = brush.color().rgba();
  FBrushMirror.Style = brush.style();
}

void TDraw::UsePen(TColor color, int style, int width) {
  if (!FPenMirror.Known) KnowPen();
  const QColor qcolor = DrawQColor(color);
  const QRgb rgb = qcolor.rgba();
  const Qt::PenStyle penStyle = style < 0 ? FPenMirror.Style : DrawPenStyle(style);
  const int penWidth = width < 0 ? FPenMirror.Width : width;
  if (FPenMirror.Ours && FPenMirror.Rgb == rgb && FPenMirror.Style == penStyle && FPenMirror.Width == penWidth) return;
  if (!FTools) FTools = std::make_unique<TTools>();
  FCanvas->SetPen(FTools->Pen(qcolor, penStyle, penWidth));
  FPenMirror = {true, true, rgb, penStyle, penWidth};
}

void TDraw::UsePenStyle(int style) {
  if (!FPenMirror.Known) KnowPen();
  const Qt::PenStyle penStyle = DrawPenStyle(style);
  if (FPenMirror.Style == penStyle) return;
  QPen pen(FCanvas->Pen());
  pen.setStyle(penStyle);
  FCanvas->SetPen(pen);
  FPenMirror.Style = penStyle;
}

Qt::PenStyle TDraw::PenStyle() {
  if (!FPenMirror.Known) KnowPen();
  return FPenMirror.Style;
}

void TDraw::UseBrush(TColor color, int style) {
  if (!FBrushMirror.Known) KnowBrush();
  const QColor qcolor = DrawQColor(color);
  const Qt::BrushStyle brushStyle = DrawBrushStyle(style);
  if (FBrushMirror.Style == brushStyle && FBrushMirror.Rgb && FBrushMirror.Color == qcolor.rgba()) return;
  if (!FTools) FTools = std::make_unique<TTools>();
  FCanvas->SetBrush(FTools->Brush(qcolor, brushStyle));
  FBrushMirror = {true, true, qcolor.rgba(), brushStyle};
}

TDraw::TCachedFont& TDraw::FontOfSize(int size) {
  for (const auto& font : FFonts)
    if (font->Size == size) return *font;
  if (FFonts.size() >= MaxCachedFonts) {
    FTextSteps.clear();
    FTextStep = 0;
    FFonts.clear();
  }
  QPaintDevice* device = FCanvas && FFontDpi ? FCanvas->Device() : nullptr;
  const QFont font = MakeFont(size, device);
  QFontMetrics metrics = device ? QFontMetrics(font, device) : QFontMetrics(font);
  const int lineHeight = metrics.boundingRect(QRect(), 0, QStringLiteral("Xg")).height();
  FFonts.push_back(std::unique_ptr<TCachedFont>(new TCachedFont{size, font, metrics, lineHeight}));
  return *FFonts.back();
}

const QFont& TDraw::Font(int size) { return FontOfSize(size).Font; }

int TDraw::LineHeight(int size) { return FontOfSize(size).LineHeight; }

QFont TDraw::MakeFont(int size, QPaintDevice* device) {
  QFont font;
  font.setFamily(QStringLiteral("Hack"));
  font.setStyleHint(QFont::Monospace);
  font.setStyleStrategy(QFont::PreferDefault);
  if (size == 0) font.setPointSize(8);
  else if (size > 0) font.setPointSize(std::min(size, 1000));
  else font.setPixelSize(std::min(-std::max(size, -1000), 1000));
  if (device) font = QFont(font, device);
  return font;
}

TDrawText* TDraw::CachedText(int size, const char* bytes, std::size_t length) {
  if (length > MaxCachedTextLength) return nullptr;
  const bool stepped = length <= sizeof(TTextStep::Bytes);
  if (stepped && FTextStep < FTextSteps.size()) {
    const TTextStep& step = FTextSteps[FTextStep];
    if (step.Length == length && step.Size == size && std::memcmp(step.Bytes, bytes, length) == 0) {
      ++FTextStep;
      return step.Text;
    }
  }
  TDrawText* text = LookUpText(size, bytes, length);
  if (stepped && FTextStep <= MaxCachedTexts) {
    TTextStep step{};
    std::memcpy(step.Bytes, bytes, length);
    step.Length = static_cast<unsigned char>(length);
    step.Size = size;
    step.Text = text;
    if (FTextStep < FTextSteps.size())
      FTextSteps[FTextStep] = step;
    else
      FTextSteps.push_back(step);
    ++FTextStep;
  }
  return text;
}

TDrawText* TDraw::LookUpText(int size, const char* bytes, std::size_t length) {
  TCachedFont& font = FontOfSize(size);
  FTextKey.assign(bytes, length);
  const auto found = font.Texts.find(FTextKey);
  if (found != font.Texts.end()) return found->second.get();
  if (font.Texts.size() >= MaxCachedTexts) {
    FTextSteps.clear();
    FTextStep = 0;
    font.Texts.clear();
  }
  auto made = std::make_shared<TDrawText>();
  TDrawText& text = *made;
  // Most texts hold no escape: they are read as they are.
  text.Text = std::memchr(bytes, '\\', length) ? UnescapeLuaStringToUnicode(std::string_view(bytes, length))
                                                : QString::fromUtf8(bytes, qsizetype(length));
  // What QPainter::drawText treats in its own ways (line breaks, tabs, returns, the
  // ampersand) and right-to-left text keep going through it.
  text.Plain = !text.Text.isEmpty() && !text.Text.isRightToLeft();
  for (const QChar c : std::as_const(text.Text))
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t') || c == QLatin1Char('&') ||
        c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
      text.Plain = false;
      break;
    }
  return font.Texts.emplace(FTextKey, std::move(made)).first->second.get();
}

int TDraw::TextHeight(const QString& text, int size) {
  const TCachedFont& font = FontOfSize(size);
  // One line has the height of every line; only several lines need a layout.
  if (!text.contains(QLatin1Char('\n'))) return font.LineHeight;
  return font.Metrics.boundingRect(QRect(), 0, text).height();
}

const QBrush& TDraw::GradientBrush(TColor color) {
  if (FGradient && FGradient->Color == color) return FGradient->Brush;
  // ColorAdjustLuma(colour, 20, true): the top is 2 % of the way from the colour to white.
  const QColor bottom = DrawQColor(color);
  float h = 0, s = 0, l = 0, a = 1;
  bottom.getHslF(&h, &s, &l, &a);
  const QColor top = QColor::fromHslF(h, s, std::min(l + (1 - l) * 0.02f, 1.0f), a).toRgb();
  QLinearGradient gradient(0, 0, 0, 1);
  gradient.setCoordinateMode(QGradient::ObjectMode);
  gradient.setColorAt(0, top);
  gradient.setColorAt(1, bottom);
  FGradient = std::make_unique<TGradient>(TGradient{color, QBrush(gradient)});
  return FGradient->Brush;
}

// ----------------------------------------------------------------------------
// Images

QString TDraw::ImageFileName(const QString& name) const { return ResolveImageName(name, FProjectDirectory); }

QString TDraw::ResolveImageName(const QString& name, const QString& projectDirectory) {
  // One pass over the name: a folder that itself holds "LIBRARY" or "PROJECT" is not
  // replaced again.
  struct TPlaceholder {
    QLatin1StringView Token;
    QString Folder;
  };
  const TPlaceholder placeholders[] = {
      {QLatin1StringView("PROJECT"), projectDirectory},
      {QLatin1StringView("RESOURCES"), GetResourcesPath()},
      {QLatin1StringView("LIBRARY"), GetLibraryPath()},
  };
  QString out;
  out.reserve(name.size());
  for (qsizetype i = 0; i < name.size();) {
    bool replaced = false;
    for (const auto& p : placeholders) {
      if (QStringView(name).sliced(i).startsWith(p.Token)) {
        out += p.Folder;
        i += p.Token.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += name[i++];
  }
  // Names written on Windows carry "\"; this file system separates with "/".
  out.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return out;
}

namespace {

// The bytes of a regular file of at most maxSize bytes; false for anything else (a
// FIFO, a device, a folder, an empty file, a file too large). Never blocks on the
// file's kind.
bool ReadBoundedRegularFile(const QString& fileName, qint64 maxSize, QByteArray& bytes) {
  // A file known to be too large is not read at all; the bounded read below still
  // catches one that grows in between.
  const QFileInfo info(fileName);
  if (info.isFile() && info.size() > maxSize) return false;
  const std::string data = ReadRegularFile(fileName, std::size_t(maxSize) + 1);
  if (data.empty() || qint64(data.size()) > maxSize) return false;
  bytes = QByteArray(data.data(), qsizetype(data.size()));
  return true;
}

}  // namespace

bool TDraw::LoadImageFile(const QString& fileName, QImage& image) {
  QByteArray bytes;
  if (!ReadBoundedRegularFile(fileName, MaxImageFileSize, bytes)) return false;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAllocationLimit(ImageAllocationLimitMB);
  // Bitmaps and the common picture formats; no other decoder sees what a script names.
  const QByteArray format = reader.format();
  const bool known = format == "bmp" || format == "png" || format == "jpeg" || format == "gif";
  QImage loaded;
  if (!known || !reader.read(&loaded) || loaded.isNull()) return false;
  image = std::move(loaded);
  return true;
}

const QImage* TDraw::CachedImage(const QString& fileName) {
  const auto found = FImages.find(fileName);
  if (found != FImages.end()) return found->second.get();
  if (FImages.size() >= std::size_t(MaxCachedImages)) return nullptr;
  std::unique_ptr<QImage> image;
  QImage loaded;
  if (LoadImageFile(fileName, loaded)) {
    // The formats the painter blits fastest.
    loaded = loaded.convertToFormat(loaded.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                             : QImage::Format_RGB32);
    if (FImageBytes + loaded.sizeInBytes() <= MaxCachedImageBytes) {
      FImageBytes += loaded.sizeInBytes();
      image = std::make_unique<QImage>(std::move(loaded));
    }
  }
  const QImage* result = image.get();
  FImages.emplace(fileName, std::move(image));
  return result;
}
