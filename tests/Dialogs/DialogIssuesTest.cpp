// The issues collector writing into the issues window: headings, counts, texts, links.
#include "Dialogs/DialogIssues.h"

#include "Blocks/TestKind.h"
#include "DialogsTestSupport.h"
#include "Frames/FrameBar.h"
#include "Base/Theme.h"
#include "common/ControlImage.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Each bar as "sep", "text:<html>" or "issue<marker>:<html>" (marker: the severity whose
// theme colour it has, or "-" for none).
std::vector<std::string> Bars(const TDialogIssues& dialog) {
  // Walks the bars in their order in the window and tells the kinds apart by qobject_cast; a bar
  // that is neither a separator nor a text counts as progress. An issue "one" of severity 2
  // becomes "issue2:one".
  std::vector<std::string> bars;
  for (TFrameBarBase* bar : dialog.FrameBarContainer()->Bars()) {
    if (qobject_cast<TFrameBarSeperator*>(bar)) {
      bars.push_back("sep");
    } else if (auto* text = qobject_cast<TFrameBarHTMLInfo*>(bar)) {
      std::string marker = "-";
      // Finds the severity by comparing colours. Should two severities share a colour, the higher
      // number wins, as the loop does not stop at the first match; a marker of any other colour
      // stays "-".
      for (int s = 0; s <= 4; ++s)
        if (text->HasMarker() && text->Marker() == TTheme::Get().Severity[s]) marker = std::to_string(s);
      bars.push_back((text->HasMarker() ? "issue" + marker : std::string("text")) + ":" + text->Html());
    } else {
      bars.push_back("progress");
    }
  }
  return bars;
}

// A heading, made of a separator and the block's name, comes when an issue names another block
// than the last one. The issue without a block joins the run of A, and A gets a second heading
// once B has come between.
TEST(DialogIssues, HeadingsComeBeforeEachRunOfABlocksIssues) {
  TDialogIssues dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Issues"));
  TTestKind a("A"), b("B");
  TIssues issues(&dialog);
  issues.AddIssue(&a, "one", 2);
  issues.AddIssue(&a, "two", 3);
  issues.AddIssue(nullptr, "loose", 1);
  EXPECT_EQ(issues.LastBlock(), &a) << "an issue without a block keeps the last block";
  issues.AddIssue(&b, "three", 4);
  issues.AddIssue(&a, "four", 1);
  EXPECT_EQ(Bars(dialog), (std::vector<std::string>{"sep", "text:Block <b>A</b>", "issue2:one", "issue3:two",
                                                    "issue1:loose", "sep", "text:Block <b>B</b>", "issue4:three", "sep",
                                                    "text:Block <b>A</b>", "issue1:four"}));
  // Both ends of the range are included. The severities added are 2, 3, 1, 4 and 1, so 2 to 4
  // gives three, 1 to 4 gives five and 3 to 3 gives one.
  EXPECT_EQ(issues.Count(2, 4), 3) << "severity 1 lines are not counted from 2 on";
  EXPECT_EQ(issues.Count(1, 4), 5);
  EXPECT_EQ(issues.Count(3, 3), 1);
}

// A text gets a heading like an issue but carries its own marker and background colours instead of
// a severity, so no range of Count finds it.
TEST(DialogIssues, TextsAreNotCountedAndUseTheirOwnColours) {
  TDialogIssues dialog(nullptr);
  TTestKind a("A");
  TIssues issues(&dialog);
  issues.AddText(&a, "Pin 'u' has no connected wire nor a default value", TIssues::Red, TIssues::NoColor);
  EXPECT_EQ(issues.Count(0, 4), 0);
  const QList<TFrameBarBase*> bars = dialog.FrameBarContainer()->Bars();
  // The static casts below rely on this order: separator, heading, then the text at index 2. The
  // size is asserted first, so that a missing bar ends the test before an index runs past the
  // list.
  ASSERT_EQ(bars.size(), 3);
  EXPECT_EQ(static_cast<TFrameBarSeperator*>(bars[0])->Color(), TIssues::NoColor) << "the separator takes the background";
  auto* line = static_cast<TFrameBarHTMLInfo*>(bars[2]);
  EXPECT_EQ(line->Marker(), TIssues::Red);
  EXPECT_EQ(line->Background(), TIssues::NoColor);
}

