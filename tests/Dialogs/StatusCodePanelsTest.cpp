// The status-code window as a tool: display formulas and hints, format snippets, the
// chart and history panels, commands, forwarding, enable ranges and the parameter file,
// against a server whose replies are recorded instead of sent.
#include "Dialogs/DialogStatusCode.h"

#include "DialogsTestSupport.h"
#include "common/ControlImage.h"
#include "Base/ModalAnswerer.h"
#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Dialogs/DialogStatusCodeSettings.h"
#include "Dialogs/DialogStatusCodeValue.h"
#include "Dialogs/FrameParameterFiles.h"
#include "Base/ChartLegend.h"
#include "Dialogs/StatusCodeSidePanel.h"
#include "Targets/ParameterFile.h"

#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <QtWidgets/QGraphicsView>
#include <QtCore/QTemporaryDir>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

namespace {

// One call of the server's sender. The defaulted comparison covers address, port and data, so a
// test can compare a whole datagram at once.
struct TSent {
  std::string Ip;
  uint16_t Port;
  std::string Data;
  bool operator==(const TSent&) const = default;
};

// Feeds datagrams to a real server object, lets the window refresh from it and reads the widgets
// back, while everything the server sends is kept in Sent. The window is created by the first
// Receive. Until then Window is null, and a test can still prepare settings that the new window is
// to find.
class StatusCodePanels : public ::testing::Test {
protected:
  void SetUp() override {
    // A settings file of the test's own (the forwarding settings live there).
    Usul = std::make_unique<TUsul>(Dir.filePath("vela"), Dir.filePath("user"), Dir.filePath("docs"), false);
    // The tests reach the settings file through GetUsul, and a window has to find it as well, so
    // this comes before any window is made.
    SetUsul(Usul.get());
    // Sending becomes an append to Sent, so no datagram leaves the program. The port passed along,
    // 13536, is the one on which the test button's datagram is expected later.
    Server.SetSender([this](const std::string& ip, uint16_t port, const std::string& data) { Sent.push_back({ip, port, data}); },
                     13536);
  }
  void TearDown() override {
    // The window goes first, while the server it was given and the settings still exist. The
    // global pointer is then reset before the fixture's own members are destroyed. When no Receive
    // was made, deleting the null pointer does nothing.
    delete Window;
    SetUsul(nullptr);
  }
  // A datagram from the target and one refresh of the window.
  void Receive(const std::string& datagram) {
    // The server gets the data before the window exists, so even the first window starts with
    // values to show. Each call makes exactly one FastTick, and the tests count on that: chart
    // positions and the change countdown advance by one for each Receive.
    Server.Receive("192.0.2.7", datagram, "From 192.0.2.7:13537");
    if (!Window) Window = new TDialogStatusCode(nullptr, 0, "192.0.2.7", Server, Dir.path());
    Window->FastTick();
  }
  QTreeWidgetItem* Row(int index) { return Window->FindRow(index, 5); }
  void Select(std::initializer_list<int> indexes) {
    Window->List()->clearSelection();
    for (int i : indexes) Row(i)->setSelected(true);
    // NoUpdate makes the first row current without touching the selection. A plain setCurrentItem
    // would reduce a selection of several rows to this one. The list of indexes must not be empty,
    // as its first element is read here.
    Window->List()->setCurrentItem(Row(*indexes.begin()), 0, QItemSelectionModel::NoUpdate);
  }
  // Returns the payloads without address and port and empties Sent, so the next call sees only
  // what was sent in between.
  std::vector<std::string> TakeSent() {
    std::vector<std::string> texts;
    for (const TSent& s : Sent) texts.push_back(s.Data);
    Sent.clear();
    return texts;
  }
  // The chart line of a row, or with second the line for the second value of a pair. The result is
  // null while the row is not charted, and the tests use that to see whether a line exists.
  QLineSeries* Series(int index, bool second = false) {
    TStatusCodeTag* tag = Window->GetTag(Row(index));
    return static_cast<QLineSeries*>(second ? tag->SecondSeries : tag->Series);
  }

