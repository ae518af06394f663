/*
 * Implements a panel whose width is the caption bar alone when collapsed, and bar, gap and content
 * when expanded. The bar only paints itself; the panel watches its mouse events through an event
 * filter and decides at the button's release whether the gesture was a click, which toggles, or a
 * drag, which has already resized. FWidth keeps the content width while the panel is collapsed, so
 * expanding restores it.
 */
#include "Dialogs/StatusCodeSidePanel.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextDocument>
#include <QtWidgets/QHBoxLayout>

#include <algorithm>

// The vertical bar with the caption. Whoever changes Active must call update() to have the new
// colour painted.
class TStatusCodeSidePanel::TCaptionBar : public QWidget {
public:
  TCaptionBar(const QString& caption, QWidget* parent) : QWidget(parent), FCaption(caption) {
    setFixedWidth(20);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Click to show or hide, drag to resize"));
  }
  bool Active = false;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(Active ? QPalette::Highlight : QPalette::Button));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    // The caption, rich text, read from top to bottom.
    QTextDocument text;
    text.setDefaultFont(font());
    text.setHtml(FCaption);
    // After the 90 degree turn text runs downward and its lines stack leftward, so the origin lies
    // at the right edge of the centred text. With width 20 and text height 14 it is x = 19 - 3 =
    // 16.
    painter.translate(width() - 1 - (width() - text.size().height()) / 2, 6);
    painter.rotate(90);
    text.drawContents(&painter);
  }

private:
  QString FCaption;
};

TStatusCodeSidePanel::TStatusCodeSidePanel(const QString& caption, QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  FBar = new TCaptionBar(caption, this);
  FBar->installEventFilter(this);
  layout->addWidget(FBar);
  FContent = new QWidget(this);
  layout->addWidget(FContent, 1);
  FContent->hide();
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  setFixedWidth(FBar->width());
}

void TStatusCodeSidePanel::SetExpanded(bool expanded) {
  if (expanded == FExpanded) return;
  FExpanded = expanded;
  FContent->setVisible(expanded);
  // The 2 is the layout's spacing: 20 + 280 + 2 = 302 pixels at the default width.
  setFixedWidth(FBar->width() + (expanded ? FWidth + 2 : 0));
  emit Toggled(expanded);
}

bool TStatusCodeSidePanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched != FBar) return QWidget::eventFilter(watched, event);
  // Only mouse events are looked at; every other event passes unchanged.
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease &&
      type != QEvent::MouseButtonDblClick)
    return QWidget::eventFilter(watched, event);
  auto* mouse = static_cast<QMouseEvent*>(event);
  switch (type) {
  case QEvent::MouseButtonPress:
    if (mouse->button() != Qt::LeftButton) break;
    FDragging = true;
    FMoved = false;
    FDragStartX = int(mouse->globalPosition().x());
    FDragStartWidth = FWidth;
    // Highlighted only when expanded, since a collapsed panel cannot be dragged.
    FBar->Active = FExpanded;
    FBar->update();
    return true;
  case QEvent::MouseMove:
    if (!FDragging || !FExpanded) break;
    // Up to 3 pixels of travel still count as a click; once passed, FMoved stays set even if the
    // pointer returns.
    if (std::abs(int(mouse->globalPosition().x()) - FDragStartX) > 3) FMoved = true;
    if (FMoved) {
      // Measured from the press, not from the last event, so rounding and clamping do not add up.
      // Pressed at x = 500 with width 280, a move to 460 gives 320.
      FWidth = std::clamp(FDragStartWidth + FDragStartX - int(mouse->globalPosition().x()), 80, 2000);
      setFixedWidth(FBar->width() + FWidth + 2);
    }
    return true;
  case QEvent::MouseButtonRelease:
    // The second press of a double click arrives as a double-click event, which sets no FDragging,
    // so its release ends here and the panel toggles once.
    if (!FDragging) break;
    FDragging = false;
    FBar->Active = false;
    FBar->update();
    if (!FMoved) SetExpanded(!FExpanded);
    return true;
  default: break;
  }
  return QWidget::eventFilter(watched, event);
}
