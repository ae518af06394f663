/*
 * Shows a growing list of coloured, numbered text lines and keeps the newest ones within a line
 * and a character limit. Append and AppendLatin1 copy the characters into large shared chunks
 * through Room, and Added records the line, drops the oldest ones and schedules an update. Lines
 * refer to chunks by a running number, so a chunk can be released from the front as soon as the
 * oldest line lies beyond it. A burst of lines costs one scroll bar update, and repaints are
 * spaced by a timer. FFollowEnd, set from the scroll position, decides whether the view moves with
 * new lines.
 */
#include "Frames/ConsoleOutput.h"

#include "Base/QuietScrollBar.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextOption>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace {

constexpr int TextIndent = 4;

}  // namespace

TConsoleOutput::TConsoleOutput(QWidget* parent) : QAbstractScrollArea(parent) {
  // The bars' ranges change with every burst of lines; they repaint only when they look
  // different.
  setVerticalScrollBar(new TQuietScrollBar(Qt::Vertical, this));
  setHorizontalScrollBar(new TQuietScrollBar(Qt::Horizontal, this));
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  // The paint fills every pixel of the view itself.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FPaintTimer = new QTimer(this);
  FPaintTimer->setSingleShot(true);
  connect(FPaintTimer, &QTimer::timeout, this, [this] { PaintNow(); });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    // Scrolling to the bottom turns following on, scrolling away turns it off. Code that moves the
    // bar without meaning this blocks its signals.
    FFollowEnd = value >= verticalScrollBar()->maximum();
    PaintSoon(PaintIntervalMs);
  });
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

int TConsoleOutput::LineHeight() const { return fontMetrics().lineSpacing(); }

int TConsoleOutput::GutterWidth() const {
  int digits = 3;
  // Dropped lines count too, as numbering continues past them. At least three digits are reserved:
  // a total of 999 gives 3, 1000 gives 4, 12345 gives 5.
  for (long long n = FDropped + (long long)FLines.size(); n >= 1000; n /= 10) ++digits;
  return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits;
}

// Reserves space for a line's characters, fills in its Chunk and Offset, and returns where to
// write; null for an empty line. A line never spans two chunks.
char* TConsoleOutput::Room(TLine& line, std::size_t bytes) {
  const std::size_t align = line.Wide ? 2 : 1;
  // Two-byte text must start at an even offset: with 5 bytes used a wide line starts at (5 + 1) /
  // 2 * 2 = 6, a Latin-1 line at 5.
  std::size_t at = FChunks.empty() ? 0 : (FChunks.back().Used + align - 1) / align * align;
  if (bytes > 0 && (FChunks.empty() || at + bytes > FChunks.back().Capacity)) {
    // A new chunk: the one kept from the oldest lines when it is large enough. The first
    // chunk of the output is small; the next ones are huge pages when the system has them.
    if (FSpare.Data && FSpare.Capacity >= bytes) {
      FChunks.push_back(std::move(FSpare));
      FSpare = TChunk{nullptr, 0, 0};
    } else if (FChunks.empty() && FDropped == 0 && bytes <= FirstChunkBytes) {
      FChunks.push_back(TChunk{Allocate(FirstChunkBytes, false), FirstChunkBytes, 0});
    } else if (bytes <= ChunkBytes) {
      FChunks.push_back(TChunk{Allocate(ChunkBytes, true), ChunkBytes, 0});
    } else {
      FChunks.push_back(TChunk{Allocate(bytes, false), bytes, 0});
    }
    at = 0;
  }
  // An empty line refers to the last chunk (or the next one when there is none).
  line.Chunk = FFirstChunk + std::uint32_t(FChunks.empty() ? 0 : FChunks.size() - 1);
  line.Offset = std::uint32_t(at);
  if (bytes == 0) return nullptr;
  // This also overwrites the old fill level of a reused spare chunk.
  FChunks.back().Used = at + bytes;
  return FChunks.back().Data.get() + at;
}

std::unique_ptr<char, TConsoleOutput::TFree> TConsoleOutput::Allocate(std::size_t bytes, bool huge) {
  // Aligned, so that huge pages cover the chunk exactly.
  char* data = static_cast<char*>(huge ? std::aligned_alloc(ChunkBytes, bytes) : std::malloc(bytes));
  if (!data) throw std::bad_alloc();
  // Only a hint: when it is refused the memory stays usable with ordinary pages, so the result is
  // not checked.
  if (huge) ::madvise(data, bytes, MADV_HUGEPAGE);
  return std::unique_ptr<char, TFree>(data);
}

