#pragma once
// The chart window's axes, legend and series pieces. Axes are labelled at round steps (1, 2 or 5 times
// a power of ten) with texts written here, so that no tick reads "-0.00" or 0.15; the
// legend is a row of check boxes, one per series title, that show and hide series.

#include <QColor>
#include <QList>
#include <QPointF>
#include <QString>

#include "Base/ChartLegend.h"

#include <vector>

class QCategoryAxis;

namespace ChartAxes {

struct TTicks {
  double Min = 0;   // the axis range
  double Max = 1;
  double Step = 1;  // between ticks
  int Decimals = 0; // of the tick texts
  std::vector<double> Values;  // the ticks within Min..Max
};

// Round ticks over lo..hi, about maxTicks of them (the round step nearest the range
// divided by maxTicks). With widen the range grows to whole
// steps around lo and hi (automatic axes); otherwise it stays lo..hi (a range the user
// set). An empty or one-point range is widened around its value; non-finite bounds
// give 0..1.
TTicks NiceTicks(double lo, double hi, int maxTicks, bool widen);
// The text of a tick: fixed with that many decimals, never "-0".
QString TickText(double value, int decimals);
// Puts the labels on a category axis: label i at position i, over min..max.
void Label(QCategoryAxis& axis, const std::vector<double>& positions, const QStringList& labels, double min,
           double max);

// The points of a series (rows firstRow on) in pieces between gaps (NaN or infinite
// values). Longer stretches than maxPoints are reduced to the lowest and highest value
// of each of buckets groups of rows, in the order they occur, so the drawn curve keeps
// every peak. With stairs each point first repeats the previous value.
std::vector<QList<QPointF>> Pieces(const std::vector<double>& values, int firstRow, bool stairs, int buckets,
                                   int maxPoints);

}  // namespace ChartAxes
