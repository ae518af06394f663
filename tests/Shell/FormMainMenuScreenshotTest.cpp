// The main window with each of its menus open, and its Quick start page, saved as
// pictures. Run under Xvfb by the tests "FormMainMenu_screenshot" and
// "FormMainQuickStart_screenshot"; offscreen they still check that something was painted.
// The menus go to FormMainMenu_<menu>.png beside the file VELA_SCREENSHOT names.
#include "Shell/FormMain.h"

#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Shell/MainModel.h"
#include "Base/ModalAnswerer.h"
#include "TestProgram.h"
#include "common/ControlImage.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

class FormMainMenuScreenshot : public ::testing::Test {
protected:
  void SetUp() override {
    Usul = MakeTestProgram(Temp);
    SetUsul(Usul.get());
    Usul->SettingsFile().WriteInteger("Licence", "Level", 9);
    const QString samples = Usul->SamplesPath();
    for (const char* name : {"FirstRun", "3-5 Motor", "7_Pump"}) {
      QDir().mkpath(samples + "/" + name);
      QFile file(samples + "/" + name + "/Project.vela");
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QDir().mkpath(Usul->ResourcesPath() + "/Wiki/Getting started");
    QFile station(samples + "/4.json");
    ASSERT_TRUE(station.open(QIODevice::WriteOnly));
    station.write(R"({"state": 1, "speed": 1450, "temperature": 41.5})");
    station.close();
    Answerer = std::make_unique<TScopedModalAnswerer>([](QDialog& dialog) {
      dialog.reject();
      return true;
    });
    Window = std::make_unique<TFormMain>(TCommandLine::Parse({}, QDir::currentPath()), &Model);
    Window->SetTerminator([](int) {});
    Window->FormCreate();
    Window->FinishStart();
    Window->Timer()->stop();
    // The first tick repeats the button bar's panels as menus.
    Window->TimerTimer();
    Window->resize(1000, 600);
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  }
  void TearDown() override {
    Window.reset();
    Answerer.reset();
    SetUsul(nullptr);
  }

  QTemporaryDir Temp;
  std::unique_ptr<TUsul> Usul;
  TNoMainModel Model;
  std::unique_ptr<TScopedModalAnswerer> Answerer;
  std::unique_ptr<TFormMain> Window;
};

TEST_F(FormMainMenuScreenshot, EachMenuOpenOverTheMainWindow) {
  const QString base = qEnvironmentVariable("VELA_SCREENSHOT");
  for (QAction* top : Window->menuBar()->actions()) {
    QMenu* menu = top->menu();
    if (!menu || !top->isVisible() || menu->isEmpty()) continue;
    const QString name = top->text().remove('&');
    SCOPED_TRACE(name.toStdString());
    const QRect place = Window->menuBar()->actionGeometry(top);
    menu->popup(Window->menuBar()->mapToGlobal(place.bottomLeft()));
    QTest::qWait(100);  // a short settle for late paints before the picture
    QImage image = Window->grab().toImage();
    const QImage popup = menu->grab().toImage();
    ASSERT_FALSE(popup.isNull());
    EXPECT_GT(popup.height(), 10);
    {
      QPainter painter(&image);
      painter.drawImage(Window->menuBar()->mapTo(Window.get(), place.bottomLeft()), popup);
    }
    menu->hide();
    if (!base.isEmpty()) {
      QString file = base;
      file.replace(".png", "_" + name + ".png");
      qputenv("VELA_SCREENSHOT", file.toUtf8());
      SaveControlImage(image);
    }
  }
  if (!base.isEmpty()) qputenv("VELA_SCREENSHOT", base.toUtf8());
}

TEST_F(FormMainMenuScreenshot, TheQuickStartPage) {
  QTabWidget* left = Window->PageControlLeftPanel();
  left->setCurrentIndex(left->indexOf(Window->findChild<QWidget*>("TabSheetQuickStart")));
  QTest::qWait(1200);  // one tick of the station timer
  const QImage image = Window->grab().toImage();
  ASSERT_FALSE(image.isNull());
  SaveControlImage(image);
}

}  // namespace
