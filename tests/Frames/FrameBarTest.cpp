// The stacked bars: heights, markers, names, progress, link delivery.
#include "Frames/FrameBar.h"

#include "Frames/FrameTypeRestrains.h"
#include "Core/Flags.h"
#include "Base/Theme.h"

#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// An owner that is both a widget and a link receiver. It stores the links in order of arrival, so
// a test can compare the whole list and notice an extra one.
class TLinkWindow : public QWidget, public TBarLinkReceiver {
public:
  void BarLinkClicked(const QString& link) override { Links.append(link); }
  QStringList Links;
};

TEST(FrameBar, HeightsFollowTheKindAndTheLinesOfText) {
  QWidget owner;
  TFrameBarContainer container(&owner);
  // One line gives 20 pixels and each further line adds 14: two lines make 34, three make 48. An
  // empty text still counts as one line.
  const struct {
    const char* Text;
    int Height;
  } texts[] = {{"one line", 20}, {"two\nlines", 34}, {"three\r\nlines\nhere", 48}, {"", 20}};
  for (const auto& t : texts) {
    auto* bar = static_cast<TFrameBarHTMLInfo*>(container.Add(new TFrameBarHTMLInfo(&owner, t.Text, ColorNone, ColorNone, 0)));
    EXPECT_EQ(bar->height(), t.Height) << t.Text;
  }
  // Index 2 is the third text of the table, the one that mixes CR LF with a bare line feed.
  auto* last = static_cast<TFrameBarHTMLInfo*>(container.Bars()[2]);
  EXPECT_EQ(last->Label()->text(), QStringLiteral("three<br>lines<br>here")) << "line feeds become breaks, CRs go";
  EXPECT_EQ(last->Label()->font().pointSize(), 9) << "size 0 means 9";
  EXPECT_EQ(container.Add(new TFrameBarSeperator(&owner, ColorNone))->height(), 8);
  EXPECT_EQ(container.Add(new TFrameBarProgressBar(&owner, "Check", 10, false, ColorNone))->height(), 18);
}

TEST(FrameBar, BarsStackInOrderAndGetDistinctNames) {
  QWidget owner;
  TFrameBarContainer container(&owner);
  TFrameBarBase* a = container.Add(new TFrameBarSeperator(&owner, 0xFFFFFF));
  TFrameBarBase* b = container.Add(new TFrameBarHTMLInfo(&owner, "x", 0x0000FF, 0xFFFFFF, 10));
  EXPECT_EQ(container.Bars(), (QList<TFrameBarBase*>{a, b}));
  EXPECT_TRUE(a->objectName().startsWith(QStringLiteral("FrameBarBase")));
  // The prefix FrameBarBase takes 12 characters, so 8 more follow it; that part has to tell the
  // bars of one container apart.
  EXPECT_EQ(a->objectName().size(), 20);
  EXPECT_NE(a->objectName(), b->objectName());
  EXPECT_TRUE(static_cast<TFrameBarHTMLInfo*>(b)->HasMarker());
  EXPECT_EQ(static_cast<TFrameBarHTMLInfo*>(b)->Label()->font().pointSize(), 10);
  EXPECT_FALSE(TFrameBarHTMLInfo(&owner, "x", ColorNone, ColorNone, 0).HasMarker());
}

TEST(FrameBar, AnAnimatedProgressBarBecomesANormalOneAtItsFirstPosition) {
  QWidget owner;
  TFrameBarContainer container(&owner);
  auto* bar = static_cast<TFrameBarProgressBar*>(container.Add(new TFrameBarProgressBar(&owner, "Run", 5, true, ColorNone)));
  EXPECT_TRUE(bar->IsAnimated());
  // Qt shows a busy indicator while minimum and maximum are both 0. The 5 from the constructor
  // therefore only turns up as the maximum after SetPosition.
  EXPECT_EQ(bar->ProgressBar()->maximum(), 0) << "busy without a position";
  bar->SetPosition(2);
  EXPECT_FALSE(bar->IsAnimated());
  EXPECT_EQ(bar->ProgressBar()->maximum(), 5);
  EXPECT_EQ(bar->ProgressBar()->value(), 2);
}

TEST(FrameBar, LinksReachAnOwnerThatTakesThemAndNobodyElse) {
  TLinkWindow window;
  QWidget plain;
  TFrameBarContainer container(&window);
  auto* taken = static_cast<TFrameBarHTMLInfo*>(container.Add(new TFrameBarHTMLInfo(&window, "<a href=\"x\">x</a>", ColorNone, ColorNone, 0)));
  // This bar sits in the container of window but has plain as its own owner. Its link must not
  // show up in window.Links, so delivery goes by the owner of the bar and not by the container.
  auto* ignored = static_cast<TFrameBarHTMLInfo*>(container.Add(new TFrameBarHTMLInfo(&plain, "<a href=\"y\">y</a>", ColorNone, ColorNone, 0)));
  // Emitting the signal of the label stands for a click and needs no shown window or mouse
  // position.
  emit taken->Label()->linkActivated(QStringLiteral("x"));
  emit ignored->Label()->linkActivated(QStringLiteral("y"));
  EXPECT_EQ(window.Links, QStringList{QStringLiteral("x")});
}

TEST(TypeRestrains, NamesColoursAndLightening) {
  EXPECT_STREQ(TypeRestrainsName[3], "number");
  EXPECT_STREQ(TypeRestrainsName[8], "thread");
  // Each channel goes from 128 to 160, a quarter more.
  EXPECT_EQ(LightenColor(0x808080), 0xA0A0A0u) << "clGray becomes 160, 160, 160";
  // Green stays 0 here, so lightening is no fixed addition to every channel.
  EXPECT_EQ(LightenColor(0xFF00FF), 0xFF00FFu) << "capped at 255";
  TFrameTypeRestrains frame(nullptr);
  frame.SetTypes(TFlags(0x18));
  EXPECT_EQ(frame.Types(), 0x18u);
  frame.Inverse();
  // 511 has the nine bits 0 to 8 set. Taking out 0x18, bits 3 and 4, leaves 487, so Inverse must
  // not set bits above the ninth.
  EXPECT_EQ(frame.Types(), 511u & ~0x18u);
  frame.Reset();
  // Reset does not clear the set: bit 3 alone stays on.
  EXPECT_EQ(frame.Types(), 8u);
}

}  // namespace
