/*
 * Records lines, texts and charts as items and replays them through a QPainter. The Add methods
 * append an item and widen FExtent, from which Width and Height are derived when no positive size
 * is set; Play clips to that size and draws the items in recorded order, so later ones cover
 * earlier ones. The item list may be shared and is copied only before a write. A chart is kept as
 * data: its axis, scaling and legend are worked out again at each painting.
 */
#include "Lua/LuaLibs/ReportPage.h"

#include "Core/Color.h"
#include "Core/FontDescription.h"
#include "Core/RoundStep.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace {

QFont FontOf(const TFontDescription& font, int pixelSize) {
  QFont result(font.Name);
  // QFont accepts only pixel sizes above zero.
  result.setPixelSize(std::max(1, pixelSize));
  result.setBold(font.Has(TFontDescription::fsBold));
  result.setItalic(font.Has(TFontDescription::fsItalic));
  result.setUnderline(font.Has(TFontDescription::fsUnderline));
  result.setStrikeOut(font.Has(TFontDescription::fsStrikeOut));
  return result;
}

QColor QColorOf(TColor color) {
  const TColor rgb = ColorToRGB(color);
  return QColor(ColorRed(rgb), ColorGreen(rgb), ColorBlue(rgb));
}

// The automatic colours of a chart's series, by place.
QColor AutomaticColor(size_t index) {
  // After the tenth colour the list starts again: series 10 is red like series 0.
  static const QColor Colors[] = {QColor(255, 0, 0),   QColor(0, 128, 0),   QColor(255, 200, 0), QColor(0, 0, 255),
                                  QColor(255, 255, 255).darker(150), QColor(128, 0, 128), QColor(0, 128, 128),
                                  QColor(255, 128, 0), QColor(128, 128, 0), QColor(0, 0, 128)};
  return Colors[index % (sizeof Colors / sizeof *Colors)];
}

}  // namespace

// ----------------------------------------------------------------------------
// Recording

std::vector<TReportPage::TItem>& TReportPage::Writable() {
  // Copy on write: a list that someone else also holds is duplicated first, so the other holder
  // keeps its items. Call this anew for each change, since a kept reference could reach a list
  // that has become shared since.
  if (!FItems) FItems = std::make_shared<std::vector<TItem>>();
  else if (FItems.use_count() > 1) FItems = std::make_shared<std::vector<TItem>>(*FItems);
  return *FItems;
}

const std::vector<TReportPage::TItem>& TReportPage::Items() const {
  // Static, so the reference returned for a page without items stays valid.
  static const std::vector<TItem> None;
  return FItems ? *FItems : None;
}

void TReportPage::AddLine(QPoint from, QPoint to) {
  TItem item;
  item.Kind = TKind::Line;
  item.From = from;
  item.To = to;
  Writable().push_back(item);
  // A line drawn "to the end of the page" (to the metafile's largest coordinate) stops at
  // the edge of the rest of the drawing: it spans the page without making it 32768 wide.
  constexpr int Endless = 32767;
  // Each coordinate is judged alone. A line from (10,50) to (32767,50) gives left = right = 10 and
  // top = bottom = 50, so it widens the extent only around its start.
  auto finite = [](int v) { return v > -Endless && v < Endless; };
  int left = INT_MAX, right = INT_MIN, top = INT_MAX, bottom = INT_MIN;
  for (const QPoint& p : {from, to}) {
    if (finite(p.x())) left = std::min(left, p.x()), right = std::max(right, p.x());
    if (finite(p.y())) top = std::min(top, p.y()), bottom = std::max(bottom, p.y());
  }
  // An axis without a finite coordinate keeps left > right or top > bottom, and the line then
  // leaves the extent as it was.
  if (left <= right && top <= bottom) FExtent |= QRect(QPoint(left, top), QPoint(right, bottom)).adjusted(0, 0, 1, 1);
}

int TReportPage::PixelSize(const TFontDescription& font) {
  // The bounds also keep the negation below from overflowing.
  const int size = std::clamp(font.Size, -1000, 1000);
  if (size < 0) return -size;
  // A negative size is already in pixels (-13 gives 13); a positive one is in points at 96 dpi, so
  // 12 gives 16, and 0 counts as 8 points, giving 11.
  return std::max(1, int(std::lround((size == 0 ? 8 : size) * 96.0 / 72.0)));
}

int TReportPage::TextHeight(const TFontDescription& font) {
  return QFontMetrics(FontOf(font, PixelSize(font))).height();
}

