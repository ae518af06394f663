// The CAN monitor window: the list's cells and colours, copying, the timer, the process
// pages (parameter browser and debug print, their bounds and the rate of the parameter
// requests), the timing chart's lines, the identifier
// picture, opening from the menu and the token page, and a flood at 10,000 frames per
// second while the window keeps running.
#include "Hardware/FrameCANMonitor.h"
#include "Base/QuietScrollBar.h"
#include "CANDatagramBytes.h"
#include "common/CpuClock.h"
#include "common/WaitFor.h"

#include "Core/CANMonitorService.h"
#include "Core/Error.h"
#include "Core/Tokens.h"
#include "Frames/FrameVT100.h"
#include "Hardware/CANAnalyse.h"
#include "Hardware/CANMonitor.h"
#include "Hardware/CANMonitorProcess.h"
#include "Hardware/CANRequestQueue.h"
#include "Hardware/COMPortService.h"
#include "Hardware/DialogCANMonitor.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QNetworkDatagram>
#include <QPointer>
#include <QProgressBar>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUdpSocket>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace {

using CANDatagramBytes::Frame;
using CANDatagramBytes::Stamp;

void Parse(TFrameCANMonitor& frame, const QByteArray& datagram, const std::string& source = "test") {
  frame.Monitor().ParseDatagram(datagram.constData(), std::size_t(datagram.size()), source);
}

QStringList Row(TFrameCANMonitor& frame, int row) {
  QStringList cells;
  for (int c = 0; c < 11; ++c) cells << frame.CellText(row, c);
  return cells;
}

TEST(FrameCANMonitorList, RowsShowTimeIdFlagsDataAndDecodedFields) {
  CAN::SetLastScopeIndex(-1);
  TFrameCANMonitor frame;
  Parse(frame, Frame(0x123, 0x02, {1, 2}) + Stamp(1500000) + Frame(0x19930A00, 0x14, {3, 0, 7, 0}) +
                   Frame(0x456, 0x10) + Frame(0x7FF, 0xC8, {1, 2, 3, 4, 5, 6, 7, 0xAB}) +
                   Frame(0x1000, 0x18, {1, 0, 2, 0, 3, 0, 4, 0}) + Frame(0x1005, 0x17, {1, 0, 2, 0, 3, 0, 4}));
  EXPECT_EQ(Row(frame, 0), QStringList({"           0", "", "0x00000123", "", "2", "0102", "", "", "", "", ""}));
  EXPECT_EQ(Row(frame, 1), QStringList({"           1", "     1.500000", "0x19930A00", "X", "4", "03000700", " 403",
                                        " 10", "  0", "6", "3.7"}));
  // An extended frame below 2048 has no fields.
  EXPECT_EQ(Row(frame, 2).mid(3), QStringList({"X", "0", "", "", "", "", "", ""}));
  EXPECT_EQ(Row(frame, 3).mid(3, 3), QStringList({"RC", "8", "01020304050607AB"}));
  EXPECT_EQ(Row(frame, 4).mid(6), QStringList({"", "", "", "", "Scope [0] 1 2 3 4 Start of scope"}));
  // Seven data bytes: no scope text, so the fields of vendor 0 show.
  EXPECT_EQ(Row(frame, 5).mid(6), QStringList({"   0", " 16", "  5", "0", ""}));
  EXPECT_EQ(frame.CellText(6, 0), QString());
}

