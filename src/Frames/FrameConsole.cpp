/*
 * Runs a command console: coloured output lines above a command edit, both placed by Arrange so
 * that they sit at the bottom of the panel and the output grows upwards. Text comes in through
 * Print, which holds bytes back until a line is complete, or through the Add methods, and passes
 * through AppendLine or AppendLatin1, where a closing CR is dropped and the background chosen.
 * Keys of the edit are caught in eventFilter, which leads to EnterCommand, the history or the
 * completion list. The history is null until Init has run, and commands entered before that are
 * not stored.
 */
#include "Frames/FrameConsole.h"

#include "Core/History.h"
#include "Frames/ConsoleOutput.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringListModel>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVarLengthArray>

#include <algorithm>

namespace {

// The 22-pixel history button plus a margin of 3 on each side.
constexpr int PanelRightWidth = 28;

// The command edit: a plain-text edit with a gutter that numbers its lines from 1.
class TConsoleEdit : public QPlainTextEdit {
public:
  explicit TConsoleEdit(QWidget* parent) : QPlainTextEdit(parent), FGutter(new TGutter(this)) {
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { FitGutter(); });
    // The gutter is a separate widget beside the viewport, so it has to follow by hand: shifted by
    // dy when the text scrolls, otherwise repainted at the same rows.
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
      if (dy) FGutter->scroll(0, dy);
      else FGutter->update(0, rect.y(), FGutter->width(), rect.height());
    });
    FitGutter();
  }

protected:
  void resizeEvent(QResizeEvent* event) override {
    QPlainTextEdit::resizeEvent(event);
    FitGutter();
  }
  void changeEvent(QEvent* event) override {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) FitGutter();
  }

private:
  class TGutter : public QWidget {
  public:
    explicit TGutter(TConsoleEdit* edit) : QWidget(edit), FEdit(edit) {}

  protected:
    void paintEvent(QPaintEvent* event) override { FEdit->PaintGutter(event->rect()); }

  private:
    TConsoleEdit* FEdit;
  };

  // Reserves at least two digits, so the text does not jump sideways at the tenth line: 99 lines
  // need 2 digits, 100 need 3. Of the 8 extra pixels, 4 lie right of the number, where PaintGutter
  // ends its text.
  int GutterWidth() const {
    int digits = 2;
    for (int n = blockCount(); n >= 100; n /= 10) ++digits;
    return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits;
  }

  void FitGutter() {
    const int width = GutterWidth();
    setViewportMargins(width, 0, 0, 0);
    const QRect r = contentsRect();
    FGutter->setGeometry(r.left(), r.top(), width, r.height());
  }

  // Walks down from the first visible block and adds up heights; blocks above the area are not
  // drawn but still move top along. A wrapped block gets one number, beside its first row.
  void PaintGutter(const QRect& area) {
    QPainter painter(FGutter);
    painter.fillRect(area, palette().color(QPalette::Button));
    painter.setPen(palette().color(QPalette::ButtonText));
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    const int lineHeight = fontMetrics().height();
    while (block.isValid() && top <= area.bottom()) {
      const int bottom = top + qRound(blockBoundingRect(block).height());
      if (bottom >= area.top())
        painter.drawText(0, top, FGutter->width() - 4, lineHeight, Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(block.blockNumber() + 1));
      block = block.next();
      top = bottom;
    }
  }

  TGutter* FGutter;
};

QFont CodeFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(10);
  return font;
}

}  // namespace

const char* const TFrameConsole::StartHint =
    "Commands are executed with [RETURN]. For multiline commands press [STRG]+[RETURN]";

// Red is in the low byte and blue in the high one, so 0x8080FF is a light red. Levels outside 1 to
// 5 give 0.
TColor TFrameConsole::LevelColor(int level) {
  switch (level) {
    case 1: return 0x80FF80;  // light green
    case 2: return 0x80FFFF;  // light yellow
    case 3: return 0x8080FF;  // light red
    case 4: return 0xFF8080;  // light blue
    case 5: return 0xFF6060;  // blue
    default: return 0;
  }
}

