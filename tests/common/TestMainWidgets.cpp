// Test entry for libraries with widgets: as TestMain, with a widget application on the
// offscreen platform.
#include <QApplication>

#include "Core/Utils.h"
#include "common/SkipCheck.h"
#include "common/TestProcess.h"

#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
  IgnoreFileSizeSignal();  // as the program does: a save over the size limit fails, the process lives
  TTestProcess process(argc, argv);  // the process's own folders, before anything reads them
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TSkipCheck::Install();  // a case skips only when it runs elsewhere or cannot run on this machine
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  process.Start();
  return RUN_ALL_TESTS();
}
