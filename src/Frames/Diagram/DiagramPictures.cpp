// The kept avatar drawings: the passing canvas that records, the check of what a
// drawing started from and read, and the replay.
#include "Frames/Diagram/DiagramPictures.h"

#include "Frames/Diagram/DiagramReads.h"

#include "Avatar/Avatar.h"
#include "Avatar/LuaLibAvatar.h"
#include "Core/Services.h"
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaLibDraw.h"
#include "Lua/LuaLibs/LuaLibDrawPrivate.h"

#include <QImage>
#include <QPaintDevice>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// The draw context's state that a script's drawing may depend on, and that it leaves.
struct TContext {
  TDrawPoint Origin;
  TColor A = TColor(0);
  TColor B = TColor(0);
  int Line = 0;
  int Fill = 0;
  const void* Current = nullptr;  // the avatar library's current avatar

  static TContext Of(const TDraw& draw, lua_State* L) {
    TContext c;
    c.Origin = draw.GetOrigin();
    c.A = draw.GetColorA();
    c.B = draw.GetColorB();
    c.Line = draw.GetLineStyle();
    c.Fill = draw.GetFillStyle();
    c.Current = LuaGetSlot(L, TLuaLibAvatar::SlotAvatar);
    return c;
  }
  bool operator==(const TContext&) const = default;

  // Puts origin, colours, styles and the current avatar back.
  void Apply(TDraw& draw, lua_State* L) const {
    draw.SetOrigin(Origin.X, Origin.Y);
    draw.SetColorA(A);
    draw.SetColorB(B);
    draw.SetLineStyle(Line);
    draw.SetFillStyle(Fill);
    LuaSetSlot(L, TLuaLibAvatar::SlotAvatar, const_cast<void*>(Current));
  }
};

// One painter call; its objects lie in the picture's lists from Index on.
struct TOp {
  enum TKind : unsigned char {
    SetPen, SetBrush, Polyline, Polygon, FillBrush, FillColor, RoundedRect, Ellipse, Pie, Chord, PlainText, Text,
    ImageAt, ImageIn
  };
  TKind Kind = SetPen;
  bool Flag = false;  // clip of a plain text, smooth of a stretched image
  int A = 0;          // start angle, alignment or text flags, point count
  int B = 0;          // span angle or font size
  int Index = 0;
  qreal Radius = 0;
  QRect Rect;
  QRectF Box;
};

struct TPicture {
  const void* Object = nullptr;
  TDrawPoint Offset;  // the view offset of the drawing
  TKeptReads Reads;    // what the drawing read, and the pool it read from
  TContext Start;
  QPen Pen;
  QBrush Brush;
  TContext End;
  std::vector<TOp> Ops;
  std::vector<QPoint> Points;
  std::vector<QPen> Pens;
  std::vector<QBrush> Brushes;
  std::vector<QColor> Colors;
  std::vector<QString> Strings;
  std::vector<std::shared_ptr<TDrawText>> Texts;
  std::vector<QImage> Images;
  // The rows the drawing may touch, generously (as the bands of the back image reckon a
  // figure's rows, with room to spare), and its last pen and brush (-1: none set).
  std::int64_t Top = 0;
  std::int64_t Bottom = 0;
  int LastPen = -1;
  int LastBrush = -1;

  std::size_t Bytes = 0;  // held in points, texts and images

  void Clear() {
    Top = std::numeric_limits<std::int64_t>::max();
    Bottom = std::numeric_limits<std::int64_t>::min();
    LastPen = -1;
    LastBrush = -1;
    Bytes = 0;
    Reads.Reads.clear();
    Ops.clear();
    Points.clear();
    Pens.clear();
    Brushes.clear();
    Colors.clear();
    Strings.clear();
    Texts.clear();
    Images.clear();
  }

  // Plays the calls moved by (dx, dy): the calls the script makes under a view offset
  // that much larger. The draw library adds the offset to every coordinate it hands the
  // canvas and to nothing else (sizes, radii, angles and texts do not depend on it), and
  // no sum is clamped after the offset is added, so the moved calls are exactly the
  // script's.
  // In place of a play whose figures all lie outside the rows painted: the pen and brush
  // the drawing leaves on the canvas.
  void PlayState(TDrawCanvas& canvas) const {
    if (LastPen >= 0) canvas.SetPen(Pens[LastPen]);
    if (LastBrush >= 0) canvas.SetBrush(Brushes[LastBrush]);
  }

