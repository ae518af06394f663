// The CAN monitor with live frames and its filter editor as a user sees them. Run under
// Xvfb by the tests "DialogCANMonitor_screenshot" and "DialogCANMonitorFilter_screenshot";
// offscreen they still check that the windows paint.
#include "Hardware/CANMonitor.h"
#include "CANDatagramBytes.h"
#include "Hardware/DialogCANMonitor.h"
#include "Hardware/DialogCANMonitorFilter.h"
#include "Hardware/FrameCANMonitor.h"

#include "common/ControlImage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHostAddress>
#include <QImage>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace {

using CANDatagramBytes::Frame;
using CANDatagramBytes::Stamp;

TEST(DialogCANMonitorScreenshot, TheMonitorWithLiveFramesIsSavedAsAPicture) {
  // Port 0 on the loopback address takes any free port, so a monitor already running on the
  // machine does not disturb the test.
  TCANMonitor::SetBinding(QStringLiteral("127.0.0.1"), 0);
  TDialogCANMonitor* window = TDialogCANMonitor::CreateNew(nullptr, 0);
  window->resize(1180, 620);
  TFrameCANMonitor& frame = *window->Frame();
  // The monitor must be active before the frames are sent, because its port is known only then.
  frame.ButtonStartClick();
  ASSERT_TRUE(frame.Monitor().IsActive());
  QUdpSocket board;
  ASSERT_TRUE(board.bind(QHostAddress::LocalHost, 0));
  // Each datagram carries a time stamp in microseconds ahead of its frame, starting at 12.5
  // seconds. The frames mix short and extended identifiers, several lengths and one echo frame
  // (0x34 has the 0x20 bit), so the picture shows varied rows.
  const QByteArray frames[] = {
      Stamp(12500000) + Frame(0x19930A00, 0x14, {3, 0, 7, 0}),
      Stamp(12500250) + Frame(0x11930A81, 0x14, {0xFF, 0x7F, 1, 0}),
      Stamp(12501000) + Frame(0x11930A01, 0x11, {2}),
      Stamp(12502000) + Frame(0x1D931664, 0x18, {0x05, 0x00, 3, 0, 0x00, 0x00, 0x20, 0x41}),
      Stamp(12502500) + Frame(0x1D9316C8, 0x17, {0xF2, 0xFD, 10, 0, 20, 0, 1}),
      Stamp(12503000) + Frame(0x1D930080, 0x18, {'b', 'o', 'o', 't', ' ', 'o', 'k', '\n'}),
      Stamp(12503100) + Frame(0x123, 0x02, {1, 2}),
      Stamp(12503200) + Frame(0x7FF, 0xC8, {1, 2, 3, 4, 5, 6, 7, 8}),
      Stamp(12503300) + Frame(0x1000, 0x18, {0x10, 0, 0x20, 0, 0x30, 0, 0x40, 0}),
      Stamp(12503400) + Frame(0x1001, 0x18, {0x11, 0, 0x21, 0, 0x31, 0, 0x41, 0}),
      Stamp(12503500) + Frame(0x19930A00, 0x34, {3, 0, 7, 0}),
      Stamp(12504000) + Frame(0x19920500, 0x18, {1, 0, 2, 0, 3, 0, 4, 0}),
  };
  for (const QByteArray& datagram : frames)
    board.writeDatagram(datagram, QHostAddress::LocalHost, frame.Monitor().BoundPort());
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // Waits up to 100 * 20 ms = 2 seconds. qWait runs the event loop, which the monitor needs to
  // receive at all.
  for (int i = 0; i < 100 && frame.Monitor().Count() < 12; ++i) QTest::qWait(20);
  ASSERT_EQ(frame.Monitor().Count(), 12u);
  // The timer's work is called directly, so that the table has its rows before one is selected and
  // the picture does not depend on when the timer fires.
  frame.TimerTimer();
  frame.UpdateState();
  frame.ListView()->selectRow(3);
  QTest::qWait(150);  // a short settle for late paints before the picture
  const QImage image = window->grab().toImage();
  ASSERT_FALSE(image.isNull());
  SaveControlImage(image);
  window->close();
  // The binding is static, so it is put back for later tests in the same program.
  TCANMonitor::SetBinding(QString(), TCANMonitor::BasePort);
}

TEST(DialogCANMonitorFilterScreenshot, TheFilterEditorIsSavedAsAPicture) {
  // A temporary folder keeps the user's own files out of the test. It is declared before the
  // dialog and so outlives it.
  QTemporaryDir dir;
  TDialogCANMonitorFilter dialog(nullptr, dir.path());
  TCANAcceptanceFilter filter;
  filter.Code = 0x00000002;
  filter.Mask = 0x000000FC;
  filter.Ignore = {0x123, 0x19930A00, 0x7FF, 0x10};
  filter.CaptureFlags = 3;
  dialog.FilterToControls(filter);
  // These texts are set after FilterToControls, so that loading the filter cannot overwrite them.
  dialog.FieldEdit(1)->setText(QStringLiteral("403"));
  dialog.FieldEdit(2)->setText(QStringLiteral("10"));
  dialog.FieldEdit(4)->setText(QStringLiteral("6"));
  dialog.NameBox()->setEditText(QStringLiteral("Grip device"));
  dialog.TestEdit()->setText(QStringLiteral("0x19930A01"));
  // Called by hand so that the dialog has caught up with the texts above before it is painted.
  dialog.IdleUpdate();
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTest::qWait(150);  // a short settle for late paints before the picture
  const QImage image = dialog.grab().toImage();
  ASSERT_FALSE(image.isNull());
  SaveControlImage(image);
}

}  // namespace
