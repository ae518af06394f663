// Test entry for libraries with widgets: as TestMain, with a widget application on the
// offscreen platform, whose one screen is 1280 × 1024 as the Xvfb screen of the control
// images (the least screen the windows are made for), and windows placed on their first
// show as the program places them.
#include <QApplication>
#include <QFile>

#include "Base/WindowPlacement.h"
#include "Core/Utils.h"
#include "common/SkipCheck.h"
#include "common/TestProcess.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

// The offscreen platform's screen, from a configuration file in the process's folder.
void OffscreenScreen(const TTestProcess& process) {
  const QString path = process.Folder() + QStringLiteral("/offscreen-screen.json");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;  // the platform's own screen then
  file.write(R"({"screens": [{"name": "Screen1280x1024", "x": 0, "y": 0, "width": 1280, "height": 1024,
                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  file.close();
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).toLocal8Bit());
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreFileSizeSignal();  // as the program does: a save over the size limit fails, the process lives
  TTestProcess process(argc, argv);  // the process's own folders, before anything reads them
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TSkipCheck::Install();  // a case skips only when it runs elsewhere or cannot run on this machine
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qgetenv("QT_QPA_PLATFORM") == "offscreen") OffscreenScreen(process);
  QApplication app(argc, argv);
  PlaceEveryWindowOnFirstShow();
  std::setlocale(LC_NUMERIC, "C");
  process.Start();
  return RUN_ALL_TESTS();
}
