// Test entry for libraries without widgets: a GUI application object on the offscreen
// platform (no display; drawing text needs it), numbers in the "C" locale as the program
// sets them, and every folder redirected into the process's own (TTestProcess), so that no
// test touches the user's files or those of a test running beside it.
#include <QGuiApplication>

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
  QGuiApplication app(argc, argv);  // takes the locale from the environment, as the program does
  std::setlocale(LC_NUMERIC, "C");
  process.Start();
  return RUN_ALL_TESTS();
}
