// The sample project's level drawn by the diagram frame, saved as a PNG. Run under Xvfb
// by the test "FrameDiagram_screenshot"; offscreen it still checks that blocks, pins and
// wires were painted.
#include "Frames/Diagram/FrameDiagram.h"

#include "Avatar/Avatar.h"
#include "SampleLevel.h"
#include "common/TestSupport.h"
#include "common/ControlImage.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

namespace {

int CountPixels(const QImage& image, QRect area, QRgb colour) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++n;
  return n;
}

TEST(FrameDiagramScreenshot, TheSampleLevelIsSavedAsAPicture) {
  TScopedServices services;
  TSampleLevel level;
  ASSERT_TRUE(level.Ok());
  // A selected block shows its selection frame.
  level.Avatars()->FindByUUID(TUUID("8b72ef73-a3e4-4fca-b6b2-1e5c7b7c8fa8"))->SetSelected(true);
  TFrameDiagram frame;
  frame.SetPackagePath(RepositoryPackagePath());
  frame.resize(480, 240);
  frame.SetModel(true, level.Avatars(), new TPoolSarvo(level.Blocks()), level.WireAttributes());
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  frame.TimerTimer();
  // The mouse over the gain's input: handles of the gain, highlight of wire u.
  frame.MouseMoveAt({120, 66});
  QTest::qWait(50);  // a short settle for late paints before the picture
  ASSERT_TRUE(frame.HasScript());
  const QImage image = frame.grab().toImage();
  ASSERT_FALSE(image.isNull());
  const QImage box = frame.PaintBox()->grab().toImage();
  // Every block has a black outline; the wires between them are black too.
  for (int x : {20, 120, 220, 320})
    EXPECT_GT(CountPixels(box, QRect(x, 40, 51, 51), qRgb(0, 0, 0)), 100) << "block at " << x;
  EXPECT_GT(CountPixels(box, QRect(75, 60, 40, 12), qRgb(0, 0, 0)), 5) << "wire u";
  EXPECT_GT(CountPixels(box, QRect(100, 20, 100, 100), qRgb(0xFF, 0xC4, 0x40)), 20) << "handles of the gain";
  SaveControlImage(image);
}

}  // namespace
