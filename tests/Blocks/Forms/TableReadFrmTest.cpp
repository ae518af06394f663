// The table-read window: opening on a block whose file exists reads the table and names
// the output pins; browsing, the output shapes, the row edits, the separator box, and
// saving with an empty row edit; a bad file is reported with the format hint.
#include "Blocks/Forms/TableReadFrm.h"
#include "Blocks/Forms/ChartAxes.h"
#include "Blocks/Forms/ChartShowFrm.h"
#include "Blocks/TableRead.h"
#include "Core/History.h"
#include "Core/Matrix.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include "FormsTestSupport.h"
#include "common/ControlImage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>

#include <gtest/gtest.h>

namespace {

// Each test gets its own block and temporary folder. The windows are local to the test bodies and
// so are destroyed before the block they edit.
class TableReadFrmTest : public ::testing::Test {
protected:
  // Opening with WriteOnly truncates, so writing the same name twice replaces the file. The QFile
  // closes when the function returns, and the text is on disk before a window reads it.
  QString Write(const QString& name, const std::string& text) {
    const QString path = Dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), qint64(text.size()));
    return path;
  }
  // The names come in pin order, so comparing the list checks the order of the outputs too.
  std::vector<std::string> PinNames() {
    std::vector<std::string> names;
    for (int i = 0; i < block.Outputs().Count(); ++i) names.push_back(block.Outputs().GetPin(i)->GetName());
    return names;
  }
  // Finds a widget by type and object name together; a wrong type gives null just as a wrong name
  // does.
  template <class T>
  static T* Child(QWidget& window, const char* name) {
    return window.findChild<T*>(QString::fromLatin1(name));
  }

  TRecordingErrors errors;
  TRecordingHost host;
  QTemporaryDir Dir;
  TBlockTableRead block{"Table1"};
};

}  // namespace

TEST_F(TableReadFrmTest, OpeningOnAnExistingFileReadsTheTableAndNamesThePins) {
  // The header line is not counted as a row, which leaves 2 columns and 3 rows. Its blanks are
  // removed for the pin names, so "Time s" becomes "Times".
  block.SetFile(Write("t.csv", "Time s;Value A\n1;2\n3;4\n5;6\n"));
  block.SetEndRow(2);
  TFormTableRead window(nullptr, &block);
  EXPECT_EQ(Child<QLineEdit>(window, "EditCols")->text(), "2");
  // The end row of 2 does not shorten this number: it is the size of the table in the file.
  EXPECT_EQ(Child<QLineEdit>(window, "EditRows")->text(), "3");
  EXPECT_EQ(Child<QLineEdit>(window, "EditEndRow")->text(), "2");
  EXPECT_EQ(PinNames(), (std::vector<std::string>{"Times", "ValueA"}));
  // Constructing the window reads the file and renames the pins, yet this must not count as an
  // edit, so Save stays disabled.
  EXPECT_FALSE(window.IsModified());
  EXPECT_FALSE(Child<QPushButton>(window, "ButtonSave")->isEnabled());
  EXPECT_TRUE(Child<QPushButton>(window, "ButtonReload")->isEnabled());
  EXPECT_TRUE(errors.Messages.empty());
}