// Each of these calls brings a fixed text and severity. The links inside name a tab of the
// simulation settings, in the form that OpenLink takes.
TEST(DialogIssues, ReadyMadeIssuesHaveTheirTextsAndSeverities) {
  TDialogIssues dialog(nullptr);
  TTestKind a("A");
  TIssues issues(&dialog);
  issues.AddRealtimeRequired(&a);
  issues.AddEndlessRunAdvice(&a);
  issues.AddSecurityDisabledLibrary(&a, "io");
  const std::vector<std::string> bars = Bars(dialog);
  // One separator, one heading and three issues: all three belong to the same block, so the
  // heading comes once.
  ASSERT_EQ(bars.size(), 5u);
  EXPECT_EQ(bars[2],
            "issue3:This block must run in realtime. So enable this option in <a "
            "href=\"DialogSimulationSettings.TabSheetGeneral\">simulation settings</a>");
  EXPECT_EQ(bars[3],
            "issue2:A realtime system mostly runs endless.\nSet <i>Simulation end time</i> to 0.0 for local "
            "simulations.\nFor a realtime target system set the option <i>Endless run</i>");
  EXPECT_EQ(bars[4],
            "issue3:The system library <b>io</b> is disabled for security reasons. Enable this library in <a "
            "href=\"DialogSimulationSettings.TabSheetSecurity\">simulation settings</a>");
  EXPECT_EQ(issues.Count(2, 4), 3);
}

// Each summary adds a separator and a line, so the two calls give four bars with the lines at 1
// and 3. Zero has its own text and the Ok colour; another count is written out in the Error
// colour.
TEST(DialogIssues, TheSummaryCountsOrSaysNoIssues) {
  TDialogIssues dialog(nullptr);
  dialog.AddSummary(0);
  dialog.AddSummary(3);
  const QList<TFrameBarBase*> bars = dialog.FrameBarContainer()->Bars();
  ASSERT_EQ(bars.size(), 4);
  auto* none = static_cast<TFrameBarHTMLInfo*>(bars[1]);
  EXPECT_EQ(none->Html(), "No issues found");
  EXPECT_EQ(none->Marker(), TTheme::Get().Ok);
  auto* some = static_cast<TFrameBarHTMLInfo*>(bars[3]);
  EXPECT_EQ(some->Html(), "3 issues found!");
  EXPECT_EQ(some->Marker(), TTheme::Get().Error);
}

// A link to the simulation settings ends in a message, while unknown targets are passed over
// silently. The recorder stands first so that it is in place before a link is opened.
TEST(DialogIssues, LinksToSettingsAreNotAvailableAndOthersAreIgnored) {
  TRecordingErrors errors;
  TDialogIssues dialog(nullptr);
  dialog.OpenLink(QStringLiteral("DialogSimulationSettings.TabSheetModules.Common\\filter"));
  EXPECT_EQ(errors.Messages,
            std::vector<std::string>{"The simulation settings dialog is not available here"});
  // Both lists are emptied because the last check reads All, where the attempt to open a web
  // address is found, and expects a single entry there.
  errors.Messages.clear();
  errors.All.clear();
  dialog.OpenLink(QStringLiteral("somewhere.else"));
  dialog.OpenLink(QStringLiteral("1"));
  EXPECT_TRUE(errors.Messages.empty());
  // A text that only begins with "http" is no web address and starts nothing.
  dialog.OpenLink(QStringLiteral("httpx://run.me"));
  ASSERT_EQ(errors.All.size(), 1u);
  EXPECT_EQ(errors.All[0].back(), "Try to open 'httpx://run.me'");
}

