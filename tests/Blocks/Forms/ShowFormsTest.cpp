// The chart and table windows on blocks filled through their script libraries: series
// per input and column, gaps, the point limit, the label function in its restricted
// state, export read back, and the table's rows, headers and row-header formulas.
#include "Blocks/ChartShow.h"
#include "Blocks/Forms/ChartShowFrm.h"
#include "Blocks/Forms/FramePinEdit.h"
#include "Blocks/Forms/TableShowFrm.h"
#include "Blocks/ShowData.h"
#include "Blocks/TableShow.h"
#include "Core/Utils.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LuaLibChartShow.h"
#include "Lua/LuaLibs/LuaLibTableShow.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include "FormsTestSupport.h"
#include "common/ControlImage.h"

#include <QFile>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QtCharts/QAbstractSeries>
#include <QtCharts/QChart>
#include <QtCharts/QXYSeries>

#include <gtest/gtest.h>

namespace {

// Records the Lua errors the windows show.
struct TRecordingLuaErrors : TLuaErrorDisplayService {
  // Registers itself as the display for the whole process and takes itself out again on
  // destruction, so no pointer to a dead recorder stays behind.
  TRecordingLuaErrors() { LuaServices::SetLuaErrorDisplay(this); }
  ~TRecordingLuaErrors() override { LuaServices::SetLuaErrorDisplay(nullptr); }
  void ShowLuaError(const TLuaError& error) override { Messages.push_back(error.Message()); }
  std::vector<std::string> Messages;
};

class ShowFormsTest : public ::testing::Test {
protected:
  // The two libraries are assigned to Lua globals, not locals, so that the later chunks passed to
  // Run can reach them.
  ShowFormsTest() : lua("Show forms", "", TLua::MaskAll) {
    lua.AddLibrary(new TLuaLibChartShow, true);
    lua.AddLibrary(new TLuaLibTableShow, true);
    lua.RunScript("chartShow = require 'chartShow' tableShow = require 'tableShow' return 0", 0);
  }
  // Puts the ids of both blocks in front of the chunk as the locals C and T; ids 1 and 2 would
  // give "local C, T = 1, 2". The library functions take the id to find their block.
  void Run(const std::string& chunk) {
    lua.RunScript("local C, T = " + std::to_string(chart.Id()) + ", " + std::to_string(table.Id()) + "\n" + chunk, 0);
  }
  // Clears first, so the pins are exactly the given names in the given order. The tests match
  // values to pins by position.
  static void SetInputs(TBlock& block, std::initializer_list<const char*> names) {
    block.Inputs().Clear();
    for (const char* name : names) block.Inputs().Add(new TInputPin(name));
  }
  QStringList Names(const TFormChartShow& window) const {
    QStringList names;
    for (QAbstractSeries* s : window.Chart()->series()) names << s->name();
    return names;
  }
  static std::string ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
  }

  // The recorders are declared before lua and the blocks. Members are destroyed in reverse order,
  // so the recorders are still there while those are torn down.
  TRecordingErrors errors;
  TRecordingLuaErrors luaErrors;
  TRecordingHost host;
  TLua lua;
  TBlockChartShow chart{"Chart1"};
  TBlockTableShow table{"Table1"};
};

}  // namespace

// An unchecked input gets no series, and the inputs after it still find their columns.
TEST_F(ShowFormsTest, TheChartDrawsOneSeriesPerCheckedColumn) {
  SetInputs(chart, {"a", "b", "c"});
  chart.ModuleText("");
  // The second value is a table of two, so b takes two columns. Row 1 is 1, 2, 3, -1 for a, b[1],
  // b[2] and c, which makes c column 3 counting from 0.
  Run("for i = 1, 20 do chartShow.add(C, i, {i * 2, i * 3}, -i) end");
  TFormChartShow window(nullptr, &chart);
  window.RefreshChart();
  EXPECT_EQ(Names(window), (QStringList{QString::fromUtf8("\u25C0 a"), QString::fromUtf8("\u25C0 b[1]"),
                                        QString::fromUtf8("\u25C0 b[2]"), QString::fromUtf8("\u25C0 c")}));
  window.PinFrame()->ListView()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  window.RefreshChart();
  ASSERT_EQ(Names(window), (QStringList{QString::fromUtf8("\u25C0 a"), QString::fromUtf8("\u25C0 c")}));
  // With b unchecked, c is the second series but must still read column 3. Point 4 is the fifth
  // row, i = 5, so its value is -5; x counts rows from 0.
  auto* c = qobject_cast<QXYSeries*>(window.Chart()->series()[1]);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->at(4), QPointF(4, -5)) << "column 3 of the matrix, not column 1";

  // A right-axis point input shows without its index; NaN values split a line.
  auto settings = std::make_unique<ChartShow::TInputSettings>("a");
  // Axis 1 moves the input to the right axis, which turns the arrow in front of its name from left
  // to right.
  settings->Axis = 1;
  chart.SettingsY().Pool.Add(std::move(settings));
  window.RefreshChart();
  EXPECT_EQ(Names(window).first(), QString::fromUtf8("\u25B6 a"));
}