// SyslogBackground recognises the line by this prefix. A body under 256 characters is filled up
// with blanks, so the shortest result has 265 characters; a longer body is not cut.
QString TFrameConsole::SyslogLine(const QString& message, const QString& peer) {
  QString body = peer + QLatin1Char(' ') + message;
  if (body.size() < 256) body = body.leftJustified(256, QLatin1Char(' '));
  return QStringLiteral("--Syslog ") + body;
}

namespace {

TColor SeverityBackground(int severity) {
  // A syslog priority is facility times 8 plus severity, so the remainder is the severity: 165
  // gives 5. Adding 8 brings a negative remainder back into 0 to 7; -3 gives 5 too.
  switch (((severity % 8) + 8) % 8) {
    case 0: case 1: case 2: return 0xFFC0FF;
    case 3: return 0xC0C0FF;
    case 4: return 0xC0FFFF;
    default: return 0xFFE1E1;
  }
}

// SyslogBackground of a Latin-1 line.
TColor SyslogBackgroundLatin1(std::string_view line) {
  // These tests have to stay in step with SyslogBackground, or the same line would change colour
  // with the route it came in by.
  if (line.substr(0, 8) != "--Syslog") return ColorNone;
  if (line.size() > 8 && !QChar(QLatin1Char(line[8])).isSpace()) return ColorNone;
  const std::size_t open = line.find('<');
  int severity = 7;
  if (open != std::string_view::npos) {
    const std::size_t close = line.find('>', open + 1);
    const std::string_view digits =
        line.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
    // Read as the QString version reads it.
    QVarLengthArray<char16_t, 32> text(qsizetype(digits.size()));
    // Widened through unsigned char, so that bytes from 0x80 up become their Latin-1 characters
    // and not sign-extended values.
    for (std::size_t i = 0; i < digits.size(); ++i) text[qsizetype(i)] = static_cast<unsigned char>(digits[i]);
    bool ok = false;
    const int value = QStringView(text.data(), text.size()).toInt(&ok);
    severity = ok ? value : 7;
  }
  return SeverityBackground(severity);
}

}  // namespace

TColor TFrameConsole::SyslogBackground(const QString& line) {
  // Cheap test first: this runs for every output line.
  if (!line.startsWith(QLatin1String("--Syslog"))) return ColorNone;
  if (line.size() > 8 && !line[8].isSpace()) return ColorNone;
  const qsizetype open = line.indexOf(QLatin1Char('<'));
  // 7 stands when there is no '<' or no number after it. Without a '>' the whole rest of the line
  // is tried as the number. "--Syslog host <11>" yields 11, which is severity 3.
  int severity = 7;
  if (open >= 0) {
    const qsizetype close = line.indexOf(QLatin1Char('>'), open + 1);
    bool ok = false;
    const int value = QStringView(line).mid(open + 1, close < 0 ? -1 : close - open - 1).toInt(&ok);
    severity = ok ? value : 7;
  }
  return SeverityBackground(severity);
}