  // Declared first and so destroyed last, after the objects that work with files in it.
  QTemporaryDir Dir;
  std::unique_ptr<TUsul> Usul;
  TStatusCodeServer Server;
  std::vector<TSent> Sent;
  // A plain pointer, because TearDown has to end the window's life at a fixed moment, before the
  // global settings pointer is reset.
  TDialogStatusCode* Window = nullptr;
};

// ----------------------------------------------------------------------------
// Formulas, hints, snippets

TEST_F(StatusCodePanels, RowsShowTheirFormulaInNavyAndItsErrorInRed) {
  Receive("5=123,6=1.5:2,7=true");
  Select({5, 6});
  // The format is set on both selected rows, but the cells are checked after the next Receive,
  // when the refresh has applied it.
  Window->SetFormatOfSelected(QStringLiteral("a * 0.1"));
  EXPECT_TRUE(Window->Modified());
  Receive("5=123,6=1.5:2,7=true");
  // 123 * 0.1 = 12.3.
  EXPECT_EQ(Row(5)->text(1), QStringLiteral("12.3"));
  EXPECT_EQ(Row(5)->foreground(1).color(), QColor(0, 0, 0x80));
  // Row 6 holds the pair 1.5:2, which the formula cannot multiply as a single number. The Lua
  // error becomes the text of the cell and does not disturb row 5, which has the same formula.
  EXPECT_TRUE(Row(6)->text(1).startsWith(QStringLiteral("Error "))) << Row(6)->text(1).toStdString();
  EXPECT_TRUE(Row(6)->text(1).contains(QStringLiteral("arithmetic")));
  EXPECT_EQ(Row(6)->foreground(1).color(), QColor(0xFF, 0, 0));
  EXPECT_EQ(Window->GetTag(Row(5))->ChangedCountdown, 9);  // 10 at the change, less the tick that brought it
  // A second result picks the row's picture: 3 + 2 x 1 + 1 for true.
  Select({7});
  Window->SetFormatOfSelected(QStringLiteral("a, 1"));
  Receive("7=true");
  // With a second result the cell shows the picture alone, and the first result is not written
  // beside it.
  EXPECT_EQ(Row(7)->text(1), QString());
  EXPECT_FALSE(Row(7)->icon(1).isNull());
  // Clearing the format brings the value's own text back in black.
  Select({5});
  Window->SetFormatOfSelected(QString());
  Receive("5=123");
  EXPECT_EQ(Row(5)->text(1), QStringLiteral("123"));
  EXPECT_EQ(Row(5)->foreground(1).color(), QColor(0, 0, 0));
}

TEST_F(StatusCodePanels, TheHintPanelShowsTheHintOfTheClickedIndexEveryTick) {
  Receive("5=17,6=1");
  // A hint is a Lua chunk with its own return, unlike a format, which is a bare expression. In
  // both, a stands for the value.
  Window->GetTag(Row(5))->Info.Hint = "return '<b>' .. a .. '</b>'";
  // -1 means that no index has been chosen for the hint panel yet.
  EXPECT_EQ(Window->HintIndex(), -1);
  emit Window->List()->itemClicked(Row(6), 1);  // no hint: the hint index stays
  EXPECT_EQ(Window->HintIndex(), -1);
  emit Window->List()->itemClicked(Row(5), 1);
  EXPECT_EQ(Window->HintIndex(), 5);
  // The value changes from 17 to 18 without another click, so the text below can only come from
  // running the hint again at the refresh.
  Receive("5=18");
  EXPECT_EQ(Window->HintPanelText()->text(), QStringLiteral("<b>18</b>"));
  // The hint must not be able to reach os.exit. The call has to end as error text in the panel; if
  // it worked, it would end the test program.
  Window->GetTag(Row(5))->Info.Hint = "return os.exit()";
  Receive("5=18");
  EXPECT_TRUE(Window->HintPanelText()->text().startsWith(QStringLiteral("Error ")));
}

TEST_F(StatusCodePanels, TheSnippetsMenuSetsFirstLinesWithoutAmpersands) {
  QDir().mkpath(Dir.filePath(QStringLiteral("Misc")));
  // The doubled backslash leaves \n for Lua to read, so the first snippet has two lines, and just
  // the first of them may reach the menu and the format.
  ASSERT_TRUE(WriteTextFile(Dir.filePath(QStringLiteral("Misc/FormatSnippets.lua")),
                            "return { Scale = { 'a * 2\\nsecond line', 'a & 1' } }"));
  Receive("5=3,6=4");
  Select({5});
  // Together with the format of row 6 this gives two spellings of one formula, which have to share
  // a single entry under "Already defined...".
  Window->SetFormatOfSelected(QStringLiteral("A * 9"));
  Select({6});
  Window->SetFormatOfSelected(QStringLiteral("a * 9"));  // the same format without regard to case
  Window->RefreshSnippetsMenu();
  QMenu* menu = Window->SnippetsMenu();
  QStringList captions;
  QMenu* scale = nullptr;
  QMenu* defined = nullptr;
  for (QAction* action : menu->actions()) {
    captions << action->text();
    if (action->text() == QLatin1String("Scale")) scale = action->menu();
    if (action->text() == QLatin1String("Already defined...")) defined = action->menu();
  }
  // The second entry has no text, as is usual for a separator.
  EXPECT_EQ(captions, (QStringList{QStringLiteral("Clear"), QString(), QStringLiteral("Scale"),
                                   QStringLiteral("Already defined...")}));
  ASSERT_NE(scale, nullptr);
  ASSERT_NE(defined, nullptr);
  ASSERT_EQ(scale->actions().size(), 2);
  // The entries come sorted and not in the order of the file: the ampersand sorts before the
  // asterisk, so "a & 1" moves ahead of "a * 2".
  EXPECT_EQ(scale->actions()[0]->text(), QStringLiteral("a & 1"));
  EXPECT_EQ(scale->actions()[1]->text(), QStringLiteral("a * 2"));
  EXPECT_EQ(defined->actions().size(), 1);
  Select({5});
  scale->actions()[1]->trigger();
  EXPECT_EQ(Window->GetTag(Row(5))->Info.Format, "a * 2");
  scale->actions()[0]->trigger();
  // Only the ampersand is dropped. The spaces on both sides of it stay, which leaves two in a row.
  EXPECT_EQ(Window->GetTag(Row(5))->Info.Format, "a  1");
  // Opening again rebuilds the entries after "Clear" instead of adding more.
  Window->RefreshSnippetsMenu();
  EXPECT_EQ(menu->actions().size(), 4);
  menu->actions()[0]->trigger();
  EXPECT_EQ(Window->GetTag(Row(5))->Info.Format, "");
}

TEST_F(StatusCodePanels, AFailingSnippetsFileShowsTheLuaErrorAndKeepsTheMenu) {
  QDir().mkpath(Dir.filePath(QStringLiteral("Misc")));
  // The table is never closed, so Lua rejects the file as a syntax error and no snippets come back
  // from it.
  ASSERT_TRUE(WriteTextFile(Dir.filePath(QStringLiteral("Misc/FormatSnippets.lua")), "return {"));
  // Created before the refresh, so that the error is recorded and can be compared.
  TRecordingErrors errors;
  Receive("5=3");
  Window->RefreshSnippetsMenu();
  EXPECT_EQ(errors.Messages, (std::vector<std::string>{"<lua error>"}));
  EXPECT_EQ(Window->SnippetsMenu()->actions().size(), 1);  // only "Clear"
}

// ----------------------------------------------------------------------------
// Chart and history

TEST_F(StatusCodePanels, CheckedRowsAreChartedOneLinePerRow) {
  Receive("5=10,7=true,9=1.5:2");
  EXPECT_FALSE(Row(5)->data(0, Qt::CheckStateRole).isValid());  // no check boxes while the chart is collapsed
  Window->ChartPanel()->SetExpanded(true);
  EXPECT_EQ(Row(5)->checkState(0), Qt::Unchecked);
  // Checking a row does not draw anything yet; the next refresh creates its line and takes the
  // first sample.
  for (int i : {5, 7, 9}) Row(i)->setCheckState(0, Qt::Checked);
  Receive("5=10,7=true,9=1.5:2");
  Receive("5=12,7=false,9=1.5:3");
  QChart* chart = Window->Chart();
  // Three rows give four lines, because the pair of row 9 needs two.
  EXPECT_EQ(chart->series().size(), 4);
  ASSERT_NE(Series(5), nullptr);
  EXPECT_EQ(Series(5)->name(), QStringLiteral("5"));
  // The x value counts the samples of the chart from 0. The Receive made before the rows were
  // checked has no place in it.
  EXPECT_EQ(Series(5)->points(), (QList<QPointF>{QPointF(0, 10), QPointF(1, 12)}));
  // A boolean is drawn as stairs on the right axis (fixed -0.01 to 1.01).
  EXPECT_EQ(Series(7)->points(), (QList<QPointF>{QPointF(0, 1), QPointF(1, 1), QPointF(1, 0)}));
  // value(1) picks the second attached axis and gives null when there is none, which the following
  // assertion catches before the pointer is used.
  auto* right = qobject_cast<QValueAxis*>(Series(7)->attachedAxes().value(1));
  ASSERT_NE(right, nullptr);
  EXPECT_DOUBLE_EQ(right->min(), -0.01);
  EXPECT_DOUBLE_EQ(right->max(), 1.01);
  // A pair: two lines of one colour, the second dotted.
  ASSERT_NE(Series(9, true), nullptr);
  EXPECT_EQ(Series(9)->pen().color(), Series(9, true)->pen().color());
  EXPECT_EQ(Series(9, true)->pen().style(), Qt::DotLine);
  EXPECT_EQ(Series(9, true)->points().back(), QPointF(1, 3));
  // Unchecked and checked again: a new line in the next free colour.
  const QColor first = Series(5)->pen().color();
  Row(5)->setCheckState(0, Qt::Unchecked);
  // Row 5 loses its line, but rows 7 and 9 are still charted, so this refresh takes up position 2.
  Receive("5=13");
  EXPECT_EQ(Series(5), nullptr);
  Row(5)->setCheckState(0, Qt::Checked);
  Receive("5=14");
  ASSERT_NE(Series(5), nullptr);
  EXPECT_NE(Series(5)->pen().color(), first);
  // Samples 0 and 1 came before the row was unchecked and sample 2 while it was, so the new line
  // starts at 3 and does not bring back the old points.
  EXPECT_EQ(Series(5)->points(), (QList<QPointF>{QPointF(3, 14)}));
  // "Check: None" and "Clear".
  Window->ChartActive()->setChecked(false);
  Receive("5=15");
  // The refresh with 15 adds no point while the chart is inactive, so the line keeps just the
  // sample with 14.
  EXPECT_EQ(Series(5)->count(), 1);
  Window->ClearChart();
  EXPECT_TRUE(chart->series().isEmpty());
  // Clearing has to reset the pointer in the row's tag along with the chart. Otherwise the tag
  // would still point to a line that is gone.
  EXPECT_EQ(Series(5), nullptr);
}

TEST_F(StatusCodePanels, HistoryShowsTheRecordedSamplesScaledWithGapsAndCoverage) {
  // The CSV of an untouched table: 100 lines of ",".
  Receive("5=1");
  // One line for each of the 100 slots, with two empty columns parted by a comma.
  QString empty;
  for (int i = 0; i < 100; ++i) empty += QStringLiteral(",\r\n");
  EXPECT_EQ(Window->HistoryCsv(), empty);

  std::string datagram = "5=1";
  // A history sample travels as an index of its own: (slot + 1) * 600 + code. For code 5, slot 0
  // is 605 and slot 9 is 6005. The values run from 0 to 90 in steps of 10.
  for (int s = 0; s < 10; ++s) datagram += "," + std::to_string((s + 1) * 600 + 5) + "=" + std::to_string(s * 10);
  Window->HistoryPanel()->SetExpanded(true);
  Select({5});
  // The factor is typed with a decimal comma and has to be read as 0.5.
  Window->SetHistoryFactorAndOffset(QStringLiteral("0,5"), QStringLiteral("1"));
  Receive(datagram);
  EXPECT_EQ(Window->HistoryChart()->title(), QStringLiteral("5 "));
  const auto* first = static_cast<QLineSeries*>(Window->HistoryChart()->series().value(0));
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->count(), 10);  // 90 gaps
  // Slot 4 holds 40, so the chart shows 40 * 0.5 + 1 = 21.
  EXPECT_EQ(first->at(4), QPointF(4, 40 * 0.5 + 1));
  // The ten slots received, 0 to 9, are marked, and slot 10 is the first without a mark.
  EXPECT_EQ(Window->CoverageCells().count(), 10u);
  EXPECT_TRUE(Window->CoverageCells()[9]);
  EXPECT_FALSE(Window->CoverageCells()[10]);
  // The table keeps the received 30. Factor and offset would make it 16, but they apply to the
  // chart and not to the table or the CSV.
  EXPECT_EQ(Window->HistoryTable()->topLevelItem(3)->text(1), QStringLiteral("30"));
  const QString csv = Window->HistoryCsv();
  EXPECT_TRUE(csv.startsWith(QStringLiteral("0,\r\n10,\r\n20,\r\n")));
  // Once a history is shown, a slot without a sample is written as NIL, unlike the empty columns
  // of the untouched table above.
  EXPECT_TRUE(csv.endsWith(QStringLiteral("NIL,\r\n")));
  EXPECT_EQ(csv.count(QStringLiteral("\r\n")), 100);

