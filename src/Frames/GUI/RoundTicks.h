#pragma once
// Value axes at round steps: ticks at whole multiples of 1, 2 or 5 times a power of ten,
// each labelled exactly, with as many decimals as the step needs (0, 20, 40 ... or
// 0, 2.5, 5 ... never "3" for 2.5).

#include "Core/RoundStep.h"

class QValueAxis;

// Sets the axis to min..max with ticks at the multiples of RoundStep's step and labels
// with its decimals.
void SetRoundTicks(QValueAxis& axis, double min, double max, int maxTicks = 5);