TEST(FrameCANMonitorList, IdAndLengthCellsAreColouredByKind) {
  TFrameCANMonitor frame;
  const struct {
    int Flags;
    QColor Id;
    QColor Length;
  } cases[] = {
      {0x30, QColor(255, 0, 255), QColor(128, 128, 128)},  // extended echo, no data
      {0x11, QColor(0, 0, 255), QColor(0, 0, 0)},          // extended with data
      {0x20, QColor(128, 0, 128), QColor(128, 128, 128)},  // standard echo
      {0x88, QColor(0, 0, 128), QColor(0, 128, 0)},        // remote with a length
      {0xC8, QColor(0, 0, 128), QColor(0, 128, 0)},
      {0x80, QColor(0, 0, 128), QColor(255, 0, 0)},  // remote without
  };
  // Data bytes as the length nibbles ask; echo frames must pass the filter too.
  QByteArray datagram;
  for (const auto& c : cases) {
    datagram += Frame(0x900, c.Flags);
    datagram += QByteArray(c.Flags & 0x0F, '\0');
  }
  Parse(frame, datagram);
  ASSERT_EQ(frame.Monitor().Count(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(frame.CellColour(i, 2), cases[i].Id) << i;
    EXPECT_EQ(frame.CellColour(i, 4), cases[i].Length) << i;
    EXPECT_EQ(frame.CellColour(i, 5), QColor(Qt::black)) << i;
  }
}

TEST(FrameCANMonitorList, TheTimerShowsRowsCountersAndProgressAndCopyTakesTheSelectedRow) {
  TFrameCANMonitor frame;
  frame.OpenToken(".can");
  TCANAcceptanceFilter filter;
  filter.Ignore = {0x124};
  frame.Monitor().SetFilter(filter);
  Parse(frame, Frame(0x123, 0x02, {1, 2}) + Frame(0x124, 0) + Frame(0x125, 0));
  frame.TimerTimer();
  EXPECT_EQ(frame.ListView()->model()->rowCount(), 2);
  EXPECT_EQ(frame.ReceivedLabel()->text(), QStringLiteral("Received: 3"));
  EXPECT_EQ(frame.DroppedLabel()->text(), QStringLiteral("Dropped: 1"));
  EXPECT_EQ(frame.RecordedLabel()->text(), QStringLiteral("Recorded: 2"));
  EXPECT_EQ(frame.Progress()->maximum(), 1000000);
  EXPECT_EQ(frame.Progress()->value(), 2);
  EXPECT_EQ(frame.PercentLabel()->text(), QStringLiteral("0%"));

  frame.UpdateState();
  EXPECT_FALSE(frame.CopyMenu()->isEnabled());
  frame.ListView()->selectRow(0);
  frame.UpdateState();
  EXPECT_TRUE(frame.CopyMenu()->isEnabled());
  frame.MenuItemCopyWholeLineClick();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("           0 0x00000123  [2] 0102"));
  frame.ListView()->selectRow(1);
  frame.MenuItemCopyIdClick();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("0x00000125"));

  // Clicking the list stops auto scroll; Clear empties the list and starts it again.
  frame.ListViewClick();
  EXPECT_FALSE(frame.AutoScroll()->isChecked());
  frame.ButtonClearClick();
  EXPECT_EQ(frame.ListView()->model()->rowCount(), 0);
  EXPECT_TRUE(frame.AutoScroll()->isChecked());
  EXPECT_EQ(frame.Monitor().Recorded(), 2u);
}