  // Slots left empty inside the history break its line.
  Window->SetHistoryFactorAndOffset(QStringLiteral("1"), QStringLiteral("0"));
  Receive("5=1,605=1,1205=2,3005=5,3605=6");  // a new sequence: slots 0, 1, 4 and 5
  // Slot 2 held 20 in the earlier sequence. NIL shows that the new sequence replaced the old one
  // and was not merged into it.
  EXPECT_EQ(Window->HistoryTable()->topLevelItem(2)->text(1), QStringLiteral("NIL"));
  QStringList pieces;
  for (QAbstractSeries* series : Window->HistoryChart()->series()) {
    const auto* line = static_cast<QLineSeries*>(series);
    // Solid lines with points are the pieces of the value line; the second value's lines have
    // another pen style, and a line without points has no first or last x to read.
    if (line->pen().style() != Qt::SolidLine || line->count() == 0) continue;
    pieces << QStringLiteral("%1-%2").arg(line->at(0).x()).arg(line->at(line->count() - 1).x());
  }
  // The order of the pieces within the chart is not part of the check.
  pieces.sort();
  EXPECT_EQ(pieces, (QStringList{QStringLiteral("0-1"), QStringLiteral("4-5")}));

  // A factor of 0 becomes 1.0.
  Window->SetHistoryFactorAndOffset(QStringLiteral("0"), QStringLiteral("0"));
  EXPECT_DOUBLE_EQ(Window->HistoryFactor(), 1.0);
  EXPECT_DOUBLE_EQ(Window->HistoryOffset(), 0.0);
}

