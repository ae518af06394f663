// The type-restraint dialog and its frame: the buttons "All", "None", "Inverse", Reset,
// and that only "Ok" writes the word.
#include "Dialogs/DialogPinConfig.h"

#include "Core/Flags.h"
#include "Frames/FrameTypeRestrains.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Searches all descendants, not just direct children, for the exact label. The callers click the
// result unchecked, so a changed label ends in a null pointer.
QPushButton* Button(QWidget& parent, const QString& text) {
  for (QPushButton* button : parent.findChildren<QPushButton*>())
    if (button->text() == text) return button;
  return nullptr;
}

TEST(FrameTypeRestrains, ButtonsAndReset) {
  TFrameTypeRestrains frame(nullptr);
  frame.SetTypes(TFlags(1 | 8));
  ASSERT_EQ(frame.Tree()->topLevelItemCount(), 9);
  EXPECT_EQ(frame.Tree()->topLevelItem(6)->text(0), QStringLiteral("function"));
  Button(frame, QStringLiteral("Inverse"))->click();
  // Nine types fill nine bits, 511 in all. Inverting 1 + 8 = 9 leaves 502.
  EXPECT_EQ(frame.Types(), 511u & ~9u) << "nil and number off, the seven others on";
  Button(frame, QStringLiteral("All"))->click();
  EXPECT_EQ(frame.Types(), 511u);
  // Reset goes to 8 and not back to the 9 given to SetTypes.
  frame.Reset();
  EXPECT_EQ(frame.Types(), 8u);
  Button(frame, QStringLiteral("None"))->click();
  EXPECT_EQ(frame.Types(), 0u);
  // Channels of 0x80 rise to 0xA0, while 0x00 and 0xFF stay as they are.
  EXPECT_EQ(LightenColor(0x808080), 0xA0A0A0u);
  EXPECT_EQ(LightenColor(0xFF00FF), 0xFF00FFu);
}

TEST(DialogTypeRestrains, OnlyOkWritesTheWord) {
  for (const bool ok : {true, false}) {
    TFlags flags(8);
    TDialogTypeRestrains dialog(nullptr, &flags);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Type restrains"));
    // The frame now holds 511 in both runs, so the final word shows whether the closing button
    // wrote it.
    Button(*dialog.TypeFrame(), QStringLiteral("All"))->click();
    Button(dialog, ok ? QStringLiteral("Ok") : QStringLiteral("Cancel"))->click();
    EXPECT_EQ(flags.GetWord(), ok ? 511u : 8u);
  }
}

}  // namespace