// Frames streaming in with auto scroll on: every tick shows the newest rows, and the
// list's bar, its slider staying at the end, is not repainted for it.
TEST(FrameCANMonitorList, StreamingFramesLeaveTheListsBarUnpainted) {
  TFrameCANMonitor frame;
  frame.OpenToken(".can");
  frame.resize(1000, 600);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  auto* bar = qobject_cast<TQuietScrollBar*>(frame.ListView()->verticalScrollBar());
  ASSERT_NE(bar, nullptr);
  const auto tick = [&](int frames) {
    QByteArray datagram;
    for (int i = 0; i < frames; ++i) datagram += Frame(0x123, 0x02, {1, 2});
    Parse(frame, datagram);
    frame.TimerTimer();
  };
  tick(20000);
  ASSERT_TRUE(WaitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  const int before = bar->ChangeRepaints();
  for (int i = 0; i < 10; ++i) {
    tick(500);
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(WaitFor([&] { return bar->value() == bar->maximum() && bar->maximum() > 24000 - 100; }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(frame.ListView()->model()->rowCount(), 25000);
  EXPECT_EQ(bar->ChangeRepaints(), before);
}

// The list draws its rows itself; what it shows is what a plain table view with the same
// model, cell delegate and layout paints: coloured ids and lengths, empty and long cells,
// a selected row, scrolled to the middle and to the end.
TEST(FrameCANMonitorList, TheListPaintsThePixelsOfAPlainTableView) {
  TFrameCANMonitor frame;
  frame.OpenToken(".can");
  QByteArray datagram = Stamp(1500000);
  for (int i = 0; i < 400; ++i) {
    datagram += Frame(0x19930A00 + unsigned(i % 5), 0x14, {std::uint8_t(i), 0, 7, 0});
    datagram += Frame(0x123 + unsigned(i), 0x80);
    datagram += Frame(0x900, 0x30);
    datagram += Frame(0x7FF, 0xC8, {1, 2, 3, 4, 5, 6, 7, 0xAB});
  }
  Parse(frame, datagram);
  frame.TimerTimer();
  frame.resize(1000, 500);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  QTableView* list = frame.ListView();
  QTableView plain;
  plain.setModel(list->model());
  plain.setItemDelegate(list->itemDelegate());
  plain.setFont(list->font());
  plain.setShowGrid(false);
  plain.setWordWrap(false);
  plain.verticalHeader()->hide();
  plain.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  plain.verticalHeader()->setDefaultSectionSize(list->verticalHeader()->defaultSectionSize());
  for (int c = 0; c < list->model()->columnCount(); ++c) plain.setColumnWidth(c, list->columnWidth(c));
  plain.horizontalHeader()->setStretchLastSection(true);
  plain.setSelectionBehavior(QAbstractItemView::SelectRows);
  plain.resize(list->size());
  plain.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
  ASSERT_EQ(plain.viewport()->size(), list->viewport()->size());
  const auto grab = [](QTableView& view, int row, int selected) {
    view.selectRow(selected);
    view.verticalScrollBar()->setValue(row);
    QCoreApplication::processEvents();
    return view.viewport()->grab().toImage();
  };
  ASSERT_EQ(list->model()->rowCount(), 1600);
  for (const auto& [row, selected] : {std::pair{700, 703}, std::pair{1600, 1596}, std::pair{0, 0}}) {
    const QImage fast = grab(*list, row, selected);
    const QImage reference = grab(plain, row, selected);
    ASSERT_EQ(fast.size(), reference.size());
    EXPECT_TRUE(fast == reference) << "row " << row;
    // Not two empty pictures: texts in black and blue, and the selected row's highlight.
    const auto shows = [&](QColor colour) {
      for (int y = 0; y < fast.height(); ++y)
        for (int x = 0; x < fast.width(); ++x)
          if (fast.pixelColor(x, y) == colour) return true;
      return false;
    };
    EXPECT_TRUE(shows(Qt::black)) << "row " << row;
    EXPECT_TRUE(shows(QColor(0, 0, 255))) << "row " << row;
    EXPECT_TRUE(shows(list->palette().color(QPalette::Active, QPalette::Highlight))) << "row " << row;
  }
}

TEST(FrameCANMonitorList, ATokenSourceRunsBetweenStartAndStop) {
  TTokens tokens;
  TFrameCANMonitor frame;
  frame.Monitor().SetTokens(&tokens);
  frame.OpenToken(".can");
  frame.UpdateState();
  EXPECT_TRUE(frame.StopButton()->isChecked());
  frame.ButtonStartClick();
  frame.UpdateState();
  EXPECT_TRUE(frame.StartButton()->isChecked());
  EXPECT_FALSE(frame.StopButton()->isChecked());
  tokens.Set(".can", Frame(0x10, 0).toStdString());
  frame.TimerTimer();
  EXPECT_EQ(frame.ListView()->model()->rowCount(), 1);
  frame.ButtonStopClick();
  frame.UpdateState();
  EXPECT_TRUE(frame.StopButton()->isChecked());
}

TEST(FrameCANMonitorList, APortInUseLeavesTheMonitorStoppedAndSaysSo) {
  QUdpSocket holder;
  ASSERT_TRUE(holder.bind(QHostAddress::LocalHost, 0));
  TCANMonitor::SetBinding(QStringLiteral("127.0.0.1"), holder.localPort());
  TFrameCANMonitor frame;
  frame.OpenBoard(0);
  frame.ButtonStartClick();
  frame.UpdateState();
  EXPECT_FALSE(frame.Monitor().IsActive());
  EXPECT_TRUE(frame.StopButton()->isChecked());
  EXPECT_EQ(frame.BoardLabel()->text(), QStringLiteral("Can't open port %1. Port in use?").arg(holder.localPort()));
  TCANMonitor::SetBinding(QString(), TCANMonitor::BasePort);
}

TEST(FrameCANMonitorPages, TheParameterPageListsDevicesAndAsksForEachParameter) {
  TCANMonitor::SetBinding(QStringLiteral("127.0.0.1"), 0);
  QUdpSocket board;
  ASSERT_TRUE(board.bind(QHostAddress::LocalHost, 0));
  TFrameCANMonitor frame;
  frame.OpenBoard(0);
  ASSERT_EQ(frame.Monitor().Processes().size(), 2u);
  EXPECT_EQ(frame.Monitor().Processes()[0], static_cast<TCANProcess*>(frame.ParameterPage()));
  frame.ButtonStartClick();
  ASSERT_TRUE(frame.Monitor().IsActive());
  frame.UpdateState();
  EXPECT_TRUE(frame.ParameterPage()->isEnabled());
  // The directory answer: w0 = 0, w1 = 0, w2 = 3, w3 = 102.
  board.writeDatagram(Frame(0x19930A00, 0x18, {0, 0, 0, 0, 3, 0, 102, 0}), QHostAddress::LocalHost,
                      frame.Monitor().BoundPort());
  ASSERT_TRUE(WaitFor([&] { return frame.Monitor().Count() == 1; }));
  QTreeWidgetItem* root = frame.ParameterPage()->Root();
  ASSERT_EQ(root->text(0), QStringLiteral("Root"));
  ASSERT_EQ(root->childCount(), 1);
  QTreeWidgetItem* peer = root->child(0);
  EXPECT_EQ(peer->text(0), QStringLiteral("127.0.0.1"));
  ASSERT_EQ(peer->childCount(), 1);
  EXPECT_EQ(peer->child(0)->text(0), QStringLiteral("Vendor 403"));
  QTreeWidgetItem* device = peer->child(0)->child(0);
  EXPECT_EQ(device->text(0), QStringLiteral("Device 10"));
  ASSERT_EQ(device->childCount(), 2);
  EXPECT_EQ(device->child(0)->text(0), QStringLiteral("0x19930A00 X [8] 0000000003006600"));
  EXPECT_EQ(device->child(1)->text(0), QStringLiteral("3 parameter(s), version 1.2"));
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(WaitFor([&] { return board.hasPendingDatagrams(); }, 5000));
    const QByteArray expected = Frame(0x19930A00, 0x14, {0, 0, i, 0}) + QByteArray(4, char(0xFF));
    EXPECT_EQ(board.receiveDatagram().data(), expected);
  }
  // A parameter description, and frames of a second peer under their own node.
  Parse(frame, Frame(0x19930A00, 0x18, {0, 0, 1, 0, 7, 0, 11, 0}), "192.0.2.7");
  Parse(frame, Frame(0x19930A00, 0x18, {0, 0, 13, 0, 7, 0, 11, 0}), "192.0.2.7");
  ASSERT_EQ(root->childCount(), 2);
  QTreeWidgetItem* second = root->child(1)->child(0)->child(0);
  ASSERT_EQ(second->childCount(), 3);
  EXPECT_EQ(second->child(1)->text(0), QStringLiteral("Parameter id 7 Force"));
  // The LED buttons and the directory request go to the peer.
  frame.ParameterPage()->Button1Click(2);
  ASSERT_TRUE(WaitFor([&] { return board.hasPendingDatagrams(); }, 5000));
  EXPECT_EQ(board.receiveDatagram().data(), Frame(0x11930A01, 0x11, {2}) + QByteArray(4, char(0xFF)));
  frame.ParameterPage()->Button5Click();
  ASSERT_TRUE(WaitFor([&] { return board.hasPendingDatagrams(); }, 5000));
  EXPECT_EQ(board.receiveDatagram().data(), Frame(0x19930A00, 0x10) + QByteArray(4, char(0xFF)));
  frame.Close();
  EXPECT_TRUE(frame.Monitor().Processes().empty());
  frame.UpdateState();
  EXPECT_FALSE(frame.ParameterPage()->isEnabled());
  TCANMonitor::SetBinding(QString(), TCANMonitor::BasePort);
}

// One datagram of 4,900 directory answers, each asking for 1,024 parameters: the page
// lists what fits, sends its requests at its rate from its timer (never a loop for the
// datagram) and the GUI thread stays free.
TEST(FrameCANMonitorPages, ADatagramOfManyDirectoryAnswersSendsRequestsAtABoundedRate) {
  TCANMonitor::SetBinding(QStringLiteral("127.0.0.1"), 0);
  QUdpSocket board;
  ASSERT_TRUE(board.bind(QHostAddress::LocalHost, 0));
  TFrameCANMonitor frame;
  frame.OpenBoard(0);
  frame.ButtonStartClick();
  ASSERT_TRUE(frame.Monitor().IsActive());
  QByteArray datagram;
  for (int i = 0; i < 4900; ++i)
    datagram += Frame(CAN::MakeId(6, 403 + i / 256, i % 256, 0), 0x18, {0, 0, 0, 0, 0, 4, 102, 0});
  ASSERT_EQ(datagram.size(), 63700);
  TGapMeter gap;
  QElapsedTimer clock;
  clock.start();
  board.writeDatagram(datagram, QHostAddress::LocalHost, frame.Monitor().BoundPort());
  ASSERT_TRUE(WaitFor([&] { return frame.Monitor().Received() == 4900; }));
  long long requests = 0;
  while (clock.elapsed() < 1000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    while (board.hasPendingDatagrams()) {
      board.receiveDatagram();
      ++requests;
    }
  }
  const double seconds = double(clock.elapsed()) / 1000.0;
  while (board.hasPendingDatagrams()) {
    board.receiveDatagram();
    ++requests;
  }
  // Requests flow, but no faster than the page's rate for one peer.
  EXPECT_GT(requests, 0);
  const double most = TCANRequestQueue::PeerBurst + TCANRequestQueue::PeerRate * seconds + 1;
  EXPECT_LE(double(frame.ParameterPage()->Sent()), most);
  EXPECT_LE(double(requests), most);
  // The GUI thread never spent long on the datagram (generous, in its own CPU time).
  EXPECT_LT(gap.LongestSeconds(), 2.0);
  // The tree holds one peer with its most devices; the rest was counted, not listed.
  QTreeWidgetItem* root = frame.ParameterPage()->Root();
  ASSERT_EQ(root->childCount(), 1);
  int devices = 0;
  for (int v = 0; v < root->child(0)->childCount(); ++v) devices += root->child(0)->child(v)->childCount();
  EXPECT_EQ(devices, TCANMonitorProcessParameterFrame::MaxDeviceNodes);
  EXPECT_EQ(frame.ParameterPage()->Unlisted(), 4900u - TCANMonitorProcessParameterFrame::MaxDeviceNodes);
  frame.Close();
  TCANMonitor::SetBinding(QString(), TCANMonitor::BasePort);
}

// Frames come in streams from one peer: each peer keeps its one node whatever the order,
// a peer beyond the tree's bound is counted for each of its frames, and once the page is
// attached again (a new tree) a known peer gets a new node.
TEST(FrameCANMonitorPages, PeersKeepTheirNodesAcrossStreamsAndANewTreeStartsAfresh) {
  TFrameCANMonitor frame;
  frame.OpenToken(".can");
  const QByteArray answer = Frame(CAN::MakeId(6, 7, 3, 0), 0x18, {1, 0, 0, 0, 0, 0, 0, 0});
  const auto linesOf = [](QTreeWidgetItem* peer) { return peer->child(0)->child(0)->childCount(); };
  for (const char* peer : {"192.0.2.1", "192.0.2.2", "192.0.2.1", "192.0.2.3", "192.0.2.4", "192.0.2.1"})
    Parse(frame, answer + answer, peer);
  QTreeWidgetItem* root = frame.ParameterPage()->Root();
  ASSERT_EQ(root->childCount(), TCANMonitorProcessParameterFrame::MaxPeerNodes);
  EXPECT_EQ(root->child(0)->text(0), QStringLiteral("192.0.2.1"));
  EXPECT_EQ(linesOf(root->child(0)), 6);
  EXPECT_EQ(linesOf(root->child(1)), 2);
  for (int i = 0; i < 3; ++i) Parse(frame, answer, "192.0.2.5");
  EXPECT_EQ(frame.ParameterPage()->Unlisted(), 3u);
  Parse(frame, answer, "192.0.2.1");
  EXPECT_EQ(linesOf(root->child(0)), 7);

  frame.OpenToken(".can");
  root = frame.ParameterPage()->Root();
  ASSERT_EQ(root->childCount(), 0);
  Parse(frame, answer, "192.0.2.1");
  ASSERT_EQ(root->childCount(), 1);
  EXPECT_EQ(root->child(0)->text(0), QStringLiteral("192.0.2.1"));
  EXPECT_EQ(linesOf(root->child(0)), 1);
  frame.Close();
}

// Frames of ever new peers, vendors and devices, and a device that answers without end:
// the parameter tree and the print page's tabs stay within their bounds.
TEST(FrameCANMonitorPages, TheTreeAndThePrintTabsStayBoundedUnderAFloodOfNewNumbers) {
  TFrameCANMonitor frame;
  frame.OpenToken(".can");
  for (int peer = 0; peer < 10; ++peer) {
    QByteArray datagram;
    for (int vendor = 0; vendor < 1024; vendor += 8)
      for (int device = 0; device < 256; device += 16)
        datagram += Frame(CAN::MakeId(6, unsigned(vendor), unsigned(device), 0), 0x18, {1, 0, 0, 0, 0, 0, 0, 0});
    Parse(frame, datagram, "192.0.2." + std::to_string(peer));
  }
  QTreeWidgetItem* root = frame.ParameterPage()->Root();
  ASSERT_EQ(root->childCount(), TCANMonitorProcessParameterFrame::MaxPeerNodes);
  for (int p = 0; p < root->childCount(); ++p) {
    int devices = 0;
    for (int v = 0; v < root->child(p)->childCount(); ++v) devices += root->child(p)->child(v)->childCount();
    EXPECT_EQ(devices, TCANMonitorProcessParameterFrame::MaxDeviceNodes);
  }
  EXPECT_GT(frame.ParameterPage()->Unlisted(), 0u);
  // Directory answers add two lines a frame; the device still keeps its most.
  QByteArray answers;
  for (int i = 0; i < 3000; ++i) answers += Frame(CAN::MakeId(6, 0, 0, 0), 0x18, {0, 0, 0, 0, 0, 0, 0, 0});
  Parse(frame, answers, "192.0.2.0");
  QTreeWidgetItem* device = root->child(0)->child(0)->child(0);
  ASSERT_EQ(device->text(0), QStringLiteral("Device 0"));
  EXPECT_EQ(device->childCount(), TCANMonitorProcessParameterFrame::MaxRecordNodes);
  // Debug print of ever new vendors: at most MaxTerminals tabs, the other lines counted.
  QByteArray print;
  for (unsigned vendor = 1; vendor < 200; ++vendor) print += Frame(CAN::MakeId(7, vendor, 0, 128), 0x12, {'x', '\n'});
  Parse(frame, print);
  EXPECT_EQ(frame.PrintPage()->Pages()->count(), TCANMonitorProcessPrintFrame::MaxTerminals);
  EXPECT_EQ(frame.PrintPage()->DroppedLines(), 199u - TCANMonitorProcessPrintFrame::MaxTerminals);
}

TEST(FrameCANMonitorPages, ThePrintPageCollectsLinesPerVendor) {
  TFrameCANMonitor frame;
  frame.OpenToken(".can");
  const std::uint32_t vendor5 = CAN::MakeId(7, 5, 0, 128);
  Parse(frame, Frame(vendor5, 0x12, {'a', 'b'}));
  Parse(frame, Frame(vendor5, 0x13, {'c', '\n', 'd'}));
  Parse(frame, Frame(vendor5, 0x12, {'e', '\n'}) + Frame(vendor5, 0x10));
  QTabWidget* pages = frame.PrintPage()->Pages();
  ASSERT_EQ(pages->count(), 1);
  EXPECT_EQ(pages->tabText(0), QStringLiteral("5"));
  TFrameVT100* terminal = frame.PrintPage()->Terminal(5);
  ASSERT_EQ(terminal->LineCount(), 2);
  EXPECT_EQ(terminal->Line(0), "abc");
  EXPECT_EQ(terminal->Line(1), "de");
  EXPECT_EQ(frame.PrintPage()->Pending(), "");
  // Consumed fragments are still recorded.
  EXPECT_EQ(frame.Monitor().Count(), 4u);
  // Vendor 0 is no debug print.
  EXPECT_FALSE(frame.PrintPage()->Process(TCANRecord{0, CAN::MakeId(7, 0, 0, 128), 0x11, {'x'}}, "t"));
  // Text that never ends its line is bounded.
  TCANRecord endless{0, vendor5, 0x18, {'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z'}};
  for (int i = 0; i < 2000; ++i) EXPECT_TRUE(frame.PrintPage()->Process(endless, "t"));
  EXPECT_EQ(frame.PrintPage()->Pending().size(), TCANMonitorProcessPrintFrame::MaxPending);
}

TEST(FrameCANMonitorAnalyse, TimingLinesFollowFirstAppearance) {
  const TCANRecord records[] = {{100, 0xA, 0, {}}, {150, 0xB, 0, {}}, {300, 0xA, 0, {}},
                                {350, 0xB, 0, {}}, {0, 0xC, 0, {}},   {700, 0xA, 0, {}}};
  const std::vector<TCANTimingLine> lines = CANTimingLines(records, 6);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].Id, 0xAu);
  EXPECT_EQ(lines[0].Intervals, (std::vector<std::int64_t>{200, 400}));
  EXPECT_EQ(lines[1].Id, 0xBu);
  EXPECT_EQ(lines[1].Intervals, std::vector<std::int64_t>{200});
  EXPECT_EQ(lines[2].Id, 0xCu);
  EXPECT_TRUE(lines[2].Intervals.empty());

  TFrameCANMonitor frame;
  Parse(frame, Stamp(100) + Frame(0xA, 0) + Stamp(150) + Frame(0xB, 0) + Stamp(300) + Frame(0xA, 0));
  frame.ButtonTimingRefreshClick();
  const QList<QAbstractSeries*> series = frame.TimingChart()->chart()->series();
  ASSERT_EQ(series.size(), 2);
  EXPECT_EQ(series[0]->name(), QStringLiteral("0x0000000A"));
  EXPECT_EQ(static_cast<QLineSeries*>(series[0])->count(), 1);
  EXPECT_EQ(static_cast<QLineSeries*>(series[0])->at(0).y(), 200.0);
}

TEST(FrameCANMonitorAnalyse, TheIdentifierPictureMarksThreeViews) {
  const TCANRecord record{0, 0x1FFFFFFF, 0, {}};
  const QImage image = CANUniversumImage(&record, 1);
  ASSERT_EQ(image.size(), QSize(2200, 1700));
  const QRgb yellow = qRgb(255, 255, 0);
  EXPECT_EQ(image.pixel(1033, 1043), yellow);
  EXPECT_EQ(image.pixel(1555, 1043), yellow);
  EXPECT_EQ(image.pixel(1033, 1565), yellow);
  EXPECT_EQ(image.pixel(10, 20), qRgb(0, 0, 0));
  EXPECT_EQ(image.pixel(9, 19), qRgb(255, 255, 255));  // the frame one pixel outside area A
  EXPECT_EQ(image.pixel(2100, 1600), qRgb(0, 0, 0));
}

TEST(DialogCANMonitor, MenuAndTokenPageOpenMonitorsOnTheirSource) {
  QPointer<TDialogCANMonitor> board = ShowCANMonitorBoard(nullptr, 3);
  ASSERT_TRUE(board);
  EXPECT_EQ(board->windowTitle(), QStringLiteral("CAN Monitor"));
  EXPECT_EQ(board->Frame()->Monitor().DefaultPort(), 51164);
  EXPECT_FALSE(board->Frame()->Monitor().IsTokenSource());
  EXPECT_EQ(board->Frame()->Monitor().Processes().size(), 2u);
  board->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(board.isNull());

  // The token page reaches the monitor through the service the hardware library registers.
  Services::SetCANMonitor(nullptr);
  EXPECT_THROW(Services::CANMonitor().OpenToken(nullptr, ".can"), TError);
  RegisterHardwareServices();
  Services::CANMonitor().OpenToken(nullptr, ".can.frames");
  TDialogCANMonitor* opened = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<TDialogCANMonitor*>(w)) opened = d;
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(opened->isVisible());
  EXPECT_EQ(opened->Frame()->Monitor().Token(), ".can.frames");
  opened->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// A board sending 10,000 frames per second for three seconds: the window's event loop
// keeps turning and memory stays at the recorder's fixed size.
TEST(DialogCANMonitor, AFloodAtTenThousandFramesPerSecondKeepsTheWindowResponsive) {
  TCANMonitor::SetBinding(QStringLiteral("127.0.0.1"), 0);
  auto* window = TDialogCANMonitor::CreateNew(nullptr, 0);
  window->show();
  TFrameCANMonitor& frame = *window->Frame();
  frame.ButtonStartClick();
  ASSERT_TRUE(frame.Monitor().IsActive());
  const std::uint16_t port = frame.Monitor().BoundPort();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const long before = ResidentKiB();

  std::atomic<int> sent{0};
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t time = 1;
    for (int ms = 0; ms < 3000 && !stop; ++ms) {
      for (int k = 0; k < 10; ++k, ++time) {
        const QByteArray datagram =
            Stamp(time * 100) + Frame(0x19930000u + std::uint32_t(k), 0x18, {1, 2, 3, 4, 5, 6, 7, 8});
        ::sendto(fd, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ++sent;
      }
      std::this_thread::sleep_until(start + std::chrono::milliseconds(ms + 1));
    }
    ::close(fd);
  });

  QElapsedTimer clock;
  clock.start();
  qint64 last = 0, longestGap = 0;
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longestGap = std::max(longestGap, now - last);
    last = now;
    ++ticks;
  });
  ticker.start(5);
  while (clock.elapsed() < 3500) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  stop = true;
  sender.join();
  // What the socket still holds is read; a datagram the system dropped never comes.
  std::uint32_t seen = 0;
  ASSERT_TRUE(WaitFor([&] {
    const std::uint32_t now = frame.Monitor().Received();
    const bool settled = now == seen;
    seen = now;
    QTest::qWait(100);
    return settled && now > 0;
  }));
  frame.TimerTimer();
  RecordProperty("sent", sent.load());
  RecordProperty("received", int(frame.Monitor().Received()));
  RecordProperty("longestGapMs", int(longestGap));
  RecordProperty("ticks", ticks);
  EXPECT_GT(ticks, 50);
  EXPECT_LT(longestGap, 1000);
  EXPECT_LE(frame.Monitor().Received(), std::uint32_t(sent));
  EXPECT_EQ(frame.ListView()->model()->rowCount(), int(frame.Monitor().Count()));
  // AddressSanitizer keeps freed memory in quarantine, so the process grows there whatever
  // the recorder does; the bound holds for the program as built.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  constexpr bool Sanitized = true;
#else
  constexpr bool Sanitized = false;
#endif
#else
  constexpr bool Sanitized = false;
#endif
  if (!Sanitized) EXPECT_LT(ResidentKiB() - before, 64 * 1024);
  window->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  TCANMonitor::SetBinding(QString(), TCANMonitor::BasePort);
}

}  // namespace
