// The chart block as the run test needs it, in a file of its own: the block's header
// brings the core colour type, which the console frame's theme header names too.
#include "Blocks/ChartShow.h"

TBlockChartShow* AsChart(TBlock* block) { return dynamic_cast<TBlockChartShow*>(block); }
TBlock* ChartBlock(TBlockChartShow* chart) { return chart; }
TShowData& ChartData(TBlockChartShow* chart) { return chart->Data(); }
