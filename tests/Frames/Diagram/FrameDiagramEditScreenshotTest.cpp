// Control images of editing the diagram, saved as PNG files when VELA_SCREENSHOT names
// one: a selection made with the rubber band and the handles of the avatar under the
// mouse ("FrameDiagramSelection_screenshot"), and a wire being drawn from an output
// ("FrameDiagramWire_screenshot"). Offscreen they still check what was painted.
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
#include <QTimer>

#include <gtest/gtest.h>

namespace {

int CountPixels(const QImage& image, QRect area, QRgb colour) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++n;
  return n;
}

void Save(const QImage& image) {
  SaveControlImage(image);
}

class FrameDiagramEditScreenshot : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Level.Ok());
    Frame.SetPackagePath(RepositoryPackagePath());
    Frame.resize(480, 240);
    Frame.SetModel(true, Level.Avatars(), new TPoolSarvo(Level.Blocks()), Level.WireAttributes());
    Frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Frame));
    Frame.Timer()->stop();
    Frame.TimerTimer();
    Frame.Timer()->stop();
    ASSERT_TRUE(Frame.HasScript());
  }
  QWidget* Box() { return Frame.PaintBox(); }
  TScopedServices Services;
  TSampleLevel Level;
  TFrameDiagram Frame;
};

TEST_F(FrameDiagramEditScreenshot, ASelectionWithHandles) {
  // Source and gain in the band, then the mouse on the gain's bottom-right handle.
  QTest::mouseMove(Box(), {10, 20});
  QTest::mousePress(Box(), Qt::LeftButton, {}, {10, 20});
  QTest::mouseMove(Box(), {100, 60});
  QTest::mouseMove(Box(), {190, 110});
  QTest::mouseRelease(Box(), Qt::LeftButton, {}, {190, 110});
  Frame.TimerTimer();
  Frame.Timer()->stop();
  QTest::mouseMove(Box(), {172, 92});
  QTest::qWait(50);  // a short settle for late paints before the picture
  int selected = 0;
  for (int i = 0; i < Level.Avatars()->Count(); ++i) selected += Level.Avatars()->Get(i)->IsSelected() ? 1 : 0;
  EXPECT_EQ(selected, 2);
  const QImage box = Box()->grab().toImage();
  EXPECT_GT(CountPixels(box, QRect(110, 30, 70, 70), qRgb(0xFF, 0xC4, 0x40)), 20) << "handles of the gain";
  EXPECT_EQ(CountPixels(box, QRect(310, 30, 70, 70), qRgb(0xFF, 0xC4, 0x40)), 0) << "none on the sink";
  Save(Frame.grab().toImage());
}

TEST_F(FrameDiagramEditScreenshot, AWireBeingDrawn) {
  // From the integrator's output (271, 66) towards the bottom right.
  QTest::mouseMove(Box(), {271, 66});
  QTest::mouseClick(Box(), Qt::LeftButton, {}, {271, 66});
  ASSERT_TRUE(Frame.IsWireAddMode());
  QTest::mouseMove(Box(), {300, 120});
  QTest::mouseMove(Box(), {340, 170});
  QTest::qWait(50);  // a short settle for late paints before the picture
  const QImage box = Box()->grab().toImage();
  EXPECT_GT(CountPixels(box, QRect(290, 100, 40, 60), qRgb(0xFF, 0xC4, 0x40)), 10) << "the drawn wire";
  EXPECT_FALSE(Frame.PanelText(TFrameDiagram::PanelHint).isEmpty());
  Save(Frame.grab().toImage());
}

}  // namespace