TEST_F(ShowFormsTest, GapsMaxPointsAndLongSeries) {
  chart.ModuleText("");
  // 0/0 is NaN, which counts as true in Lua, so the "or i" does not replace it. Row 100 is the
  // gap: rows 0 to 99 give 100 points and rows 101 to 249 give 149.
  Run("for i = 0, 249 do chartShow.add(C, i == 100 and 0/0 or i) end");
  TFormChartShow window(nullptr, &chart);
  window.RefreshChart();
  // The NaN row cuts the line in two pieces of one input; the legend shows it once.
  ASSERT_EQ(window.Chart()->series().size(), 2);
  EXPECT_EQ(qobject_cast<QXYSeries*>(window.Chart()->series()[0])->count(), 100);
  EXPECT_EQ(qobject_cast<QXYSeries*>(window.Chart()->series()[1])->count(), 149);
  // The limit keeps the newest rows, 150 to 249. The gap at row 100 falls outside them, so one
  // series is left, and x keeps the original row number.
  window.SetMaxPoints(100);
  window.RefreshChart();
  ASSERT_EQ(window.Chart()->series().size(), 1);
  auto* last = qobject_cast<QXYSeries*>(window.Chart()->series()[0]);
  EXPECT_EQ(last->count(), 100);
  EXPECT_EQ(last->at(0).x(), 150);
  // A million rows reach the chart reduced, their extremes kept.
  Run("chartShow.start(C) for i = 0, 999999 do chartShow.add(C, i % 1000 == 7 and 5 or 1) end");
  // 0 lifts the limit of 100 set above. The last 100 rows hold no peak, since the last one is at
  // row 999007, so finding a 5 below also shows that the whole range was read.
  window.SetMaxPoints(0);
  window.RefreshChart();
  auto* big = qobject_cast<QXYSeries*>(window.Chart()->series()[0]);
  EXPECT_LE(big->count(), TFormChartShow::MaxDrawnPoints);
  double high = 0;
  for (int i = 0; i < big->count(); ++i) high = std::max(high, big->at(i).y());
  EXPECT_EQ(high, 5);
}

TEST_F(ShowFormsTest, ArrowAndBubbleInputsNeedTheirWidths) {
  SetInputs(chart, {"v"});
  chart.ModuleText("");
  auto settings = std::make_unique<ChartShow::TInputSettings>("v");
  settings->Type = ChartShow::TInputSettings::Arrow;
  chart.SettingsY().Pool.Add(std::move(settings));
  // The row holds three numbers where an arrow needs four. The refresh reports this once and
  // switches the chart off, and it stays off until BeforeRun.
  Run("chartShow.add(C, {1, 2, 3})");
  TFormChartShow window(nullptr, &chart);
  window.RefreshChart();
  EXPECT_FALSE(window.IsChartEnabled());
  ASSERT_EQ(errors.Messages.size(), 1u);
  EXPECT_NE(errors.Messages[0].find(
                "The input for an Arrow chart must be a table with four elements: x1, y1, x2, y2"),
            std::string::npos);
  window.BeforeRun();
  EXPECT_TRUE(window.IsChartEnabled());
}

// The label function reaches the time functions of os and nothing else, and a function
// that never ends is stopped.
TEST_F(ShowFormsTest, LabelFunctionsRunRestricted) {
  chart.ModuleText("");
  Run("for i = 0, 9 do chartShow.add(C, i) end");
  TFormChartShow window(nullptr, &chart);
  window.SetLabelFormat(1);
  window.RefreshChart();
  ASSERT_FALSE(window.XLabels().isEmpty());
  EXPECT_EQ(window.XLabels().first(), QStringLiteral("0.0"));
  EXPECT_TRUE(window.IsChartEnabled());

  // os.execute and io must both be missing, giving "nil" twice, while os.date must work and give
  // "string"; hence "nilnilstring".
  chart.SettingsX().AxisFormula =
      "function convert(col, row, time) return tostring(os.execute) .. tostring(io) .. type(os.date('%Y')) end";
  window.SetLabelFormat(6);
  window.RefreshChart();
  ASSERT_FALSE(window.XLabels().isEmpty());
  EXPECT_EQ(window.XLabels().first(), QStringLiteral("nilnilstring"));

  chart.SettingsX().AxisFormula = "function convert() while true do end end";
  // AxisFormula is a plain field and its assignment tells the window nothing, so the format is set
  // again after the text has changed.
  window.SetLabelFormat(6);
  window.RefreshChart();
  EXPECT_FALSE(window.IsChartEnabled());
  // Getting here at all shows that the endless loop was cut off. FormulaFailed tells this case
  // apart from a chart switched off by bad data.
  EXPECT_TRUE(window.FormulaFailed());
  ASSERT_FALSE(luaErrors.Messages.empty());
}

