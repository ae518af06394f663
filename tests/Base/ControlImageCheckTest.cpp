// The check every control image makes of its windows (tests/common/ControlImage): it
// finds a window past the screen's edge, a least size larger than the screen and a
// button cut off, and passes a window that fits with its buttons in sight or in a
// scroll area.
#include "common/ControlImage.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// The failures the check reports for the window that make builds and shows (and then
// changes once it is on the screen), joined.
std::string Failures(const std::function<void(QWidget&)>& make, const std::function<void(QWidget&)>& then) {
  QWidget window;
  window.setObjectName(QStringLiteral("Probe"));
  window.resize(400, 300);
  make(window);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return "not shown";
  if (then) then(window);
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    ExpectFitsScreen(window);
  }
  std::string text;
  for (int i = 0; i < results.size(); ++i) text += results.GetTestPartResult(i).message() + std::string("\n");
  return text;
}

}  // namespace

TEST(ControlImageCheck, FindsWhatLiesOffTheScreenAndPassesWhatFits) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_EQ(screen.size(), QSize(1280, 1024)) << "the widget tests' screen";
  struct TCase {
    const char* Name;
    std::function<void(QWidget&)> Make;
    std::function<void(QWidget&)> Then;
    const char* Found;  // a part of the report; empty for none
  };
  const TCase cases[] = {
      {"fits", [](QWidget& w) { w.move(100, 100); }, {}, ""},
      // Moved by the user after its first show (where the program placed it).
      {"past the right edge", [](QWidget&) {}, [screen](QWidget& w) { w.move(screen.right() - 200, 100); },
       "leaves the screen's available area"},
      {"least size wider than the screen",
       [](QWidget& w) {
         w.setMinimumWidth(1400);
         w.move(0, 0);
       },
       {}, "its least size 14"},
      {"a button cut off by its panel",
       [](QWidget& w) {
         w.move(100, 100);
         auto* panel = new QWidget(&w);
         panel->setGeometry(10, 10, 60, 40);
         auto* button = new QPushButton(QStringLiteral("Start"), panel);
         button->setObjectName(QStringLiteral("ButtonStart"));
         button->setGeometry(20, 5, 80, 24);
       },
       {}, "its button ButtonStart \"Start\" at (30, 15) 80 x 24 is cut off"},
      {"a button beyond a scroll area's view",
       [](QWidget& w) {
         w.move(100, 100);
         auto* area = new QScrollArea(&w);
         area->setGeometry(10, 10, 100, 60);
         auto* inside = new QWidget;
         inside->resize(600, 60);
         auto* button = new QPushButton(QStringLiteral("Far"), inside);
         button->setGeometry(500, 5, 80, 24);
         area->setWidget(inside);
       },
       {}, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string found = Failures(c.Make, c.Then);
    if (*c.Found == 0) {
      EXPECT_EQ(found, "");
    } else {
      EXPECT_NE(found.find(c.Found), std::string::npos) << found;
    }
  }
}
