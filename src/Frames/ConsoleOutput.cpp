#include "Frames/ConsoleOutput.h"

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

namespace {

constexpr int TextIndent = 4;

}  // namespace

TConsoleOutput::TConsoleOutput(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FPaintTimer = new QTimer(this);
  FPaintTimer->setSingleShot(true);
  connect(FPaintTimer, &QTimer::timeout, this, [this] { PaintSoon(); });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    FFollowEnd = value >= verticalScrollBar()->maximum();
    PaintSoon();
  });
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

int TConsoleOutput::LineHeight() const { return fontMetrics().lineSpacing(); }

int TConsoleOutput::GutterWidth() const {
  int digits = 3;
  for (long long n = FDropped + (long long)FLines.size(); n >= 1000; n /= 10) ++digits;
  return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits;
}

void TConsoleOutput::Append(const QString& text, TColor tag, TColor background, int padTo) {
  FLines.push_back({text, tag, background, padTo});
  FChars += text.size();
  FLongest = std::max(FLongest, std::max(int(text.size()), padTo));
  DropOldest();
  ScheduleUpdate();
}

void TConsoleOutput::SetLimits(int maxLines, qsizetype maxChars) {
  FMaxLines = std::max(1, maxLines);
  FMaxChars = std::max<qsizetype>(1, maxChars);
  DropOldest();
  ScheduleUpdate();
}

void TConsoleOutput::DropOldest() {
  int dropped = 0;
  // The newest line stays even when it alone is over the character bound.
  while (int(FLines.size()) > FMaxLines || (FChars > FMaxChars && FLines.size() > 1)) {
    FChars -= FLines.front().Text.size();
    FLines.pop_front();
    ++dropped;
  }
  if (dropped == 0) return;
  FDropped += dropped;
  if (FLines.empty()) FChars = 0;
  // The selection and the view stay on the lines they were on.
  const auto shift = [&](int& line) {
    if (line >= 0) line = std::max(0, line - dropped);
  };
  if (FAnchor >= 0 && std::max(FAnchor, FCurrent) < dropped) {
    FAnchor = FCurrent = -1;
  } else {
    shift(FAnchor);
    shift(FCurrent);
  }
  if (!FFollowEnd) {
    QScrollBar* vertical = verticalScrollBar();
    const QSignalBlocker block(vertical);
    vertical->setValue(std::max(0, vertical->value() - dropped));
  }
}

void TConsoleOutput::Clear() {
  FLines.clear();
  FChars = 0;
  FDropped = 0;
  FLongest = 0;
  FAnchor = FCurrent = -1;
  FFollowEnd = true;
  UpdateScrollBars();
  viewport()->update();
}

void TConsoleOutput::ScheduleUpdate() {
  // One range update and one repaint per burst of lines, when the event loop runs again.
  if (FUpdatePending) return;
  FUpdatePending = true;
  QTimer::singleShot(0, this, [this] {
    FUpdatePending = false;
    const bool follow = FFollowEnd;
    // The bars take their new range and value at once; while the paint waits, they wait
    // for it to be painted too.
    if (SincePaint() < PaintIntervalMs) {
      verticalScrollBar()->setUpdatesEnabled(false);
      horizontalScrollBar()->setUpdatesEnabled(false);
    }
    UpdateScrollBars();
    if (follow) ScrollToEnd();
    PaintSoon();
  });
}

qint64 TConsoleOutput::SincePaint() const {
  if (FLastPaint < 0) return PaintIntervalMs;
  const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch()).count();
  return now - FLastPaint;
}

void TConsoleOutput::PaintSoon() {
  const qint64 since = SincePaint();
  if (since < PaintIntervalMs) {
    if (!FPaintTimer->isActive()) FPaintTimer->start(int(PaintIntervalMs - since));
    return;
  }
  FPaintTimer->stop();
  FLastPaint = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch()).count();
  for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()})
    if (!bar->updatesEnabled()) bar->setUpdatesEnabled(true);
  viewport()->update();
}