TFrameConsole::TFrameConsole(QWidget* parent)
    : QWidget(parent),
      FPanelLeft(new QWidget(this)),
      FMemoHistory(new TConsoleOutput(FPanelLeft)),
      FMemoEdit(new TConsoleEdit(FPanelLeft)),
      FButtonHistory(new QToolButton(this)),
      FPopupMenuHistory(new QMenu(this)),
      FTimer(new QTimer(this)) {
  setObjectName(QStringLiteral("FrameConsole"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(FPanelLeft, 1);
  auto* panelRight = new QWidget(this);
  panelRight->setFixedWidth(PanelRightWidth);
  auto* rightLayout = new QVBoxLayout(panelRight);
  rightLayout->setContentsMargins(3, 0, 3, 0);
  rightLayout->addStretch(1);
  rightLayout->addWidget(FButtonHistory);
  layout->addWidget(panelRight);

  FPanelLeft->setObjectName(QStringLiteral("PanelLeft"));
  FPanelLeft->installEventFilter(this);  // resizes arrange the memos
  FPanelLeft->setAutoFillBackground(true);
  SetWidgetColor(FPanelLeft, QPalette::Window, TTheme::Get().ListBackground);

  FMemoHistory->setObjectName(QStringLiteral("MemoHistory"));
  FMemoHistory->setFrameShape(QFrame::NoFrame);
  FMemoHistory->setFont(CodeFont());

  FMemoEdit->setObjectName(QStringLiteral("MemoEdit"));
  FMemoEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FMemoEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FMemoEdit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  FMemoEdit->setFrameShape(QFrame::NoFrame);
  FMemoEdit->setFont(CodeFont());
  // Measured with the edit's font, so it has to come after setFont.
  FMemoEdit->setTabStopDistance(2 * FMemoEdit->fontMetrics().horizontalAdvance(QLatin1Char(' ')));
  FMemoEdit->installEventFilter(this);
  FMemoEdit->viewport()->installEventFilter(this);
  connect(FMemoEdit, &QPlainTextEdit::textChanged, this, [this] { Arrange(); });

  TTheme::ApplyToMemo(FMemoHistory);
  TTheme::ApplyToMemo(FMemoEdit);

  FButtonHistory->setObjectName(QStringLiteral("ButtonHistory"));
  FButtonHistory->setText(QStringLiteral("..."));
  FButtonHistory->setFixedSize(22, 21);
  connect(FButtonHistory, &QToolButton::clicked, this, [this] { ButtonHistoryClick(); });

  FTimer->setObjectName(QStringLiteral("Timer"));
  FTimer->setSingleShot(true);
  FTimer->setInterval(500);
  connect(FTimer, &QTimer::timeout, this, [this] { ShowStartHint(); });
  FTimer->start();

  Arrange();
}

TFrameConsole::~TFrameConsole() = default;

void TFrameConsole::Init() {
  FHistory = std::make_unique<THistory>(0);
  Arrange();
}

// Changes the line limit alone; the character limit is read back and passed on as it is.
void TFrameConsole::SetMaxLines(int lines) { FMemoHistory->SetLimits(lines, FMemoHistory->MaxChars()); }
int TFrameConsole::MaxLines() const { return FMemoHistory->MaxLines(); }

QPlainTextEdit* TFrameConsole::Edit() const { return FMemoEdit; }
QAbstractScrollArea* TFrameConsole::Output() const { return FMemoHistory; }

// The start of a line still held in FPrintBuffer is kept and appears with later output.
void TFrameConsole::Clear() {
  FMemoHistory->Clear();
  Arrange();
}

// Output may arrive in pieces: "abc\nde" shows "abc" and keeps "de" for the next call. UTF-8 is
// decoded per complete line, so a character split between two calls stays whole. The line views
// point into FPrintBuffer, hence the single erase after the loop; for the same reason the loop
// must not use AddLine, whose FlushPrint would empty the buffer under it.
void TFrameConsole::Print(std::string_view text) {
  FPrintBuffer.append(text);
  std::size_t start = 0;
  for (std::size_t feed; (feed = FPrintBuffer.find('\n', start)) != std::string::npos; start = feed + 1) {
    const std::string_view line(FPrintBuffer.data() + start, feed - start);
    const bool isError = line.find("Error:") != std::string_view::npos;
    AddColorLine(isError ? ColorPrintedError : ColorPrinted,
                 QString::fromUtf8(line.data(), qsizetype(line.size())));
  }
  FPrintBuffer.erase(0, start);
}

// Closes a line that Print has left open, so that a line added next comes after it and not before.
// The remainder gets tag 0; it is not searched for "Error:".
void TFrameConsole::FlushPrint() {
  if (FPrintBuffer.empty()) return;
  AddRgbLine(0, QString::fromStdString(FPrintBuffer));
  FPrintBuffer.clear();
}

void TFrameConsole::AddLine(int level, const QString& text) {
  FlushPrint();
  AddRgbLine(LevelColor(level), text);
  Arrange();
}

// Appends the whole burst first and arranges once, which spares a layout per line. An empty list
// returns before FlushPrint, so a line Print has left open stays open.
void TFrameConsole::AddLines(int level, const QStringList& lines, int padTo) {
  if (lines.isEmpty()) return;
  FlushPrint();
  const TColor tag = LevelColor(level) & 0xFFFFFF;
  for (const QString& text : lines) {
    if (text.contains(QLatin1Char('\n'))) {
      for (const QString& line : text.split(QLatin1Char('\n'))) AppendLine(line, tag, padTo);
    } else {
      AppendLine(text, tag, padTo);
    }
  }
  // Laid out now; the view goes to the end with the output's update of the burst.
  Arrange();
  FMemoHistory->FollowEnd();
}

void TFrameConsole::AddLatin1Lines(int level, const std::string_view* lines, std::size_t count, int padTo) {
  if (count == 0) return;
  FlushPrint();
  const TColor tag = LevelColor(level) & 0xFFFFFF;
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view text = lines[i];
    // Every line feed ends a line, as in AddLines.
    for (std::size_t feed; (feed = text.find('\n')) != std::string_view::npos; text.remove_prefix(feed + 1))
      AppendLatin1(text.substr(0, feed), tag, padTo);
    // What follows the last feed is a line too, even when empty: "a\n" gives "a" and an empty
    // line, as split does in AddLines.
    AppendLatin1(text, tag, padTo);
  }
  Arrange();
  FMemoHistory->FollowEnd();
}

// Does not flush the print buffer, which Print relies on; a caller that needs the open line shown
// first has to call FlushPrint itself.
void TFrameConsole::AddColorLine(TColor color, const QString& text) {
  AddRgbLine(color == ColorNone ? 0 : TTheme::StyleColor(color), text);
}

void TFrameConsole::AddRgbLine(TColor rgb, const QString& text) {
  rgb &= 0xFFFFFF;
  if (text.contains(QLatin1Char('\n'))) {
    for (const QString& line : text.split(QLatin1Char('\n'))) AppendLine(line, rgb);
  } else {
    AppendLine(text, rgb);
  }
  ScrollToEnd();
}

void TFrameConsole::AppendLine(const QString& text, TColor tag, int padTo) {
  QString line = text;
  if (line.endsWith(QLatin1Char('\r'))) line.chop(1);  // a printed CR LF ends the line like LF
  FMemoHistory->Append(line, tag, SyslogBackground(line), padTo);
}

void TFrameConsole::AppendLatin1(std::string_view text, TColor tag, int padTo) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);  // as AppendLine
  FMemoHistory->AppendLatin1(text, tag, SyslogBackgroundLatin1(text), padTo);
}