void TReportPage::AddText(QPoint topLeft, const QString& text, const TFontDescription& font) {
  TItem item;
  item.Kind = TKind::Text;
  item.Text = text;
  item.Font = FontOf(font, PixelSize(font));
  item.Color = QColorOf(font.Color);
  const QFontMetrics metrics(item.Font);
  item.Box = QRect(topLeft, QSize(std::max(1, metrics.horizontalAdvance(text)), metrics.height()));
  FExtent |= item.Box;
  Writable().push_back(std::move(item));
}

void TReportPage::AddChart(const QRect& box, TChart chart) {
  TItem item;
  item.Kind = TKind::Chart;
  item.Box = box;
  // Constant and shared, so duplicating the item list copies a pointer and not the series data.
  item.Chart = std::make_shared<const TChart>(std::move(chart));
  FExtent |= box;
  Writable().push_back(std::move(item));
}

int TReportPage::Width() const {
  if (FWidth > 0) return FWidth;
  // QRect::right() is the last column inside, hence the + 1: a box at 10 that is 100 wide ends at
  // 109 and gives width 110.
  return FExtent.isEmpty() ? 0 : std::max(0, FExtent.right() + 1);
}

int TReportPage::Height() const {
  if (FHeight > 0) return FHeight;
  return FExtent.isEmpty() ? 0 : std::max(0, FExtent.bottom() + 1);
}

// ----------------------------------------------------------------------------
// Playing

void TReportPage::Play(QPainter& painter) const {
  painter.save();
  // Nothing outside the page: endless lines end at its edge.
  if (!IsEmpty()) painter.setClipRect(QRect(0, 0, Width(), Height()), Qt::IntersectClip);
  for (const TItem& item : Items()) {
    switch (item.Kind) {
      case TKind::Line:
        // Width 0 is a cosmetic pen: one pixel wide at whatever scale the painter has.
        painter.setPen(QPen(Qt::black, 0));
        painter.drawLine(item.From, item.To);
        break;
      case TKind::Text: {
        painter.setFont(item.Font);
        painter.setPen(item.Color);
        // drawText at a point expects the baseline, while Box holds the top left corner; the
        // ascent leads from one to the other.
        painter.drawText(QPointF(item.Box.left(), item.Box.top() + QFontMetricsF(item.Font).ascent()), item.Text);
        break;
      }
      case TKind::Chart:
        if (item.Chart) PaintReportChart(painter, item.Box, *item.Chart);
        break;
    }
  }
  painter.restore();
}

TReportValueAxis ReportValueAxis(const TReportPage::TChart& chart) {
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (const TReportPage::TSeries& series : chart.Series)
    for (double value : series.Data)
      if (std::isfinite(value)) {
        low = std::min(low, value);
        high = std::max(high, value);
      }
  // Without a finite value low is still +infinity and high -infinity; the axis then runs from 0 to
  // 1.
  if (!(low <= high)) low = 0, high = 1;
  // Equal values get room on both sides, 5 becoming 4 to 6, so that the range is not zero.
  if (low == high) low -= 1, high += 1;
  // Whole multiples of a round step, each labelled exactly.
  const TRoundStep step = RoundStep(low, high, 5);
  TReportValueAxis axis;
  // The tolerance absorbs division error: with a step of 0.1, 0.3 / 0.1 comes out just below 3 and
  // would otherwise be floored to 2.
  axis.Low = std::floor(low / step.Step + 1e-9) * step.Step;
  axis.High = std::ceil(high / step.Step - 1e-9) * step.Step;
  // PaintReportChart divides by High - Low, so the two must differ.
  if (!(axis.Low < axis.High)) axis.High = axis.Low + step.Step;
  // Ticks are multiplied from a whole k, so rounding errors don't add up; the cap of 50 bounds the
  // loop.
  for (double k = std::round(axis.Low / step.Step); k * step.Step <= axis.High + step.Step * 1e-9 && axis.Ticks.size() < 50; ++k) {
    const double value = k * step.Step;
    axis.Ticks.emplace_back(value, QString::number(value == 0 ? 0.0 : value, 'f', step.Decimals));
  }
  return axis;
}