// Each chart's legend lists its lines with a check box each: a cleared box hides the
// line (both lines of a pair), a ticked one shows it again, and the boxes are drawn
// at full size, not squeezed to a dot.
TEST_F(StatusCodePanels, TheLegendsBoxesShowAndHideTheirLines) {
  Receive("5=10,7=true,9=1.5:2");
  Window->ChartPanel()->SetExpanded(true);
  for (int i : {5, 7, 9}) Row(i)->setCheckState(0, Qt::Checked);
  Receive("5=10,7=true,9=1.5:2");
  TChartLegend* legend = Window->ChartLegend();
  ASSERT_NE(legend, nullptr);
  EXPECT_EQ(legend->Titles(), (QStringList{"5", "7", "9"}));
  for (const QString& title : legend->Titles()) {
    QCheckBox* box = legend->Entry(title);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked()) << title.toStdString();
    // The box carries a sample of its line as an icon. The pixel in the middle of the 14 by 4
    // image is compared with the pen. The title can be turned back into an index because these
    // rows have no description.
    EXPECT_EQ(box->icon().pixmap(14, 4).toImage().pixelColor(7, 2), Series(title.toInt())->pen().color());
  }
  // The size of the indicator and the click on it need a real layout, so the window is sized and
  // shown first.
  Window->resize(900, 420);
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window));
  QCheckBox* nine = legend->Entry("9");
  QStyleOptionButton option;
  option.initFrom(nine);
  // Asks the style where it draws the indicator inside the check box, so neither the size check
  // nor the click relies on fixed pixel positions.
  const QRect indicator = nine->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, nine);
  EXPECT_GE(indicator.width(), 8);
  EXPECT_GE(indicator.height(), 8);
  EXPECT_TRUE(nine->isVisible());

  // A real click on the middle of the indicator, not a call of setChecked, so the box has to be
  // reachable with the mouse.
  QTest::mouseClick(nine, Qt::LeftButton, {}, indicator.center());
  EXPECT_FALSE(nine->isChecked());
  EXPECT_FALSE(Series(9)->isVisible());
  EXPECT_FALSE(Series(9, true)->isVisible());
  EXPECT_TRUE(Series(5)->isVisible());
  // Sampling goes on behind a hidden line, and the box stays as the user left it.
  Receive("5=11,7=false,9=2.5:3");
  // One sample from before the line was hidden and one from the refresh just made.
  EXPECT_EQ(Series(9)->count(), 2);
  EXPECT_FALSE(legend->Entry("9")->isChecked());
  EXPECT_FALSE(Series(9)->isVisible());
  legend->Entry("9")->setChecked(true);
  EXPECT_TRUE(Series(9)->isVisible());
  EXPECT_TRUE(Series(9, true)->isVisible());
  // A row no longer charted leaves the legend; "Clear" empties it.
  Row(7)->setCheckState(0, Qt::Unchecked);
  Receive("5=12,7=true,9=1.5:2");
  EXPECT_EQ(legend->Titles(), (QStringList{"5", "9"}));
  Window->ClearChart();
  EXPECT_TRUE(legend->Titles().isEmpty());

  // The history's legend: the value line and the second line of pairs.
  std::string datagram = "5=1";
  for (int s = 0; s < 10; ++s)  // every third slot empty: the line is drawn in pieces
    if (s % 3 != 2) datagram += "," + std::to_string((s + 1) * 600 + 5) + "=" + std::to_string(s);
  // With every third slot left out, slots 0 to 9 fall into four pieces: 0-1, 3-4, 6-7 and 9.
  Window->HistoryPanel()->SetExpanded(true);
  Select({5});
  Receive(datagram);
  TChartLegend* history = Window->HistoryLegend();
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->Titles(), (QStringList{"Value", "Second"}));
  EXPECT_TRUE(history->Entry("Value")->isChecked());
  EXPECT_FALSE(history->Entry("Second")->isChecked()) << "no pairs: the second line is hidden";
  history->Entry("Value")->setChecked(false);
  int solid = 0;
  for (QAbstractSeries* series : Window->HistoryChart()->series()) {
    if (static_cast<QLineSeries*>(series)->pen().style() != Qt::SolidLine) continue;
    ++solid;
    EXPECT_FALSE(series->isVisible()) << "every piece of the value line is hidden";
  }
  // The loop proves something about pieces only if there was more than one solid line to look at.
  EXPECT_GT(solid, 1);
  // The history is refreshed, and the cleared box has to survive that.
  Receive(datagram);
  EXPECT_FALSE(history->Entry("Value")->isChecked());
  // Pairs show the second line, and its box follows.
  Receive("5=1,605=1.0:2.0,1205=1.5:2.5");
  EXPECT_TRUE(history->Entry("Second")->isChecked());
}