// Appends to a queue of fixed-size blocks; lines are never moved when it grows. FHead counts the
// removed lines in the first block, so position FHead + FCount is the next free slot.
void TConsoleOutput::TLines::push_back(const TLine& line) {
  const std::size_t at = FHead + FCount;
  if (at / PerBlock == FBlocks.size()) {
    TLine* block = FSpare;
    FSpare = nullptr;
    if (!block) {
      // The first block is allocated without huge pages and later ones with them, so a short
      // output stays small.
      block = reinterpret_cast<TLine*>(Allocate(ChunkBytes, FMadeOne).release());
      FMadeOne = true;
    }
    FBlocks.push_back(block);
  }
  FBlocks[at / PerBlock][at % PerBlock] = line;
  ++FCount;
}

void TConsoleOutput::TLines::pop_front() {
  ++FHead;
  --FCount;
  // FHead stays below PerBlock between calls, which push_back relies on to find its block.
  if (FHead == PerBlock || FCount == 0) {
    // The first block is done with (or every block is empty): it is kept for the next
    // lines, once.
    const std::size_t done = FCount == 0 ? FBlocks.size() : 1;
    for (std::size_t i = 0; i < done; ++i) {
      if (FSpare) std::free(FBlocks.front());
      else FSpare = FBlocks.front();
      FBlocks.pop_front();
    }
    FHead = 0;
  }
}

void TConsoleOutput::TLines::clear() {
  while (FCount > 0) pop_front();
}

TConsoleOutput::TLines::~TLines() {
  for (TLine* block : FBlocks) std::free(block);
  std::free(FSpare);
}

void TConsoleOutput::TFree::operator()(char* data) const { std::free(data); }

// Valid only for a line with at least one character: an empty line may refer to a chunk that does
// not exist yet. Callers check the length first.
const char* TConsoleOutput::Bytes(const TLine& line) const {
  return FChunks[std::size_t(line.Chunk - FFirstChunk)].Data.get() + line.Offset;
}

// The first length characters, without padding; length must not exceed the line's size.
QString TConsoleOutput::LineString(const TLine& line, qsizetype length) const {
  if (length <= 0) return QString();
  if (line.Wide) return QString(reinterpret_cast<const QChar*>(Bytes(line)), length);
  return QString::fromLatin1(Bytes(line), length);
}

QString TConsoleOutput::Text(int line) const {
  // Made in one piece, padding included.
  const TLine& l = FLines[std::size_t(line)];
  const qsizetype size = qsizetype(l.Size);
  // Pad is a minimum width, not a limit: 10 characters with Pad 256 give 256, 300 characters stay
  // 300.
  const qsizetype total = std::max<qsizetype>(size, l.Pad);
  if (total == 0) return QString();
  QString text(total, Qt::Uninitialized);
  QChar* to = text.data();
  if (l.Wide) {
    std::memcpy(to, Bytes(l), std::size_t(size) * 2);
  } else if (size > 0) {
    const unsigned char* from = reinterpret_cast<const unsigned char*>(Bytes(l));
    for (qsizetype i = 0; i < size; ++i) to[i] = QChar(from[i]);
  }
  for (qsizetype i = size; i < total; ++i) to[i] = QLatin1Char(' ');
  return text;
}

void TConsoleOutput::Append(const QString& text, TColor tag, TColor background, int padTo) {
  // Text whose characters all fit Latin-1 is stored with one byte each, other text with two. Chunk
  // and Offset are placeholders that Room fills in.
  TLine line{0, 0, std::uint32_t(text.size()), tag, background, padTo, !QtPrivate::isLatin1(QStringView(text))};
  const std::size_t size = std::size_t(text.size());
  if (line.Wide) {
    if (char* to = Room(line, size * 2)) std::memcpy(to, text.constData(), size * 2);
  } else if (char* to = Room(line, std::size_t(text.size()))) {
    const QChar* from = text.constData();
    for (qsizetype i = 0; i < text.size(); ++i) to[i] = char(from[i].unicode());
  }
  Added(line);
}

