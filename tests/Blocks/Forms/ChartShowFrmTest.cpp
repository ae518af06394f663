// The chart window's axes and legend on a chart of two inputs, a = sin and b = 2 sin:
// every axis covers all the series that show and is labelled at round steps, the X axis
// follows the X mode at once, and the legend's check boxes hide and show series.
#include "Blocks/ChartShow.h"
#include "Blocks/Forms/ChartAxes.h"
#include "Blocks/Forms/ChartShowFrm.h"
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaLibChartShow.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include "FormsTestSupport.h"
#include "common/ControlImage.h"

#include <QCheckBox>
#include <QApplication>
#include <QImage>
#include <QTest>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>

#include <gtest/gtest.h>

#include <cmath>

namespace {

class ChartShowFrm : public ::testing::Test {
protected:
  ChartShowFrm() : lua("Chart form", "", TLua::MaskAll) {
    lua.AddLibrary(new TLuaLibChartShow, true);
    lua.RunScript("chartShow = require 'chartShow' return 0", 0);
    chart.Inputs().Clear();
    chart.Inputs().Add(new TInputPin("a"));
    chart.Inputs().Add(new TInputPin("b"));
    chart.ModuleText("");
    lua.RunScript("local C = " + std::to_string(chart.Id()) +
                      "\nfor i = 0, 99 do local s = math.sin(i / 10) chartShow.add(C, s, 2 * s) end",
                  0);
  }
  static QCategoryAxis* Axis(TFormChartShow& window, Qt::Alignment alignment) {
    for (QAbstractAxis* axis : window.Chart()->axes())
      if (axis->alignment() == alignment) return qobject_cast<QCategoryAxis*>(axis);
    return nullptr;
  }
  // The labels are the texts of whole multiples of one round step, in order, none "-0".
  static void ExpectRoundSteps(const QStringList& labels) {
    ASSERT_GE(labels.size(), 2) << labels.join(' ').toStdString();
    const double step = labels[1].toDouble() - labels[0].toDouble();
    const double power = std::pow(10.0, std::floor(std::log10(step)));
    const double fraction = std::round(step / power * 1000) / 1000;
    EXPECT_TRUE(fraction == 1 || fraction == 2 || fraction == 5) << labels.join(' ').toStdString();
    for (int i = 0; i < labels.size(); ++i) {
      EXPECT_FALSE(labels[i].startsWith(QStringLiteral("-0")) && labels[i].toDouble() == 0) << labels[i].toStdString();
      EXPECT_NEAR(labels[i].toDouble(), labels[0].toDouble() + i * step, step * 1e-6) << labels.join(' ').toStdString();
      EXPECT_NEAR(std::remainder(labels[i].toDouble(), step), 0, step * 1e-6) << labels[i].toStdString();
    }
  }

  TRecordingErrors errors;
  TRecordingHost host;
  TLua lua;
  TBlockChartShow chart{"Chart1"};
};

}  // namespace

TEST(ChartAxes, TicksAreRoundStepsAndZeroHasNoSign) {
  const struct {
    double Lo, Hi;
    int Count;
    bool Widen;
    double Min, Max, Step;
  } cases[] = {
      {-0.9995, 1.9, 5, true, -1, 2, 0.5},  {0, 9.9, 5, false, 0, 9.9, 2},      {0, 99, 10, false, 0, 99, 10},
      {-3e-7, 4e-7, 4, true, -4e-7, 4e-7, 2e-7}, {5, 5, 4, true, 4.4, 5.6, 0.2}, {0, 0, 4, true, -1, 1, 0.5},
      {NAN, 1, 4, true, 0, 1, 0.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Lo);
    const ChartAxes::TTicks ticks = ChartAxes::NiceTicks(c.Lo, c.Hi, c.Count, c.Widen);
    EXPECT_NEAR(ticks.Min, c.Min, 1e-12);
    EXPECT_NEAR(ticks.Max, c.Max, 1e-12);
    EXPECT_NEAR(ticks.Step, c.Step, 1e-15);
    ASSERT_FALSE(ticks.Values.empty());
    EXPECT_GE(ticks.Values.front(), ticks.Min - 1e-12);
    EXPECT_LE(ticks.Values.back(), ticks.Max + 1e-12);
  }
  EXPECT_EQ(ChartAxes::TickText(-1e-17, 2), QStringLiteral("0.00"));
  EXPECT_EQ(ChartAxes::TickText(-0.5, 1), QStringLiteral("-0.5"));
  EXPECT_EQ(ChartAxes::TickText(6.000000001, 0), QStringLiteral("6"));
}

