#pragma once
// TConsoleOutput: the console's read-only output, a list of lines with a colour tag
// (painted as the line's gutter cell, with its number) and an optional background.
// Appending a line stores it and asks for one repaint of the lines in view; nothing is
// laid out again, so the cost of a line does not grow with the number of lines before
// it. Repaints that scrolling asks for come at most every PaintIntervalMs, those that new
// lines ask for at most every StreamPaintIntervalMs, so that a stream of lines costs a
// few paints a second, not one per burst; a scroll bar is painted only when it looks
// different (TQuietScrollBar). Lines are selected whole (mouse, Shift+click, Ctrl+A) and
// copied with Ctrl+C or the context menu.
//
// The lines' characters are kept one after the other in chunks of ChunkBytes (a line
// longer than that has a chunk of its own): one byte per character when every character
// of the line is Latin-1 (nearly every line), two otherwise. A line is made a QString
// only when it is shown or asked for, so a stream of lines costs no allocation per line,
// and the chunk the oldest lines leave is used again for the newest. Memory the system
// hands out page by page costs more to fill than the lines themselves: the first chunk
// is small (FirstChunkBytes), the next ones ask for huge pages.
//
// The output keeps at most MaxLines lines and MaxChars characters (a flood of syslog or
// netcat lines would otherwise fill memory): the oldest lines go first. Line numbers
// go on counting, so a line keeps its number while it is shown.
//
// GUI thread only.

#include "Base/Theme.h"

#include <QAbstractScrollArea>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>

class QTimer;

class TConsoleOutput : public QAbstractScrollArea {
public:
  explicit TConsoleOutput(QWidget* parent = nullptr);

  static constexpr int DefaultMaxLines = 100000;
  static constexpr int PaintIntervalMs = 40;
  static constexpr int StreamPaintIntervalMs = 100;
  static constexpr qsizetype DefaultMaxChars = qsizetype(32) << 20;
  static constexpr std::size_t ChunkBytes = std::size_t(2) << 20;
  static constexpr std::size_t FirstChunkBytes = std::size_t(256) << 10;

  // padTo: the line reads as padded with blanks to that many characters (the blanks are
  // not stored).
  void Append(const QString& text, TColor tag, TColor background, int padTo = 0);
  // The same for a line of Latin-1 characters.
  void AppendLatin1(std::string_view text, TColor tag, TColor background, int padTo = 0);
  // The bounds (each at least 1); lines beyond them go at once, the oldest first.
  void SetLimits(int maxLines, qsizetype maxChars);
  int MaxLines() const { return FMaxLines; }
  qsizetype MaxChars() const { return FMaxChars; }
  // Characters held by the lines.
  qsizetype Chars() const { return FChars; }
  // The number shown beside the line (1 for the first line ever appended).
  long long Number(int line) const { return FDropped + line + 1; }
  void Clear();
  int Count() const { return int(FLines.size()); }
  QString Text(int line) const;
  TColor Tag(int line) const { return FLines[std::size_t(line)].Tag; }
  TColor Background(int line) const { return FLines[std::size_t(line)].Background; }

  // The height of one line in pixels.
  int LineHeight() const;
  // The height of the horizontal scroll bar the output shows at that width of its own
  // (frame and vertical bar included), 0 when its longest line fits.
  int HorizontalBarHeight(int width) const;
  // Makes the line the top line.
  void ScrollToLine(int line);
  void ScrollToEnd();
  // The same with the next update of the lines (once per burst of lines).
  void FollowEnd();
  // The selected lines joined by line feeds; empty without a selection.
  QString SelectedText() const;
  void SelectAll();
  void Copy() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  // Scrolling repaints through the bars' value signals (at most every PaintIntervalMs).
  void scrollContentsBy(int, int) override {}
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

private:
  // A line: where its characters are (the chunk's sequence number and the byte offset
  // in it), how many there are, and whether they take two bytes each.
  struct TLine {
    std::uint32_t Chunk;
    std::uint32_t Offset;
    std::uint32_t Size;
    TColor Tag;
    TColor Background;
    std::int32_t Pad;
    bool Wide;
  };
  struct TFree {
    void operator()(char* data) const;
  };
  struct TChunk {
    std::unique_ptr<char, TFree> Data;
    std::size_t Capacity;
    std::size_t Used;
  };
  // The lines in order, in blocks of ChunkBytes: the first block the output makes takes
  // its pages as they are used, the next ones are huge pages; the block the oldest lines
  // leave is used again for the newest.
  class TLines {
  public:
    static constexpr std::size_t PerBlock = ChunkBytes / sizeof(TLine);
    TLines() = default;
    TLines(const TLines&) = delete;
    TLines& operator=(const TLines&) = delete;
    ~TLines();
    std::size_t size() const { return FCount; }
    bool empty() const { return FCount == 0; }
    const TLine& operator[](std::size_t i) const {
      const std::size_t at = FHead + i;
      return FBlocks[at / PerBlock][at % PerBlock];
    }
    const TLine& front() const { return (*this)[0]; }
    void push_back(const TLine& line);
    void pop_front();
    void clear();

  private:
    std::deque<TLine*> FBlocks;
    std::size_t FHead = 0;  // the first line's place in the first block
    std::size_t FCount = 0;
    TLine* FSpare = nullptr;
    bool FMadeOne = false;
  };

  // Room for bytes (aligned to two for wide characters) at the end of the chunks; sets the
  // line's place.
  char* Room(TLine& line, std::size_t bytes);
  static std::unique_ptr<char, TFree> Allocate(std::size_t bytes, bool huge);
  const char* Bytes(const TLine& line) const;
  // The line's first length characters as a QString.
  QString LineString(const TLine& line, qsizetype length) const;
  void Added(const TLine& line);
  // The chunks no line uses any more go (one is kept for the next lines).
  void ReleaseChunks();

  int GutterWidth() const;
  int LineAt(int y) const;
  void UpdateScrollBars();
  void ScheduleUpdate();
  // Paints when interval milliseconds have passed since the last paint.
  void PaintSoon(int interval);
  void PaintNow();
  qint64 SincePaint() const;
  void DropOldest();

  TLines FLines;
  std::deque<TChunk> FChunks;
  std::uint32_t FFirstChunk = 0;  // the sequence number of FChunks.front()
  TChunk FSpare{nullptr, 0, 0};
  int FMaxLines = DefaultMaxLines;
  qsizetype FMaxChars = DefaultMaxChars;
  qsizetype FChars = 0;
  long long FDropped = 0;  // lines dropped since the last Clear
  int FLongest = 0;  // characters of the longest line, for the horizontal range
  int FAnchor = -1;  // selected lines: from anchor to current, -1 none
  int FCurrent = -1;
  bool FUpdatePending = false;
  bool FForceEnd = false;
  bool FFollowEnd = true;
  QTimer* FPaintTimer = nullptr;
  qint64 FLastPaint = -1;  // milliseconds on the steady clock
};
