// The tabbed GUI's step-rate strip chart. Apart from the frame's own file: the chart's
// colour type and the GUI controls' colour type may not meet in one file.
#include "Frames/FramePerformanceGraph.h"

#include <QWidget>

#include <cstdint>

QWidget* MakeTabbedGUIPerformanceGraph(QWidget* parent) { return new TFramePerformanceGraph(parent); }

void AddTabbedGUIPerformanceValue(QWidget* graph, std::int64_t stepsPerSecond) {
  auto* chart = static_cast<TFramePerformanceGraph*>(graph);
  // Red 0x57, green 0x52, blue 0x69.
  chart->AddValue(TColor(0x695257), stepsPerSecond);
  chart->Update();
}
