// The tracer window: coverage counts and colours, the trace beside its source, the
// profiler and memory pages, one window per peer from the menu, and its control image.
#include "Targets/DialogTracer.h"

#include "common/ControlImage.h"
#include "common/TestSupport.h"
#include "Frames/FrameAdvMemo.h"

#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableView>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The address most tests send records from and the one Open() binds its window to. It comes from a
// block reserved for documentation, so it names no real host.
const std::string Peer = "192.0.2.9";

// Each test gets its own project folder, server and list of windows. Records go into
// Server.Receive(), and the windows show them after Tick() or one of the refresh calls. The tests
// call these themselves, so they need not wait for a timer.
class DialogTracerTest : public ::testing::Test {
protected:
  // QFile creates no folders, so the tree must exist before the two sources are written. Their
  // lengths, 12 and 30 lines, cover the line numbers that the trace test selects: 3 and 9 in the
  // first, 20 in the second.
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    QDir(Dir.path()).mkpath(QStringLiteral(".remote/lib"));
    Write(QStringLiteral(".remote/main.lua"), 12);
    Write(QStringLiteral(".remote/lib/util.lua"), 30);
  }
  // Each line of the file carries the file's name and its own number, counted from 1, so a test
  // can tell from a single line which source was loaded.
  void Write(const QString& name, int lines) {
    QFile file(Dir.path() + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (int i = 1; i <= lines; ++i) file.write(QStringLiteral("print('%1 line %2')\n").arg(name).arg(i).toUtf8());
  }
  TDialogTracer* Open() {
    // The window has no parent, so the fixture owns it through Windows and the returned pointer
    // holds until the test ends. The folder is passed as a function, which is why Dir must outlive
    // the window.
    auto* window = new TDialogTracer(nullptr, 0, Peer, Server, [this] { return Dir.path(); });
    Windows.emplace_back(window);
    return window;
  }
  // The colour drawn in the middle of the lower right quarter of a grid cell.
  QColor Drawn(TDialogTracer& window, int row, int column) {
    // The cell has to be scrolled into view first: a cell outside the viewport is not in the
    // grabbed picture.
    window.Grid()->scrollTo(window.Grid()->model()->index(row, column));
    const QRect cell = window.Grid()->visualRect(window.Grid()->model()->index(row, column));
    // visualRect() counts from the viewport's corner, so the viewport is grabbed and not the whole
    // grid, whose frame and headers would shift the pixel.
    const QImage image = window.Grid()->viewport()->grab().toImage();
    return image.pixelColor(cell.right() - 3, cell.bottom() - 2);
  }
  QTemporaryDir Dir;
  TTracerServer Server;
  // Members are destroyed in reverse order, so the windows go before the Server and Dir they were
  // opened with. Moving this above either of them would leave open windows behind what they use.
  std::vector<std::unique_ptr<TDialogTracer>> Windows;
  TScopedServices Services;
};

TEST_F(DialogTracerTest, CoverageCellsAreColouredFromLightGreenToLightRedByCount) {
  // The first argument is the cell's count, the second the highest count. The share of the highest
  // is scaled to 127 steps, which are added to red and taken from green, while blue stays at 128.
  EXPECT_EQ(TDialogTracer::CellColor(127, 127), QColor(255, 128, 128));
  // 127 * 1 / 500 is less than one step and is cut to none, so a rare line keeps the plain light
  // green.
  EXPECT_EQ(TDialogTracer::CellColor(1, 500), QColor(128, 255, 128));
  // A highest count of zero must give light green and not a division by zero.
  EXPECT_EQ(TDialogTracer::CellColor(5, 0), QColor(128, 255, 128));
  // 127 * 50 / 100 is 63.5, cut to 63.
  EXPECT_EQ(TDialogTracer::CellColor(50, 100), QColor(128 + 63, 255 - 63, 128));
  std::string record = "@main.lua";
  for (int i = 0; i < 127; ++i) record += ";7";
  Server.Receive(Peer, record + ";2");
  TDialogTracer& window = *Open();
  window.resize(1024, 532);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The page is made current before the tick that is expected to fill it; the other page tests
  // keep the same order.
  window.Pages()->setCurrentIndex(1);
  window.Tick();
  ASSERT_NE(window.Coverage(), nullptr);
  // Column 0 holds the row numbers, and the one source takes column 1.
  EXPECT_EQ(window.Grid()->model()->columnCount(), 2);
  EXPECT_EQ(window.Coverage()->GetHits(0, 7), 127);
  EXPECT_EQ(Drawn(window, 8, 1), QColor(255, 128, 128));  // row 8 shows line 7
  EXPECT_EQ(Drawn(window, 3, 1), QColor(129, 254, 128));  // once, of 127
  const QColor empty = Drawn(window, 5, 1);
  EXPECT_NE(empty, QColor(128, 255, 128));
  EXPECT_NE(empty, QColor(255, 128, 128));
}