void TFrameConsole::ScrollToEnd() {
  // Once per burst of lines, when the event loop runs again: the output may have to
  // grow upwards first.
  if (FScrollPending) return;
  FScrollPending = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before the work, so that lines added from here on can ask for another pass.
    FScrollPending = false;
    Arrange();
    FMemoHistory->ScrollToEnd();
  });
}

int TFrameConsole::LineHeight() const { return std::max(16, FMemoEdit->fontMetrics().lineSpacing()); }

// Places the edit at the bottom and the output directly above it. With a panel 600 high, rows of
// 16 and one line in the edit, k is 2 and the edit gets 48 pixels, which leaves up to 552 for the
// output. If the output wants 150, it starts at 402 and the space above stays free; from 552 on it
// starts at 0 and has to scroll. In a panel lower than the edit, the edit takes all of it and the
// output gets height 0.
void TFrameConsole::Arrange() {
  const int h = FPanelLeft->height();
  const int w = FPanelLeft->width();
  const int lineHeight = LineHeight();
  const int k = std::max(FMemoEdit->blockCount(), 2);
  const int editHeight = std::min((k + 1) * lineHeight, h);
  FMemoEdit->setGeometry(0, std::max(h - editHeight, 0), w, editHeight);
  // The horizontal bar the output is about to show counts already: it shows only once
  // the output has its new size, and would then cover the first line.
  const int margins = 2 * FMemoHistory->frameWidth() + FMemoHistory->HorizontalBarHeight(w);
  const int wanted = LineCount() == 0 ? 0 : LineCount() * FMemoHistory->LineHeight() + margins;
  const int historyHeight = std::max(std::min(wanted, h - editHeight), 0);
  const int top = std::max(h - editHeight - historyHeight, 0);
  FMemoHistory->setGeometry(0, top, w, historyHeight);
  if (top != 0) FMemoHistory->ScrollToLine(0);  // not full yet: first line on top
}

void TFrameConsole::SetCommandHandler(TCommandHandler handler) { FCommandHandler = std::move(handler); }

void TFrameConsole::SetCompletionSource(TCompletionSource source) { FCompletionSource = std::move(source); }

