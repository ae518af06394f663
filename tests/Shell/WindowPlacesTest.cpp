// Where the program's windows open over the main window on the sample: the sub-system
// window, the chart window, the status-code windows and the wiki each open on the screen
// and clear of the console's lower part, which shows a run's newest output; a second
// window of a kind cascades from the first. Under Xvfb the test also saves the screen
// with all of them as a control image.
#include "Shell/FormMain.h"

#include "Base/WindowPlacement.h"
#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Forms/FormBase.h"
#include "Frames/FrameConsole.h"
#include "Model/Main.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "SampleWindow.h"
#include "Shell/FormPool.h"
#include "Targets/StatusCodeListener.h"
#include "Targets/StatusCodeServer.h"
#include "Tools/FrameWiki.h"
#include "common/ControlImage.h"

#include <QGuiApplication>
#include <QHostAddress>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <string>

class TBlockChartShow;
TBlockChartShow* AsChart(TBlock* block);
TBlock* ChartBlock(TBlockChartShow* chart);

namespace {

class WindowPlaces : public TSampleWindowSuite {
protected:
  QRect Available() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
  TBlock* Top() const {
    return Window->Main()->GetProject().GetModel()->GetBlockPool()->FindByName("ShowSubSystem");
  }
  // A cascade step beside the window still holds it on the screen.
  bool Fits(QWidget* window) const {
    return window->frameGeometry().width() + 40 <= Available().width() &&
           window->frameGeometry().height() + 40 <= Available().height();
  }
  // The window is on the screen, and clear of the console's lower part wherever the
  // screen has the room for it above or below that part.
  void ExpectPlaced(QWidget* window, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_NE(window, nullptr);
    const QRect frame = window->frameGeometry();
    const QRect clear = PlacementKeepClearArea();
    const QRect screen = Available();
    // A window whose content needs more than the screen (a small test screen) only
    // starts on it.
    if (window->minimumWidth() > screen.width() || window->minimumHeight() > screen.height()) {
      EXPECT_TRUE(screen.contains(frame.topLeft()));
      return;
    }
    EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                        << frame.height();
    const bool room = frame.height() <= clear.top() - screen.top() || frame.height() <= screen.bottom() - clear.bottom();
    if (room) {
      EXPECT_FALSE(frame.intersects(clear)) << frame.y() << "+" << frame.height() << " over " << clear.y();
    }
  }
  // The sample at user level 1 in the main window at its first size, shown in the top
  // left corner of the screen.
  void OpenAtFirstSizeInTheCorner() {
    PrepareSample(1);
    if (HasFatalFailure()) return;
    CreateWindow();
    Window->setWindowState(Qt::WindowNoState);
    Window->resize(1200, 760);
    Window->move(Available().topLeft());
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  }
};

}  // namespace

TEST_F(WindowPlaces, EveryKindOpensClearOfTheConsoleAndRepeatedOnesCascade) {
  PrepareSample(4);
  if (HasFatalFailure()) return;
  CreateWindow();
  Window->setWindowState(Qt::WindowNoState);
  SetFrameGeometry(*Window, Available());
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  ASSERT_FALSE(PlacementKeepClearArea().isEmpty()) << "the main window's console is kept in sight";

  // The sub-system window keeps its own size where the screen holds it.
  ASSERT_NE(Top(), nullptr);
  Top()->ShowForm(false);
  QWidget* level = Top()->GetForm();
  ExpectPlaced(level, "sub-system window");
  if (Available().width() >= 1250) {
    EXPECT_EQ(level->size(), QSize(1209, 586));
    // With the room for it, the button bar with Start and Stop stays in sight as well.
    const QRect bar(Window->PanelTop()->mapToGlobal(QPoint(0, 0)), Window->PanelTop()->size());
    EXPECT_FALSE(level->frameGeometry().intersects(bar)) << level->frameGeometry().y() << " " << bar.bottom();
  }

  TBlock* chart = ChartBlock(AsChart(Top()->GetNestedBlockPool()->FindByName("chart")));
  ASSERT_NE(chart, nullptr);
  chart->ShowForm(false);
  ExpectPlaced(chart->GetForm(), "chart window");

  // Two peers, two status-code windows, the second cascaded from the first.
  // A free port: tests running beside this one may hold the default.
  Window->Servers().StatusCodePort = 0;
  ASSERT_TRUE(Window->Servers().StartStatusCodes());
  const quint16 port = Window->Servers().StatusCodeListener()->Port();
  std::size_t peers = 0;
  for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
    QUdpSocket sender;
    ASSERT_TRUE(sender.bind(QHostAddress(QString::fromLatin1(address)), 0));
    sender.writeDatagram("1=1", QHostAddress::LocalHost, port);
    ++peers;
    ASSERT_TRUE(TickUntil([&] { return Window->Servers().StatusCodes().Peers().size() >= peers; }));
  }
  ASSERT_TRUE(Window->Servers().StatusCodes().ShowClient("127.0.0.1"));
  ASSERT_TRUE(Window->Servers().StatusCodes().ShowClient("127.0.0.2"));
  auto* first = dynamic_cast<QWidget*>(Window->Servers().StatusCodes().WindowOf(0));
  auto* second = dynamic_cast<QWidget*>(Window->Servers().StatusCodes().WindowOf(1));
  ExpectPlaced(first, "first status-code window");
  ExpectPlaced(second, "second status-code window");
  ASSERT_TRUE(first && second);
  if (Fits(first)) EXPECT_NE(first->pos(), second->pos()) << "the second does not cover the first";

  TDialogWiki* wiki = ShowWikiPage(Window.get(), WikiFolder(QStringLiteral("vela")));
  ExpectPlaced(wiki, "wiki window");
  TDialogWiki* wiki2 = ShowWikiPage(Window.get(), WikiFolder(QStringLiteral("vela")));
  ExpectPlaced(wiki2, "second wiki window");
  if (Fits(wiki)) EXPECT_NE(wiki->pos(), wiki2->pos());

  QTest::qWait(100);  // a short settle for late paints before the picture
  SaveControlImage(QGuiApplication::primaryScreen()->grabWindow(0).toImage());
  wiki->close();
  wiki2->close();
  delete wiki;
  delete wiki2;
}

