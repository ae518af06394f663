#pragma once
// Value axes at round steps: ticks at whole multiples of 1, 2 or 5 times a power of ten,
// each labelled exactly, with as many decimals as the step needs (0, 20, 40 ... or
// 0, 2.5, 5 ... never "3" for 2.5).

class QValueAxis;

struct TRoundStep {
  double Step = 1;
  int Decimals = 0;
};

// The round step that cuts min..max into about maxTicks parts (the nearest of 1, 2 and
// 5 times a power of ten); a range that is empty or not finite gives 1.
TRoundStep RoundStep(double min, double max, int maxTicks);

// Sets the axis to min..max with ticks at the multiples of RoundStep's step and labels
// with its decimals.
void SetRoundTicks(QValueAxis& axis, double min, double max, int maxTicks = 5);
