// The banded painting of a drawing: the recording canvas, the notes it keeps, and the
// threads that play them onto their bands.
//
// The notes live in chunks that never move, so a band's thread reads them while the
// host's thread appends more; the host publishes the count of complete notes after every
// chunk and at the end, and wakes threads that wait for more only when one waits.
#include "Lua/LuaLibs/LuaLibDrawBands.h"

#include "Lua/LuaLibs/LuaLibDraw.h"
#include "Lua/LuaLibs/LuaLibDrawPrivate.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <sched.h>
#include <utility>
#include <vector>

namespace {

// One painter call.
struct TNote {
  enum TKind : std::uint8_t {
    SetPen, SetBrush, Polyline, Polygon, FillBrush, FillColor, RoundedRect, Ellipse, Pie, Chord, PlainText, Text,
    ImageAt, ImageIn
  };
  TKind Kind = SetPen;
  bool Flag = false;  // clip of a plain text, smooth of a stretched image
  // The rows of the image the call may touch (Top included, Bottom not); calls that
  // change state touch none and are played by every band.
  int Top = 0;
  int Bottom = 0;
  int A = 0;  // start angle, alignment or text flags
  int B = 0;  // span angle or font size
  qreal Radius = 0;
  QRect Rect;
  QRectF Box;
  QColor Color;
  QPen Pen;
  QBrush Brush;
  QImage Image;
  QString String;
  std::vector<QPoint> Points;
  std::shared_ptr<TDrawText> Laid;  // a plain text
};

constexpr std::size_t ChunkSize = 256;
// Notes kept at most: a drawing with more is played in parts (the host waits for the
// bands at every part), so that a script drawing without end cannot exhaust memory.
constexpr std::size_t MaxNotes = 256 * ChunkSize;
constexpr int MaxBands = 16;
// Rows a band paints at least when only some rows of the image are painted.
constexpr int MinBandRows = 64;
// Turns of spinning before a waiting thread sleeps.
constexpr int SpinTurns = 256;

// One turn of spinning: a few dozen pauses of the processor, about a microsecond, without
// a system call (yielding costs one, and on a virtual machine a dear one).
inline void Pause() {
  for (int i = 0; i < 32; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
  }
}

struct TChunk {
  std::array<TNote, ChunkSize> Notes;
  std::unique_ptr<TChunk> Next;
};

// The rows that a stroke of the pen around the rows top..bottom (both included) may
// touch.
std::pair<int, int> Stroked(int top, int bottom, const QPen& pen) {
  const int margin = (pen.style() == Qt::NoPen ? 0 : std::max(1, pen.width())) + 2;
  return {top - margin, bottom + 1 + margin};
}

}  // namespace

struct TDrawBands::TImpl {
  class TRecorder;

  // What one band's thread keeps between paints.
  struct TBand {
    int Index = 0;
    int FontDpi = 0;
    std::vector<std::pair<int, QFont>> Fonts;  // made in this thread, for its device
    // The layouts of plain texts made in this thread, by the texts' serial numbers; each
    // per font size, as the texts themselves are.
    std::unordered_map<std::uint64_t, TDrawTextLayout> Layouts;
    std::thread Thread;

    TDrawTextLayout& Layout(const TDrawText& text) {
      if (Layouts.size() >= 4 * TDraw::MaxCachedTexts) Layouts.clear();
      return Layouts[text.Serial];
    }

    const QFont& Font(int size, QPaintDevice* device) {
      if (device->logicalDpiY() != FontDpi) {
        Fonts.clear();
        Layouts.clear();
        FontDpi = device->logicalDpiY();
      }
      for (const auto& font : Fonts)
        if (font.first == size) return font.second;
      if (Fonts.size() >= 32) Fonts.clear();
      Fonts.emplace_back(size, TDraw::MakeFont(size, device));
      return Fonts.back().second;
    }
  };

  explicit TImpl(int count);
  ~TImpl();

  void Run(TBand& band);
  void Paint(TBand& band);
  // Plays one note; pen and brush notes are only kept as pending until a figure of the
  // band needs them, so a band sets the state for its own figures alone.
  struct TPending {
    const QPen* Pen = nullptr;
    const QBrush* Brush = nullptr;
  };
  void Play(TBand& band, QPainter& painter, QPaintDevice* device, const TNote& note, int top, int bottom,
            TPending& pending);

