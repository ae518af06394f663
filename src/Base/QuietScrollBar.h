#pragma once
// TQuietScrollBar: a scroll bar that repaints on a change of its range, value or steps
// only when what it shows changes: where the slider and the groove are, and whether the
// value is at an end. A list that grows by many rows a second (a receiver's lines, a
// recorder's frames) changes its bar's range on every step while the slider stays put
// at its smallest size at the end; each repaint of the bar would draw its gradients for
// nothing. The look is compared once per pass of the event loop, so a range that grows
// and a value that follows it to the end cost nothing when the slider stays where it was.
// Everything else (hover, press, resize, style) repaints as any scroll bar does.
//
// GUI thread only.

#include <QRect>
#include <QScrollBar>

class TQuietScrollBar : public QScrollBar {
  Q_OBJECT

public:
  explicit TQuietScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

  // The repaints that changes of range, value or steps asked for.
  int ChangeRepaints() const { return FChangeRepaints; }

protected:
  void sliderChange(SliderChange change) override;
  void paintEvent(QPaintEvent* event) override;

private:
  struct TLook {
    QRect Slider;
    QRect Groove;
    bool AtMinimum = false;
    bool AtMaximum = false;
    bool operator==(const TLook&) const = default;
  };
  TLook Look() const;

  TLook FPainted;
  bool FPaintedOnce = false;
  bool FCheckPending = false;
  int FChangeRepaints = 0;
};
