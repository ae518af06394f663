// The layout that wraps a row of button groups instead of widening its window.
#include "Base/FlowLayout.h"

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A window with a bar of fixed-size buttons (80, 120, 200, 60 and 100 wide, 24 high) in
// a flow layout over a stretching editor.
struct TBar {
  QWidget Window;
  QWidget* Bar = new QWidget(&Window);
  TFlowLayout* Flow = new TFlowLayout(Bar, 4);
  QWidget* Editor = new QWidget(&Window);
  std::vector<QPushButton*> Buttons;
  TBar() {
    Flow->setContentsMargins(2, 2, 2, 2);
    for (int width : {80, 120, 200, 60, 100}) {
      auto* button = new QPushButton(QStringLiteral("b"), Bar);
      button->setFixedSize(width, 24);
      Flow->addWidget(button);
      Buttons.push_back(button);
    }
    auto* column = new QVBoxLayout(&Window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(Bar);
    column->addWidget(Editor, 1);
  }
  // The tops of the buttons' rows, in order.
  std::vector<int> Tops() const {
    std::vector<int> tops;
    for (const QPushButton* b : Buttons) tops.push_back(b->y());
    return tops;
  }
};

}  // namespace

// The least width is the widest button's; the hint is one row of all of them.
TEST(FlowLayout, ItsLeastWidthIsTheWidestItemAndItsHintOneRow) {
  TBar bar;
  EXPECT_EQ(bar.Flow->minimumSize(), QSize(204, 28));
  EXPECT_EQ(bar.Flow->sizeHint(), QSize(80 + 120 + 200 + 60 + 100 + 4 * 4 + 4, 28));
  EXPECT_LE(bar.Window.minimumSizeHint().width(), 204);
}

// However wide the window is made, down to its least width, every button lies whole
// inside the bar, in rows of increasing tops; the bar grows by the rows it needs and the
// editor keeps the rest.
TEST(FlowLayout, ANarrowerWindowWrapsTheButtonsIntoRowsThatStayInSight) {
  struct TCase {
    int Width;
    std::vector<int> Tops;
  };
  const TCase cases[] = {
      {600, {2, 2, 2, 2, 2}},        // one row
      {500, {2, 2, 2, 2, 30}},       // the last button wraps
      {380, {2, 2, 30, 30, 30}},     // two rows
      {330, {2, 2, 30, 30, 58}},     // three rows
      {210, {2, 2, 30, 58, 58}},
      {204, {2, 30, 58, 86, 86}},    // its least width: the widest button alone in its row
  };
  TBar bar;
  bar.Window.resize(600, 300);
  bar.Window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar.Window));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Width);
    bar.Window.resize(c.Width, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.Window.width(), c.Width);
    EXPECT_EQ(bar.Tops(), c.Tops);
    for (const QPushButton* b : bar.Buttons) EXPECT_TRUE(bar.Bar->rect().contains(b->geometry())) << b->geometry().x();
    EXPECT_EQ(bar.Bar->height(), c.Tops.back() + 24 + 2);
    EXPECT_EQ(bar.Editor->y(), bar.Bar->height());
    EXPECT_EQ(bar.Editor->height(), 300 - bar.Bar->height());
  }
}

// Hidden items take no room; removing an item gives it back to the caller.
TEST(FlowLayout, HiddenItemsTakeNoRoomAndTakenItemsLeave) {
  TBar bar;
  bar.Window.resize(330, 200);
  bar.Window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar.Window));
  bar.Buttons[2]->hide();
  QCoreApplication::processEvents();
  EXPECT_EQ(bar.Buttons[3]->pos(), QPoint(2 + 80 + 4 + 120 + 4, 2));
  EXPECT_EQ(bar.Flow->minimumSize().width(), 124);
  QLayoutItem* item = bar.Flow->takeAt(0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->widget(), bar.Buttons[0]);
  delete item;
  EXPECT_EQ(bar.Flow->count(), 4);
  EXPECT_EQ(bar.Flow->takeAt(9), nullptr);
}