// Emits the signal that QLabel gives when the user clicks a link, so the whole way from the label
// through the bar to the window is tested.
TEST(DialogIssues, ALinkInALineReachesTheWindow) {
  TRecordingErrors errors;
  TDialogIssues dialog(nullptr);
  // Added to the window directly and not through TIssues, so no heading comes before it and the
  // line is bar 0.
  dialog.AddIssue("see <a href=\"DialogSimulationSettings.TabSheetGeneral\">settings</a>", 3);
  auto* line = static_cast<TFrameBarHTMLInfo*>(dialog.FrameBarContainer()->Bars()[0]);
  emit line->Label()->linkActivated(QStringLiteral("DialogSimulationSettings.TabSheetGeneral"));
  EXPECT_EQ(errors.Messages.size(), 1u);
}

// Guards that a note longer than the window is wide wraps inside it, its line growing to
// hold all of it, instead of running off the right edge.
TEST(DialogIssues, ALongNoteWrapsInsideTheWindow) {
  TDialogIssues dialog(nullptr);
  // The width is fixed before the window is shown, so that the long note below cannot fit on one
  // line.
  dialog.resize(420, 300);
  TTestKind a("A");
  TIssues issues(&dialog);
  issues.AddEndlessRunAdvice(&a);
  issues.AddIssue(&a, "A note that is far longer than the window is wide, so that it has to go on over "
                      "more than one line to be read in full by the user", 4);
  dialog.show();
  // Sizes and positions are read only after the window is exposed, because a layout settles the
  // final geometry of its widgets when they are shown.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  const QList<TFrameBarBase*> bars = dialog.FrameBarContainer()->Bars();
  // Starts at 2 to skip the separator and the heading, which leaves the two notes.
  for (int i = 2; i < bars.size(); ++i) {
    auto* line = qobject_cast<TFrameBarHTMLInfo*>(bars[i]);
    ASSERT_NE(line, nullptr);
    QLabel* label = line->Label();
    // The label's place is turned into window coordinates, as its own position is relative to its
    // parent and could not be compared with the window's width.
    const QRect shown(label->mapTo(&dialog, QPoint(0, 0)), label->size());
    EXPECT_LE(shown.right(), dialog.width()) << line->Html();
    // For a wrapping label heightForWidth tells the height its text needs at that width; a smaller
    // label would cut off lines.
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << line->Html();
  }
  auto* note = qobject_cast<TFrameBarHTMLInfo*>(bars.last());
  EXPECT_GT(note->height(), 14 + 6) << "the long note takes more than one line";
}

// Fills the window with each kind of bar: progress, headings, a text, issues of several severities
// and the summary.
TEST(DialogIssuesScreenshot, TheIssuesWindowIsSavedAsAPicture) {
  TDialogIssues dialog(nullptr);
  dialog.setWindowTitle(QStringLiteral("Issues for ShowSubSystem--Controller"));
  TFrameBarProgressBar* progress = dialog.AddProgressBar("Check", 3, TIssues::White);
  TTestKind gain("Gain"), sink("Sink"), lua("Filter");
  TIssues issues(&dialog);
  issues.AddText(&gain, "Pin 'u' has no connected wire nor a default value", TIssues::Red, TIssues::NoColor);
  progress->SetPosition(1);
  issues.AddRealtimeRequired(&sink);
  issues.AddEndlessRunAdvice(&sink);
  progress->SetPosition(2);
  issues.AddSecurityDisabledLibrary(&lua, "io");
  issues.AddIssue(&lua, "The module <b>Common\\filter</b> is found", 1);
  issues.AddIssue(&lua, "Blue issues are helpful notes", 4);
  progress->SetPosition(3);
  // Counts the realtime, endless run and library issues and the one of severity 4, so the summary
  // reports 4; the text and the issue of severity 1 stay out.
  dialog.AddSummary(issues.Count(2, 4));
  SaveControlImageOf(dialog);
}

}  // namespace
