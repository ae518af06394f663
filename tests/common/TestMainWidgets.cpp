// Test entry for libraries with widgets: as TestMain, with a widget application on the
// offscreen platform.
#include <QApplication>
#include <QStandardPaths>

#include "Core/Utils.h"

#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
  IgnoreFileSizeSignal();  // as the program does: a save over the size limit fails, the process lives
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QStandardPaths::setTestModeEnabled(true);
  return RUN_ALL_TESTS();
}
