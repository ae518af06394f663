// The save-all dialog: ticks, the tick buttons and the answer.
#include "Dialogs/DialogSaveAll.h"

#include "Base/ModalAnswerer.h"

#include <QListWidget>
#include <QPushButton>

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
