/*
 * Stacks strips in a scrolling column to make up a window's content. A bar's constructor stores
 * its values, and child widgets appear in Build, which TFrameBarContainer::Add calls once the bar
 * sits in the column; until then the pointers to those children are null. The column's layout
 * hands out widths, while the bars fix their own heights, the text bar again after each resize.
 * Add gives a bar a new Qt parent but leaves Owner() as it was, so link clicks still go to the
 * window that made it.
 */
#include "Frames/FrameBar.h"

#include "Base/BreakableText.h"
#include "Base/MiniHtml.h"
#include "Base/Theme.h"

#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Eight hex digits from a running number: unique among live bars, unlike the low half
// of an address.
QString BarName() {
  // The counter is shared by all containers. toUpper applies to the digits alone: the 26th call
  // gives FrameBarBase0000001A.
  static quint32 next = 0;
  return QStringLiteral("FrameBarBase") + QStringLiteral("%1").arg(++next, 8, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Base and container

TFrameBarBase::TFrameBarBase(QWidget* owner) : QWidget(owner), FOwner(owner) {
  // Owned by the owner window until a container takes it.
  hide();
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TFrameBarBase::Build() {}

TFrameBarContainer::TFrameBarContainer(QWidget* parent)
    : QWidget(parent), FScrollBox(new QScrollArea(this)), FContent(new QWidget()), FColumn(new QVBoxLayout(FContent)) {
  setObjectName(QStringLiteral("FrameBarContainer"));
  FScrollBox->setObjectName(QStringLiteral("ScrollBox"));
  FScrollBox->setFrameShape(QFrame::NoFrame);
  FScrollBox->setWidgetResizable(true);
  FScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FColumn->setSpacing(0);
  // The stretch must stay the last item: it takes the spare height, so that the bars keep to the
  // top, and Add inserts at count() - 1 because of it.
  FColumn->addStretch(1);
  // The layout is on FContent before this call, as QScrollArea requires; the scroll area owns
  // FContent from here on.
  FScrollBox->setWidget(FContent);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FScrollBox);
  SetMargins(9);
}

TFrameBarBase* TFrameBarContainer::Add(TFrameBarBase* bar) {
  bar->setObjectName(BarName());
  // setParent hides the widget, which is why show() follows later. FContent now deletes the bar.
  bar->setParent(FContent);
  // Below the bars already there, above the closing stretch.
  FColumn->insertWidget(FColumn->count() - 1, bar);
  bar->Build();
  bar->show();
  return bar;
}

void TFrameBarContainer::SetMargins(int margin) { FColumn->setContentsMargins(margin, margin, margin, margin); }

void TFrameBarContainer::SetColor(TColor color) {
  FContent->setAutoFillBackground(true);
  SetWidgetColor(FContent, QPalette::Window, color);
  FScrollBox->viewport()->setAutoFillBackground(true);
  SetWidgetColor(FScrollBox->viewport(), QPalette::Window, color);
}

QList<TFrameBarBase*> TFrameBarContainer::Bars() const {
  QList<TFrameBarBase*> bars;
  // The closing stretch has no widget; qobject_cast passes its null on and it is skipped.
  for (int i = 0; i < FColumn->count(); ++i)
    if (auto* bar = qobject_cast<TFrameBarBase*>(FColumn->itemAt(i)->widget())) bars.append(bar);
  return bars;
}

// ---------------------------------------------------------------------------------------
// Separator

TFrameBarSeperator::TFrameBarSeperator(QWidget* owner, TColor color) : TFrameBarBase(owner), FColor(color) {
  setFixedHeight(8);
}

void TFrameBarSeperator::Build() {}

void TFrameBarSeperator::paintEvent(QPaintEvent*) {
  if (FColor == ColorNone) return;
  QPainter painter(this);
  painter.fillRect(rect(), ToQColor(FColor));
}

// ---------------------------------------------------------------------------------------
// HTML text

TFrameBarHTMLInfo::TFrameBarHTMLInfo(QWidget* owner, const std::string& html, TColor marker, TColor background,
                                     int fontSize)
    : TFrameBarBase(owner), FHtml(html), FMarker(marker), FBackground(background), FFontSize(fontSize) {}

void TFrameBarHTMLInfo::Build() {
  FLabel = new QLabel(this);
  FLabel->setObjectName(QStringLiteral("HTMLabel"));
  FLabel->setTextFormat(Qt::RichText);
  FLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  FLabel->setWordWrap(true);
  FLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::TextSelectableByMouse);
  QFont font = FLabel->font();
  font.setPointSize(FFontSize > 0 ? FFontSize : 9);
  FLabel->setFont(font);
  if (FBackground != ColorNone) {
    FLabel->setAutoFillBackground(true);
    SetWidgetColor(FLabel, QPalette::Window, FBackground);
  }
  connect(FLabel, &QLabel::linkActivated, this, [this](const QString& link) {
    if (auto* receiver = dynamic_cast<TBarLinkReceiver*>(Owner())) receiver->BarLinkClicked(link);
  });
  // The label is placed by FitHeight, not by a layout: its height follows its width.
  // One line per line feed, 14 pixels each.
  const QString text = QString::fromStdString(FHtml);
  // Line feeds alone are counted: "a\nb" gives 2 lines and 34 pixels. Rows that come from wrapping
  // are left to FitHeight.
  FLines = 1 + int(text.count(QLatin1Char('\n')));
  setFixedHeight(14 * FLines + 6);
  QString shown = text;
  shown.replace(QLatin1Char('\n'), QStringLiteral("<br>")).remove(QLatin1Char('\r'));
  // A long path or word may break, so that it sets no least width wider than a screen.
  BreakableText::SetLabelText(*FLabel, MiniHtmlToRichText(shown), true);
  FitHeight();
}

void TFrameBarHTMLInfo::resizeEvent(QResizeEvent* event) {
  TFrameBarBase::resizeEvent(event);
  FitHeight();
}

// Takes the larger of the counted lines and the wrapped label's need, plus 6. In a bar 300 wide
// with a marker the label gets 284; if it needs 56 pixels there for 2 counted lines, the bar
// becomes 62 high. Before Build it does nothing.
void TFrameBarHTMLInfo::FitHeight() {
  if (!FLabel) return;
  // A small gap keeps the text off the marker.
  const int left = HasMarker() ? 16 : 0;
  const int width = this->width() - left;
  if (width <= 0) return;
  const int wanted = std::max(14 * FLines + 6, FLabel->heightForWidth(width) + 6);
  // setFixedHeight can send a resize event that leads back into this method; the comparison ends
  // the recursion, as the second pass finds the height already right.
  if (wanted != height()) setFixedHeight(wanted);
  FLabel->setGeometry(left, 0, width, wanted);
}

void TFrameBarHTMLInfo::paintEvent(QPaintEvent*) {
  if (!HasMarker()) return;
  QPainter painter(this);
  const QRect marker(0, 0, 12, height());
  painter.fillRect(marker, ToQColor(FMarker));
  if (FBackground != ColorNone) {
    // The marker's 2-pixel frame in the background colour.
    QPen pen(ToQColor(FBackground));
    pen.setWidth(2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A 2-pixel pen straddles its path, so the path runs 1 pixel inside the marker: the frame
    // fills the outer 2 pixels and leaves 8 of the 12 in the marker colour.
    painter.drawRect(marker.adjusted(1, 1, -1, -1));
  }
}

// ---------------------------------------------------------------------------------------
// Progress bar

TFrameBarProgressBar::TFrameBarProgressBar(QWidget* owner, const std::string& caption, int maximum, bool animated,
                                           TColor background)
    : TFrameBarBase(owner), FCaption(caption), FMaximum(maximum), FAnimated(animated), FBackground(background) {
  setFixedHeight(18);
}

void TFrameBarProgressBar::Build() {
  FLabel = new QLabel(this);
  FLabel->setObjectName(QStringLiteral("HTMLabel"));
  FLabel->setTextFormat(Qt::RichText);
  FLabel->setGeometry(2, 2, 190, 14);
  FLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont font = FLabel->font();
  font.setPointSize(9);
  FLabel->setFont(font);
  FLabel->setText(MiniHtmlToRichText(QString::fromStdString(FCaption)));
  FProgress = new QProgressBar(this);
  FProgress->setObjectName(QStringLiteral("ProgressBar"));
  FProgress->setTextVisible(false);
  // Starts right of the caption, which ends at 192, and stops 40 pixels short of the right edge: a
  // strip 600 wide gives 360. resizeEvent repeats these numbers, so change both together.
  FProgress->setGeometry(200, 2, std::max(width() - 240, 10), 14);
  FProgress->setStyleSheet(QStringLiteral(
      "QProgressBar { border: 1px solid #a0a0a0; background: white; }"
      "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #FFD711, stop:1 #FFF571); }"));
  // An animated bar runs without a position (0 .. 0 is Qt's busy bar).
  FProgress->setRange(0, FAnimated ? 0 : std::max(FMaximum, 0));
  FProgress->setValue(0);
}

// The first call ends the busy state for good by setting the real range. Before Build the value is
// dropped. QProgressBar ignores values outside its range: with a maximum of 100, 120 leaves the
// bar where it was.
void TFrameBarProgressBar::SetPosition(int value) {
  if (!FProgress) return;
  if (FAnimated) {
    FAnimated = false;
    FProgress->setRange(0, std::max(FMaximum, 0));
  }
  if (FProgress->value() != value) FProgress->setValue(value);
}

void TFrameBarProgressBar::resizeEvent(QResizeEvent*) {
  // Anchored left, top and right.
  if (FProgress) FProgress->setGeometry(200, 2, std::max(width() - 240, 10), 14);
}

void TFrameBarProgressBar::paintEvent(QPaintEvent*) {
  if (FBackground == ColorNone) return;
  QPainter painter(this);
  painter.fillRect(rect(), ToQColor(FBackground));
}