// The "Value(s)" cell of an index with history carries a small green triangle in its
// top left corner; other rows do not.
TEST_F(StatusCodePanels, AnIndexWithHistoryShowsTheGreenTriangleInItsValueCell) {
  // Indexes 605 and 1205 are slots 0 and 1 of code 5. Code 7 gets no history and serves as the
  // counterexample.
  Receive("5=1,7=2,605=3,1205=4");
  Window->resize(700, 360);
  Window->show();
  Receive("5=1,7=2,605=3,1205=4");
  QTreeWidget* list = Window->List();
  // The checks read painted pixels, so the list is rendered into an image after the last refresh.
  const QImage image = list->viewport()->grab().toImage();
  // The position in the viewport, not in the header, so that it fits the coordinates of the
  // grabbed image.
  const int x = list->header()->sectionViewportPosition(1);
  const QColor green(0x00, 0x80, 0x00);
  const int y5 = list->visualItemRect(Row(5)).top();
  const int y7 = list->visualItemRect(Row(7)).top();
  // Four points close to the corner, none with x + y above 4. The point (5, 5) tested below has a
  // sum of 10 and has to lie outside the slanted edge. The same offsets are tried in row 7, where
  // they must not be green.
  for (const QPoint& p : {QPoint(1, 1), QPoint(3, 1), QPoint(1, 3), QPoint(2, 2)}) {
    EXPECT_EQ(image.pixelColor(x + p.x(), y5 + p.y()), green) << p.x() << "," << p.y();
    EXPECT_NE(image.pixelColor(x + p.x(), y7 + p.y()), green) << p.x() << "," << p.y();
  }
  EXPECT_NE(image.pixelColor(x + 5, y5 + 5), green);  // a triangle, not a square
}

// The history's second line: yellow where the slots hold pairs, gray where they hold
// single values, in the chart's pixels; the x axis ticks at round steps.
TEST_F(StatusCodePanels, TheHistorysSecondLineIsYellowAtPairsAndGrayElsewhere) {
  std::string datagram = "5=1";
  // Slots 0 to 19 hold the pair 1.0:0.5 and slots 20 to 39 the single value 1, so the colour has
  // to change at slot 20.
  for (int s = 0; s < 40; ++s)
    datagram += "," + std::to_string((s + 1) * 600 + 5) + "=" + (s < 20 ? std::string("1.0:0.5") : std::string("1"));
  Receive(datagram);
  Window->HistoryPanel()->SetExpanded(true);
  Select({5});
  Window->HistoryMarks()->setChecked(false);
  Window->resize(1000, 480);
  Window->show();
  Receive(datagram);
  QChart* chart = Window->HistoryChart();
  auto* x = qobject_cast<QValueAxis*>(chart->axes(Qt::Horizontal).value(0));
  ASSERT_NE(x, nullptr);
  // With an interval of 20 and the anchor at 0 the labels fall on 0, 20, 40 and so on, whatever
  // the range of the axis, and the format prints them without decimals.
  EXPECT_EQ(x->tickType(), QValueAxis::TicksDynamic);
  EXPECT_EQ(x->tickInterval(), 20);
  EXPECT_EQ(x->tickAnchor(), 0);
  EXPECT_EQ(x->labelFormat(), "%.0f");

  // Pending layout and paint events have to run first, because the conversion from values to
  // pixels below depends on the final plot area.
  QCoreApplication::processEvents();
  auto* view = chart->scene()->views().value(0);
  ASSERT_NE(view, nullptr);
  const QImage image = view->grab().toImage();
  SaveControlImage(image);
  // mapToPosition needs a series to know which axes a point belongs to, and the chart's first one
  // serves for that.
  QLineSeries* anySeries = static_cast<QLineSeries*>(chart->series().value(0));
  // Pixels along the second line, a band of five pixels around its height.
  const auto count = [&](double from, double to, double y, auto test) {
    // A chart value becomes a pixel in two steps: from value to chart position, then from the
    // scene to the view whose image was grabbed.
    const QPoint a = view->mapFromScene(chart->mapToPosition(QPointF(from, y), anySeries));
    const QPoint b = view->mapFromScene(chart->mapToPosition(QPointF(to, y), anySeries));
    int n = 0;
    for (int px = a.x(); px <= b.x(); ++px)
      for (int py = a.y() - 2; py <= a.y() + 2; ++py)
        if (test(image.pixelColor(px, py))) ++n;
    return n;
  };
  const auto gray = [](const QColor& c) {
    // Gray means that neighbouring channels differ by less than 16 and red lies between 90 and
    // 150. The brightness limits keep white and black out, and the tolerance leaves room for
    // smoothed edges.
    return std::abs(c.red() - c.green()) < 16 && std::abs(c.green() - c.blue()) < 16 && c.red() >= 90 && c.red() <= 150;
  };
  const auto yellow = [](const QColor& c) { return c.red() > 150 && c.green() > 150 && c.blue() < 100; };
  // The ranges 22 to 38 and 2 to 18 keep clear of the change at slot 20. The second line is looked
  // for at height 0 where the values are single and at 0.5, the second number of the pair, where
  // they are pairs.
  EXPECT_GT(count(22, 38, 0.0, gray), 8);
  EXPECT_EQ(count(22, 38, 0.0, yellow), 0);
  EXPECT_GT(count(2, 18, 0.5, yellow), 8);
  EXPECT_EQ(count(2, 18, 0.5, gray), 0);
}

