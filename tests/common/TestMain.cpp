// Test entry for libraries without widgets: a core application object as the program
// has one, numbers in the "C" locale as the program sets them, and the user's folders
// redirected so that no test touches the user's files.
#include <QCoreApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QCoreApplication app(argc, argv);  // takes the locale from the environment, as the program does
  std::setlocale(LC_NUMERIC, "C");
  QStandardPaths::setTestModeEnabled(true);
  return RUN_ALL_TESTS();
}
