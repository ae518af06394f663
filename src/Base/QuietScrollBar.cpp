#include "Base/QuietScrollBar.h"

#include <QMetaObject>
#include <QStyle>
#include <QStyleOptionSlider>

TQuietScrollBar::TQuietScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

TQuietScrollBar::TLook TQuietScrollBar::Look() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  option.subControls = QStyle::SC_All;
  TLook look;
  look.Slider = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
  look.Groove = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, this);
  look.AtMinimum = value() == minimum();
  look.AtMaximum = value() == maximum();
  return look;
}

void TQuietScrollBar::sliderChange(SliderChange change) {
  // A new orientation, as any scroll bar.
  if (change == SliderOrientationChange) {
    QScrollBar::sliderChange(change);
    return;
  }
  // The look is compared when the event loop runs again: a range that grows and then a
  // value that follows it to the end leave the slider where it was.
  if (FCheckPending) return;
  FCheckPending = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        FCheckPending = false;
        if (FPaintedOnce && Look() == FPainted) return;
        ++FChangeRepaints;
        update();
      },
      Qt::QueuedConnection);
}

void TQuietScrollBar::paintEvent(QPaintEvent* event) {
  QScrollBar::paintEvent(event);
  FPainted = Look();
  FPaintedOnce = true;
}
