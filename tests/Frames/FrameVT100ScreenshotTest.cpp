// The terminal view as a user sees it: coloured, bold, faint, reversed and underlined
// text, colour carried to the next line, a control sequence the view does not know, and
// a selected line. Run under Xvfb by the test "FrameVT100_screenshot"; offscreen it
// still checks that the view paints.
#include "Frames/FrameVT100.h"

#include "common/ControlImage.h"

#include <QImage>
#include <QItemSelectionModel>
#include <QListView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(FrameVT100Screenshot, TheTerminalViewIsSavedAsAPicture) {
  TFrameVT100 frame(nullptr);
  frame.resize(560, 260);
  frame.AddLine("vela> dofile('startup.lua')");
  frame.AddLine("\x1b[32mOK\x1b[0m  model started, \x1b[1;33m12\x1b[0m blocks");
  frame.AddLine("\x1b[31mwarning: this line is red,");
  frame.AddLine("and so is the next one\x1b[0m until the reset");
  frame.AddLine("\x1b[1;2;34mbold navy\x1b[0m \x1b[7m reversed \x1b[0m \x1b[4munderlined\x1b[0m \x1b[30;40mblack on black");
  frame.AddLine("\x1b[44;37m white on blue \x1b[K");
  frame.AddLine("\x1b[0m\x1b[?25h private sequences show as text");
  frame.AddLine("a selected line");
  frame.ListBox()->selectionModel()->select(frame.ListBox()->model()->index(7, 0), QItemSelectionModel::Select);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  QTest::qWait(100);  // a short settle for late paints before the picture
  const QImage image = frame.grab().toImage();
  ASSERT_FALSE(image.isNull());
  SaveControlImage(image);
}

}  // namespace
