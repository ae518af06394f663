// The chart window as a plain view of a whole matrix (the table-read window's preview).
#include "Blocks/Forms/ChartAxes.h"
#include "Blocks/Forms/ChartShowFrm.h"
#include "Core/Color.h"
#include "Core/Matrix.h"
#include "Core/Utils.h"

#include <QApplication>
#include <QProgressBar>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>

#include <algorithm>
#include <cmath>

namespace {

// The packed colour keeps red in its lowest byte and blue in its third, so the bytes are taken
// apart one by one: 0x0000FF comes out as pure red.
QColor SeriesColor(int index) {
  const std::uint32_t bgr = ColorOfIndex(index);
  return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

class TBusyCursor {
public:
  TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// Works in three stages: copy the values, build the line series off the chart while tracking the
// value range, then add axes and series. The range must be complete before the axes can be
// labelled.
void TFormChartShow::ShowMatrix(TMatrix<double>& matrix) {
  TBusyCursor busy;
  FHiddenSeries.clear();
  FChart->removeAllSeries();
  // Once removed, an axis belongs to the caller, so it is deleted here or it would leak on each
  // call.
  for (QAbstractAxis* axis : FChart->axes()) {
    FChart->removeAxis(axis);
    delete axis;
  }
  std::vector<std::vector<double>> columns;
  {
    // The lock covers only the copying; everything after this block works on the copy.
    TMatrix<double>::TLock lock(matrix);
    const int cols = matrix.Columns(), rows = matrix.Rows();
    columns.resize(static_cast<std::size_t>(std::max(cols, 0)));
    for (int c = 0; c < cols; ++c) {
      columns[c].reserve(static_cast<std::size_t>(std::max(rows, 0)));
      for (int r = 0; r < rows; ++r) columns[c].push_back(matrix.Peek(c, r));
    }
  }
  const int rows = columns.empty() ? 0 : int(columns.front().size());
  // The upper bound is at least 1 because a range of 0 to 0 turns the bar into an endless busy
  // indicator.
  FProgressBar->setRange(0, std::max<int>(1, int(columns.size())));
  FProgressBar->setValue(0);
  FProgressBar->setVisible(true);

  // A bucket can yield a minimum and a maximum, hence half of MaxDrawnPoints as the upper limit: a
  // view 900 wide gives 900 buckets, one 3000 wide gives 2048.
  const int buckets = std::clamp(FChartView->width(), 200, MaxDrawnPoints / 2);
  double low = INFINITY, high = -INFINITY;
  std::vector<std::pair<QLineSeries*, int>> made;
  std::vector<std::pair<QString, QColor>> legend;
  for (int c = 0; c < int(columns.size()); ++c) {
    const QString title = QString::fromStdString(DefaultInputPinName(c));
    const QColor color = SeriesColor(c);
    legend.emplace_back(title, color);
    for (double v : columns[c])
      if (std::isfinite(v)) {
        low = std::min(low, v);
        high = std::max(high, v);
      }
    auto pieces = ChartAxes::Pieces(columns[c], 0, false, buckets, MaxDrawnPoints);
    // A column without pieces still gets one empty series under its title.
    if (pieces.empty()) pieces.emplace_back();
    for (const QList<QPointF>& piece : pieces) {
      auto* line = new QLineSeries;
      line->setName(title);
      line->setColor(color);
      line->replace(piece);
      made.emplace_back(line, c);
    }
    FProgressBar->setValue(c + 1);
  }

  const auto styleAxis = [](QAbstractAxis* axis) {
    axis->setLabelsColor(Qt::white);
    axis->setLinePenColor(QColor(0xC0, 0xC0, 0xC0));
    axis->setGridLineColor(QColor(0x40, 0x40, 0x40));
  };
  const int tickCount = std::clamp(FChartView->height() / 60, 4, 10);
  // Without a finite value low stays above high, and the axis falls back to -1 to 1.
  const ChartAxes::TTicks yTicks =
      low > high ? ChartAxes::NiceTicks(-1, 1, tickCount, true) : ChartAxes::NiceTicks(low, high, tickCount, true);
  auto* yAxis = new QCategoryAxis;
  styleAxis(yAxis);
  QStringList yLabels;
  for (double v : yTicks.Values) yLabels << ChartAxes::TickText(v, yTicks.Decimals);
  ChartAxes::Label(*yAxis, yTicks.Values, yLabels, yTicks.Min, yTicks.Max);
  FChart->addAxis(yAxis, Qt::AlignLeft);

  const double xHigh = std::max(0, rows - 1);
  // Aims for no more ticks than row steps: 5 rows in a view 800 wide give clamp(4, 2, 10) = 4.
  const int xTickCount = std::clamp(int(xHigh + 0.5), 2, std::clamp(FChartView->width() / 80, 5, 12));
  const ChartAxes::TTicks xTicks = ChartAxes::NiceTicks(0, xHigh, xTickCount, false);
  auto* xAxis = new QCategoryAxis;
  styleAxis(xAxis);
  QStringList xLabels;
  for (double v : xTicks.Values) xLabels << ChartAxes::TickText(v, xTicks.Decimals);
  ChartAxes::Label(*xAxis, xTicks.Values, xLabels, xTicks.Min, xTicks.Max);
  FChart->addAxis(xAxis, Qt::AlignBottom);

  for (auto& [series, column] : made) {
    // A series can be attached to an axis only when both are already in the chart.
    FChart->addSeries(series);
    series->attachAxis(xAxis);
    series->attachAxis(yAxis);
  }
  FChart->legend()->setVisible(false);
  FLegend->SetEntries(legend, FHiddenSeries);
  FProgressBar->setVisible(false);
}
