// Test entry for libraries without widgets: a GUI application object on the offscreen
// platform (no display; drawing text needs it), numbers in the "C" locale as the program
// sets them, and the user's folders redirected so that no test touches the user's files.
#include <QGuiApplication>
#include <QStandardPaths>

#include "Core/Utils.h"

#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
  IgnoreFileSizeSignal();  // as the program does: a save over the size limit fails, the process lives
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);  // takes the locale from the environment, as the program does
  std::setlocale(LC_NUMERIC, "C");
  QStandardPaths::setTestModeEnabled(true);
  return RUN_ALL_TESTS();
}