void PaintReportChart(QPainter& painter, const QRect& box, const TReportPage::TChart& chart) {
  painter.save();
  painter.setClipRect(box);
  painter.fillRect(box, Qt::white);
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  painter.setFont(font);
  const QFontMetrics metrics(font);

  // The longest series sets the horizontal spacing; shorter ones end before the right edge.
  size_t points = 0;
  for (const TReportPage::TSeries& series : chart.Series) points = std::max(points, series.Data.size());
  const TReportValueAxis axis = ReportValueAxis(chart);
  const double low = axis.Low, high = axis.High;
  const auto& yTicks = axis.Ticks;

  int legendWidth = 0;
  if (chart.Legend)
    for (size_t i = 0; i < chart.Series.size(); ++i)
      legendWidth = std::max(legendWidth, metrics.horizontalAdvance(chart.Series[i].Name) + 28);
  int axisWidth = 0;
  for (const auto& tick : yTicks) axisWidth = std::max(axisWidth, metrics.horizontalAdvance(tick.second));
  axisWidth += 6;
  const QRect plot(box.left() + axisWidth + 4, box.top() + 8, box.width() - axisWidth - legendWidth - 16,
                   box.height() - metrics.height() - 16);

  painter.setPen(QPen(Qt::gray, 0));
  painter.drawRect(plot);
  for (const auto& [value, text] : yTicks) {
    // y grows downwards, so low lies on the bottom edge: with bottom 200, height 100 and a range
    // of 0 to 10, the value 5 lands at 150.
    const int y = int(std::lround(plot.bottom() - plot.height() * (value - low) / (high - low)));
    painter.setPen(QPen(QColor(0xE0, 0xE0, 0xE0), 0));
    // Grid lines that would fall on the frame are left out, so they don't paint over it.
    if (y > plot.top() && y < plot.bottom()) painter.drawLine(plot.left() + 1, y, plot.right() - 1, y);
    painter.setPen(Qt::black);
    painter.drawText(QRect(box.left(), y - metrics.height() / 2, axisWidth, metrics.height()), Qt::AlignRight | Qt::AlignVCenter,
                     text);
  }
  // One point or none would make the divisor below zero.
  const double lastPoint = points > 1 ? double(points - 1) : 1.0;
  // Aims at one label per 60 pixels, and at least one step in a narrow plot.
  TRoundStep xStep = RoundStep(0, lastPoint, std::max(1, plot.width() / 60));
  if (xStep.Step < 1) xStep = TRoundStep();  // points are counted whole
  painter.setPen(Qt::black);
  for (double k = 0; k * xStep.Step <= lastPoint + 1e-9 && k < 100; ++k) {
    const double value = k * xStep.Step;
    const int x = int(std::lround(plot.left() + plot.width() * value / lastPoint));
    painter.drawLine(x, plot.bottom(), x, plot.bottom() + 2);
    painter.drawText(QRect(x - 40, plot.bottom() + 2, 80, metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                     QString::number(value, 'f', xStep.Decimals));
  }

  // Switched on only now, so the frame, grid and tick marks above are drawn without smoothing.
  painter.setRenderHint(QPainter::Antialiasing, true);
  for (size_t s = 0; s < chart.Series.size(); ++s) {
    const TReportPage::TSeries& series = chart.Series[s];
    const QColor color = series.Color.isValid() ? series.Color : AutomaticColor(s);
    painter.setPen(QPen(color, std::max(1, series.Width)));
    QPainterPath path;
    bool open = false;
    for (size_t i = 0; i < series.Data.size(); ++i) {
      const double value = series.Data[i];
      // A value that is not finite breaks the curve: 1, 2, NaN, 4, 5 is drawn as two separate
      // pieces.
      if (!std::isfinite(value)) {
        open = false;
        continue;
      }
      // Same scale as the tick marks: index 0 at the left edge, the longest series' last index at
      // the right.
      const double x = plot.left() + (points > 1 ? plot.width() * double(i) / double(points - 1) : plot.width() / 2.0);
      const double y = plot.bottom() - plot.height() * (value - low) / (high - low);
      if (open) path.lineTo(x, y);
      else path.moveTo(x, y);
      open = true;
    }
    painter.drawPath(path);
    if (chart.Legend) {
      const int y = box.top() + 10 + int(s) * (metrics.height() + 2);
      const int x = box.right() - legendWidth + 4;
      // The series' pen is still set here, so the sample shows its colour and width; black follows
      // for the name.
      painter.drawLine(x, y + metrics.height() / 2, x + 16, y + metrics.height() / 2);
      painter.setPen(Qt::black);
      painter.drawText(QPoint(x + 20, y + metrics.ascent()), series.Name);
    }
  }
  painter.restore();
}