// On a 1280 x 1024 screen the main window opens at its first size in the top left corner,
// and the chart window (1152 x 746) is taller than the room above the console's newest
// lines and wider than the room beside them: it opens smaller, in the room above, so
// that a run's print output stays in sight.
TEST_F(WindowPlaces, OnA1280x1024ScreenTheChartWindowLeavesTheNewestOutputInSight) {
  if (Available().size() != QSize(1280, 1024))
    GTEST_SKIP() << "runs in the entries test_Shell_WindowPlaces1280x1024 and WindowPlaces_screenshot";
  OpenAtFirstSizeInTheCorner();
  if (HasFatalFailure()) return;
  QWidget* console = Window->Console();
  ASSERT_GT(console->height(), 0);
  ASSERT_FALSE(PlacementKeepClearArea().isEmpty());

  TBlock* chart = ChartBlock(AsChart(Top()->GetNestedBlockPool()->FindByName("chart")));
  ASSERT_NE(chart, nullptr);
  chart->ShowForm(false);
  QWidget* form = chart->GetForm();
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  const QRect frame = form->frameGeometry();
  EXPECT_TRUE(Available().contains(frame)) << frame.x()
      << "," << frame.y() << " " << frame.width() << "x" << frame.height();
  EXPECT_FALSE(frame.intersects(PlacementKeepClearArea())) << frame.bottom() << " over the console's newest lines at "
                                                          << PlacementKeepClearArea().top();
  // Smaller only in height: the width the window has still fits the screen.
  EXPECT_EQ(form->width(), 1152);
  EXPECT_LT(form->height(), 746);
  EXPECT_GE(form->height(), 746 / 2);

  form->close();
}

// On the same screen the sub-system window (1209 x 586) is taller than the room between
// the main window's button bar and the console's newest lines: it opens smaller in that
// room, so that the menus, the button bar with Start and a run's print output all stay in sight.
TEST_F(WindowPlaces, OnA1280x1024ScreenTheSubSystemWindowLeavesTheButtonBarAndTheNewestOutputInSight) {
  if (Available().size() != QSize(1280, 1024))
    GTEST_SKIP() << "runs in the entries test_Shell_WindowPlaces1280x1024 and WindowPlaces_screenshot";
  OpenAtFirstSizeInTheCorner();
  if (HasFatalFailure()) return;
  ASSERT_FALSE(PlacementKeepClearArea().isEmpty());
  const QRect bar(Window->PanelTop()->mapToGlobal(QPoint(0, 0)), Window->PanelTop()->size());
  const QRect menus(Window->menuBar()->mapToGlobal(QPoint(0, 0)), Window->menuBar()->size());

  // At user level 1 the first tick opened the window while the main window was not on
  // the screen yet; the program shows the main window first. The window opens again,
  // as it does for a new project, over the main window on the screen.
  ASSERT_NE(Top(), nullptr);
  ASSERT_TRUE(Window->BlockWindows().CloseAll());
  ASSERT_EQ(Top()->GetForm(), nullptr);
  Window->TimerTimer();
  if (!Top()->GetForm()) Top()->ShowForm(false);
  QWidget* level = Top()->GetForm();
  ASSERT_NE(level, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(level));
  const QRect frame = level->frameGeometry();
  const auto where = [&] {
    return std::to_string(frame.x()) + "," + std::to_string(frame.y()) + " " + std::to_string(frame.width()) + "x" +
           std::to_string(frame.height());
  };
  EXPECT_TRUE(Available().contains(frame)) << where();
  EXPECT_FALSE(frame.intersects(bar)) << where() << " over the button bar ending at " << bar.bottom();
  EXPECT_FALSE(frame.intersects(menus)) << where();
  EXPECT_FALSE(frame.intersects(PlacementKeepClearArea()))
      << where() << " over the console's newest lines at " << PlacementKeepClearArea().top();
  // Smaller only in height, and by no more than half.
  EXPECT_EQ(level->width(), 1209);
  EXPECT_LT(level->height(), 586);
  EXPECT_GE(level->height(), 586 / 2);
  EXPECT_GE(level->height(), level->minimumSizeHint().height());

  level->close();
}