int TFrameConsole::LineCount() const { return FMemoHistory->Count(); }

// An index out of range is allowed here and in the two methods below: it gives an empty text, tag
// 0 or ColorNone.
QString TFrameConsole::LineText(int line) const {
  return line >= 0 && line < LineCount() ? FMemoHistory->Text(line) : QString();
}

TColor TFrameConsole::LineTag(int line) const {
  return line >= 0 && line < LineCount() ? FMemoHistory->Tag(line) : 0;
}

TColor TFrameConsole::LineBackground(int line) const {
  return line >= 0 && line < LineCount() ? FMemoHistory->Background(line) : ColorNone;
}

// Stopping the timer keeps the hint from appearing a second time when this is called before the
// 500 ms are over.
void TFrameConsole::ShowStartHint() {
  FTimer->stop();
  AddColorLine(ColorHint, QString::fromLatin1(StartHint));
  Arrange();
}

// Returning true swallows the event, so the edit never sees that key; false lets the watched
// widget handle it as usual. The panel's resize is only observed.
bool TFrameConsole::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FPanelLeft && event->type() == QEvent::Resize) {
    Arrange();
    return false;
  }
  if (watched == FMemoEdit && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (FCompleter && FCompleter->popup()->isVisible()) return false;  // the list takes its keys
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (key->modifiers() & Qt::ControlModifier) {
          FMemoEdit->textCursor().insertBlock();  // a further line of the same command
        } else {
          EnterCommand();
        }
        return true;
      case Qt::Key_Up:
      case Qt::Key_Down:
        // Up and Down recall entries only with the caret at the very start, where RecallHistory
        // puts it again each time. Anywhere else they move the caret as usual and leave the
        // history's own cursor alone.
        if (FMemoEdit->textCursor().position() == 0 && FHistory) {
          RecallHistory(key->key() == Qt::Key_Up);
          return true;
        }
        return false;
      case Qt::Key_Space:
        if (key->modifiers() & Qt::ControlModifier) {
          ShowCompletion();
          return true;
        }
        break;
      default:
        break;
    }
    // Reached by the keys not dealt with above: pressing one of them ends a run of recalls.
    if (FHistory) FHistory->ResetCursor();
    if (key->text() == QLatin1String(".") || key->text() == QLatin1String(":")) {
      // Inserted by hand because ShowCompletion reads the text before the caret and must find the
      // separator there. Returning true then keeps the edit from typing it again.
      FMemoEdit->textCursor().insertText(key->text());
      ShowCompletion();
      return true;
    }
    return false;
  }
  if (watched == FMemoEdit->viewport() && event->type() == QEvent::MouseButtonRelease &&
      FMemoEdit->blockCount() == 1) {
    const QString text = FMemoEdit->toPlainText();
    const QString trimmed = text.trimmed();
    if (trimmed != text) {
      const int position = FMemoEdit->textCursor().position();
      FMemoEdit->setPlainText(trimmed);
      QTextCursor cursor = FMemoEdit->textCursor();
      // setPlainText puts the caret at the start, so the old position is restored, limited to the
      // shorter text: position 5 in "  ab " becomes 2.
      cursor.setPosition(std::min(position, int(trimmed.size())));
      FMemoEdit->setTextCursor(cursor);
    }
    return false;
  }
  return QWidget::eventFilter(watched, event);
}

// The edit is emptied and the command echoed before the handler runs, so whatever the handler
// prints stands below its command. An empty text takes the same way. A command of several lines is
// echoed as several lines but handed over as one string.
void TFrameConsole::EnterCommand() {
  const QString text = FMemoEdit->toPlainText();
  FMemoEdit->clear();
  if (FHistory) FHistory->Add(text);
  AddColorLine(ColorCommand, text);
  if (FCommandHandler) FCommandHandler(text.toStdString());
  Arrange();
}

// FHistory must not be null here; eventFilter tests it before calling.
void TFrameConsole::RecallHistory(bool previous) {
  const QString entry = previous ? FHistory->Previous() : FHistory->Next();
  FMemoEdit->setPlainText(entry);
  QTextCursor cursor = FMemoEdit->textCursor();
  cursor.setPosition(0);  // the caret stays at the start, so the next key recalls further
  FMemoEdit->setTextCursor(cursor);
  Arrange();
}

