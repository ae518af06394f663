#pragma once
// TConsoleOutput: the console's read-only output, a list of lines with a colour tag
// (painted as the line's gutter cell, with its number) and an optional background.
// Appending a line stores it and asks for one repaint of the lines in view; nothing is
// laid out again, so the cost of a line does not grow with the number of lines before
// it. Repaints that lines and scrolling ask for come at most every PaintIntervalMs, so
// that a stream of lines costs a few paints a second, not one per burst. Lines are selected whole (mouse, Shift+click, Ctrl+A) and copied with Ctrl+C or the
// context menu.
//
// The output keeps at most MaxLines lines and MaxChars characters (a flood of syslog or
// netcat lines would otherwise fill memory): the oldest lines go first. Line numbers
// go on counting, so a line keeps its number while it is shown.
//
// GUI thread only.

#include "Base/Theme.h"

#include <QAbstractScrollArea>

class QTimer;

#include <cstddef>
#include <deque>

class TConsoleOutput : public QAbstractScrollArea {
public:
  explicit TConsoleOutput(QWidget* parent = nullptr);

  static constexpr int DefaultMaxLines = 100000;
  static constexpr int PaintIntervalMs = 40;
  static constexpr qsizetype DefaultMaxChars = qsizetype(32) << 20;

  // padTo: the line reads as padded with blanks to that many characters (the blanks are
  // not stored).
  void Append(const QString& text, TColor tag, TColor background, int padTo = 0);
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
  QString Text(int line) const {
    const TLine& l = FLines[std::size_t(line)];
    return l.Text.size() < l.Pad ? l.Text.leftJustified(l.Pad) : l.Text;
  }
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
  struct TLine {
    QString Text;
    TColor Tag;
    TColor Background;
    int Pad;
  };

  int GutterWidth() const;
  int LineAt(int y) const;
  void UpdateScrollBars();
  void ScheduleUpdate();
  void PaintSoon();
  qint64 SincePaint() const;
  void DropOldest();

  std::deque<TLine> FLines;
  int FMaxLines = DefaultMaxLines;
  qsizetype FMaxChars = DefaultMaxChars;
  qsizetype FChars = 0;
  long long FDropped = 0;  // lines dropped since the last Clear
  int FLongest = 0;  // characters of the longest line, for the horizontal range
  int FAnchor = -1;  // selected lines: from anchor to current, -1 none
  int FCurrent = -1;
  bool FUpdatePending = false;
  bool FFollowEnd = true;
  QTimer* FPaintTimer = nullptr;
  qint64 FLastPaint = -1;  // milliseconds on the steady clock
};
