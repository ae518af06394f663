#pragma once
// Round steps for value axes: whole multiples of 1, 2 or 5 times a power of ten, with as
// many decimals as the step needs to label its multiples exactly.

struct TRoundStep {
  double Step = 1;
  int Decimals = 0;
};

// The round step that cuts min..max into about maxTicks parts (the nearest of 1, 2 and
// 5 times a power of ten); a range that is empty or not finite gives 1.
TRoundStep RoundStep(double min, double max, int maxTicks);
