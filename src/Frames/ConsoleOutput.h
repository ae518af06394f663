#pragma once
// TConsoleOutput: the console's read-only output, a list of lines with a colour tag
// (painted as the line's gutter cell, with its number) and an optional background.
// Appending a line stores it and asks for one repaint of the lines in view; nothing is
// laid out again, so the cost of a line does not grow with the number of lines before
// it. Lines are selected whole (mouse, Shift+click, Ctrl+A) and copied with Ctrl+C or the
// context menu.
//
// GUI thread only.

#include "Base/Theme.h"

#include <QAbstractScrollArea>

#include <vector>

class TConsoleOutput : public QAbstractScrollArea {
public:
  explicit TConsoleOutput(QWidget* parent = nullptr);

  void Append(const QString& text, TColor tag, TColor background);
  void Clear();
  int Count() const { return int(FLines.size()); }
  const QString& Text(int line) const { return FLines[std::size_t(line)].Text; }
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
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

private:
  struct TLine {
    QString Text;
    TColor Tag;
    TColor Background;
  };

  int GutterWidth() const;
  int LineAt(int y) const;
  void UpdateScrollBars();
  void ScheduleUpdate();

  std::vector<TLine> FLines;
  int FLongest = 0;  // characters of the longest line, for the horizontal range
  int FAnchor = -1;  // selected lines: from anchor to current, -1 none
  int FCurrent = -1;
  bool FUpdatePending = false;
  bool FFollowEnd = true;
};