TEST_F(DialogTracerTest, APeerWithoutLineRecordsShowsOnlyTheRowNumbers) {
  // A memory sample alone makes the peer known to the server but adds no source, so the grid has
  // no column beside the numbers.
  Server.Receive(Peer, "M1");
  TDialogTracer& window = *Open();
  window.Pages()->setCurrentIndex(1);
  window.Tick();
  EXPECT_EQ(window.Grid()->model()->columnCount(), 1);
  EXPECT_EQ(window.Grid()->model()->rowCount(), 1001);
  const int high = window.Grid()->rowHeight(0);
  EXPECT_EQ(high, 360);
  // The first call shrinks the header row; the second must restore the exact height, not one near
  // it.
  window.ToggleHeaderRow();
  EXPECT_LT(window.Grid()->rowHeight(0), high);
  window.ToggleHeaderRow();
  EXPECT_EQ(window.Grid()->rowHeight(0), 360);
}

TEST_F(DialogTracerTest, SelectingEntriesOfOneSourceLoadsItOnceAndMovesTheMarkedLine) {
  Server.Receive(Peer, "@main.lua;3;9");
  Server.Receive(Peer, "@lib/util.lua;20");
  TDialogTracer& window = *Open();
  window.RefreshTrace();
  // Every line number in a record becomes an entry of its own, in order of arrival: main.lua 3,
  // main.lua 9, util.lua 20. Column 0 gives the source and column 1 the line.
  ASSERT_EQ(window.TraceList()->model()->rowCount(), 3);
  EXPECT_EQ(window.TraceList()->model()->index(2, 0).data().toString(), QStringLiteral("@lib/util.lua"));
  EXPECT_EQ(window.TraceList()->model()->index(1, 1).data().toInt(), 9);
  window.SelectTraceRow(0);
  EXPECT_EQ(window.Editor()->ActiveLine(), 3);
  window.SelectTraceRow(1);
  // Loads() counts the files read. The second entry is in the source already shown, so only the
  // marked line moves.
  EXPECT_EQ(window.Loads(), 1);
  EXPECT_EQ(window.Editor()->ActiveLine(), 9);
  EXPECT_TRUE(window.Editor()->ReadOnly());
  window.SelectTraceRow(2);
  EXPECT_EQ(window.Loads(), 2);
  EXPECT_EQ(window.LoadedPath(), Dir.path() + QStringLiteral("/.remote/lib/util.lua"));
  EXPECT_EQ(window.Editor()->Line(19), QStringLiteral("print('.remote/lib/util.lua line 20')"));
  EXPECT_TRUE(Services.ErrorDisplay.Errors.empty());
}

