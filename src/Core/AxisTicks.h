#pragma once
// Round axis divisions for charts: a range widened to whole steps of 1, 2 or 5 times a
// power of ten, so that an axis reads 0 / 0.5 / 1.0 / 1.5 instead of 0 / 1.16873.

struct TAxisTicks {
  double Low = 0;   // the first tick, at or below the range's low end
  double High = 1;  // the last tick, at or above its high end
  double Step = 1;  // the distance of the ticks
  int Count() const;  // the number of ticks from Low to High
};

// At most about maxTicks ticks (at least 2) over low..high. An empty, reversed or not
// finite range gives 0..1; a range of one value is widened around it.
TAxisTicks RoundAxis(double low, double high, int maxTicks = 6);
