// The main window with its console, rendered and saved as a PNG. Run under Xvfb by the
// test "FormMain_screenshot" (a real X server paints fonts and styles as a user sees
// them); offscreen it still checks that the window renders something.
#include "Shell/FormMain.h"

#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Frames/FrameConsole.h"
#include "Shell/MainModel.h"
#include "Base/ModalAnswerer.h"
#include "TestProgram.h"
#include "common/TestSupport.h"
#include "common/ControlImage.h"

#include <QDialog>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(FormMainScreenshot, TheMainWindowWithItsConsoleIsSavedAsAPicture) {
  QTemporaryDir temp;
  const std::unique_ptr<TUsul> usul = MakeTestProgram(temp);
  SetUsul(usul.get());
  usul->SettingsFile().WriteInteger("Licence", "Level", 4);
  {
    TScopedModalAnswerer answerer([](QDialog& dialog) {
      dialog.reject();
      return true;
    });
    TNoMainModel model;
    TFormMain window(TCommandLine::Parse({}, QDir::currentPath()), &model);
    window.FormCreate();
    window.FinishStart();
    window.show();  // at its default size
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.Log(1, "Information line");
    window.Log(2, "Warning line");
    window.Log(3, "Error line");
    window.Console()->Print("printed by a script\n");
    for (int i = 0; i < 5; ++i) {
      window.TimerTimer();
      QTest::qWait(50);  // a short settle for late paints before the picture
    }
    const QImage image = window.grab().toImage();
    ASSERT_FALSE(image.isNull());
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7)
      for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 5) << "the window painted more than a blank area";
    SaveControlImage(image);
  }
  SetUsul(nullptr);
}

// Guards that the console keeps room for a run's output at every user level, in a
// window of 1000 x 600: at level 3 it was squeezed to a few lines.
TEST(FormMainLevelsScreenshot, TheConsoleKeepsItsRoomAtEveryLevel) {
  QTemporaryDir temp;
  const std::unique_ptr<TUsul> usul = MakeTestProgram(temp);
  SetUsul(usul.get());
  for (int level = 1; level <= 4; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    usul->SettingsFile().WriteInteger("Licence", "Level", level);
    TScopedModalAnswerer answerer([](QDialog& dialog) {
      dialog.reject();
      return true;
    });
    TNoMainModel model;
    TFormMain window(TCommandLine::Parse({}, QDir::currentPath()), &model);
    window.FormCreate();
    window.FinishStart();
    window.setWindowState(Qt::WindowNoState);
    window.resize(1000, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (int i = 0; i < 30; ++i) window.Log(0, QStringLiteral("/home/user/projects/pump/line %1").arg(i));
    for (int i = 0; i < 3; ++i) {
      window.TimerTimer();
      QTest::qWait(50);  // a short settle of the ticks' layout before the sizes and the picture
    }
    auto* console = window.findChild<QWidget*>(QStringLiteral("FrameConsole"));
    ASSERT_NE(console, nullptr);
    const int lineHeight = QFontMetrics(window.Console()->Edit()->font()).lineSpacing();
    EXPECT_GE(console->height(), 12 * lineHeight) << console->height();
    EXPECT_GE(console->width(), 400) << console->width();
    const QImage image = window.grab().toImage();
    const QString target = qEnvironmentVariable("VELA_SCREENSHOT");
    if (!target.isEmpty()) {
      QString named = target;
      named.replace(QStringLiteral(".png"), QStringLiteral("_Level%1.png").arg(level));
      QDir().mkpath(QFileInfo(named).path());
      EXPECT_TRUE(image.save(named));
    }
  }
  SetUsul(nullptr);
}

// Started with -GUI and no project, and at user level 1: the window says what to do.
TEST(FormMainEmptyScreenshot, TheGUILayoutWithoutAProjectAndLevelOne) {
  QTemporaryDir temp;
  const std::unique_ptr<TUsul> usul = MakeTestProgram(temp);
  SetUsul(usul.get());
  struct TCase {
    QStringList Arguments;
    int Level;
    const char* Suffix;
  };
  for (const TCase& c : {TCase{{QStringLiteral("-GUI")}, 4, "GUI"}, TCase{{}, 1, "Level1"}}) {
    usul->SettingsFile().WriteInteger("Licence", "Level", c.Level);
    TScopedModalAnswerer answerer([](QDialog& dialog) {
      dialog.reject();
      return true;
    });
    TNoMainModel model;
    TFormMain window(TCommandLine::Parse(c.Arguments, QDir::currentPath()), &model);
    window.FormCreate();
    window.FinishStart();
    window.resize(800, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.TimerTimer();
    QTest::qWait(50);  // a short settle for late paints before the picture
    EXPECT_FALSE(window.EmptyHint()->isHidden());
    const QImage image = window.grab().toImage();
    const QString target = qEnvironmentVariable("VELA_SCREENSHOT");
    if (!target.isEmpty()) {
      QString named = target;
      named.replace(QStringLiteral(".png"), QStringLiteral("_") + QString::fromUtf8(c.Suffix) + QStringLiteral(".png"));
      QDir().mkpath(QFileInfo(named).path());
      EXPECT_TRUE(image.save(named));
    }
  }
  SetUsul(nullptr);
}

}  // namespace