void TConsoleOutput::AppendLatin1(std::string_view text, TColor tag, TColor background, int padTo) {
  TLine line{0, 0, std::uint32_t(text.size()), tag, background, padTo, false};
  if (char* to = Room(line, text.size())) std::memcpy(to, text.data(), text.size());
  Added(line);
}

void TConsoleOutput::Added(const TLine& line) {
  FLines.push_back(line);
  FChars += qsizetype(line.Size);
  // Dropping lines does not lower FLongest; it falls back only in Clear, so the horizontal range
  // does not shrink when a long line leaves.
  FLongest = std::max(FLongest, std::max(int(line.Size), line.Pad));
  // The line must already be in FLines here, because ReleaseChunks keeps just the chunks from the
  // oldest remaining line onward.
  DropOldest();
  ScheduleUpdate();
}

void TConsoleOutput::ReleaseChunks() {
  // Lines enter in chunk order, so no remaining line can lie in a chunk before that of the oldest
  // line.
  while (!FChunks.empty() && (FLines.empty() || FLines.front().Chunk != FFirstChunk)) {
    // One chunk of the standard size is kept for Room, which saves an allocation when a full
    // output keeps scrolling; others are freed.
    if (FChunks.front().Capacity == ChunkBytes && !FSpare.Data) FSpare = std::move(FChunks.front());
    FChunks.pop_front();
    // Advancing the base number keeps the Chunk values in the remaining lines valid without
    // rewriting them.
    ++FFirstChunk;
  }
}

void TConsoleOutput::SetLimits(int maxLines, qsizetype maxChars) {
  // At least one line and one character, so DropOldest always leaves the newest line.
  FMaxLines = std::max(1, maxLines);
  FMaxChars = std::max<qsizetype>(1, maxChars);
  DropOldest();
  ScheduleUpdate();
}

void TConsoleOutput::DropOldest() {
  int dropped = 0;
  // The newest line stays even when it alone is over the character bound.
  while (int(FLines.size()) > FMaxLines || (FChars > FMaxChars && FLines.size() > 1)) {
    FChars -= qsizetype(FLines.front().Size);
    FLines.pop_front();
    ++dropped;
  }
  if (dropped == 0) return;
  FDropped += dropped;
  if (FLines.empty()) FChars = 0;
  ReleaseChunks();
  // The selection and the view stay on the lines they were on.
  const auto shift = [&](int& line) {
    if (line >= 0) line = std::max(0, line - dropped);
  };
  // Both ends are gone, so the selection goes as well.
  if (FAnchor >= 0 && std::max(FAnchor, FCurrent) < dropped) {
    FAnchor = FCurrent = -1;
  } else {
    shift(FAnchor);
    shift(FCurrent);
  }
  if (!FFollowEnd) {
    QScrollBar* vertical = verticalScrollBar();
    // Blocked, because this correction is not a scroll by the user and must not change FFollowEnd
    // or request a paint.
    const QSignalBlocker block(vertical);
    vertical->setValue(std::max(0, vertical->value() - dropped));
  }
}

void TConsoleOutput::Clear() {
  FLines.clear();
  ReleaseChunks();
  FChars = 0;
  // Numbering starts over. FFirstChunk is not reset, since chunk numbers only have to agree
  // between lines and chunks.
  FDropped = 0;
  FLongest = 0;
  FAnchor = FCurrent = -1;
  FFollowEnd = true;
  UpdateScrollBars();
  viewport()->update();
}

void TConsoleOutput::ScheduleUpdate() {
  // One range update per burst of lines, when the event loop runs again; the lines are
  // painted at most every StreamPaintIntervalMs.
  if (FUpdatePending) return;
  FUpdatePending = true;
  QTimer::singleShot(0, this, [this] {
    FUpdatePending = false;
    // The bars take their new range and value at once.
    UpdateScrollBars();
    // FForceEnd is applied here, after the range has been renewed, so that the maximum includes
    // the lines just added.
    if (FForceEnd) FFollowEnd = true;
    FForceEnd = false;
    if (FFollowEnd) {
      QScrollBar* vertical = verticalScrollBar();
      const QSignalBlocker block(vertical);
      vertical->setValue(vertical->maximum());
    }
    PaintSoon(StreamPaintIntervalMs);
  });
}

qint64 TConsoleOutput::SincePaint() const {
  // Before the first paint the full stream interval counts as elapsed, so the first burst is
  // painted without waiting.
  if (FLastPaint < 0) return StreamPaintIntervalMs;
  const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch()).count();
  return now - FLastPaint;
}

