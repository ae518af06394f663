#pragma once
// TFrameVT100: the terminal view. It shows a growing list of 8-bit text lines as a
// terminal would, in one of three modes: plain (control characters as blanks), with
// control characters shown by name (inverted), or with VT100/ANSI escape sequences
// interpreted for colours and text attributes (the default). Lines are only appended
// or all cleared. The Lua console places it for what its script prints.
//
// Colour and attributes carry over from line to line: every line keeps the attribute
// state its end leaves (FrameVT100Scan.h), computed once when the line is first drawn
// or asked for, so scrolling through drawn lines costs one line each. Blinking text
// alternates once a second.
//
// The list is a multi-selection list; its context menu copies the raw texts of the
// selected lines (escape sequences included), each ended by CR LF.
//
// GUI thread only.

#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

class QAction;
class QListView;
class QTimer;
class TFrameVT100Model;
class TFrameVT100Delegate;

class TFrameVT100 : public QWidget {
  Q_OBJECT

public:
  explicit TFrameVT100(QWidget* owner);
  ~TFrameVT100() override;

  // Appends a line and repaints; the list scrolls to its end when control returns to
  // the event loop (once for all lines added until then).
  void AddLine(const std::string& text);
  // 0 plain, 1 control characters shown, 2 VT100; other values change nothing.
  void SetEmulation(int mode);
  int Emulation() const { return FMode; }
  // Removes every line and forgets that blinking was seen.
  void Clear();

  int LineCount() const { return int(FLines.size()); }
  const std::string& Line(int index) const { return FLines[size_t(index)]; }
  // The attribute state at the end of a line (the next line starts with it).
  uint16_t LineEndState(int index);
  // The attribute state a line starts with.
  uint16_t LineStartState(int index);

  bool BlinkPhase() const { return FBlinkPhase; }
  bool BlinkSeen() const { return FBlinkSeen; }

  // Handlers: the blink timer and the context menu's "Copy to clipboard".
  void TimerTimer();
  void Copytoclipboard1Click();

  QListView* ListBox() const { return FListBox; }
  QTimer* Timer() const { return FTimer; }
  QAction* Copytoclipboard1() const { return FCopy; }

  // The terminal font; the view's item height follows it.
  void SetTerminalFont(const QFont& font);

private:
  friend class TFrameVT100Delegate;

  std::vector<std::string> FLines;
  // The end states of the lines 0 .. FStatesValid-1.
  std::vector<uint16_t> FStates;
  size_t FStatesValid = 0;
  int FMode = 2;
  bool FBlinkPhase = true;
  bool FBlinkSeen = false;
  bool FScrollPending = false;

  QListView* FListBox = nullptr;
  TFrameVT100Model* FModel = nullptr;
  TFrameVT100Delegate* FDelegate = nullptr;
  QTimer* FTimer = nullptr;
  QAction* FCopy = nullptr;
};