  void Play(TDrawCanvas& canvas, int dx, int dy, std::vector<QPoint>& moved) const {
    const QPoint d(dx, dy);
    const QPointF f(dx, dy);
    const bool still = dx == 0 && dy == 0;
    const auto points = [&](const TOp& op) {
      if (still) return Points.data() + op.Index;
      moved.assign(Points.begin() + op.Index, Points.begin() + op.Index + op.A);
      for (QPoint& p : moved) p += d;
      return static_cast<const QPoint*>(moved.data());
    };
    for (const TOp& op : Ops) {
      const QRect rect = still ? op.Rect : op.Rect.translated(d);
      const QRectF box = still ? op.Box : op.Box.translated(f);
      switch (op.Kind) {
        case TOp::SetPen: canvas.SetPen(Pens[op.Index]); break;
        case TOp::SetBrush: canvas.SetBrush(Brushes[op.Index]); break;
        case TOp::Polyline: canvas.Polyline(points(op), op.A); break;
        case TOp::Polygon: canvas.Polygon(points(op), op.A); break;
        case TOp::FillBrush: canvas.FillRect(rect, Brushes[op.Index]); break;
        case TOp::FillColor: canvas.FillRect(rect, Colors[op.Index]); break;
        case TOp::RoundedRect: canvas.RoundedRect(rect, op.Radius); break;
        case TOp::Ellipse: canvas.Ellipse(rect); break;
        case TOp::Pie: canvas.Pie(rect, op.A, op.B); break;
        case TOp::Chord: canvas.Chord(rect, op.A, op.B); break;
        case TOp::PlainText: canvas.PlainText(*Texts[op.Index], op.B, box, op.A, op.Flag); break;
        case TOp::Text: canvas.Text(box, op.A, Strings[op.Index], op.B); break;
        case TOp::ImageAt: canvas.Image(rect.topLeft(), Images[op.Index]); break;
        case TOp::ImageIn: canvas.Image(rect, Images[op.Index], op.Flag); break;
      }
    }
  }
};

// The canvas bound during a paint: every call goes to the target, and into the picture
// being recorded when there is one.
class TPassingCanvas final : public TDrawCanvas {
public:
  // Calls and bytes one picture keeps at most: a drawing with more is not kept, so that
  // a script drawing without end cannot grow a recording without bound.
  static constexpr std::size_t MaxOps = 65536;
  static constexpr std::size_t MaxBytes = std::size_t(32) << 20;
  TDrawCanvas* Target = nullptr;
  TPicture* Recording = nullptr;
  bool Overflowed = false;  // the recording went beyond MaxOps and was given up

