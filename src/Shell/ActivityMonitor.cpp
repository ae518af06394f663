/*
 * Keeps a list of short-lived words, ages them and paints them as a wrapped strip. The monitor
 * edits the strip's own vector through Words() and then calls Changed to repaint. Positions are
 * not stored: painting, hit tests and tool tips each compute Layout afresh, so an index holds only
 * until the words change. A click travels from mousePressEvent through the WordClick signal to
 * Click, which hands the word's text to the handler.
 */
#include "Shell/ActivityMonitor.h"

#include <QtGui/QHelpEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QToolTip>

#include <algorithm>
#include <chrono>

namespace {

constexpr int Gap = 8;
constexpr int Margin = 3;

double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

TWordCloud::TWordCloud(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("WordCloudActivityMonitor"));
  setFixedHeight(40);
  setMouseTracking(true);
}

void TWordCloud::Changed() { update(); }

// Gives one rectangle per word in the order of FWords, so both share an index. In a strip 200
// wide, a word 60 wide at x = 150 would end at 210, past 197, and starts a new row. A word too
// wide for a whole row stays at the margin, since x > Margin fails there, and leaves no empty row
// before it.
std::vector<QRect> TWordCloud::Layout() const {
  std::vector<QRect> rects;
  const QFontMetrics metrics(font());
  int x = Margin, y = Margin;
  const int height = metrics.height() + 2;
  for (const TWord& word : FWords) {
    const int width = metrics.horizontalAdvance(word.Text) + 8;
    if (x > Margin && x + width > this->width() - Margin) {
      x = Margin;
      y += height + 2;
    }
    rects.emplace_back(x, y, width, height);
    x += width + Gap;
  }
  return rects;
}

QRect TWordCloud::WordRect(int index) const {
  const std::vector<QRect> rects = Layout();
  return index >= 0 && index < int(rects.size()) ? rects[size_t(index)] : QRect();
}

int TWordCloud::WordAt(const QPoint& point) const {
  const std::vector<QRect> rects = Layout();
  for (size_t i = 0; i < rects.size(); ++i)
    if (rects[i].contains(point)) return int(i);
  return -1;
}

void TWordCloud::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const std::vector<QRect> rects = Layout();
  for (size_t i = 0; i < rects.size(); ++i) {
    // Fresh words are strong; a word fades while its time runs out.
    const double live = FWords[i].TimeToLive;
    // The fade is linear over the last 2 seconds: with 1 second left alpha is 90 + 82 = 172, and
    // the background gets a third of it, 57.
    const int alpha = live >= 2 ? 255 : live <= 0 ? 90 : 90 + int(live / 2 * 165);
    QColor back = palette().color(QPalette::Highlight);
    back.setAlpha(alpha / 3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(back);
    painter.drawRoundedRect(rects[i], 4, 4);
    QColor text = palette().color(QPalette::WindowText);
    text.setAlpha(alpha);
    painter.setPen(text);
    painter.drawText(rects[i], Qt::AlignCenter, FWords[i].Text);
  }
}

void TWordCloud::mousePressEvent(QMouseEvent* event) {
  const int index = WordAt(event->position().toPoint());
  if (index >= 0 && event->button() == Qt::LeftButton) emit WordClick(index);
  QWidget::mousePressEvent(event);
}

bool TWordCloud::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int index = WordAt(help->pos());
    if (index >= 0 && !FWords[size_t(index)].Hint.isEmpty())
      QToolTip::showText(help->globalPos(), FWords[size_t(index)].Hint, this);
    else
      QToolTip::hideText();
    // The event counts as handled even between words, so the base class does not act on it.
    return true;
  }
  return QWidget::event(event);
}

// ----------------------------------------------------------------------------

TActivityMonitor::TActivityMonitor(TWordCloud* cloud, TClock clock)
    : FCloud(cloud), FClock(clock ? std::move(clock) : TClock(SteadySeconds)), FPrevious(FClock()) {
  if (FCloud) QObject::connect(FCloud, &TWordCloud::WordClick, FCloud, [this](int index) { Click(index); });
}

void TActivityMonitor::Add(const QString& text, const QString& hint, double seconds, int) {
  if (!FCloud) return;
  auto& words = FCloud->Words();
  for (TWordCloud::TWord& word : words) {
    // The new time replaces the old one and is not added to it: a word with 8 seconds left that is
    // added again with 2 has 2.
    if (word.Text == text) {
      word.Hint = hint;
      word.ImageIndex = -1;
      word.TimeToLive = seconds;
      FCloud->Changed();
      return;
    }
  }
  if (int(words.size()) >= MaxWords) {
    // On a tie min_element gives the first, which is the word that has been in the strip longer.
    auto shortest = std::min_element(words.begin(), words.end(), [](const TWordCloud::TWord& a, const TWordCloud::TWord& b) {
      return a.TimeToLive < b.TimeToLive;
    });
    words.erase(shortest);
  }
  words.push_back({text, hint, 0, seconds});
  FCloud->Changed();
}

void TActivityMonitor::Tick() {
  const double now = FClock();
  const double elapsed = now - FPrevious;
  FPrevious = now;
  if (!FCloud) return;
  auto& words = FCloud->Words();
  bool changed = false;
  // Runs backwards, so that erasing a word does not shift those still to be visited.
  for (size_t i = words.size(); i-- > 0;) {
    words[i].TimeToLive -= elapsed;
    if (words[i].TimeToLive <= 0) {
      words.erase(words.begin() + long(i));
      changed = true;
    }
  }
  // The fading of the rest shows too.
  if (changed || !words.empty()) FCloud->Changed();
}

void TActivityMonitor::Click(int index) {
  // The index comes from outside and is checked against the words as they are now.
  if (!FCloud || index < 0 || index >= int(FCloud->Words().size())) return;
  if (FClick) FClick(FCloud->Words()[size_t(index)].Text.toStdString());
}