// A peer names the file to show: it must stay inside the project's ".remote" folder.
TEST_F(DialogTracerTest, SourceNamesLeadingOutOfTheRemoteFolderAreRefused) {
  QString error;
  // The "@" is dropped, backslashes become slashes, and the rest is placed below ".remote".
  EXPECT_EQ(TDialogTracer::SourcePath("/p", "@a\\b.lua"), QStringLiteral("/p/.remote/a/b.lua"));
  // These names climb out at once, start at the root, climb out after entering a folder, or name
  // nothing. In "lib/../../x" the first ".." only undoes "lib"; the second leaves ".remote". Each
  // must give an empty path and a reason.
  for (const char* name : {"@../secret.lua", "@/etc/passwd", "@lib/../../x", "@", ""}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(TDialogTracer::SourcePath("/p", name, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
  }
  // The first name leads out of the folder, the second is allowed but has no file. Selecting
  // either must report exactly one error.
  Server.Receive(Peer, "@../../etc/passwd;1");
  Server.Receive(Peer, "@missing.lua;1");
  TDialogTracer& window = *Open();
  window.RefreshTrace();
  window.SelectTraceRow(0);
  window.SelectTraceRow(1);
  ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 2u);
  EXPECT_NE(Services.ErrorDisplay.Errors[0].find("is not a file of the folder"), std::string::npos);
}

TEST_F(DialogTracerTest, TheProfilerPageReportsMillisecondsOnceThePeerHasAProfiler) {
  Server.Receive(Peer, "@a;1");
  TDialogTracer& window = *Open();
  window.Pages()->setCurrentIndex(2);
  window.Tick();
  // Other records do not enable the button; it waits for the peer's "P" and for the tick after it.
  EXPECT_FALSE(window.ProfilerRefresh()->isEnabled());
  Server.Receive(Peer, "P");
  // "+" starts and "-" ends a named measurement, each with a time in milliseconds, so this step
  // lasted 350 - 100 = 250.
  Server.Receive(Peer, "+step;100");
  Server.Receive(Peer, "-step;350");
  window.Tick();
  ASSERT_TRUE(window.ProfilerRefresh()->isEnabled());
  window.ProfilerRefresh()->click();
  const QStringList lines = [&] {
    QStringList all;
    for (int i = 0; i < window.ProfilerList()->count(); ++i) all << window.ProfilerList()->item(i)->text();
    return all;
  }();
  ASSERT_FALSE(lines.isEmpty());
  const QString report = lines.join('\n');
  EXPECT_TRUE(report.contains(QStringLiteral("step"))) << report.toStdString();
  EXPECT_TRUE(report.contains(QStringLiteral("250"))) << report.toStdString();
}

// The report fits the window as it opens: no row of underscores, the name column as
// wide as the names, every column to the last visible.
TEST_F(DialogTracerTest, TheProfilerReportFitsTheWindowWithoutARowOfUnderscores) {
  Server.Receive(Peer, "P");
  // Both objects take 2600 - 100 = 2500 ms but differ in name length, so the name column has to
  // fit the longer one.
  for (const char* name : {"step", "controller.update"}) {
    Server.Receive(Peer, std::string("+") + name + ";100");
    Server.Receive(Peer, std::string("-") + name + ";2600");
  }
  TDialogTracer& window = *Open();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.Pages()->setCurrentIndex(2);
  window.Tick();
  window.ProfilerRefresh()->click();
  QListWidget* list = window.ProfilerList();
  // The heading, one more row, the column titles in row 2, then one row for each of the two
  // objects.
  ASSERT_EQ(list->count(), 5);
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("Profiler report:"));
  const int room = list->viewport()->width();
  for (int i = 0; i < list->count(); ++i) {
    const QString text = list->item(i)->text();
    EXPECT_FALSE(text.contains(QStringLiteral("__"))) << text.toStdString();
    EXPECT_LE(QFontMetrics(list->item(i)->font()).horizontalAdvance(text), room) << text.toStdString();
  }
  const QString titles = list->item(2)->text();
  EXPECT_TRUE(titles.trimmed().startsWith(QStringLiteral("Object"))) << titles.toStdString();
  EXPECT_TRUE(titles.endsWith(QStringLiteral("Time µs"))) << titles.toStdString();
  // The line under the titles comes from the font, which takes no row and no width.
  EXPECT_TRUE(list->item(2)->font().underline());
  EXPECT_TRUE(list->item(3)->text().startsWith(QStringLiteral("controller.update"))) << list->item(3)->text().toStdString();
  EXPECT_TRUE(list->item(3)->text().endsWith(QStringLiteral("2500ms       2500000us"))) << list->item(3)->text().toStdString();
}

// The memory chart's axes tick at round steps, labelled exactly: ten samples read
// 0, 2, 4 ... not 2.5 shown as "3".
TEST_F(DialogTracerTest, TheMemoryChartsAxesTakeRoundSteps) {
  for (int i = 0; i < 10; ++i) Server.Receive(Peer, "M" + std::to_string(i + 1));
  TDialogTracer& window = *Open();
  window.Pages()->setCurrentIndex(3);
  window.Tick();
  QValueAxis* x = nullptr;
  QValueAxis* y = nullptr;
  // attachedAxes() returns both axes in one list, so the orientation sorts them. The cast gives
  // null for an axis of another type, which the assertion below catches.
  for (QAbstractAxis* axis : window.MemorySeries()->attachedAxes())
    (axis->orientation() == Qt::Horizontal ? x : y) = qobject_cast<QValueAxis*>(axis);
  ASSERT_TRUE(x && y);
  EXPECT_EQ(x->tickType(), QValueAxis::TicksDynamic);
  EXPECT_EQ(x->tickInterval(), 2);
  EXPECT_EQ(x->labelFormat(), QStringLiteral("%.0f"));
  EXPECT_EQ(y->tickType(), QValueAxis::TicksDynamic);
  EXPECT_EQ(y->tickAnchor(), 0);
  // Dividing by the power of ten at or below the step leaves its leading figure: 2000 gives 2 and
  // passes, 2500 gives 2.5 and fails.
  const double steps = y->tickInterval() / std::pow(10.0, std::floor(std::log10(y->tickInterval())));
  EXPECT_TRUE(steps == 1 || steps == 2 || steps == 5) << y->tickInterval();
}

