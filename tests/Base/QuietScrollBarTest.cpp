// The scroll bar that repaints on a change of range or value only when it looks
// different.
#include "Base/QuietScrollBar.h"

#include "common/WaitFor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Counts a widget's paint events.
class TPaintCounter : public QObject {
public:
  int Paints = 0;

protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

TEST(QuietScrollBar, ChangesRepaintOnlyWhatLooksDifferent) {
  TQuietScrollBar bar(Qt::Vertical);
  bar.resize(16, 300);
  bar.setRange(0, 100000);
  bar.setPageStep(20);
  bar.setValue(100000);
  TPaintCounter counter;
  bar.installEventFilter(&counter);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&bar));
  ASSERT_TRUE(WaitFor([&] { return counter.Paints > 0; }));
  // The paints of showing and activating the window are done.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

  // Steps in order, from a long list scrolled to its end.
  const struct {
    const char* What;
    std::function<void()> Step;
    bool Repaints;
  } steps[] = {
      {"a range that grows with the value at the end", [&] {
         for (int n = 100001; n <= 100200; ++n) {
           bar.setRange(0, n);
           bar.setValue(n);
         }
       }, false},
      {"the same range and steps again", [&] {
         bar.setRange(0, bar.maximum());
         bar.setPageStep(20);
       }, false},
      {"the value to the start", [&] { bar.setValue(0); }, true},
      {"the value back to the end", [&] { bar.setValue(bar.maximum()); }, true},
      {"a range that grows and a value that does not follow", [&] { bar.setRange(0, 2 * bar.maximum()); }, true},
      {"no range at all", [&] { bar.setRange(0, 0); }, true},
  };
  for (const auto& s : steps) {
    const int changes = bar.ChangeRepaints();
    const int paints = counter.Paints;
    s.Step();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(bar.ChangeRepaints() - changes, s.Repaints ? 1 : 0) << s.What;
    if (s.Repaints) {
      EXPECT_TRUE(WaitFor([&] { return counter.Paints > paints; })) << s.What;
    } else {
      EXPECT_EQ(counter.Paints, paints) << s.What;
    }
  }
}

}  // namespace
