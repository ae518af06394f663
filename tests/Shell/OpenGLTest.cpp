// The OpenGL window: its keys and angles, the terrain's checks and colours without a
// display, a clear error without one, and under Xvfb (Mesa) the test scene drawn,
// grabbed as the control image and closed at shutdown.
#include "Shell/OpenGL.h"

#include "Core/Error.h"
#include "common/ControlImage.h"

#include <QCoreApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

bool OpenGLHaveDisplay();
bool SendCloseToWindowTitled(const std::string& title);

namespace {

QString SourceHeightMap() { return QStringLiteral(VELA_SOURCE_DIR "/resources/Misc/tut_heightmap.bmp"); }

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const TError& e) {
    return e.Message();
  }
  return "no error";
}

class OpenGLKeys : public ::testing::Test {
protected:
  void TearDown() override { TOpenGL::Release(); }
};

TEST_F(OpenGLKeys, KeysTurnAndZoomTheViewAndDigitsResetAngles) {
  TOpenGL& gl = TOpenGL::Get();
  EXPECT_EQ(gl.AngleX(), 60);
  EXPECT_EQ(gl.AngleY(), 170);
  EXPECT_EQ(gl.AngleZ(), 0);
  gl.Key('7');
  gl.Key('2');
  gl.Key('9');
  EXPECT_EQ(gl.AngleX(), 70);
  EXPECT_EQ(gl.AngleY(), 160);
  EXPECT_EQ(gl.AngleZ(), 10);
  gl.Key('4');
  EXPECT_EQ(gl.AngleX(), 0);
  EXPECT_EQ(gl.AngleY(), 160);
  gl.Key('0');
  EXPECT_EQ(gl.AngleY(), 0);
  EXPECT_EQ(gl.AngleZ(), 0);
  gl.Key('+');
  EXPECT_FLOAT_EQ(gl.Zoom(), 1.2f);
  gl.Key('z');
  EXPECT_FLOAT_EQ(gl.Zoom(), 1.0f);
  gl.Key('o');
  gl.Key('N');
  EXPECT_TRUE(gl.Orthographic());
  EXPECT_TRUE(gl.Normals());
  gl.SpecialKey(100);  // left
  gl.SpecialKey(101);  // up
  gl.SpecialKey(102);  // right
  EXPECT_EQ(gl.AngleY(), -10);
  EXPECT_EQ(gl.AngleX(), -10);
  EXPECT_EQ(gl.AngleZ(), 10);
}

TEST_F(OpenGLKeys, TheTerrainChecksItsBitmapAndColoursItsHeights) {
  QTemporaryDir dir;
  TOpenGL& gl = TOpenGL::Get();
  QImage tiny(2, 1, QImage::Format_Indexed8);
  tiny.setColorCount(256);
  for (int i = 0; i < 256; ++i) tiny.setColor(i, qRgb(i, i, i));
  tiny.fill(0);
  ASSERT_TRUE(tiny.save(dir.filePath("tiny.bmp"), "BMP"));
  QImage colour(4, 4, QImage::Format_RGB888);
  colour.fill(Qt::gray);
  ASSERT_TRUE(colour.save(dir.filePath("colour.bmp"), "BMP"));
  EXPECT_EQ(ErrorOf([&] { TOpenGL::TWorkerTarrain(gl, dir.filePath("tiny.bmp"), 47); }), "Tarrain too small");
  EXPECT_EQ(ErrorOf([&] { TOpenGL::TWorkerTarrain(gl, dir.filePath("colour.bmp"), 47); }),
            "Bitmap must have a deep of 8bits");
  EXPECT_NE(ErrorOf([&] { TOpenGL::TWorkerTarrain(gl, dir.filePath("missing.bmp"), 47); }), "no error");

  TOpenGL::TWorkerTarrain terrain(gl, SourceHeightMap(), 47);
  EXPECT_EQ(terrain.Width(), 64);
  EXPECT_EQ(terrain.Height(), 64);
  EXPECT_EQ(terrain.Lowest(), 0.0);
  EXPECT_GT(terrain.Highest(), 0.5);
  EXPECT_LE(terrain.Highest(), 1.0);
  float rgb[3];
  terrain.ColorOf(terrain.Lowest(), rgb);
  EXPECT_FLOAT_EQ(rgb[0], 0.2f);
  EXPECT_FLOAT_EQ(rgb[1], 0.2f);
  EXPECT_FLOAT_EQ(rgb[2], 1.0f);
  terrain.ColorOf(terrain.Highest(), rgb);
  EXPECT_FLOAT_EQ(rgb[0], 1.0f);
  EXPECT_FLOAT_EQ(rgb[1], 1.0f);
  EXPECT_FLOAT_EQ(rgb[2], 0.0f);
}

