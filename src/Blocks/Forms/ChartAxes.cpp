/*
 * Does the arithmetic between chart data and QtCharts: NiceTicks picks a round step and the tick
 * values for a range, TickText writes them, and Label puts positions and texts on a category axis.
 * Pieces turns one column of values into lists of points, split at gaps and thinned when there are
 * too many rows. The functions keep no state, so the caller carries the ticks from one to the
 * next.
 */
#include "Blocks/Forms/ChartAxes.h"

#include <QtCharts/QCategoryAxis>

#include <algorithm>
#include <cmath>

namespace ChartAxes {

TTicks NiceTicks(double lo, double hi, int maxTicks, bool widen) {
  TTicks ticks;
  if (!std::isfinite(lo) || !std::isfinite(hi)) lo = 0, hi = 1;
  if (lo > hi) std::swap(lo, hi);
  // The test is relative to the size of hi and also catches an exact zero range, for which the
  // logarithm below would fail. A single value of 50 becomes 45..55, and a single 0 becomes -1..1.
  if (hi - lo <= std::abs(hi) * 1e-12) {
    // One value: a range around it.
    const double half = lo == 0 ? 1 : std::abs(lo) * 0.1;
    lo -= half;
    hi += half;
  }
  maxTicks = std::max(2, maxTicks);
  // For 0..1.2 with 5 ticks raw is 0.24, power 0.1 and fraction 2.4, so nice is 2 and the step
  // 0.2.
  const double raw = (hi - lo) / maxTicks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double fraction = raw / power;
  // The round step nearest the raw one (splitting at the geometric means).
  const double nice = fraction < 1.5 ? 1 : fraction < 3 ? 2 : fraction < 7 ? 5 : 10;
  ticks.Step = nice * power;
  // The small offset absorbs rounding in the logarithm, so that a step of 0.1 gives one decimal
  // and not two. Steps of 1 and more give none.
  ticks.Decimals = std::max(0, int(-std::floor(std::log10(ticks.Step) + 1e-9)));
  // The tolerance of 1e-9 steps lets a bound that misses a multiple of the step by rounding still
  // count as a tick.
  const double first = std::ceil(lo / ticks.Step - 1e-9);
  const double last = std::floor(hi / ticks.Step + 1e-9);
  // With a step of 20, the range 3..97 widens to 0..100; unwidened it stays 3..97 with ticks at
  // 20, 40, 60 and 80.
  if (widen) {
    ticks.Min = std::floor(lo / ticks.Step + 1e-9) * ticks.Step;
    ticks.Max = std::ceil(hi / ticks.Step - 1e-9) * ticks.Step;
  } else {
    ticks.Min = lo;
    ticks.Max = hi;
  }
  for (double k = widen ? std::floor(lo / ticks.Step + 1e-9) : first;
       k <= (widen ? std::ceil(hi / ticks.Step - 1e-9) : last) + 0.5; k += 1)
    ticks.Values.push_back(k * ticks.Step);  // k times the step: no sum that drifts
  return ticks;
}

QString TickText(double value, int decimals) {
  // With one decimal -0.04 is written "-0.0", which holds no digit but zeros, so the sign goes;
  // "-0.1" keeps it.
  QString text = QString::number(value, 'f', decimals);
  // A value that rounds to zero has no sign.
  bool zero = true;
  for (QChar c : text)
    if (c.isDigit() && c != u'0') zero = false;
  if (zero && text.startsWith(u'-')) text.remove(0, 1);
  return text;
}

void Label(QCategoryAxis& axis, const std::vector<double>& positions, const QStringList& labels, double min,
           double max) {
  axis.setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  // A category ends at its label's position; the first one starts just before it.
  const double room = positions.size() >= 2 ? positions[1] - positions[0] : std::max(1.0, max - min);
  if (!positions.empty()) axis.setStartValue(positions.front() - room);
  // Stops at the shorter of the two lists, so a position without a label is left out.
  for (std::size_t i = 0; i < positions.size() && int(i) < labels.size(); ++i) {
    // Category labels must differ; a repeated text gets an invisible suffix.
    QString unique = labels[int(i)];
    while (axis.categoriesLabels().contains(unique)) unique += QChar(0x200B);
    axis.append(unique, positions[i]);
  }
  axis.setRange(min, max);
}

std::vector<QList<QPointF>> Pieces(const std::vector<double>& values, int firstRow, bool stairs, int buckets,
                                   int maxPoints) {
  std::vector<QList<QPointF>> pieces;
  // Points into the vector, whose growth may move its elements; add sets it anew with each piece.
  // Null means that the next point opens a new piece.
  QList<QPointF>* piece = nullptr;
  const auto add = [&](double x, double y) {
    if (!piece) {
      pieces.emplace_back();
      piece = &pieces.back();
    }
    // Points (0,1) and (1,3) become (0,1), (1,1), (1,3): the value is held until the next row and
    // then jumps.
    if (stairs && !piece->isEmpty()) piece->append(QPointF(x, piece->back().y()));
    piece->append(QPointF(x, y));
  };
  const int n = static_cast<int>(values.size());
  // Few enough rows are drawn one by one. Values 1, NaN, 2, 3 from row 10 on give the pieces
  // (10,1) and (12,2), (13,3).
  if (n <= maxPoints) {
    for (int i = 0; i < n; ++i) {
      if (std::isfinite(values[i])) {
        add(firstRow + i, values[i]);
      } else {
        piece = nullptr;
      }
    }
    return pieces;
  }
  // The size is fractional so that the buckets cover all rows: 10000 rows in 400 buckets make 25
  // each, and bucket 3 holds rows 75 to 99. There must not be more buckets than rows, since a
  // bucket without rows would count as a gap.
  const double size = double(n) / buckets;
  for (int b = 0; b < buckets; ++b) {
    const int from = static_cast<int>(b * size);
    const int to = std::min(n, static_cast<int>((b + 1) * size));
    int low = -1, high = -1;
    for (int i = from; i < to; ++i) {
      if (!std::isfinite(values[i])) continue;
      if (low < 0 || values[i] < values[low]) low = i;
      if (high < 0 || values[i] > values[high]) high = i;
    }
    // A break appears where a whole bucket has no finite value; shorter gaps are drawn across.
    if (low < 0) {
      piece = nullptr;
      continue;
    }
    // The two extremes are added in row order, so x does not run backwards; when both are the same
    // row, one point is enough.
    const int a = std::min(low, high), c = std::max(low, high);
    add(firstRow + a, values[a]);
    if (c != a) add(firstRow + c, values[c]);
  }
  return pieces;
}


}  // namespace ChartAxes