// The Y axis covers the second series too (2 sin, both halves), labelled at round steps.
TEST_F(ChartShowFrm, TheYAxisCoversEveryShownSeriesAndHidingOneShrinksIt) {
  TFormChartShow window(nullptr, &chart);
  window.resize(900, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.RefreshChart();
  QCategoryAxis* left = Axis(window, Qt::AlignLeft);
  ASSERT_NE(left, nullptr);
  EXPECT_LE(left->min(), -1.99);
  EXPECT_GE(left->max(), 1.99);
  EXPECT_LE(left->max(), 3);
  ExpectRoundSteps(left->categoriesLabels());

  // The legend names both series with check boxes; clearing b's hides it and the axis
  // covers a alone.
  ASSERT_EQ(window.Legend()->Titles(), (QStringList{QString::fromUtf8("\u25C0 a"), QString::fromUtf8("\u25C0 b")}));
  EXPECT_TRUE(window.Legend()->IsCheckable());
  window.Legend()->Entry(QString::fromUtf8("\u25C0 b"))->setChecked(false);
  left = Axis(window, Qt::AlignLeft);
  EXPECT_GE(left->min(), -1.5);
  EXPECT_LE(left->max(), 1.5);
  ExpectRoundSteps(left->categoriesLabels());
  int shown = 0;
  for (QAbstractSeries* series : window.Chart()->series()) shown += series->isVisible();
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(window.Legend()->Entry(QString::fromUtf8("\u25C0 b"))->isChecked()) << "kept over the refresh";
  // While the chart refreshes by itself the entries have no boxes.
  window.SetAutoRefresh(true);
  EXPECT_FALSE(window.Legend()->IsCheckable());
  // ... and nothing of a box is drawn: the first thing from the left is the colour swatch.
  QApplication::processEvents();
  QCheckBox* a = window.Legend()->Entry(QString::fromUtf8("\u25C0 a"));
  const QImage image = a->grab().toImage();
  const QColor background = image.pixelColor(0, 0);
  int first = -1, swatch = -1;
  for (int x = 0; x < image.width() && swatch < 0; ++x)
    for (int y = 0; y < image.height(); ++y) {
      const QColor c = image.pixelColor(x, y);
      if (c != background && first < 0) first = x;
      if (c.saturation() > 100 && swatch < 0) swatch = x;
    }
  ASSERT_GE(swatch, 0);
  EXPECT_EQ(first, swatch) << "something drawn at x " << first << " before the swatch at " << swatch;
}

// "X is time" labels the bottom axis in seconds at round steps; "X is array index" in
// rows, shown at once without Refresh and without auto refresh.
TEST_F(ChartShowFrm, TheXAxisFollowsTheXModeAtOnceWithRoundSteps) {
  TFormChartShow window(nullptr, &chart);
  window.resize(900, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.RefreshChart();
  QCategoryAxis* bottom = Axis(window, Qt::AlignBottom);
  ASSERT_NE(bottom, nullptr);
  QStringList labels = bottom->categoriesLabels();
  ExpectRoundSteps(labels);
  EXPECT_EQ(labels.first(), QStringLiteral("0"));
  EXPECT_LE(labels.last().toDouble(), 9.9) << "seconds at a step rate of 0.1 s";
  EXPECT_GE(labels.last().toDouble(), 8);

  window.SetXMode(1);
  bottom = Axis(window, Qt::AlignBottom);
  labels = bottom->categoriesLabels();
  ExpectRoundSteps(labels);
  EXPECT_LE(labels.last().toDouble(), 99);
  EXPECT_GE(labels.last().toDouble(), 80) << "rows";
}

// The control image: the two series, both axes labelled at round steps, the legend.
TEST_F(ChartShowFrm, ControlImageOfTwoSeries) {
  TFormChartShow window(nullptr, &chart);
  window.resize(1152, 746);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.RefreshChart();
  SaveControlImageOf(window);
}
