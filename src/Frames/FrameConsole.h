#pragma once
// TFrameConsole: the console on the main window. Its upper part is the read-only output
// (what scripts print, the shell's log lines by level, netcat and syslog lines), its
// lower part a small command edit that grows with its line count; a command typed there
// is echoed, kept in the command history and handed to whoever runs commands (the main
// window gives it to the main Lua thread). Nothing of the console is written to a file.
//
// Each output line carries a colour tag (0x00BBGGRR, 0 = none) painted in its gutter
// cell; lines whose first word is "--Syslog" get a background by their severity. The
// output grows upwards from the edit until it fills the frame, then it scrolls; it has
// no line limit, and appending costs the same for the first and the millionth line.
//
// GUI thread only; other threads reach it through the console service, which hands
// their text to the GUI thread.

#include "Base/Theme.h"

#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QAbstractScrollArea;
class QMenu;
class QPlainTextEdit;
class QToolButton;
class QTimer;
class THistory;
class TConsoleOutput;

class TFrameConsole : public QWidget {
  Q_OBJECT

public:
  // Tag colours of the output lines.
  static constexpr TColor ColorPrinted = 0xFF8080;       // light blue
  static constexpr TColor ColorPrintedError = 0xFF80FF;  // pink: a printed line holding "Error:"
  static constexpr TColor ColorCommand = 0xFFFFFF;       // white: an echoed command
  static constexpr TColor ColorHint = 0x0080FF;          // orange: the start hint
  // The tag of a level 0..5 (0 for any other level).
  static TColor LevelColor(int level);
  // The hint shown once, 500 ms after the frame was made.
  static const char* const StartHint;
  // The console line of a syslog message from a peer: "--Syslog " + peer + " " + message,
  // the part after "--Syslog " padded with blanks to 256 characters.
  static QString SyslogLine(const QString& message, const QString& peer);
  // The background of a line whose first blank-separated word is "--Syslog", by the
  // severity in its "<priority>" field (7 when there is none): 0..2 0xFFC0FF, 3 0xC0C0FF,
  // 4 0xC0FFFF, 5..7 0xFFE1E1. ColorNone for every other line.
  static TColor SyslogBackground(const QString& line);

  explicit TFrameConsole(QWidget* parent = nullptr);
  ~TFrameConsole() override;

  // Called once by the main window: a fresh, unlimited command history.
  void Init();
  // The most output lines kept (the oldest go first; at least 1); 100,000 unless set.
  void SetMaxLines(int lines);
  int MaxLines() const;
  QPlainTextEdit* Edit() const;
  QAbstractScrollArea* Output() const;

  // Empties the output; the command history stays.
  void Clear();
  // Printed 8-bit (UTF-8) text: every line feed ends an output line (pink when the line
  // holds "Error:", light blue otherwise); text after the last line feed waits for the
  // next Print or AddLine.
  void Print(std::string_view text);
  // A log line with a level (0 plain, 1 information, 2 warning, 3 error, 4 netcat,
  // 5 syslog); pending printed text goes out first as a line without tag.
  void AddLine(int level, const QString& text);
  // Lines of one level at once (a receiver's batch): the same lines as AddLine each,
  // laid out once; each padded with blanks to padTo characters (the blanks are not
  // stored, LineText has them).
  void AddLines(int level, const QStringList& lines, int padTo = 0);
  // The same for lines of Latin-1 text, stored without making them QStrings.
  void AddLatin1Lines(int level, const std::string_view* lines, std::size_t count, int padTo = 0);
  // One output line with a colour tag (a system colour is resolved first). A text with
  // line feeds gives several lines, all with the tag.
  void AddColorLine(TColor color, const QString& text);
  void AddRgbLine(TColor rgb, const QString& text);
  // Lays out output and edit: the edit at the bottom, (max(lines, 2) + 1) line heights
  // tall, the output above it as tall as its lines (at most the rest of the frame).
  void Arrange();

  // Runs an entered command (8-bit text); without one, commands are only echoed.
  using TCommandHandler = std::function<void(const std::string& command)>;
  void SetCommandHandler(TCommandHandler handler);
  // Completion entries for the dotted path before the caret (the main Lua thread's
  // globals); entries are "type name", only the name is inserted.
  using TCompletionSource = std::function<QStringList(const QString& path)>;
  void SetCompletionSource(TCompletionSource source);

  // The command history; none before Init.
  THistory* CommandHistory() const { return FHistory.get(); }
  // Fills the history menu (one item per entry, the cursor's entry bold); choosing an
  // item makes it the chosen entry.
  void FillHistoryMenu(QMenu* menu);
  // The entry chosen in the history menu becomes the edit's text.
  void TakeHistoryChoice();

  // What the output holds (tests, the profiler report's checks).
  int LineCount() const;
  QString LineText(int line) const;
  TColor LineTag(int line) const;
  TColor LineBackground(int line) const;
  const std::string& PendingPrint() const { return FPrintBuffer; }
  int LineHeight() const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void AppendLine(const QString& text, TColor tag, int padTo = 0);
  void AppendLatin1(std::string_view text, TColor tag, int padTo);
  // Pending printed text goes out as a line without tag.
  void FlushPrint();
  void ScrollToEnd();
  void ShowStartHint();
  void EnterCommand();
  void RecallHistory(bool previous);
  void ButtonHistoryClick();
  void ShowCompletion();

  QWidget* FPanelLeft;
  TConsoleOutput* FMemoHistory;
  QPlainTextEdit* FMemoEdit;
  QToolButton* FButtonHistory;
  QMenu* FPopupMenuHistory;
  QTimer* FTimer;
  std::unique_ptr<THistory> FHistory;
  std::string FPrintBuffer;
  bool FScrollPending = false;
  TCommandHandler FCommandHandler;
  TCompletionSource FCompletionSource;
  class QCompleter* FCompleter = nullptr;
};
