/*
 * Puts an axis on round tick steps: dynamic ticks anchored at 0 fall on whole multiples of the
 * step, whatever min is.
 */
#include "Frames/GUI/RoundTicks.h"

#include <QtCharts/QValueAxis>

void SetRoundTicks(QValueAxis& axis, double min, double max, int maxTicks) {
  const TRoundStep step = RoundStep(min, max, maxTicks);
  axis.setRange(min, max);
  axis.setTickType(QValueAxis::TicksDynamic);
  axis.setTickAnchor(0.0);
  axis.setTickInterval(step.Step);
  axis.setLabelFormat(QStringLiteral("%.") + QString::number(step.Decimals) + QStringLiteral("f"));
}
