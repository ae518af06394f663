// TChart2 on Qt Charts: line series with axes at round steps and a legend of check boxes.

#include "Frames/GUI/GUIChart.h"
#include "Frames/GUI/RoundTicks.h"

#include <QCheckBox>
#include <QGraphicsLayout>
#include <QPixmap>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>

// Builds a chart view that holds the line series, with a strip of check boxes laid over its right
// edge. Series are numbered from 1 outside and looked up from 0 inside; a number out of range
// yields an empty result or does nothing. Each added point leads to Rescale, which fits the shared
// axes to the data, while adding, restyling or clearing series leads to RebuildLegend and from
// there to PlaceLegend. SetY writes to the series last picked by SetSeriesIndex, so that call has
// to come first.
TChart2::TChart2(QWidget* parent) : QChartView(parent) {
  auto* chart = new QChart;
  chart->setBackgroundBrush(Qt::white);
  chart->setBackgroundRoundness(0);
  chart->layout()->setContentsMargins(0, 0, 0, 0);
  // The chart's own legend has no check boxes: a strip of them at the right stands in.
  chart->legend()->setVisible(false);
  // The view gives up (does not delete) the chart it made for itself.
  QChart* own = this->chart();
  setChart(chart);
  delete own;
  setFrameShape(QFrame::NoFrame);
  FLegend = new QWidget(this);
  FLegend->setObjectName(QStringLiteral("Legend"));
  FLegendLayout = new QVBoxLayout(FLegend);
  FLegendLayout->setContentsMargins(4, 4, 4, 4);
  FLegendLayout->setSpacing(2);
  FLegendLayout->addStretch();
  FLegend->hide();
  resize(400, 250);
}

QCheckBox* TChart2::LegendBox(int n) const {
  if (n - 1 < 0 || n - 1 >= int(FLegendBoxes.size())) return nullptr;
  return FLegendBoxes[std::size_t(n - 1)];
}

// Throws the boxes away and makes one per series in chart order, so box n belongs to series n.
// Pointers got earlier from LegendBox are stale after this.
void TChart2::RebuildLegend() {
  for (QCheckBox* box : FLegendBoxes) {
    FLegendLayout->removeWidget(box);
    box->hide();
    // Deletion waits for the event loop, so the box is taken out of the layout and hidden first.
    box->deleteLater();
  }
  FLegendBoxes.clear();
  const auto series = chart()->series();
  for (int i = 0; i < series.size(); ++i) {
    auto* line = qobject_cast<QLineSeries*>(series.at(i));
    auto* box = new QCheckBox(line ? line->name() : QString(), FLegend);
    box->setObjectName(QStringLiteral("LegendSeries") + QString::number(i + 1));
    QPixmap swatch(14, 4);
    swatch.fill(line ? line->color() : QColor(Qt::black));
    box->setIcon(QIcon(swatch));
    // Taken from the series, so a series the user has hidden stays hidden after a rebuild. It is
    // set before the connect, so it fires no toggle.
    box->setChecked(series.at(i)->isVisible());
    // A guarded pointer, because an old box can outlive its series until its deferred deletion
    // runs.
    QPointer<QAbstractSeries> target = series.at(i);
    connect(box, &QCheckBox::toggled, this, [target](bool on) {
      if (target) target->setVisible(on);
    });
    // Inserting at i keeps the stretch from the constructor last, which holds the boxes at the
    // top.
    FLegendLayout->insertWidget(i, box);
    FLegendBoxes.push_back(box);
  }
  PlaceLegend();
}

void TChart2::PlaceLegend() {
  const bool shown = FLegendShown && !FLegendBoxes.empty();
  FLegend->setVisible(shown);
  int width = 0;
  if (shown) {
    FLegend->adjustSize();
    // The strip takes at most half the view: in a view 400 wide, a legend that wants 260 gets 200.
    width = std::min(FLegend->sizeHint().width(), std::max(0, this->width() / 2));
    FLegend->setGeometry(this->width() - width, 0, width, height());
  }
  // The right margin grows by the strip's width so that the plot is not drawn beneath it.
  chart()->setMargins(QMargins(4, 4, 4 + width, 4));
}

void TChart2::resizeEvent(QResizeEvent* event) {
  QChartView::resizeEvent(event);
  PlaceLegend();
}

QByteArray TChart2::Title() const { return GUIText(chart()->title()); }

void TChart2::SetTitle(const QByteArray& v) { chart()->setTitle(GUIText(v)); }

void TChart2::SetLegendVisible(bool on) {
  FLegendShown = on;
  PlaceLegend();
}

int TChart2::SeriesCount() const { return int(chart()->series().size()); }

void TChart2::SetSeriesIndex(int n) {
  const auto series = chart()->series();
  // Cleared first, so a bad number leaves no series picked and SetY then ignores its values.
  FCurrent = nullptr;
  if (n - 1 < 0 || n - 1 >= series.size()) return;
  FCurrent = qobject_cast<QLineSeries*>(series.at(n - 1));
}

