// The palette, the colour arithmetic and fitting widgets to the style.
#include "Base/Theme.h"

#include <QApplication>
#include <QPalette>
#include <QPlainTextEdit>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Checks the colour functions, the theme's entries computed with them, and how widgets and tree
// nodes take their colours from the application's palette. Colours are packed with red in the
// lowest byte, so Rgb(1, 2, 3) is 0x030201; parts must lie in 0 to 255, as they are not masked.
// Tests compare with the current palette, so one that changes it has to put it back.
TColor Rgb(int r, int g, int b) { return TColor(r) | TColor(g) << 8 | TColor(b) << 16; }

TEST(Theme, ColourArithmetic) {
  // The input has red in the highest byte, so the outer two bytes change places.
  EXPECT_EQ(RGBToColor(0x112233), 0x332211u);
  // Each part moves 0.4 of its way to 255, rounded down: 8 + 0.4 * 247 = 106.8 gives 106.
  EXPECT_EQ(ShadeColor(Rgb(196, 8, 42), 250), Rgb(219, 106, 127));
  // Here each part is halved: 196, 8, 42 become 98, 4, 21.
  EXPECT_EQ(ShadeColor(Rgb(196, 8, 42), -50), Rgb(98, 4, 21));
  EXPECT_EQ(ShadeColor(ColorButtonFace, 0), ColorButtonFace);  // k = 0 leaves a system colour unresolved
  EXPECT_FALSE(IsSystemColor(ShadeColor(ColorButtonFace, -50)));
  // The mean of each part, rounded down: (192 + 255) / 2 = 223.
  EXPECT_EQ(MixColors(Rgb(192, 128, 255), Rgb(255, 255, 255)), Rgb(223, 191, 255));
  EXPECT_EQ(MixColors(Rgb(1, 1, 1), Rgb(0, 0, 0)), Rgb(0, 0, 0));  // rounded down
  int r, g, b;
  SplitColor(Rgb(1, 2, 3), r, g, b);
  EXPECT_EQ((std::tuple{r, g, b}), (std::tuple{1, 2, 3}));
  EXPECT_FALSE(ToQColor(ColorNone).isValid());
  EXPECT_EQ(ToQColor(0xFF8080), QColor(0x80, 0x80, 0xFF));
}

TEST(Theme, DerivedEntriesAndHighlightRing) {
  const TTheme& t = TTheme::Get();
  EXPECT_EQ(&t, &TTheme::Get());
  const struct {
    const char* Name;
    TColor Value;
    TColor Expected;
  } cases[] = {
      {"LightRed", t.LightRed, Rgb(219, 106, 127)},     {"LightGreen", t.LightGreen, Rgb(127, 219, 106)},
      {"LightCyan", t.LightCyan, Rgb(102, 255, 255)},   {"DarkRed", t.DarkRed, Rgb(98, 4, 21)},
      {"DarkGreen", t.DarkGreen, Rgb(21, 98, 4)},       {"DarkCyan", t.DarkCyan, Rgb(0, 127, 127)},
      {"LightOrange", t.LightOrange, t.LightYellow},    {"DarkOrange", t.DarkOrange, t.DarkYellow},
      {"Error", t.Error, t.LightRed},                   {"StateNote", t.StateNote, Rgb(192, 128, 255)},
      {"Severity0", t.Severity[0], ColorNone},          {"Severity4", t.Severity[4], t.LightPurple},
      {"Severity5", t.Severity[5], Rgb(255, 231, 191)}, {"Severity6", t.Severity[6], Rgb(178, 255, 255)},
      {"Severity7", t.Severity[7], Rgb(223, 191, 255)}, {"Severity8", t.Severity[8], Rgb(237, 180, 191)},
      {"Severity9", t.Severity[9], Rgb(191, 237, 180)}, {"Severity10", t.Severity[10], Rgb(194, 205, 255)},
  };
  // Several expected values follow from others: Severity8 is LightRed mixed with white, as (219 +
  // 255) / 2 = 237, (106 + 255) / 2 = 180 and (127 + 255) / 2 = 191.
  for (const auto& c : cases) EXPECT_EQ(c.Value, c.Expected) << c.Name;
  EXPECT_EQ(t.Highlight(1), t.Severity[5]);
  EXPECT_EQ(t.Highlight(6), t.Severity[10]);
  // The ring has six colours, Severity 5 to 10, and counts from 1, so 7 starts again at the first.
  EXPECT_EQ(t.Highlight(7), t.Severity[5]);
  EXPECT_EQ(t.ListBackground, FromQColor(QApplication::palette().color(QPalette::Base)));
}

TEST(Theme, ApplyFollowsTheStyleButKeepsColoursOfTheirOwn) {
  const QPalette saved = QApplication::palette();
  QWidget form;
  auto* facePanel = new QWidget(&form);
  auto* redPanel = new QWidget(&form);
  SetWidgetColor(facePanel, QPalette::Window, ColorButtonFace);
  SetWidgetColor(redPanel, QPalette::Window, Rgb(255, 0, 0));

  QPalette dark = saved;
  dark.setColor(QPalette::Window, QColor(40, 40, 40));
  QApplication::setPalette(dark);
  // Only the form is passed; its child panels must be reached through it.
  TTheme::Apply(&form);
  EXPECT_EQ(facePanel->palette().color(QPalette::Window), QColor(40, 40, 40));
  EXPECT_EQ(redPanel->palette().color(QPalette::Window), QColor(255, 0, 0));
  // A role handed back to the style follows it again.
  SetWidgetColor(redPanel, QPalette::Window, ColorButtonFace);
  EXPECT_EQ(redPanel->palette().color(QPalette::Window), QColor(40, 40, 40));
  // The palette belongs to the whole application. It is restored before the memo is checked, since
  // the theme's list background is expected to match the original palette.
  QApplication::setPalette(saved);

  QPlainTextEdit memo;
  TTheme::ApplyToMemo(&memo);
  EXPECT_EQ(FromQColor(memo.palette().color(QPalette::Base)), TTheme::Get().ListBackground);
  EXPECT_EQ(FromQColor(memo.palette().color(QPalette::Text)), TTheme::Get().Text);
}

TEST(Theme, StyleColorAndTreeNodes) {
  EXPECT_EQ(TTheme::StyleColor(Rgb(1, 2, 3)), Rgb(1, 2, 3));
  EXPECT_EQ(TTheme::StyleColor(ColorHighlight), FromQColor(QApplication::palette().color(QPalette::Highlight)));
  const TTheme& t = TTheme::Get();
  // A node without a colour of its own gets black text.
  EXPECT_EQ(t.TreeNodeColors(false, ColorNone).Text, Rgb(0, 0, 0));
  EXPECT_EQ(t.TreeNodeColors(false, t.Red).Text, t.Red);
  EXPECT_EQ(t.TreeNodeColors(true, ColorNone).Background, TTheme::StyleColor(ColorHighlight));
  EXPECT_EQ(t.TreeNodeColors(false, ColorNone).Background, TTheme::StyleColor(ColorWindow));
}

}  // namespace