void TConsoleOutput::PaintSoon(int interval) {
  const qint64 since = SincePaint();
  if (since < interval) {
    const int wait = int(interval - since);
    // A running timer is only ever moved forward. If 20 ms of a 50 ms interval have passed the
    // wait is 30 ms; a timer due in 10 ms is left alone.
    if (!FPaintTimer->isActive() || FPaintTimer->remainingTime() > wait) FPaintTimer->start(wait);
    return;
  }
  PaintNow();
}

void TConsoleOutput::PaintNow() {
  // This paint also serves any request still waiting on the timer.
  FPaintTimer->stop();
  FLastPaint = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch()).count();
  viewport()->update();
}

void TConsoleOutput::UpdateScrollBars() {
  const auto set = [](QScrollBar* bar, int maximum, int page, int single) {
    bar->setRange(0, maximum);
    bar->setPageStep(page);
    bar->setSingleStep(single);
  };
  const int visible = std::max(1, viewport()->height() / std::max(1, LineHeight()));
  QScrollBar* vertical = verticalScrollBar();
  {
    // A shrinking range can clamp the value; with signals let through, that would be taken for
    // scrolling and could switch following on.
    const QSignalBlocker block(vertical);
    set(vertical, std::max(0, Count() - visible), visible, 1);
  }
  const long long width =
      GutterWidth() + TextIndent + static_cast<long long>(FLongest) * fontMetrics().averageCharWidth();
  set(horizontalScrollBar(), int(std::clamp(width - viewport()->width(), 0LL, 1LL << 30)), viewport()->width(),
      fontMetrics().averageCharWidth());
}

// The height the horizontal bar would take in a widget of the given width, 0 when the longest line
// fits. It uses the same estimate of the content width as UpdateScrollBars.
int TConsoleOutput::HorizontalBarHeight(int width) const {
  const long long content =
      GutterWidth() + TextIndent + static_cast<long long>(FLongest) * fontMetrics().averageCharWidth();
  const int room = width - 2 * frameWidth() - verticalScrollBar()->sizeHint().width();
  return content > room ? horizontalScrollBar()->sizeHint().height() : 0;
}

void TConsoleOutput::ScrollToLine(int line) {
  verticalScrollBar()->setValue(line);
  // Set explicitly, because the bar sends no valueChanged when it already stands at that line.
  FFollowEnd = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void TConsoleOutput::ScrollToEnd() {
  // Lines added since the last scheduled update are not yet in the range, so it is renewed first.
  UpdateScrollBars();
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  FFollowEnd = true;
}

// Deferred counterpart of ScrollToEnd: the jump happens with the next scheduled update.
void TConsoleOutput::FollowEnd() {
  FForceEnd = true;
  ScheduleUpdate();
}

void TConsoleOutput::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  const bool follow = FFollowEnd;
  UpdateScrollBars();
  // A lower view raises the maximum, so a view that was at the end has to be moved there again.
  if (follow) ScrollToEnd();
}

void TConsoleOutput::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  // Line height, gutter and character width all depend on the font.
  if (event->type() == QEvent::FontChange) UpdateScrollBars();
}