int TChart2::AddSeries(const QString& title) {
  auto* series = new QLineSeries;
  series->setName(title);
  chart()->addSeries(series);
  auto* x = new QValueAxis;
  auto* y = new QValueAxis;
  // Only the first series brings axes; later ones attach to the same pair and the spare objects
  // are deleted.
  if (chart()->axes(Qt::Horizontal).isEmpty()) chart()->addAxis(x, Qt::AlignBottom);
  else delete x;
  if (chart()->axes(Qt::Vertical).isEmpty()) chart()->addAxis(y, Qt::AlignLeft);
  else delete y;
  series->attachAxis(chart()->axes(Qt::Horizontal).first());
  series->attachAxis(chart()->axes(Qt::Vertical).first());
  Rescale(series);
  RebuildLegend();
  return SeriesCount();
}

void TChart2::SetY(double value) {
  QLineSeries* series = FCurrent.data();
  if (!series) return;
  const int c = int(series->count());
  // With MaxXPoints 3, values land at X 0, 1, 2 and 3; the fifth value finds four points and
  // scrolls. Only Y moves, so the X range stays put.
  if (FMaxXPoints > 0 && c > FMaxXPoints) {
    QList<QPointF> points = series->points();
    for (int i = 0; i + 1 < c; ++i) points[i].setY(points[i + 1].y());
    points[c - 1].setY(value);
    series->replace(points);
  } else {
    series->append(double(c), value);
  }
  Rescale(series);
}

// Takes the range over all line series, hidden ones included, because they share the axes; the
// argument does not affect the result.
void TChart2::Rescale(QLineSeries* series) {
  double minX = 0, maxX = 1, minY = 0, maxY = 1;
  bool first = true;
  for (QAbstractSeries* any : chart()->series()) {
    auto* line = qobject_cast<QLineSeries*>(any);
    if (!line) continue;
    for (const QPointF& p : line->points()) {
      if (first) {
        minX = maxX = p.x();
        minY = maxY = p.y();
        first = false;
      }
      minX = std::min(minX, p.x());
      maxX = std::max(maxX, p.x());
      minY = std::min(minY, p.y());
      maxY = std::max(maxY, p.y());
    }
  }
  // Keeps the range from being empty: a single point at Y 5 gives an axis range of 5 to 6.
  if (maxX <= minX) maxX = minX + 1;
  if (maxY <= minY) maxY = minY + 1;
  const auto xs = chart()->axes(Qt::Horizontal), ys = chart()->axes(Qt::Vertical);
  if (auto* x = xs.isEmpty() ? nullptr : qobject_cast<QValueAxis*>(xs.first())) SetRoundTicks(*x, minX, maxX);
  if (auto* y = ys.isEmpty() ? nullptr : qobject_cast<QValueAxis*>(ys.first())) SetRoundTicks(*y, minY, maxY);
  (void)series;
}

std::vector<double> TChart2::SeriesValues(int n) const {
  std::vector<double> values;
  const auto series = chart()->series();
  if (n - 1 < 0 || n - 1 >= series.size()) return values;
  if (auto* line = qobject_cast<QLineSeries*>(series.at(n - 1)))
    for (const QPointF& p : line->points()) values.push_back(p.y());
  return values;
}

namespace {

QLineSeries* LineAt(const QChart* chart, int n) {
  const auto series = chart->series();
  if (n - 1 < 0 || n - 1 >= series.size()) return nullptr;
  return qobject_cast<QLineSeries*>(series.at(n - 1));
}

}  // namespace

QString TChart2::SeriesTitle(int n) const {
  QLineSeries* line = LineAt(chart(), n);
  return line ? line->name() : QString();
}

// Compares titles exactly, case included; of several equal titles the lowest number wins.
int TChart2::FindSeries(const QString& title) const {
  for (int n = 1; n <= SeriesCount(); ++n)
    if (SeriesTitle(n) == title) return n;
  return 0;
}

TColor TChart2::SeriesColor(int n) const {
  QLineSeries* line = LineAt(chart(), n);
  if (!line) return clDefault;
  const QColor c = line->color();
  // Red goes in the low byte: red 255, green 128, blue 0 gives 0x0080FF.
  return TColor(c.red() | (c.green() << 8) | (c.blue() << 16));
}

int TChart2::SeriesWidth(int n) const {
  QLineSeries* line = LineAt(chart(), n);
  return line ? line->pen().width() : 0;
}

void TChart2::SetSeriesLook(int n, TColor color, int width) {
  QLineSeries* line = LineAt(chart(), n);
  if (!line) return;
  QPen pen = line->pen();
  // A colour with any bit set in its top byte is not plain RGB, so the pen keeps its present
  // colour and only the width changes.
  if (!(std::uint32_t(color) & 0xFF000000u))
    pen.setColor(QColor(int(color) & 0xFF, (int(color) >> 8) & 0xFF, (int(color) >> 16) & 0xFF));
  pen.setWidth(std::max(0, width));
  line->setPen(pen);
  // The legend swatches are painted once, so a new colour shows there only after a rebuild.
  RebuildLegend();
}

// Unlike SetY, this neither uses the picked series nor heeds MaxXPoints: the series just grows,
// with its old count as the new X.
void TChart2::AppendPoint(int n, double value) {
  QLineSeries* line = LineAt(chart(), n);
  if (!line) return;
  line->append(double(line->count()), value);
  Rescale(line);
}

void TChart2::ClearSeries() {
  // Deletes the series but leaves the axes, which the next AddSeries finds and reuses.
  chart()->removeAllSeries();
  FCurrent = nullptr;
  RebuildLegend();
}