TEST_F(StatusCodePanels, OnceFreezesTheHistoryAtANewGenerationSharedByAllWindows) {
  Receive("5=1,605=1,1205=2");
  Window->HistoryPanel()->SetExpanded(true);
  Select({5});
  // The remembered generation is static and so outlives a window. Giving it a known value makes
  // the test independent of the ones that ran before.
  TDialogStatusCode::SetRememberedHistoryGeneration(-12345);
  Window->HistoryOnce()->setChecked(true);
  EXPECT_TRUE(Window->HistoryActive()->isChecked());  // "Once" checks "Active"
  // Slot 0 arrives again, which starts a new sequence and with it a new generation. The history
  // takes it in and then stops, which is seen in the cleared "Active" box.
  Receive("5=1,605=3");
  EXPECT_FALSE(Window->HistoryActive()->isChecked());
  const int remembered = TDialogStatusCode::RememberedHistoryGeneration();
  EXPECT_NE(remembered, -12345);
  // The same generation again does not freeze.
  Window->HistoryActive()->setChecked(true);
  // Slot 1 follows slot 0 and continues the sequence, so the generation equals the remembered one,
  // the history stays active, and the 4 reaches the table.
  Receive("5=1,1205=4");
  EXPECT_TRUE(Window->HistoryActive()->isChecked());
  EXPECT_EQ(Window->HistoryTable()->topLevelItem(1)->text(1), QStringLiteral("4"));
}

// ----------------------------------------------------------------------------
// Commands, forwarding, enable ranges

TEST_F(StatusCodePanels, CommandButtonsSendTheirNumberAsCodeOneAndTheResultIsShown) {
  Receive("5=1");
  for (int command : {1, 2, 10, 20, 21, 90}) {
    ASSERT_NE(Window->CommandButton(command), nullptr) << command;
    Window->CommandButton(command)->click();
  }
  // A button's number is sent as the value of code 1, in the order of the clicks, with one
  // datagram for each click.
  EXPECT_EQ(TakeSent(), (std::vector<std::string>{"status[1]=1", "status[1]=2", "status[1]=10", "status[1]=20",
                                                  "status[1]=21", "status[1]=90"}));
  Window->FilterBox(0)->setChecked(false);  // the result shows also when the row does not
  Receive("1=77");
  EXPECT_EQ(Window->CommandResult()->text(), QStringLiteral("77"));
}

TEST_F(StatusCodePanels, ForwardingSendsEachSnapshotToTheAddressSet) {
  Receive("3=1.5");
  // The address, the port and the check box are set in this order because a change of the address
  // clears the box again, as shown further down.
  Window->ForwardAddress()->setEditText(QStringLiteral("127.0.0.1"));
  Window->ForwardPort()->setValue(14000);
  Window->ForwardActive()->setChecked(true);
  TIniFile& settings = GetUsul().SettingsFile();
  EXPECT_EQ(settings.ReadString(QStringLiteral("DialogStatusCode"), QStringLiteral("ForwardIP"), QString()),
            QStringLiteral("127.0.0.1"));
  EXPECT_EQ(settings.ReadString(QStringLiteral("DialogStatusCode"), QStringLiteral("ForwardPort"), QString()),
            QStringLiteral("14000"));
  // The default passed is false, so true can only come from the stored setting. The later check
  // passes true as the default for the same reason.
  EXPECT_TRUE(settings.ReadBool(QStringLiteral("DialogStatusCodeForwardNetwork"), QStringLiteral("Active"), false));
  Sent.clear();
  Receive("3=1.5,7=true");
  ASSERT_EQ(Sent.size(), 1u);
  // The snapshot is written anew and not passed on as received: 1.5 goes out as 1.500, while the
  // boolean keeps its word.
  EXPECT_EQ(Sent[0], (TSent{"127.0.0.1", 14000, "3=1.500,7=true"}));
  // The counter starts at 0 with the first forwarded datagram, so it reads 1 after the second.
  EXPECT_EQ(Window->ForwardCounter()->text(), QStringLiteral("0"));
  Receive("3=2");
  EXPECT_EQ(Window->ForwardCounter()->text(), QStringLiteral("1"));
  // Changing the address stops forwarding and stores it.
  Window->ForwardAddress()->setEditText(QStringLiteral("127.0.0.2"));
  EXPECT_FALSE(Window->ForwardActive()->isChecked());
  EXPECT_FALSE(settings.ReadBool(QStringLiteral("DialogStatusCodeForwardNetwork"), QStringLiteral("Active"), true));
  Sent.clear();
  Receive("3=2");
  EXPECT_TRUE(Sent.empty());
  // A text that is no address stops forwarding at the first snapshot.
  Window->ForwardAddress()->setEditText(QStringLiteral("example.invalid"));
  Window->ForwardActive()->setChecked(true);
  Receive("3=2");
  EXPECT_TRUE(Sent.empty());
  EXPECT_FALSE(Window->ForwardActive()->isChecked());
}

TEST_F(StatusCodePanels, ANewWindowRestoresTheForwardingSettings) {
  // Everything is written before the first Receive, because that call creates the window which has
  // to read it.
  TIniFile& settings = GetUsul().SettingsFile();
  settings.WriteString(QStringLiteral("DialogStatusCode"), QStringLiteral("ForwardIP"), QStringLiteral("10.0.0.9"));
  settings.WriteString(QStringLiteral("DialogStatusCode"), QStringLiteral("ForwardPort"), QStringLiteral("15000"));
  settings.WriteBool(QStringLiteral("DialogStatusCodeForwardNetwork"), QStringLiteral("Active"), true);
  Receive("3=1");
  EXPECT_EQ(Window->ForwardAddress()->currentText(), QStringLiteral("10.0.0.9"));
  EXPECT_EQ(Window->ForwardPort()->value(), 15000);
  EXPECT_TRUE(Window->ForwardActive()->isChecked());
}