TEST_F(ShowFormsTest, ExportWritesCsvPngAndSvgByTheExtensionInAnyCase) {
  SetInputs(chart, {"a", "b"});
  chart.ModuleText("");
  TFormChartShow window(nullptr, &chart);
  QTemporaryDir dir;
  EXPECT_THROW(window.Export(dir.filePath("none.csv")), TError) << "No data to save";
  // Input a gets 1.5 and NaN, and b spreads its table over two columns. The file has no header
  // line, separates values with semicolons, ends lines with CR LF and writes NaN as NAN.
  Run("chartShow.add(C, 1.5, {2, 3}) chartShow.add(C, 0/0, {-4, 1e20})");
  window.RefreshChart();
  window.Export(dir.filePath("values.csv"));
  EXPECT_EQ(ReadFile(dir.filePath("values.csv")), "1.5;2;3\r\nNAN;-4;1e+20\r\n");
  window.resize(400, 300);
  window.Export(dir.filePath("chart.PNG"));
  // A PNG file starts with one non-text byte followed by the letters PNG, so the comparison begins
  // at index 1.
  EXPECT_EQ(ReadFile(dir.filePath("chart.PNG")).substr(1, 3), "PNG");
  window.Export(dir.filePath("chart.Svg"));
  EXPECT_NE(ReadFile(dir.filePath("chart.Svg")).find("<svg"), std::string::npos);
  EXPECT_THROW(window.Export(dir.filePath("missing/folder/x.csv")), TError);
}

TEST_F(ShowFormsTest, TheTableShowsCheckedInputsWithTheirHeaders) {
  SetInputs(table, {"a", "b", "x"});
  table.ModuleText();
  Run("tableShow.start(T) for i = 1, 3 do tableShow.add(T, i, -i, {i, i * 10, i * 100}) end tableShow.stop(T)");
  TFormTableShow window(nullptr, &table);
  // Unchecking b leaves a and the three elements of x. With the row-header column that makes 5
  // columns, and the header row plus three data rows makes 4 rows.
  window.PinFrame()->ListView()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  window.RefreshClick();
  QTableWidget* grid = window.Grid();
  ASSERT_EQ(grid->rowCount(), 4);
  ASSERT_EQ(grid->columnCount(), 5);
  QStringList header;
  // A grid cell may have no item at all, so a null item is read as an empty text.
  for (int c = 0; c < 5; ++c) header << (grid->item(0, c) ? grid->item(0, c)->text() : QString());
  EXPECT_EQ(header, (QStringList{"", "a", "x[1]", "x[2]", "x[3]"}));
  EXPECT_EQ(grid->item(2, 0)->text(), QStringLiteral("2"));
  EXPECT_EQ(grid->item(2, 1)->text(), QStringLiteral("2"));
  EXPECT_EQ(grid->item(3, 4)->text(), QStringLiteral("300"));
  // A single selected cell exports the whole grid.
  grid->setCurrentCell(1, 1);
  EXPECT_EQ(window.ExportText(), ";a;x[1];x[2];x[3]\r\n1;1;1;10;100\r\n2;2;2;20;200\r\n3;3;3;30;300\r\n");

  // The formula supplies the caption in the corner as well as the text of the rows below it.
  window.SetRowHeaderFormula(TBlockTableShow::DayHourDateFormula());
  EXPECT_EQ(grid->item(0, 0)->text(), QStringLiteral("dd hh date"));
  EXPECT_EQ(grid->item(1, 0)->text(), QStringLiteral(" 1  0  1.Jan"));
  // A formula without convert is reported and leaves the rows as they were.
  window.SetRowHeaderFormula("x = 1");
  // Exactly one error shows that the day and hour formula before it ran without a report.
  ASSERT_EQ(luaErrors.Messages.size(), 1u);
  EXPECT_EQ(grid->item(1, 0)->text(), QStringLiteral(" 1  0  1.Jan"));
  // The formula state has no os.
  window.SetRowHeaderFormula("function convert(r) return tostring(os) end");
  EXPECT_EQ(grid->item(2, 0)->text(), QStringLiteral("nil"));
}

// Fills a table with 31 rows and saves the window as a picture to look at. It makes no comparison
// itself and sets up its own recorders and Lua state, as it does not use the fixture.
TEST(ShowFormsScreenshot, TheTableWindowIsSavedAsAPicture) {
  TRecordingErrors errors;
  TRecordingHost host;
  TLua lua("Table screenshot", "", TLua::MaskAll);
  lua.AddLibrary(new TLuaLibTableShow, true);
  TBlockTableShow table("Table1");
  table.Inputs().Clear();
  table.Inputs().Add(new TInputPin("time", "t"));
  table.Inputs().Add(new TInputPin("xyz", "pos"));
  table.ModuleText();
  lua.RunScript("local t = require 'tableShow' local id = " + std::to_string(table.Id()) +
                    " t.start(id) for i = 0, 30 do t.add(id, i * 0.1, {math.sin(i / 5), math.cos(i / 5), i}) end "
                    "return 0",
                0);
  TFormTableShow window(nullptr, &table);
  window.resize(624, 360);
  window.RefreshClick();
  SaveControlImageOf(window);
}