  // The host's side.
  TNote& Append();
  TNote& Next();
  void Publish();
  // Starts the bands on the notes from the first chunk on.
  void Launch();
  // Hands out every note and waits until every band has played them.
  void Finish();

  int Count;
  std::vector<std::unique_ptr<TBand>> Bands;
  std::unique_ptr<TRecorder> Recorder;

  // The paint.
  uchar* Bits = nullptr;
  int Width = 0;
  int Height = 0;
  std::vector<std::pair<int, int>> Rows;  // the rows painted: ranges top to bottom (excluded)
  qsizetype BytesPerLine = 0;
  QImage::Format Format = QImage::Format_RGB32;
  int DotsPerMeterX = 0;
  int DotsPerMeterY = 0;
  std::function<void(QPainter&)> Background;
  bool Painting = false;

  // The notes: written by the host, read by the bands up to Published.
  TChunk First;
  TChunk* Last = &First;
  std::size_t Written = 0;
  std::atomic<std::size_t> Published{0};
  std::atomic<bool> Ended{false};
  std::atomic<int> Sleepers{0};
  std::size_t Notified = 0;  // the published count when sleepers were woken last

  std::mutex Mutex;
  std::condition_variable Start;  // a new paint, or the end of the threads
  std::condition_variable More;   // more notes, or the end of a paint
  std::condition_variable Done;   // a band has finished
  std::uint64_t Generation = 0;
  std::atomic<int> Running{0};
  bool Quit = false;
};

// The recording canvas: the painter state that the draw library reads (pen, brush) as a
// painter keeps it, and every call as a note.
class TDrawBands::TImpl::TRecorder final : public TDrawCanvas {
public:
  explicit TRecorder(TImpl& bands) : FBands(bands) {}

  void Reset(QPaintDevice* device) {
    FDevice = device;
    FPen = QPen();
    FBrush = QBrush();
  }

  QPaintDevice* Device() const override { return FDevice; }
  // The bands paint on a raster image, left to right as the application lays text out.
  bool DrawsGlyphRuns() const override { return QGuiApplication::layoutDirection() != Qt::RightToLeft; }
  const QPen& Pen() const override { return FPen; }
  void SetPen(const QPen& pen) override {
    FPen = pen;
    TNote& note = State(TNote::SetPen);
    note.Pen = pen;
  }
  const QBrush& Brush() const override { return FBrush; }
  void SetBrush(const QBrush& brush) override {
    FBrush = brush;
    TNote& note = State(TNote::SetBrush);
    note.Brush = brush;
  }
  void Polyline(const QPoint* points, int count) override { Points(TNote::Polyline, points, count); }
  void Polygon(const QPoint* points, int count) override { Points(TNote::Polygon, points, count); }
  void FillRect(const QRect& rect, const QBrush& brush) override {
    TNote& note = Draw(TNote::FillBrush, Filled(rect));
    note.Rect = rect;
    note.Brush = brush;
  }
  void FillRect(const QRect& rect, const QColor& color) override {
    TNote& note = Draw(TNote::FillColor, Filled(rect));
    note.Rect = rect;
    note.Color = color;
  }
  void RoundedRect(const QRect& rect, qreal radius) override {
    TNote& note = Draw(TNote::RoundedRect, Outlined(rect));
    note.Rect = rect;
    note.Radius = radius;
  }
  void Ellipse(const QRect& rect) override { Draw(TNote::Ellipse, Outlined(rect)).Rect = rect; }
  void Pie(const QRect& rect, int start, int span) override { Arc(TNote::Pie, rect, start, span); }
  void Chord(const QRect& rect, int start, int span) override { Arc(TNote::Chord, rect, start, span); }
  void PlainText(TDrawText& text, int size, const QRectF& box, int align, bool clip) override {
    // One line at the top of the box; glyphs may reach a line above and below it.
    const int line = LineRows(size);
    const int top = int(std::floor(box.top()));
    TNote& note = Draw(TNote::PlainText, {top - line, top + 2 * line});
    note.Laid = text.shared_from_this();
    note.B = size;
    note.Box = box;
    note.A = align;
    note.Flag = clip;
  }
  void Text(const QRectF& box, int flags, const QString& text, int size) override {
    // Several lines, anywhere the flags put them: played by every band.
    TNote& note = Draw(TNote::Text, {INT_MIN, INT_MAX});
    note.Box = box;
    note.A = flags;
    note.String = text;
    note.B = size;
  }
  void Image(const QPoint& at, const QImage& image) override {
    TNote& note = Draw(TNote::ImageAt, {at.y(), at.y() + image.height()});
    note.Rect = QRect(at, image.size());
    note.Image = image;
  }
  void Image(const QRect& box, const QImage& image, bool smooth) override {
    TNote& note = Draw(TNote::ImageIn, Filled(box));
    note.Rect = box;
    note.Image = image;
    note.Flag = smooth;
  }

private:
  TNote& State(TNote::TKind kind) {
    TNote& note = FBands.Append();
    note.Kind = kind;
    note.Top = 0;
    note.Bottom = 0;
    return note;
  }
  TNote& Draw(TNote::TKind kind, std::pair<int, int> rows) {
    TNote& note = FBands.Append();
    note.Kind = kind;
    note.Top = rows.first;
    note.Bottom = rows.second;
    return note;
  }
  static std::pair<int, int> Filled(const QRect& rect) {
    const QRect r = rect.normalized();
    return {r.top() - 1, r.bottom() + 2};
  }
  std::pair<int, int> Outlined(const QRect& rect) const {
    const QRect r = rect.normalized();
    return Stroked(r.top(), r.bottom(), FPen);
  }
  void Points(TNote::TKind kind, const QPoint* points, int count) {
    int top = INT_MAX, bottom = INT_MIN;
    for (int i = 0; i < count; ++i) {
      top = std::min(top, points[i].y());
      bottom = std::max(bottom, points[i].y());
    }
    TNote& note = Draw(kind, count > 0 ? Stroked(top, bottom, FPen) : std::pair{0, 0});
    note.Points.assign(points, points + std::max(count, 0));
  }
  void Arc(TNote::TKind kind, const QRect& rect, int start, int span) {
    TNote& note = Draw(kind, Outlined(rect));
    note.Rect = rect;
    note.A = start;
    note.B = span;
  }
  // Rows of one text line at the size, generously: twice the font's pixel size.
  int LineRows(int size) const {
    const int dpi = FDevice ? FDevice->logicalDpiY() : 96;
    const int pixels = size == 0 ? 8 * dpi / 72 : (size > 0 ? std::min(size, 1000) * dpi / 72 : std::min(-size, 1000));
    return 2 * std::max(pixels, 1) + 2;
  }