  QPaintDevice* Device() const override { return Target->Device(); }
  bool DrawsGlyphRuns() const override { return Target->DrawsGlyphRuns(); }
  const QPen& Pen() const override { return Target->Pen(); }
  void SetPen(const QPen& pen) override {
    Target->SetPen(pen);
    if (Recording) {
      Recording->LastPen = int(Recording->Pens.size());
      Add(TOp::SetPen, int(Recording->Pens.size()));
      Recording->Pens.push_back(pen);
    }
  }
  const QBrush& Brush() const override { return Target->Brush(); }
  void SetBrush(const QBrush& brush) override {
    Target->SetBrush(brush);
    if (Recording) {
      Recording->LastBrush = int(Recording->Brushes.size());
      Add(TOp::SetBrush, int(Recording->Brushes.size()));
      Recording->Brushes.push_back(brush);
    }
  }
  void Polyline(const QPoint* points, int count) override {
    Target->Polyline(points, count);
    if (Recording) AddPoints(TOp::Polyline, points, count);
  }
  void Polygon(const QPoint* points, int count) override {
    Target->Polygon(points, count);
    if (Recording) AddPoints(TOp::Polygon, points, count);
  }
  void FillRect(const QRect& rect, const QBrush& brush) override {
    Target->FillRect(rect, brush);
    if (Recording) {
      Stroked(rect);
      Add(TOp::FillBrush, int(Recording->Brushes.size())).Rect = rect;
      Recording->Brushes.push_back(brush);
    }
  }
  void FillRect(const QRect& rect, const QColor& color) override {
    Target->FillRect(rect, color);
    if (Recording) {
      Stroked(rect);
      Add(TOp::FillColor, int(Recording->Colors.size())).Rect = rect;
      Recording->Colors.push_back(color);
    }
  }
  void RoundedRect(const QRect& rect, qreal radius) override {
    Target->RoundedRect(rect, radius);
    if (Recording) {
      Stroked(rect);
      TOp& op = Add(TOp::RoundedRect, 0);
      op.Rect = rect;
      op.Radius = radius;
    }
  }
  void Ellipse(const QRect& rect) override {
    Target->Ellipse(rect);
    if (Recording) {
      Stroked(rect);
      Add(TOp::Ellipse, 0).Rect = rect;
    }
  }
  void Pie(const QRect& rect, int start, int span) override {
    Target->Pie(rect, start, span);
    if (Recording) AddArc(TOp::Pie, rect, start, span);
  }
  void Chord(const QRect& rect, int start, int span) override {
    Target->Chord(rect, start, span);
    if (Recording) AddArc(TOp::Chord, rect, start, span);
  }
  void PlainText(TDrawText& text, int size, const QRectF& box, int align, bool clip) override {
    Target->PlainText(text, size, box, align, clip);
    if (Recording) {
      // One line at the top of the box; its glyphs may reach lines above and below it.
      const std::int64_t line = LineRows(size), top = std::int64_t(std::floor(box.top()));
      Rows(top - 2 * line, top + 3 * line);
      TOp& op = Add(TOp::PlainText, int(Recording->Texts.size()));
      op.B = size;
      op.Box = box;
      op.A = align;
      op.Flag = clip;
      Recording->Texts.push_back(text.shared_from_this());
    }
  }
  void Text(const QRectF& box, int flags, const QString& text, int size) override {
    Target->Text(box, flags, text, size);
    if (Recording) {
      // Several lines, anywhere the flags put them.
      Rows(std::numeric_limits<std::int64_t>::min() / 4, std::numeric_limits<std::int64_t>::max() / 4);
      TOp& op = Add(TOp::Text, int(Recording->Strings.size()), std::size_t(text.size()) * sizeof(QChar));
      op.Box = box;
      op.A = flags;
      op.B = size;
      Recording->Strings.push_back(text);
    }
  }
  void Image(const QPoint& at, const QImage& image) override {
    Target->Image(at, image);
    if (Recording) {
      Stroked(QRect(at, image.size()));
      Add(TOp::ImageAt, int(Recording->Images.size()), std::size_t(image.sizeInBytes())).Rect = QRect(at, image.size());
      Recording->Images.push_back(image);
    }
  }
  void Image(const QRect& box, const QImage& image, bool smooth) override {
    Target->Image(box, image, smooth);
    if (Recording) {
      Stroked(box);
      TOp& op = Add(TOp::ImageIn, int(Recording->Images.size()), std::size_t(image.sizeInBytes()));
      op.Rect = box;
      op.Flag = smooth;
      Recording->Images.push_back(image);
    }
  }

private:
  void Rows(std::int64_t top, std::int64_t bottom) {
    Recording->Top = std::min(Recording->Top, top);
    Recording->Bottom = std::max(Recording->Bottom, bottom);
  }
  // The rows of a figure over top..bottom drawn with the pen: a wide margin for the
  // stroke, its antialiasing and rounding.
  void Stroked(std::int64_t top, std::int64_t bottom) {
    const QPen& pen = Target->Pen();
    const std::int64_t margin = std::int64_t(std::ceil(std::max<qreal>(pen.widthF(), 1.0))) + 4;
    Rows(top - margin, bottom + 1 + margin);
  }
  void Stroked(const QRect& rect) {
    const QRect r = rect.normalized();
    Stroked(r.top(), r.bottom());
  }
  // Rows of one text line at the size, generously: twice the font's pixel size.
  int LineRows(int size) const {
    const QPaintDevice* device = Target->Device();
    const int dpi = device ? device->logicalDpiY() : 96;
    const int pixels = size == 0 ? 8 * dpi / 72 : (size > 0 ? std::min(size, 1000) * dpi / 72 : std::min(-size, 1000));
    return 2 * std::max(pixels, 1) + 2;
  }

  TOp& Add(TOp::TKind kind, int index, std::size_t bytes = 0) {
    Recording->Bytes += bytes;
    if (Recording->Ops.size() >= MaxOps || Recording->Bytes > MaxBytes) {
      // Given up: what was noted goes, the calls still reach the target.
      Overflowed = true;
      Recording->Clear();
    }
    TOp& op = Recording->Ops.emplace_back();
    op.Kind = kind;
    op.Index = index;
    return op;
  }
  void AddPoints(TOp::TKind kind, const QPoint* points, int count) {
    count = count > 0 ? count : 0;
    if (count > 0) {
      int top = points[0].y(), bottom = points[0].y();
      for (int i = 1; i < count; ++i) {
        top = std::min(top, points[i].y());
        bottom = std::max(bottom, points[i].y());
      }
      Stroked(top, bottom);
    }
    Add(kind, int(Recording->Points.size()), std::size_t(count) * sizeof(QPoint)).A = count;
    Recording->Points.insert(Recording->Points.end(), points, points + count);
  }
  void AddArc(TOp::TKind kind, const QRect& rect, int start, int span) {
    Stroked(rect);
    TOp& op = Add(kind, 0);
    op.Rect = rect;
    op.A = start;
    op.B = span;
  }
};