void TConsoleOutput::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRect area = event->rect();
  const int lineHeight = LineHeight();
  const int gutter = GutterWidth();
  const int first = verticalScrollBar()->value();
  const int dx = horizontalScrollBar()->value();
  const QPalette& p = palette();
  painter.fillRect(area, p.color(QPalette::Base));
  painter.fillRect(QRect(0, area.top(), gutter, area.height()), p.color(QPalette::Button));
  const int selectionLow = std::min(FAnchor, FCurrent);
  const int selectionHigh = std::max(FAnchor, FCurrent);
  QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
  option.setWrapMode(QTextOption::NoWrap);
  option.setTabStopDistance(8 * fontMetrics().horizontalAdvance(QLatin1Char(' ')));
  const int width = viewport()->width();
  // A line of a million characters is drawn only as far as the view can show it.
  const qsizetype shown = 2 * qsizetype(dx + width) / std::max(1, fontMetrics().averageCharWidth()) + 16;
  for (int line = first + area.top() / lineHeight; line < Count(); ++line) {
    const int top = (line - first) * lineHeight;
    if (top > area.bottom()) break;
    const TLine& l = FLines[std::size_t(line)];
    const QRect textRect(gutter, top, width - gutter, lineHeight);
    const bool selected = FAnchor >= 0 && line >= selectionLow && line <= selectionHigh;
    if (selected) painter.fillRect(textRect, p.color(QPalette::Highlight));
    else if (l.Background != ColorNone) painter.fillRect(textRect, ToQColor(l.Background));
    // Keeps text that is scrolled to the left from running over the gutter; the clip is lifted
    // below before the number is drawn.
    painter.setClipRect(textRect);
    painter.setPen(p.color(selected ? QPalette::HighlightedText : QPalette::Text));
    // Trailing blanks (syslog lines are padded to 256 characters) show nothing: they
    // are not laid out.
    qsizetype length = std::min(qsizetype(l.Size), shown);
    if (length > 0 && l.Wide) {
      const char16_t* text = reinterpret_cast<const char16_t*>(Bytes(l));
      while (length > 0 && text[length - 1] == u' ') --length;
    } else if (length > 0) {
      const char* text = Bytes(l);
      while (length > 0 && text[length - 1] == ' ') --length;
    }
    if (length > 0)
      painter.drawText(QRectF(gutter + TextIndent - dx, top, 1e9, lineHeight), LineString(l, length), option);
    painter.setClipping(false);
    if (l.Tag != 0) painter.fillRect(0, top, gutter, lineHeight, ToQColor(l.Tag));
    painter.setPen(p.color(QPalette::ButtonText));
    painter.drawText(QRect(0, top, gutter - 4, lineHeight), Qt::AlignRight | Qt::AlignVCenter, QString::number(Number(line)));
  }
}

int TConsoleOutput::LineAt(int y) const {
  const int line = verticalScrollBar()->value() + y / std::max(1, LineHeight());
  // Positions above or below the lines give the nearest one. With no lines the result is 0, which
  // is not a valid index, so callers check first.
  return std::clamp(line, 0, std::max(0, Count() - 1));
}

void TConsoleOutput::mousePressEvent(QMouseEvent* event) {
  if (Count() == 0) return;
  if (event->button() == Qt::RightButton && FAnchor >= 0) return;  // keep the selection for the menu
  const int line = LineAt(int(event->position().y()));
  // Shift keeps the anchor and moves only the other end; without a selection it acts like a plain
  // press.
  if (!(event->modifiers() & Qt::ShiftModifier) || FAnchor < 0) FAnchor = line;
  FCurrent = line;
  viewport()->update();
}

void TConsoleOutput::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || FAnchor < 0) return;
  const int y = int(event->position().y());
  // Each move event outside the view scrolls by one line, and LineAt below then uses the new
  // position.
  if (y < 0) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  if (y > viewport()->height()) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  FCurrent = LineAt(y);
  viewport()->update();
}

QString TConsoleOutput::SelectedText() const {
  if (FAnchor < 0 || Count() == 0) return QString();
  // FAnchor may lie below or above FCurrent, depending on the direction of the drag. Whole lines
  // are taken, padding included.
  const int low = std::clamp(std::min(FAnchor, FCurrent), 0, Count() - 1);
  const int high = std::clamp(std::max(FAnchor, FCurrent), 0, Count() - 1);
  QStringList lines;
  for (int line = low; line <= high; ++line) lines << Text(line);
  return lines.join(QLatin1Char('\n'));
}

void TConsoleOutput::SelectAll() {
  if (Count() == 0) return;
  FAnchor = 0;
  FCurrent = Count() - 1;
  viewport()->update();
}

void TConsoleOutput::Copy() const {
  const QString text = SelectedText();
  // An empty selection leaves the clipboard's content alone.
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void TConsoleOutput::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    Copy();
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    SelectAll();
    return;
  }
  if (event->matches(QKeySequence::MoveToStartOfDocument)) {
    ScrollToLine(0);
    return;
  }
  if (event->matches(QKeySequence::MoveToEndOfDocument)) {
    ScrollToEnd();
    return;
  }
  // Keys not handled above, such as the arrows and page keys, get the scroll area's own handling.
  QAbstractScrollArea::keyPressEvent(event);
}

void TConsoleOutput::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction(QStringLiteral("&Copy"), [this] { Copy(); });
  copy->setEnabled(FAnchor >= 0);
  menu.addAction(QStringLiteral("Select &all"), [this] { SelectAll(); });
  menu.exec(event->globalPos());
}
