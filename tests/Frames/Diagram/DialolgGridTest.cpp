// The grid dialog: which buttons it shows for the steps it was opened with, what its
// getters give, typed steps limited to 1..250, and that only "&Ok" changes the frame.
#include "Frames/Diagram/DialolgGrid.h"

#include "Frames/Diagram/FrameDiagram.h"
#include "Base/ModalAnswerer.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

int Checked(QRadioButton* (TDialolgGrid::*button)(int) const, const TDialolgGrid& dialog) {
  int found = -1;
  for (int i = 0; i < 6; ++i)
    if ((dialog.*button)(i)->isChecked()) {
      if (found >= 0) return -2;  // two checked
      found = i;
    }
  return found;
}

TEST(DialolgGrid, ShowsThePresetOfEachGroup) {
  struct TCase {
    int px, py, sx, sy;
    int position, size;  // checked button index: 0 "Off" .. 4 "100", 5 "User defined:"
  };
  const TCase cases[] = {
      {1, 1, 1, 1, 0, 0},
      {25, 25, 50, 50, 2, 3},
      {5, 25, 100, 100, 0, 4},  // differing steps keep the start state "Off"
      {7, 7, 0, 0, 5, 0},       // no preset for 7; 0 counts as "Off"
  };
  for (const TCase& c : cases) {
    TDialolgGrid dialog(nullptr, c.px, c.py, c.sx, c.sy);
    EXPECT_EQ(Checked(&TDialolgGrid::PositionButton, dialog), c.position) << c.px << "x" << c.py;
    EXPECT_EQ(Checked(&TDialolgGrid::SizeButton, dialog), c.size) << c.sx << "x" << c.sy;
    EXPECT_TRUE(dialog.EditPositionX()->text().isEmpty());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Grid"));
  }
}

TEST(DialolgGrid, GettersLimitTheSteps) {
  TDialolgGrid dialog(nullptr, 0, 300, 1, 250);
  int x = 0, y = 0;
  dialog.GetPosition(x, y);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 250);
  dialog.GetSize(x, y);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 250);
}

TEST(DialolgGrid, PresetClickSetsBothStepsAndTheEdits) {
  TDialolgGrid dialog(nullptr, 1, 1, 1, 1);
  dialog.PositionButton(2)->click();
  dialog.SizeButton(4)->click();
  EXPECT_EQ(Checked(&TDialolgGrid::PositionButton, dialog), 2);
  EXPECT_EQ(Checked(&TDialolgGrid::SizeButton, dialog), 4);
  // The edits show the preset without switching to "User defined:".
  EXPECT_EQ(dialog.EditPositionX()->text(), QStringLiteral("25"));
  EXPECT_EQ(dialog.EditSizeHeight()->text(), QStringLiteral("100"));
  int x = 0, y = 0;
  dialog.GetPosition(x, y);
  EXPECT_EQ(x * 1000 + y, 25025);
  dialog.GetSize(x, y);
  EXPECT_EQ(x * 1000 + y, 100100);
}

TEST(DialolgGrid, TypedStepsAreReadAndLimited) {
  struct TCase {
    const char* text;
    int expected;  // the position x step; the dialog was opened with 5
  };
  const TCase cases[] = {{"12", 12}, {"0", 1}, {"-4", 1}, {"300", 250}, {"99999999999", 250}, {"abc", 5}, {"", 5}};
  for (const TCase& c : cases) {
    TDialolgGrid dialog(nullptr, 5, 5, 1, 1);
    dialog.EditPositionX()->setFocus();
    QTest::keyClicks(dialog.EditPositionX(), QString::fromLatin1(c.text));
    if (*c.text == 0) dialog.EditPositionX()->setText(QString());
    int x = 0, y = 0;
    dialog.GetPosition(x, y);
    EXPECT_EQ(x, c.expected) << c.text;
    EXPECT_EQ(y, 5) << c.text;
    if (*c.text) {
      EXPECT_EQ(Checked(&TDialolgGrid::PositionButton, dialog), 5) << c.text;
    }
  }
  // The size edits work the same way for their group.
  TDialolgGrid dialog(nullptr, 1, 1, 25, 25);
  QTest::keyClicks(dialog.EditSizeHeight(), QStringLiteral("400"));
  int x = 0, y = 0;
  dialog.GetSize(x, y);
  EXPECT_EQ(x, 25);
  EXPECT_EQ(y, 250);
  EXPECT_EQ(Checked(&TDialolgGrid::SizeButton, dialog), 5);
  EXPECT_EQ(Checked(&TDialolgGrid::PositionButton, dialog), 0);
}

TEST(DialolgGrid, OnlyOkChangesTheFrame) {
  struct TCase {
    const char* how;
    bool changed;
  };
  for (const TCase c : {TCase{"ok", true}, TCase{"cancel", false}, TCase{"close", false}}) {
    TFrameDiagram frame;
    frame.SetGrid(0x01010101);
    const std::string how = c.how;
    TScopedModalAnswerer answer([&](QDialog& d) {
      auto& dialog = dynamic_cast<TDialolgGrid&>(d);
      dialog.PositionButton(2)->click();
      QTest::keyClicks(dialog.EditSizeWidth(), QStringLiteral("7"));
      if (how == "ok") QTest::mouseClick(dialog.ButtonOk(), Qt::LeftButton);
      if (how == "cancel") QTest::mouseClick(dialog.ButtonCancel(), Qt::LeftButton);
      if (how == "close") dialog.reject();
      return true;
    });
    EXPECT_EQ(EditGrid(frame), c.changed) << how;
    EXPECT_EQ(frame.GetGrid(), c.changed ? 0x19190701u : 0x01010101u) << how;
  }
}

}  // namespace