  TImpl& FBands;
  QPaintDevice* FDevice = nullptr;
  QPen FPen;
  QBrush FBrush;
};

TDrawBands::TImpl::TImpl(int count) : Count(count), Recorder(std::make_unique<TRecorder>(*this)) {
  for (int i = 0; i < Count; ++i) {
    Bands.push_back(std::make_unique<TBand>());
    Bands.back()->Index = i;
  }
  for (auto& band : Bands) band->Thread = std::thread([this, b = band.get()] { Run(*b); });
}

TDrawBands::TImpl::~TImpl() {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Quit = true;
  }
  Start.notify_all();
  for (auto& band : Bands) band->Thread.join();
}

void TDrawBands::TImpl::Run(TBand& band) {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(Mutex);
      Start.wait(lock, [&] { return Quit || Generation != seen; });
      if (Quit) break;
      seen = Generation;
    }
    Paint(band);
    {
      std::lock_guard<std::mutex> lock(Mutex);
      if (--Running == 0) Done.notify_all();
    }
  }
  // Glyph runs and fonts go with the font engines of this thread, before it ends.
  band.Layouts.clear();
  band.Fonts.clear();
}

void TDrawBands::TImpl::Paint(TBand& band) {
  // The band's share of the rows painted, counted through the ranges; a few rows go to
  // fewer bands, as a band's thread walks every note whatever its share.
  int rows = 0;
  for (const auto& [from, to] : Rows) rows += to - from;
  const int count = std::clamp(rows / MinBandRows, 1, Count);
  if (band.Index >= count) return;
  const int first = int(std::int64_t(rows) * band.Index / count);
  const int last = int(std::int64_t(rows) * (band.Index + 1) / count);
  QRegion clip;
  int top = INT_MAX, bottom = INT_MIN;  // the rows of the share, from the first to the last
  for (int counted = 0; const auto& [from, to] : Rows) {
    const int a = from + std::max(first - counted, 0), b = from + std::min(last - counted, to - from);
    counted += to - from;
    if (a >= b) continue;
    clip += QRect(0, a, Width, b - a);
    top = std::min(top, a);
    bottom = std::max(bottom, b);
  }
  if (bottom <= top) return;  // nothing of the image is this band's: the notes need no player
  // The whole image over the host's pixels, clipped to the band: figures are rasterised
  // in the image's own coordinates as a single painter rasterises them (a translated
  // painter on the band's rows alone would round the edges of shapes that cross into the
  // band differently), and only the band's rows are written.
  QImage image(Bits, Width, Height, BytesPerLine, Format);
  image.setDotsPerMeterX(DotsPerMeterX);
  image.setDotsPerMeterY(DotsPerMeterY);
  QPainter painter(&image);
  painter.setClipRegion(clip);
  if (Background) Background(painter);
  // The state a painter starts with, as the recorder assumed it; the code font.
  painter.setPen(QPen());
  painter.setBrush(QBrush());
  painter.setFont(band.Font(0, &image));

  const TChunk* chunk = &First;
  std::size_t index = 0;
  TPending pending;
  for (int idle = 0;;) {
    const std::size_t available = Published.load(std::memory_order_acquire);
    if (index != available) idle = 0;
    for (; index < available; ++index) {
      if (index != 0 && index % ChunkSize == 0) chunk = chunk->Next.get();
      Play(band, painter, &image, chunk->Notes[index % ChunkSize], top, bottom, pending);
    }
    if (Ended.load(std::memory_order_acquire) && index == Published.load(std::memory_order_acquire)) break;
    // Caught up: some turns of yielding first, as the next chunk is usually close and a
    // thread that sleeps waits to be scheduled again when it is woken.
    if (++idle < SpinTurns) {
      Pause();
      continue;
    }
    idle = 0;
    // Then sleep: the host wakes sleepers only when it sees one (its count and the
    // published count are both sequentially consistent, so one of the two sees the
    // other).
    std::unique_lock<std::mutex> lock(Mutex);
    Sleepers.fetch_add(1);
    More.wait(lock, [&] { return Published.load() != index || Ended.load(); });
    Sleepers.fetch_sub(1);
  }
}