TEST_F(DialogTracerTest, TheMemoryChartFollowsAutoRefreshAndClearEmptiesTheServersSamples) {
  Server.Receive(Peer, "M1");
  Server.Receive(Peer, "M2");
  TDialogTracer& window = *Open();
  window.Pages()->setCurrentIndex(3);
  window.Tick();
  ASSERT_EQ(window.MemorySeries()->count(), 2);
  // x is the sample's index from 0 and y its value times 1024, so "M2" becomes 2048.
  EXPECT_EQ(window.MemorySeries()->at(1), QPointF(1, 2048));
  window.AutoRefresh()->setChecked(false);
  Server.Receive(Peer, "M3");
  // With auto refresh off the tick leaves the chart alone, though the server has taken the third
  // sample. RefreshMemory() still fetches it.
  window.Tick();
  EXPECT_EQ(window.MemorySeries()->count(), 2);
  window.RefreshMemory();
  EXPECT_EQ(window.MemorySeries()->count(), 3);
  window.ClearMemory();
  // Clearing empties the server's samples only; the drawn series keeps its three points until the
  // next refresh.
  EXPECT_EQ(window.MemorySeries()->count(), 3);
  window.RefreshMemory();
  EXPECT_EQ(window.MemorySeries()->count(), 0);
}

TEST_F(DialogTracerTest, TheMenuListsPeersAndASecondClickRaisesTheOpenWindow) {
  Server.SetWindowFactory(TracerWindowFactory(nullptr, [this] { return Dir.path(); }));
  Server.Receive("192.0.2.1", "@a;1");
  QMenu menu;
  FillTracerMenu(&menu, Server);
  ASSERT_EQ(menu.actions().size(), 1);
  Server.Receive("192.0.2.2", "@a;1");
  // Filling the same menu again must replace its entries: two peers give two actions, not three.
  FillTracerMenu(&menu, Server);
  ASSERT_EQ(menu.actions().size(), 2);
  EXPECT_EQ(menu.actions()[1]->text(), QStringLiteral("192.0.2.2"));
  menu.actions()[1]->trigger();
  // Peers are numbered in order of arrival, so index 1 is the second address. The server hands out
  // a base type, hence the cast.
  auto* window = dynamic_cast<TDialogTracer*>(Server.WindowOf(1));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Trace for 192.0.2.2"));
  EXPECT_TRUE(window->isVisible());
  menu.actions()[1]->trigger();
  EXPECT_EQ(Server.WindowOf(1), window);
  window->close();
  // The server forgets the window as soon as it closes, even if the object itself is deleted
  // later.
  EXPECT_EQ(Server.WindowOf(1), nullptr);
  // No event loop runs here, so deletions put off by the close are carried out by hand before a
  // new window is opened.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  menu.actions()[1]->trigger();
  ASSERT_NE(Server.WindowOf(1), nullptr);
  EXPECT_NE(Server.WindowOf(1), nullptr);
  // The server destroys what is still open.
}

TEST_F(DialogTracerTest, TracerScreenshot) {
  std::string main = "@main.lua";
  for (int i = 1; i <= 40; ++i)
    for (int n = 0; n < (i * 7) % 23; ++n) main += ";" + std::to_string(i);
  Server.Receive(Peer, main);
  for (int i = 0; i < 60; ++i) Server.Receive(Peer, "@lib/util.lua;" + std::to_string(2 + i % 5));
  // This source has no file in the folder; the coverage counts need only the records.
  Server.Receive(Peer, "@sensors/temperature.lua;3;4;5;5;6");
  TDialogTracer& window = *Open();
  window.Pages()->setCurrentIndex(1);
  window.Tick();
  SaveControlImageOf(window);
}

}  // namespace