// Without an X display freeglut would end the process: opening raises a clear error.
TEST_F(OpenGLKeys, OpeningWithoutADisplayRaisesAClearError) {
  const QByteArray display = qgetenv("DISPLAY");
  qunsetenv("DISPLAY");
  const std::string error = ErrorOf([] { TOpenGL::Get().Open(); });
  if (!display.isEmpty()) qputenv("DISPLAY", display);
  EXPECT_EQ(error, "The OpenGL window needs an X display (DISPLAY is not usable)");
  EXPECT_FALSE(TOpenGL::Get().IsOpen());
  QMenu menu;
  TOpenGL::Get().FillWindowMenu(&menu);
  EXPECT_FALSE(menu.isEnabled());
  EXPECT_EQ(menu.actions().size(), 1);
}

// Under Xvfb: the OpenGL test's scene, drawn, grabbed and closed at shutdown.
TEST(OpenGLWindowTest, TheTestSceneIsDrawnUnderXvfbAndClosedAtShutdown) {
  if (!OpenGLHaveDisplay()) GTEST_SKIP() << "runs in the entry OpenGLWindow_screenshot (under Xvfb)";
  TOpenGL& gl = TOpenGL::Get();
  gl.RunTest(SourceHeightMap());
  ASSERT_TRUE(gl.IsOpen());
  EXPECT_EQ(gl.WorkerCount(), 2u);
  for (int i = 0; i < 5; ++i) {
    gl.Pump();
    QTest::qWait(20);  // a few frames drawn on purpose: there is no count of frames to wait for
  }
  // Opening again keeps the window and frees its workers.
  gl.Open();
  EXPECT_TRUE(gl.IsOpen());
  EXPECT_EQ(gl.WorkerCount(), 0u);
  gl.RunTest(SourceHeightMap());
  gl.Pump();
  QMenu menu;
  gl.FillWindowMenu(&menu);
  EXPECT_TRUE(menu.isEnabled());

  const QImage frame = gl.Grab();
  ASSERT_FALSE(frame.isNull());
  EXPECT_EQ(frame.size(), QSize(800, 600));
  // The sky-blue background from the second frame on, and the terrain in its colours.
  EXPECT_EQ(frame.pixelColor(2, 2).rgb() & 0xFFFFFF, QColor(135, 206, 235).rgb() & 0xFFFFFF);
  int terrain = 0, water = 0;
  for (int y = 0; y < frame.height(); y += 2)
    for (int x = 0; x < frame.width(); x += 2) {
      const QColor c = frame.pixelColor(x, y);
      if (c.red() > 120 && c.blue() < 60) ++terrain;
      if (c.blue() > 150 && c.red() < 90 && c.green() < 90) ++water;
    }
  EXPECT_GT(terrain, 300);
  EXPECT_GT(water, 10);
  SaveControlImage(frame);
  EXPECT_TRUE(gl.LogLines(2).isEmpty()) << gl.LogLines(2).join('\n').toStdString();

  TOpenGL::Release();
  EXPECT_FALSE(TOpenGL::Exists());
}

// The close box: freeglut goes on running, and the window object treats the window as
// closed at its next pump (workers freed, the menu item off).
TEST(OpenGLWindowTest, TheCloseBoxClosesTheWindowAtTheNextPump) {
  if (!OpenGLHaveDisplay()) GTEST_SKIP() << "runs in the entry OpenGLWindow_screenshot (under Xvfb)";
  TOpenGL& gl = TOpenGL::Get();
  gl.RunTest(SourceHeightMap());
  ASSERT_TRUE(gl.IsOpen());
  for (int i = 0; i < 5; ++i) {
    gl.Pump();
    QTest::qWait(20);  // a few frames drawn on purpose: there is no count of frames to wait for
  }
  ASSERT_TRUE(SendCloseToWindowTitled(gl.Title().toStdString())) << gl.Title().toStdString();
  for (int i = 0; i < 50 && gl.IsOpen(); ++i) {
    gl.Pump();
    QTest::qWait(20);
  }
  EXPECT_FALSE(gl.IsOpen());
  EXPECT_EQ(gl.WorkerCount(), 0u);
  // It opens again.
  gl.RunTest(SourceHeightMap());
  EXPECT_TRUE(gl.IsOpen());
  gl.Pump();
  TOpenGL::Release();
}

}  // namespace