void TDrawBands::TImpl::Play(TBand& band, QPainter& painter, QPaintDevice* device, const TNote& note, int top,
                             int bottom, TPending& pending) {
  switch (note.Kind) {
    case TNote::SetPen: pending.Pen = &note.Pen; return;
    case TNote::SetBrush: pending.Brush = &note.Brush; return;
    default: break;
  }
  if (note.Bottom <= top || note.Top >= bottom) return;  // wholly outside the band
  if (pending.Pen) painter.setPen(*pending.Pen);
  if (pending.Brush) painter.setBrush(*pending.Brush);
  pending = {};
  switch (note.Kind) {
    case TNote::Polyline: painter.drawPolyline(note.Points.data(), int(note.Points.size())); break;
    case TNote::Polygon: painter.drawPolygon(note.Points.data(), int(note.Points.size())); break;
    case TNote::FillBrush: painter.fillRect(note.Rect, note.Brush); break;
    case TNote::FillColor: painter.fillRect(note.Rect, note.Color); break;
    case TNote::RoundedRect: painter.drawRoundedRect(note.Rect, note.Radius, note.Radius); break;
    case TNote::Ellipse: painter.drawEllipse(note.Rect); break;
    case TNote::Pie: painter.drawPie(note.Rect, note.A, note.B); break;
    case TNote::Chord: painter.drawChord(note.Rect, note.A, note.B); break;
    case TNote::PlainText: {
      const QFont& font = band.Font(note.B, device);
      TDrawTextLayout& layout = band.Layout(*note.Laid);
      layout.LayOut(note.Laid->Text, font, device);
      if (note.Flag) {
        painter.save();
        painter.setClipRect(note.Box, Qt::IntersectClip);
      }
      layout.Draw(painter, note.Box, note.A);
      if (note.Flag) painter.restore();
      break;
    }
    case TNote::Text: {
      std::optional<QFont> old;
      if (note.B != 0) {
        old = painter.font();
        painter.setFont(band.Font(note.B, device));
      }
      painter.drawText(note.Box, note.A, note.String);
      if (old) painter.setFont(*old);
      break;
    }
    case TNote::ImageAt: painter.drawImage(note.Rect.topLeft(), note.Image); break;
    case TNote::ImageIn: {
      const bool was = painter.testRenderHint(QPainter::SmoothPixmapTransform);
      painter.setRenderHint(QPainter::SmoothPixmapTransform, note.Flag);
      painter.drawImage(note.Rect, note.Image);
      painter.setRenderHint(QPainter::SmoothPixmapTransform, was);
      break;
    }
    default: break;
  }
}