// What the canvas's device gives every drawing: fonts are made for its resolution, and
// plain texts go through glyph runs only where it draws them.
struct TDeviceKey {
  int DpiX = 0;
  int DpiY = 0;
  bool GlyphRuns = false;
  bool operator==(const TDeviceKey&) const = default;
};

}  // namespace

// Pictures are found by a key's text without making a string of it.
struct TKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
};

struct TDiagramPictures::TImpl {
  std::unordered_map<std::string, TPicture, TKeyHash, std::equal_to<>> Pictures;
  TPassingCanvas Canvas;
  TDraw* Draw = nullptr;
  lua_State* L = nullptr;
  TDeviceKey Device;
  QString Project;  // where the images named "PROJECT/..." lie
  bool Painting = false;
  // A replay changed the target's pen or brush behind the context's back: it binds the
  // canvas again (which makes it read them anew) before a script draws.
  bool Replayed = false;
  std::string RecordingKey;
  TPicture Recording;
  TAvatarReads Reads;
  std::vector<QPoint> Moved;  // the points of one moved call
  // The rows of the target that the paint paints (none: all).
  std::vector<std::pair<int, int>> PaintedRows;
  // The context the last paint started and ended with (valid once it ended).
  bool LastValid = false;
  TContext LastStart;
  TContext LastEnd;
};

TDiagramPictures::TDiagramPictures() : FImpl(std::make_unique<TImpl>()) {}

TDiagramPictures::~TDiagramPictures() = default;

bool TDiagramPictures::Begin(TDraw& draw, lua_State* L) {
  TImpl& m = *FImpl;
  TDrawCanvas* target = draw.GetCanvas();
  if (!target || !target->Device()) return false;
  const TDeviceKey device{target->Device()->logicalDpiX(), target->Device()->logicalDpiY(), target->DrawsGlyphRuns()};
  if (!(device == m.Device) || draw.GetProjectDirectory() != m.Project) {
    m.Pictures.clear();
    m.Device = device;
    m.Project = draw.GetProjectDirectory();
  }
  m.Draw = &draw;
  m.L = L;
  m.Canvas.Target = target;
  m.Canvas.Recording = nullptr;
  m.Painting = true;
  m.Replayed = false;
  m.LastValid = false;
  m.LastStart = TContext::Of(draw, L);
  draw.SetCanvas(&m.Canvas);
  return true;
}

void TDiagramPictures::End() {
  TImpl& m = *FImpl;
  if (!m.Painting) return;
  if (m.Canvas.Recording) Recorded(false);
  m.LastEnd = TContext::Of(*m.Draw, m.L);
  m.LastValid = true;
  m.Draw->SetCanvas(m.Canvas.Target);
  m.Canvas.Target = nullptr;
  m.Painting = false;
  m.Draw = nullptr;
  m.L = nullptr;
}

bool TDiagramPictures::Replay(const std::string& key, const void* object) {
  TImpl& m = *FImpl;
  if (!m.Painting) return false;
  const auto it = m.Pictures.find(key);
  if (it == m.Pictures.end()) return false;
  const TPicture& picture = it->second;
  if (picture.Object != object || !(picture.Start == TContext::Of(*m.Draw, m.L)) ||
      !(picture.Pen == m.Canvas.Target->Pen()) || !(picture.Brush == m.Canvas.Target->Brush()) ||
      !picture.Reads.Hold(m.L))
    return false;
  const TDrawPoint offset = m.Draw->GetOffset();
  const int dx = offset.X - picture.Offset.X, dy = offset.Y - picture.Offset.Y;
  bool seen = m.PaintedRows.empty();
  if (picture.Top <= picture.Bottom)
    for (const auto& [top, bottom] : m.PaintedRows)
      seen = seen || (picture.Top + dy < bottom && picture.Bottom + dy > top);
  if (seen)
    picture.Play(*m.Canvas.Target, dx, dy, m.Moved);
  else
    picture.PlayState(*m.Canvas.Target);
  picture.End.Apply(*m.Draw, m.L);
  m.Replayed = true;
  return true;
}

