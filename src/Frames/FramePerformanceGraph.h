#pragma once
// TFramePerformanceGraph: the small strip chart on the main window's simulation page
// that shows the steps per second of the running model. Each measurement the main loop
// adds puts a 2 x 2 dot at the right edge; Update then moves the picture one pixel to
// the left. The chart draws into its own bitmap and the paint box only copies that
// bitmap, so painting reads nothing the run thread writes.
//
// The bitmap is made at the first paint with the paint box's size at that moment and
// keeps that size; values added before it exists are dropped. The scale (the value at
// the top of the chart) starts at 1000 and only grows, in steps of 1000.
//
// GUI thread only.

#include "Base/Theme.h"

#include <QImage>
#include <QWidget>

#include <cstdint>

class TFramePerformanceGraph : public QWidget {
  Q_OBJECT

public:
  explicit TFramePerformanceGraph(QWidget* parent = nullptr);

  // A measurement in the colour: raises the scale when the value reaches it, then
  // fills the dot. Nothing before the first paint. Negative values count as 0.
  void AddValue(TColor colour, int64_t value);
  // Moves the chart one pixel to the left, clears the two rightmost columns and
  // repaints. Nothing before the first paint.
  void Update();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  QWidget* PaintBox() const { return FPaintBox; }
  // The chart's picture; null before the first paint.
  const QImage* Bitmap() const { return FBitmap.isNull() ? nullptr : &FBitmap; }
  int64_t Scale() const { return FScale; }
  // The background: the active style's info background.
  static QColor BackgroundColor();

  // The paint box's paint event: makes the bitmap when there is none, then copies it.
  void PaintBoxPaint();

private:
  class TPaintBox;
  QWidget* FPaintBox;  // a TPaintBox
  QImage FBitmap;
  int64_t FScale = 1000;
};