TNote& TDrawBands::TImpl::Append() {
  if (Written == MaxNotes) {
    // The part so far is played out; the next part starts from the first chunk again,
    // without background, in the pen and brush that the drawing has now.
    Finish();
    Background = nullptr;
    Launch();
    TNote& pen = Next();
    pen.Kind = TNote::SetPen;
    pen.Pen = Recorder->Pen();
    TNote& brush = Next();
    brush.Kind = TNote::SetBrush;
    brush.Brush = Recorder->Brush();
  }
  return Next();
}

TNote& TDrawBands::TImpl::Next() {
  if (Written != 0 && Written % ChunkSize == 0) {
    // The full chunk goes to the bands; the next one is there before they may reach it.
    if (!Last->Next) Last->Next = std::make_unique<TChunk>();
    Last = Last->Next.get();
    Publish();
  }
  ++Written;
  return Last->Notes[(Written - 1) % ChunkSize];
}

void TDrawBands::TImpl::Launch() {
  Last = &First;
  Written = 0;
  Published.store(0);
  Notified = 0;
  Ended.store(false);
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Running.store(Count);
    ++Generation;
  }
  Start.notify_all();
}

void TDrawBands::TImpl::Finish() {
  Published.store(Written);
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Ended.store(true);
  }
  More.notify_all();
  std::unique_lock<std::mutex> lock(Mutex);
  // The bands are usually about to finish: yield a while before sleeping.
  if (Running.load() != 0) {
    lock.unlock();
    for (int i = 0; i < SpinTurns && Running.load() != 0; ++i) Pause();
    lock.lock();
  }
  Done.wait(lock, [&] { return Running.load() == 0; });
}

void TDrawBands::TImpl::Publish() {
  // The note handed out last is complete once the next one is asked for, or at the end.
  Published.store(Written);
  // Waking costs this thread a system call: sleepers are woken for a good amount of work
  // only (the end wakes them in any case).
  if (Written - Notified >= 8 * ChunkSize && Sleepers.load() > 0) {
    Notified = Written;
    { std::lock_guard<std::mutex> lock(Mutex); }
    More.notify_all();
  }
}

// ----------------------------------------------------------------------------

namespace {

int DefaultBands() {
  // The processors this process may run on (taskset, cgroups' cpusets), not the machine's.
  unsigned processors = std::thread::hardware_concurrency();
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) processors = unsigned(CPU_COUNT(&set));
  return int(std::clamp(processors / 2, 1u, 4u));
}

}  // namespace

TDrawBands::TDrawBands(int bands)
    : FImpl(std::make_unique<TImpl>(std::clamp(bands > 0 ? bands : DefaultBands(), 1, MaxBands))) {}

TDrawBands::~TDrawBands() { End(); }

int TDrawBands::Count() const { return FImpl->Count; }

void TDrawBands::Begin(QImage& image, std::function<void(QPainter&)> background) {
  Begin(image, std::move(background), {{0, image.height()}});
}

void TDrawBands::Begin(QImage& image, std::function<void(QPainter&)> background,
                       const std::vector<std::pair<int, int>>& rows) {
  TImpl& d = *FImpl;
  End();
  d.Rows.clear();
  for (const auto& [top, bottom] : rows) {
    const int from = std::clamp(top, 0, image.height()), to = std::clamp(bottom, 0, image.height());
    if (from < to) d.Rows.emplace_back(from, to);
  }
  d.Bits = image.bits();  // detaches on this thread, before the bands share the pixels
  d.Width = image.width();
  d.Height = image.height();
  d.BytesPerLine = image.bytesPerLine();
  d.Format = image.format();
  d.DotsPerMeterX = image.dotsPerMeterX();
  d.DotsPerMeterY = image.dotsPerMeterY();
  d.Background = std::move(background);
  d.Recorder->Reset(&image);
  d.Painting = true;
  d.Launch();
}

TDrawCanvas* TDrawBands::Canvas() { return FImpl->Recorder.get(); }

void TDrawBands::End() {
  TImpl& d = *FImpl;
  if (!d.Painting) return;
  d.Finish();
  d.Painting = false;
  d.Background = nullptr;
  d.Recorder->Reset(nullptr);
}