void TDiagramPictures::Record(const std::string& key, const void* object) {
  TImpl& m = *FImpl;
  if (!m.Painting) return;
  if (m.Replayed) {
    m.Draw->SetCanvas(&m.Canvas);
    m.Replayed = false;
  }
  m.RecordingKey = key;
  TPicture& picture = m.Recording;
  picture.Clear();
  picture.Object = object;
  picture.Start = TContext::Of(*m.Draw, m.L);
  picture.Offset = m.Draw->GetOffset();
  picture.Pen = m.Canvas.Target->Pen();
  picture.Brush = m.Canvas.Target->Brush();
  picture.Reads.Start(m.L);
  m.Reads.Clear();
  LuaSetSlot(m.L, TLuaLibAvatar::SlotWatch, &m.Reads);
  m.Canvas.Recording = &picture;
  m.Canvas.Overflowed = false;
}

bool TDiagramPictures::Recorded(bool keep) {
  TImpl& m = *FImpl;
  if (!m.Painting || !m.Canvas.Recording) return false;
  m.Canvas.Recording = nullptr;
  LuaSetSlot(m.L, TLuaLibAvatar::SlotWatch, nullptr);
  if (!keep || m.Reads.Wrote || m.Reads.Overflowed || m.Canvas.Overflowed) {
    m.Pictures.erase(m.RecordingKey);
    return false;
  }
  TPicture& picture = m.Recording;
  picture.End = TContext::Of(*m.Draw, m.L);
  picture.Reads.Reads.swap(m.Reads.Reads);
  // The kept picture's lists go back to the recording, so that they are reused.
  std::swap(m.Pictures[m.RecordingKey], picture);
  return true;
}

void TDiagramPictures::SetPaintedRows(std::vector<std::pair<int, int>> rows) { FImpl->PaintedRows = std::move(rows); }

bool TDiagramPictures::Holds(std::string_view key, const void* object, lua_State* L) const {
  const auto it = FImpl->Pictures.find(key);
  return it != FImpl->Pictures.end() && it->second.Object == object && it->second.Reads.Hold(L);
}

bool TDiagramPictures::StartHolds(const TDraw& draw, lua_State* L) const {
  const TImpl& m = *FImpl;
  return m.LastValid && !m.Painting && draw.GetProjectDirectory() == m.Project && TContext::Of(draw, L) == m.LastStart;
}

void TDiagramPictures::ApplyEnd(TDraw& draw, lua_State* L) const {
  if (FImpl->LastValid) FImpl->LastEnd.Apply(draw, L);
}

void TDiagramPictures::Forget(const std::string& key) {
  FImpl->Pictures.erase(key);
  FImpl->LastValid = false;
}

void TDiagramPictures::Clear() {
  FImpl->Pictures.clear();
  FImpl->LastValid = false;
}

std::size_t TDiagramPictures::Count() const { return FImpl->Pictures.size(); }

void TKeptReads::Start(lua_State* L) {
  Pool = static_cast<const TAvatarPool*>(LuaGetSlot(L, TLuaLibAvatar::SlotAvatarPool));
  PoolVersion = Pool ? Pool->Version() : 0;
  UuidGeneration = TAvatar::UUIDGeneration();
}

bool TKeptReads::Hold(lua_State* L) const {
  const auto* pool = static_cast<const TAvatarPool*>(LuaGetSlot(L, TLuaLibAvatar::SlotAvatarPool));
  // An unchanged pool answers every find as before and holds every avatar read.
  const bool unchanged =
      pool && pool == Pool && pool->Version() == PoolVersion && TAvatar::UUIDGeneration() == UuidGeneration;
  const TAvatar* known = nullptr;  // an avatar found in the pool as it was read
  for (const TAvatarReads::TRead& read : Reads) {
    if (read.Kind == TAvatarReads::SimulationRunning) {
      if (Services::ShellState().IsSimulationRunning() != read.Flag) return false;
      continue;
    }
    if (read.Kind == TAvatarReads::Find) {
      if (!unchanged && (!pool || pool->FindByUUID(read.Uuid) != read.Avatar)) return false;
      if (read.Avatar) known = read.Avatar;
      continue;
    }
    // An avatar is looked at only while it is still in the pool under its UUID.
    if (read.Avatar != known && !unchanged) {
      if (!pool || !read.Avatar || pool->FindByUUID(read.Uuid) != read.Avatar) return false;
      known = read.Avatar;
    }
    switch (read.Kind) {
      case TAvatarReads::Rect:
        if (!(read.Avatar->GetRect() == read.Rect)) return false;
        break;
      case TAvatarReads::Selected:
        if (read.Avatar->IsSelected() != read.Flag) return false;
        break;
      case TAvatarReads::ScheduledToCut:
        if (read.Avatar->IsScheduledToCut() != read.Flag) return false;
        break;
      default: return false;
    }
  }
  return true;
}