TEST_F(StatusCodePanels, TheTestButtonSendsOneEqualsItsNumberToTheListenerPort) {
  Receive("3=1");
  Window->ForwardAddress()->setEditText(QStringLiteral("127.0.0.1"));
  Window->ForwardPort()->setValue(14000);
  for (int i = 0; i < 3; ++i) Window->ForwardTest()->click();
  ASSERT_EQ(Sent.size(), 3u);
  // The third click sends 44, so the numbers began at 42 and rise by one with each click. The
  // address comes from the field, but the port is the server's 13536 and not the 14000 set above.
  EXPECT_EQ(Sent[2], (TSent{"127.0.0.1", 13536, "1=44"}));
  // The caption names the number that the next click will send.
  EXPECT_EQ(Window->ForwardTest()->text(), QStringLiteral("Test: 1=45"));
}

TEST_F(StatusCodePanels, EnableAndDisableSwitchTheRangeOfTheChosenSelection) {
  Receive("3=1");
  QTreeWidget* list = Window->EnableList();
  ASSERT_EQ(list->topLevelItemCount(), 11);
  EXPECT_EQ(list->topLevelItem(7)->text(0), QStringLiteral("Parameter, info, warning "));
  // The signal is emitted directly, so the test needs neither a visible list nor a mouse position.
  emit list->itemClicked(list->topLevelItem(2), 0);  // "Warning"
  EXPECT_EQ(Window->EnableFirst()->value(), 200);
  EXPECT_EQ(Window->EnableLast()->value(), 299);
  Window->SwitchRange(true);
  Window->SwitchRange(false);
  // The payload is two 16-bit numbers with the low byte first and then a switch byte. 200 is 00C8
  // and becomes C800, 299 is 012B and becomes 2B01, and the last byte is 01 for on and 00 for off.
  EXPECT_EQ(TakeSent(), (std::vector<std::string>{"command[65410]=C8002B0101", "command[65410]=C8002B0100"}));
  Window->SetStarted(false);
  for (QAction* action : Window->EnableMenu()->actions())
    if (action->text() == QLatin1String("Warning")) action->trigger();
  // The second command may come after trigger has returned. The wait keeps the event loop running
  // until both are there, for ten seconds at most.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Sent.size() >= 2; }, 10000));
  // The menu first switches off the range from 0 to 499, as F301 is 01F3 with the low byte first,
  // and then switches on 200 to 299. The order matters: the other way round, the chosen range
  // would end up off.
  EXPECT_EQ(TakeSent(), (std::vector<std::string>{"command[65410]=0000F30100", "command[65410]=C8002B0101"}));
}

TEST_F(StatusCodePanels, AddToParameterFileStoresTheSelectedCode) {
  Receive("5=1,6=2.5");
  Select({6});
  Window->AddSelectedToParameterFile();  // no current file: nothing happens
  TFrameParameterFiles* files = Window->ParameterFiles();
  // The new file also becomes the current one, which the next call depends on.
  files->NewFile(QStringLiteral("Pump"));
  Window->AddSelectedToParameterFile();
  Receive("5=1,6=3.5");
  Window->AddSelectedToParameterFile();  // replaces the row of the index
  // The stored text is scrambled, and applying the same function to it gives the plain text back.
  // The code was added with 2.5 and then with 3.5, yet it stands there once, with the later value.
  EXPECT_EQ(ScrambleParameterText(ReadRegularFile(files->CurrentFile(), 1000)), "0=26416640,6=3.500");
}

// ----------------------------------------------------------------------------
// Double clicks, side panels and the parameter page's questions

TEST_F(StatusCodePanels, DoubleClicksOpenTheValueOrTheSettingsDialogByColumn) {
  Receive("5=1");
  Window->show();
  QTreeWidget* list = Window->List();
  const QRect rect = list->visualItemRect(Row(5));
  auto doubleClick = [&](int column) {
    // Five pixels into the column and at half the height of the row, in the coordinates of the
    // viewport, which is the widget that receives the mouse in an item view.
    const QPoint at(list->header()->sectionPosition(column) + 5, rect.center().y());
    // A user's double click is preceded by a press and a release, so these are sent first.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  };
  {
    // The double click blocks while the dialog is open, so the answer is prepared beforehand.
    // Returning false leaves a dialog of another type unanswered, and the count of 1 below shows
    // that one dialog was handled.
    TScopedModalAnswerer answerer([](QDialog& dialog) {
      auto* value = dynamic_cast<TDialogStatusCodeValue*>(&dialog);
      if (!value) return false;
      value->Field(0)->setText(QStringLiteral("17"));
      value->OkButton()->click();
      return true;
    });
    doubleClick(1);
    EXPECT_EQ(answerer.Calls(), 1);
  }
  EXPECT_EQ(TakeSent(), std::vector<std::string>{"status[5]=17"});
  {
    TScopedModalAnswerer answerer([](QDialog& dialog) {
      auto* settings = dynamic_cast<TDialogStatusCodeSettings*>(&dialog);
      if (!settings) return false;
      settings->Field("EditDescription")->setText(QStringLiteral("Pump"));
      settings->findChild<QPushButton*>(QStringLiteral("ButtonOk"))->click();
      return true;
    });
    doubleClick(2);
    EXPECT_EQ(answerer.Calls(), 1);
  }
  EXPECT_EQ(Row(5)->text(2), QStringLiteral("Pump"));
  EXPECT_TRUE(Window->Modified());
  // The description belongs to the window and not to the target, so accepting the settings dialog
  // sends nothing.
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(StatusCodePanels, ACaptionBarClickTogglesItsPanelAndADragResizesIt) {
  Receive("5=1");
  Window->show();
  TStatusCodeSidePanel* panel = Window->ChartPanel();
  // The caption bar is found by its position near the panel's top left corner, which requires the
  // layout made by showing the window.
  QWidget* bar = panel->childAt(QPoint(5, 5));
  ASSERT_NE(bar, nullptr);
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(5, 20));
  EXPECT_TRUE(panel->Expanded());
  EXPECT_EQ(Row(5)->checkState(0), Qt::Unchecked);  // the rows show check boxes with the chart
  const int width = panel->ContentWidth();
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(5, 20));
  // The event is built by hand so that it reports the left button as held during the move, which
  // is what makes it a drag. As in any move event, the button that caused it is NoButton.
  QMouseEvent move(QEvent::MouseMove, QPointF(5 - 60, 20), bar->mapToGlobal(QPointF(5 - 60, 20)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &move);
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(5 - 60, 20));
  // Moving 60 pixels to the left makes the content 60 pixels wider.
  EXPECT_EQ(panel->ContentWidth(), width + 60);
  EXPECT_TRUE(panel->Expanded());  // a drag does not toggle
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(5, 20));
  EXPECT_FALSE(panel->Expanded());
  EXPECT_FALSE(Row(5)->data(0, Qt::CheckStateRole).isValid());
}