void TConsoleOutput::UpdateScrollBars() {
  const int visible = std::max(1, viewport()->height() / std::max(1, LineHeight()));
  QScrollBar* vertical = verticalScrollBar();
  const QSignalBlocker block(vertical);
  vertical->setRange(0, std::max(0, Count() - visible));
  vertical->setPageStep(visible);
  vertical->setSingleStep(1);
  QScrollBar* horizontal = horizontalScrollBar();
  const long long width =
      GutterWidth() + TextIndent + static_cast<long long>(FLongest) * fontMetrics().averageCharWidth();
  horizontal->setRange(0, int(std::clamp(width - viewport()->width(), 0LL, 1LL << 30)));
  horizontal->setPageStep(viewport()->width());
  horizontal->setSingleStep(fontMetrics().averageCharWidth());
}

int TConsoleOutput::HorizontalBarHeight(int width) const {
  const long long content =
      GutterWidth() + TextIndent + static_cast<long long>(FLongest) * fontMetrics().averageCharWidth();
  const int room = width - 2 * frameWidth() - verticalScrollBar()->sizeHint().width();
  return content > room ? horizontalScrollBar()->sizeHint().height() : 0;
}

void TConsoleOutput::ScrollToLine(int line) {
  verticalScrollBar()->setValue(line);
  FFollowEnd = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void TConsoleOutput::ScrollToEnd() {
  UpdateScrollBars();
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  FFollowEnd = true;
}

void TConsoleOutput::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  const bool follow = FFollowEnd;
  UpdateScrollBars();
  if (follow) ScrollToEnd();
}

void TConsoleOutput::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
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
    painter.setClipRect(textRect);
    painter.setPen(p.color(selected ? QPalette::HighlightedText : QPalette::Text));
    // Trailing blanks (syslog lines are padded to 256 characters) show nothing: they
    // are not laid out.
    qsizetype length = std::min(l.Text.size(), shown);
    while (length > 0 && l.Text.at(length - 1) == QLatin1Char(' ')) --length;
    painter.drawText(QRectF(gutter + TextIndent - dx, top, 1e9, lineHeight),
                     length == l.Text.size() ? l.Text : l.Text.left(length), option);
    painter.setClipping(false);
    if (l.Tag != 0) painter.fillRect(0, top, gutter, lineHeight, ToQColor(l.Tag));
    painter.setPen(p.color(QPalette::ButtonText));
    painter.drawText(QRect(0, top, gutter - 4, lineHeight), Qt::AlignRight | Qt::AlignVCenter, QString::number(Number(line)));
  }
}

int TConsoleOutput::LineAt(int y) const {
  const int line = verticalScrollBar()->value() + y / std::max(1, LineHeight());
  return std::clamp(line, 0, std::max(0, Count() - 1));
}

void TConsoleOutput::mousePressEvent(QMouseEvent* event) {
  if (Count() == 0) return;
  if (event->button() == Qt::RightButton && FAnchor >= 0) return;  // keep the selection for the menu
  const int line = LineAt(int(event->position().y()));
  if (!(event->modifiers() & Qt::ShiftModifier) || FAnchor < 0) FAnchor = line;
  FCurrent = line;
  viewport()->update();
}

void TConsoleOutput::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || FAnchor < 0) return;
  const int y = int(event->position().y());
  if (y < 0) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  if (y > viewport()->height()) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  FCurrent = LineAt(y);
  viewport()->update();
}

QString TConsoleOutput::SelectedText() const {
  if (FAnchor < 0 || Count() == 0) return QString();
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
  QAbstractScrollArea::keyPressEvent(event);
}

void TConsoleOutput::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction(QStringLiteral("&Copy"), [this] { Copy(); });
  copy->setEnabled(FAnchor >= 0);
  menu.addAction(QStringLiteral("Select &all"), [this] { SelectAll(); });
  menu.exec(event->globalPos());
}
