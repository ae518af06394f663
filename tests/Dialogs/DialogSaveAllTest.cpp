// The save-all dialog: ticks, the tick buttons and the answer.
#include "Dialogs/DialogSaveAll.h"

#include "Base/ModalAnswerer.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QList<bool> Ticks(const TDialogSaveAll& dialog) {
  QList<bool> ticks;
  for (int i = 0; i < dialog.ListView()->count(); ++i) ticks.append(dialog.IsChecked(i));
  return ticks;
}

TEST(DialogSaveAll, EntriesStartTickedAndButtonsChangeEveryTick) {
  TDialogSaveAll dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Save"));
  dialog.Fill({QStringLiteral("Chart--c"), QStringLiteral("vela project"), QStringLiteral("Lua--x")});
  ASSERT_EQ(dialog.ListView()->count(), 3);
  EXPECT_EQ(dialog.ListView()->item(1)->text(), QStringLiteral("vela project"));
  EXPECT_EQ(Ticks(dialog), (QList<bool>{true, true, true}));
  dialog.ListView()->item(1)->setCheckState(Qt::Unchecked);
  dialog.ButtonInvert()->click();
  EXPECT_EQ(Ticks(dialog), (QList<bool>{false, true, false}));
  dialog.ButtonNone()->click();
  EXPECT_EQ(Ticks(dialog), (QList<bool>{false, false, false}));
  dialog.ButtonAll()->click();
  EXPECT_EQ(Ticks(dialog), (QList<bool>{true, true, true}));
  EXPECT_FALSE(dialog.IsChecked(7));
}

// Guards: the tick of an entry of several lines (a level's entry with the names of its
// blocks below) stands beside its first line, in the column of the other ticks: a click
// there takes it off, a click beside its last line leaves it.
TEST(DialogSaveAll, TheTickOfAnEntryOfSeveralLinesStandsBesideItsFirstLine) {
  TDialogSaveAll dialog(nullptr);
  dialog.Fill({QStringLiteral("Chart--c"), QStringLiteral("Level of S--s: 3 blocks\n  A--a\n  B--b\n  C--c"),
               QStringLiteral("vela project")});
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QListWidget* list = dialog.ListView();
  const QRect one = list->visualItemRect(list->item(0));
  const QRect level = list->visualItemRect(list->item(1));
  ASSERT_GE(level.height(), 3 * one.height()) << "the names stand below the first line, one a line";
  // Where a one-line entry's tick is: a click there takes it off.
  const int x = one.left() + one.height() / 2;
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(x, one.center().y()));
  ASSERT_EQ(Ticks(dialog), (QList<bool>{false, true, true})) << "the click is on the tick";
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(x, level.bottom() - one.height() / 2));
  EXPECT_EQ(Ticks(dialog), (QList<bool>{false, true, true})) << "beside the last line";
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(x, level.top() + one.height() / 2));
  EXPECT_EQ(Ticks(dialog), (QList<bool>{false, false, true})) << "beside the first line";
}

TEST(DialogSaveAll, AskGivesTheTicksOnOkAndFalseOnCancel) {
  QList<bool> ticked;
  {
    TScopedModalAnswerer answerer([](QDialog& d) {
      auto& dialog = static_cast<TDialogSaveAll&>(d);
      dialog.ListView()->item(0)->setCheckState(Qt::Unchecked);
      dialog.ButtonOk()->click();
      return true;
    });
    EXPECT_TRUE(AskSaveAll(nullptr, {QStringLiteral("a"), QStringLiteral("b")}, ticked));
  }
  EXPECT_EQ(ticked, (QList<bool>{false, true}));
  {
    TScopedModalAnswerer answerer([](QDialog& d) {
      static_cast<TDialogSaveAll&>(d).ButtonCancel()->click();
      return true;
    });
    EXPECT_FALSE(AskSaveAll(nullptr, {QStringLiteral("a")}, ticked));
  }
  {
    TScopedModalAnswerer answerer([](QDialog&) { return true; });  // closed by its frame
    EXPECT_FALSE(AskSaveAll(nullptr, {QStringLiteral("a")}, ticked));
  }
}

}  // namespace