void TFrameConsole::FillHistoryMenu(QMenu* menu) {
  menu->clear();
  if (!FHistory) return;
  for (const THistory::TMenuItem& item : FHistory->PopupMenuItems()) {
    QAction* action = menu->addAction(item.Caption);
    if (item.IsDefault) {
      QFont bold = action->font();
      bold.setBold(true);
      action->setFont(bold);
      menu->setDefaultAction(action);
    }
    // Copied because the action outlives the loop's item. Triggering only marks the choice in the
    // history; TakeHistoryChoice puts it into the edit.
    const int tag = item.Tag;
    connect(action, &QAction::triggered, this, [this, tag] {
      if (FHistory) FHistory->Choose(tag);
    });
  }
}

// An empty entry leaves the typed text untouched. The caret goes to the end, unlike after
// RecallHistory, so that typing continues the command.
void TFrameConsole::TakeHistoryChoice() {
  if (!FHistory) return;
  const QString entry = FHistory->TakeSelected();
  if (entry.isEmpty()) return;
  FMemoEdit->setPlainText(entry);
  FMemoEdit->moveCursor(QTextCursor::End);
  FMemoEdit->setFocus();
  Arrange();
}

void TFrameConsole::ButtonHistoryClick() {
  FillHistoryMenu(FPopupMenuHistory);
  // exec returns only when the menu has closed, so a choice has been marked by the time it is
  // fetched below.
  FPopupMenuHistory->exec(FButtonHistory->mapToGlobal(QPoint(0, FButtonHistory->height())));
  TakeHistoryChoice();
}

// Walks back from the caret over letters, digits, '_', '.' and ':' within the current line. With
// "x = foo.ba" before the caret the path is "foo.ba", and the source is asked with all of it. No
// source or no names means no list.
void TFrameConsole::ShowCompletion() {
  if (!FCompletionSource) return;
  // The dotted path that ends at the caret.
  const QTextCursor cursor = FMemoEdit->textCursor();
  const QString before = cursor.block().text().left(cursor.positionInBlock());
  qsizetype start = before.size();
  while (start > 0) {
    const QChar c = before[start - 1];
    if (!(c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char(':'))) break;
    --start;
  }
  const QString path = before.mid(start);
  QStringList names;
  for (const QString& entry : FCompletionSource(path)) {
    // Keeps what follows the first blank, "int bar" giving "bar"; an entry without a blank is
    // taken whole.
    const qsizetype blank = entry.indexOf(QLatin1Char(' '));
    names << (blank >= 0 ? entry.mid(blank + 1) : entry);
  }
  if (names.isEmpty()) return;
  if (!FCompleter) {
    FCompleter = new QCompleter(this);
    FCompleter->setWidget(FMemoEdit);
    FCompleter->setCaseSensitivity(Qt::CaseInsensitive);
    FCompleter->setModel(new QStringListModel(FCompleter));
    connect(FCompleter, qOverload<const QString&>(&QCompleter::activated), this, [this](const QString& name) {
      QTextCursor c = FMemoEdit->textCursor();
      // Selects the typed prefix to the left of the caret and replaces it with the full name: with
      // "foo.ba" and the choice "bar", "ba" is replaced and "foo." stays. After a bare "foo." the
      // prefix is empty and the name is just inserted.
      c.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, int(FCompleter->completionPrefix().size()));
      c.insertText(name);
      FMemoEdit->setTextCursor(c);
    });
  }
  // The completer is made once and reused, and the cast relies on the model set above being a
  // QStringListModel.
  static_cast<QStringListModel*>(FCompleter->model())->setStringList(names);
  // Only the part behind the last separator filters the list: "foo.ba" is cut at 3 and leaves
  // "ba". Without a separator both searches give -1, and the whole path is the prefix.
  const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('.')), path.lastIndexOf(QLatin1Char(':')));
  FCompleter->setCompletionPrefix(path.mid(cut + 1));
  QRect rect = FMemoEdit->cursorRect();
  rect.setWidth(300);
  FCompleter->popup()->setMaximumHeight(500);
  FCompleter->complete(rect);
}