TEST_F(TableReadFrmTest, OutputShapesSwitchThePinsAndKeepTheFirstConnection) {
  block.SetFile(Write("t.csv", "a;b;c\n1;2;3\n"));
  TFormTableRead window(nullptr, &block);
  ASSERT_EQ(block.Outputs().Count(), 3);
  // The signal is put on pin 0 because the test follows that pin through the change from three
  // pins to one and back.
  block.Outputs().GetPin(0)->SetSignal("first", TPin::SlotSignal);
  QTest::mouseClick(Child<QRadioButton>(window, "RadioOutput1"), Qt::LeftButton);
  EXPECT_EQ(block.OutputType(), 1);
  EXPECT_EQ(PinNames(), (std::vector<std::string>{"q"}));
  QTest::mouseClick(Child<QRadioButton>(window, "RadioOutput0"), Qt::LeftButton);
  EXPECT_EQ(PinNames(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(block.Outputs().GetPin(0)->GetSignal(TPin::SlotSignal), "first");
  EXPECT_TRUE(window.IsModified());
}

TEST_F(TableReadFrmTest, BrowsingTakesTheFileIntoTheHistoryAndResetsTheRows) {
  TFormTableRead window(nullptr, &block);
  // A start row left over from another file must not carry over, so it is set to 4 here and
  // expected to be 1 after browsing.
  Child<QLineEdit>(window, "EditStartRow")->setText("4");
  window.BrowseTo(Write("b.csv", "1\n2\n"));
  EXPECT_EQ(block.History().Entries(), QStringList{Dir.filePath("b.csv")});
  EXPECT_EQ(Child<QLineEdit>(window, "EditStartRow")->text(), "1");
  EXPECT_EQ(block.Table().Rows(), 2);
  // The file has a single column and no header to take a name from, and the pin is called "q".
  EXPECT_EQ(PinNames(), (std::vector<std::string>{"q"}));
  EXPECT_TRUE(window.IsModified());
}

TEST_F(TableReadFrmTest, RowEditsEvaluateAndAreBounded) {
  TFormTableRead window(nullptr, &block);
  auto* start = Child<QLineEdit>(window, "EditStartRow");
  auto* end = Child<QLineEdit>(window, "EditEndRow");
  // The edit takes an expression: 2 * 3.7 is 7.4, which becomes the whole number 7, and the edit
  // then shows the result in place of the expression.
  start->setText("2 * 3.7");
  QTest::keyClick(start, Qt::Key_Return);
  EXPECT_EQ(block.StartRow(), 7);
  EXPECT_EQ(start->text(), "7");
  // The start row is held at 1 or more, the end row at 0 or more, and going below the bound
  // corrects the value without an error.
  start->setText("-5");
  QTest::keyClick(start, Qt::Key_Return);
  EXPECT_EQ(block.StartRow(), 1);
  end->setText("-1");
  QTest::keyClick(end, Qt::Key_Return);
  EXPECT_EQ(block.EndRow(), 0);
  EXPECT_TRUE(errors.Messages.empty());
}

TEST_F(TableReadFrmTest, TheSeparatorBoxKeepsOneCharacter) {
  TFormTableRead window(nullptr, &block);
  auto* box = Child<QComboBox>(window, "ComboBoxSeperator");
  // The last character wins, so typing a new separator behind the old one replaces it. An empty
  // box falls back to the semicolon.
  box->setEditText(";,");
  EXPECT_EQ(box->currentText(), ",");
  box->setEditText("");
  EXPECT_EQ(box->currentText(), ";");
}

TEST_F(TableReadFrmTest, SavingWithAnEmptyRowEditShowsTheErrorAndTakesNothing) {
  TFormTableRead window(nullptr, &block);
  // The path is changed as well, to show that a failing row edit keeps the whole save from
  // reaching the block: its file name must stay empty.
  Child<QComboBox>(window, "ComboBoxPath")->setEditText("other.csv");
  Child<QLineEdit>(window, "EditEndRow")->setText("");
  window.Save();
  ASSERT_EQ(errors.Messages.size(), 1u);
  EXPECT_NE(errors.Messages[0].find("End row"), std::string::npos) << errors.Messages[0];
  EXPECT_EQ(block.File(), "");
}

TEST_F(TableReadFrmTest, ABadFileIsReportedAndTheTableStays) {
  block.SetFile(Write("t.csv", "1;2\n"));
  TFormTableRead window(nullptr, &block);
  ASSERT_EQ(block.Table().Columns(), 2);
  // Same path, new content: the first load succeeded, and now the second row has an "x" in its
  // second column. The message counts both from 1.
  Write("t.csv", "1;2\n3;x\n");
  window.ReloadFile();
  ASSERT_EQ(errors.Messages.size(), 1u);
  EXPECT_NE(errors.Messages[0].find("Can't convert row 2, columne 2"), std::string::npos) << errors.Messages[0];
  EXPECT_EQ(block.Table().Columns(), 2);
  // Get takes the column first and then the row, both from 0: column 1 of the only row "1;2" is 2.
  EXPECT_EQ(block.Table().Get(1, 0), 2.0);
}

TEST_F(TableReadFrmTest, ShowAsChartDrawsEveryColumnAsASeriesInAModalWindowWithoutABlock) {
  TFormTableRead window(nullptr, &block);
  auto* button = Child<QPushButton>(window, "ButtonShowChart");
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->isEnabled());  // no table yet
  window.BrowseTo(Write("t.csv", "Time;U;I\n0;1;10\n1;2;20\n2;4;40\n3;8;80\n"));
  EXPECT_TRUE(button->isEnabled());
  TFormChartShow* chart = window.ShowChart();
  ASSERT_NE(chart, nullptr);
  // As a child of the table window the chart is deleted with it at the latest.
  EXPECT_EQ(chart->parent(), &window);
  EXPECT_EQ(chart->windowTitle(), Dir.filePath("t.csv"));
  // The chart is modal to the user, but ShowChart returns while it is open, and the test can go on
  // to inspect it.
  EXPECT_EQ(chart->windowModality(), Qt::ApplicationModal);
  // The titles are the default letters and not the file's header names Time, U and I.
  EXPECT_EQ(chart->Legend()->Titles(), (QStringList{"a", "b", "c"}));
  std::vector<std::vector<double>> ys;
  for (QAbstractSeries* series : chart->Chart()->series()) {
    auto* line = qobject_cast<QLineSeries*>(series);
    ASSERT_NE(line, nullptr);
    std::vector<double> y;
    for (const QPointF& p : line->points()) y.push_back(p.y());
    ys.push_back(y);
  }
  // The outer list holds one entry per column and the inner one its values by row. The first
  // column is drawn as a series of its own and is not used as the x axis.
  EXPECT_EQ(ys, (std::vector<std::vector<double>>{{0, 1, 2, 3}, {1, 2, 4, 8}, {10, 20, 40, 80}}));
  // The view has no block: no inputs, saving or refreshing.
  EXPECT_FALSE(chart->findChild<QWidget*>("AdvPanelPins")->isVisibleTo(chart));
  // isVisibleTo asks whether the button would show whenever the chart does, so the result doesn't
  // depend on the chart being on screen.
  EXPECT_FALSE(chart->findChild<QWidget*>("ButtonRefresh")->isVisibleTo(chart));
  EXPECT_FALSE(chart->findChild<QWidget*>("ButtonSave")->isVisibleTo(chart));
  // A legend box hides its series without a block to redraw from.
  chart->Legend()->Entry("b")->click();
  int shown = 0;
  // Each visible series adds 1, so hiding "b" leaves 2 of 3.
  for (QAbstractSeries* series : chart->Chart()->series()) shown += series->isVisible();
  EXPECT_EQ(shown, 2);
  chart->close();
  EXPECT_TRUE(errors.Messages.empty());
}

TEST_F(TableReadFrmTest, ShowAsChartIsDisabledForATableWithoutRows) {
  block.SetFile(Write("t.csv", "a;b\n"));
  // The header mode is set before the window is built, because the constructor reads the file. The
  // only line is then the header, which leaves two columns but no row to draw.
  block.SetHeaderMode(1);
  TFormTableRead window(nullptr, &block);
  EXPECT_FALSE(Child<QPushButton>(window, "ButtonShowChart")->isEnabled());
}

// The control image: a small table loaded, its size, the pins named by the header.
TEST_F(TableReadFrmTest, ControlImageWithASmallTable) {
  block.SetFile(Write("measure.csv", "Time s;Voltage V;Current A\n0;1.5;0.1\n1;1.6;0.2\n2;1.8;0.3\n"));
  TFormTableRead window(nullptr, &block);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  SaveControlImageOf(window);
}

// The control image of "Show as Chart": three columns as line series over the rows.
TEST_F(TableReadFrmTest, ChartControlImageOfASmallTable) {
  block.SetFile(Write("measure.csv", "Time s;Voltage V;Current A\n0;1.5;0.1\n1;1.6;0.2\n2;1.8;0.3\n3;2.1;0.5\n"));
  TFormTableRead window(nullptr, &block);
  TFormChartShow* chart = window.ShowChart();
  ASSERT_NE(chart, nullptr);
  chart->resize(800, 500);
  // The table is drawn after the resize: three series with four points each.
  chart->ShowMatrix(block.Table());
  SaveControlImageOf(*chart);
}