TEST_F(StatusCodePanels, TheParameterPageAsksForNamesAndShowsRefusals) {
  Receive("5=1");
  TFrameParameterFiles* files = Window->ParameterFiles();
  TRecordingErrors errors;
  {
    // The same answer is given to both clicks: the first creates the file, and the second meets
    // the existing name and has to report an error without replacing anything as the current file.
    TScopedModalAnswerer answerer([](QDialog& dialog) {
      auto* input = dynamic_cast<QInputDialog*>(&dialog);
      if (!input) return false;
      input->setTextValue(QStringLiteral("Station"));
      input->accept();
      return true;
    });
    files->findChild<QPushButton*>(QStringLiteral("ButtonFilesNew"))->click();
    files->findChild<QPushButton*>(QStringLiteral("ButtonFilesNew"))->click();  // exists now
  }
  // The typed name gets the extension .para and a place in the folder StatusFiles.
  EXPECT_TRUE(files->CurrentFile().endsWith(QStringLiteral("StatusFiles/Station.para")));
  ASSERT_EQ(errors.Messages.size(), 1u);
  EXPECT_NE(errors.Messages[0].find("already exists"), std::string::npos) << errors.Messages[0];
  {
    TScopedModalAnswerer answerer([](QDialog& dialog) {
      const QList<QLineEdit*> fields = dialog.findChildren<QLineEdit*>();
      // This dialog is recognised by its two line edits; any other dialog is left unanswered.
      if (fields.size() != 2) return false;
      fields[0]->setText(QStringLiteral("500"));
      dialog.accept();
      return true;
    });
    files->findChild<QPushButton*>(QStringLiteral("ButtonParameterNew"))->click();
  }
  // The recorder was not cleared in between, so the refused number is the second message.
  ASSERT_EQ(errors.Messages.size(), 2u);
  EXPECT_NE(errors.Messages[1].find("Illegal Id number"), std::string::npos);
}

// ----------------------------------------------------------------------------
// Control images

TEST_F(StatusCodePanels, ControlImageOfTheChartPanel) {
  Receive("5=10,7=true,9=1.5:2");
  Window->ChartPanel()->SetExpanded(true);
  for (int i : {5, 7, 9}) Row(i)->setCheckState(0, Qt::Checked);
  // Forty refreshes with values that move: code 5 runs through 10 to 32, the boolean changes every
  // five refreshes, since t / 5 % 2 is evaluated from left to right, and the pair of code 9 goes
  // through 1.5 to 6.5 and 0 to 8.
  for (int t = 0; t < 40; ++t) {
    const std::string datagram = "5=" + std::to_string(10 + (t * 7) % 23) + ",7=" + (t / 5 % 2 ? "true" : "false") +
                                 ",9=" + std::to_string(1 + t % 6) + ".5:" + std::to_string(t % 9) + ".0";
    Receive(datagram);
  }
  Window->setWindowTitle(QStringLiteral("Status code(s) for 192.0.2.7"));
  Window->resize(900, 420);
  SaveControlImageOf(*Window);
}

TEST_F(StatusCodePanels, ControlImageOfTheHistoryPanel) {
  std::string datagram = "5=1,7=true";
  // Sixty of the hundred slots follow a sine around 50 with a height of 40, so the curve stays
  // between 10 and 90 and the rest of the history is empty.
  for (int s = 0; s < 60; ++s)
    datagram += "," + std::to_string((s + 1) * 600 + 5) + "=" + std::to_string(int(50 + 40 * std::sin(s / 6.0)));
  Receive(datagram);
  // Written straight into the row's tag, so it needs the second Receive below to reach the
  // picture.
  Window->GetTag(Row(5))->Info.Description = QStringLiteral("Pump speed");
  Window->HistoryPanel()->SetExpanded(true);
  Select({5});
  Window->HistoryMarks()->setChecked(false);
  Receive(datagram);
  Window->setWindowTitle(QStringLiteral("Status code(s) for 192.0.2.7"));
  Window->resize(900, 420);
  SaveControlImageOf(*Window);
}

TEST_F(StatusCodePanels, ControlImageOfTheSettingsPage) {
  Receive("5=1");
  Window->Pages()->setCurrentIndex(2);
  Window->resize(760, 380);
  SaveControlImageOf(*Window);
}

TEST_F(StatusCodePanels, ControlImageOfTheCommandPage) {
  // The value of code 1 is the result of a command, so the page has something to show in that
  // field.
  Receive("1=77");
  Window->Pages()->setCurrentIndex(1);
  Window->resize(760, 300);
  SaveControlImageOf(*Window);
}

}  // namespace
