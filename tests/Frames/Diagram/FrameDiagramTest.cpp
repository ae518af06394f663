// The diagram frame on the sample project's level (offscreen): attaching, the status
// panels, wires, hit tests, hover, refresh rules and the grid.
#include "Frames/Diagram/FrameDiagram.h"

#include "Avatar/Avatar.h"
#include "Frames/Diagram/DiagramScript.h"
#include "SampleLevel.h"
#include "Wires/WirePool.h"
#include "common/TestSupport.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// SetUp builds the frame without giving it the model, so a test can still change Sarvo->Gone
// before Bind() triggers the first source calls. The member order matters: members are destroyed
// from last to first, so the frame goes before the level whose avatar pool it was given, and the
// services go last.
class FrameDiagramSample : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a null
    // Frame or without a sub-system.
    ASSERT_TRUE(Level.Ok());
    Frame = std::make_unique<TFrameDiagram>();
    Frame->resize(600, 300);
    Frame->SetPackagePath(RepositoryPackagePath());
    Sarvo = new TPoolSarvo(Level.Blocks());
  }
  // Ends with a timer tick called by hand, so that the wires, panels and back image are there when
  // Bind returns and no test has to wait for the real timer.
  void Bind() {
    Frame->SetModel(true, Level.Avatars(), Sarvo, Level.WireAttributes());
    Frame->show();
    Frame->TimerTimer();
  }
  TScopedServices Services;
  TSampleLevel Level;
  std::unique_ptr<TFrameDiagram> Frame;
  TPoolSarvo* Sarvo = nullptr;  // owned by the frame once bound
};

TEST_F(FrameDiagramSample, ShowsTheFiveBlocksAndBuildsTheirWires) {
  Bind();
  ASSERT_TRUE(Frame->HasScript()) << (Services.ErrorDisplay.Errors.empty() ? "" : Services.ErrorDisplay.Errors[0]);
  // The streamed text is evaluated when the check fails, and then the list has a first entry to
  // index.
  EXPECT_TRUE(Services.ErrorDisplay.Errors.empty()) << Services.ErrorDisplay.Errors[0];
  EXPECT_TRUE(Services.Console.Lines.empty());
  EXPECT_EQ(Frame->PanelText(TFrameDiagram::PanelCount), QStringLiteral("5 object(s)"));
  EXPECT_TRUE(Frame->PanelText(TFrameDiagram::PanelTime).endsWith(QStringLiteral(" ms")));
  EXPECT_TRUE(Frame->Timer()->isActive());
  ASSERT_EQ(Sarvo->Scripts.size(), 5u);
  EXPECT_NE(std::find(Sarvo->Scripts.begin(), Sarvo->Scripts.end(),
                      "return source('05c4c705-9a47-450a-a71e-07bb4795ef4d')"),
            Sarvo->Scripts.end());

  EXPECT_EQ(Frame->BlockInfos().Count(), 5);
  const TWirePool& wires = Frame->Wires();
  ASSERT_EQ(wires.Count(), 3);
  for (const char* signal : {"u", "v", "w"}) {
    const TWirePool::TRoot* root = wires.FindRoot(signal);
    ASSERT_NE(root, nullptr) << signal;
    // w goes to the sink and to the chart.
    EXPECT_EQ(root->Count(), signal[0] == 'w' ? 2 : 1) << signal;
  }
  // The source's output sits on the right edge of its avatar (20, 40, 51 x 51).
  const TWirePool::TRoot* u = wires.FindRoot("u");
  // The avatar starts at x = 20 and is 51 wide, so its right edge is 71; the pin lies 26 below the
  // top at 40, which gives 66.
  EXPECT_EQ(u->Point, QPoint(71, 66));
  EXPECT_EQ(u->Uuid, TUUID("fe9c65ed-1325-4761-8174-d4966060bab6"));
  EXPECT_EQ(u->Get(0)->Uuid, TUUID("3da215aa-f156-42fd-8bdf-9d17b23e8fb8")) << "the gain's input";
}

TEST_F(FrameDiagramSample, HitTestsLandOnTheRightAvatarAndPin) {
  Bind();
  struct TCase {
    QPoint Point;
    const char* Avatar;
    const char* Pin;
  };
  // The blocks hit here start at x = 20, 120, 220 and 320 and are 51 wide. 371 is 320 + 51, so the
  // right edge itself still belongs to the sink. 120 and 220 are left edges, where the input pins
  // of two blocks sit. A null entry means that the Nil UUID is expected.
  const TCase cases[] = {
      {{45, 60}, "05c4c705-9a47-450a-a71e-07bb4795ef4d", nullptr},
      {{145, 60}, "9dfab09a-0c06-489f-9497-6d1b74e6b454", nullptr},
      {{120, 66}, "9dfab09a-0c06-489f-9497-6d1b74e6b454", "3da215aa-f156-42fd-8bdf-9d17b23e8fb8"},
      {{371, 66}, "8bea6e93-32a2-44e8-b8e8-b4b3c39ae987", nullptr},
      {{220, 66}, "8b72ef73-a3e4-4fca-b6b2-1e5c7b7c8fa8", "ff59b58b-6281-4b90-b568-0d347e13a124"},
      {{500, 250}, nullptr, nullptr},
  };
  for (const TCase& c : cases) {
    Frame->MouseMoveAt(c.Point);
    EXPECT_EQ(Frame->HoveredAvatar(), c.Avatar ? TUUID(c.Avatar) : TUUID(TUUID::Nil)) << c.Point.x();
    EXPECT_EQ(Frame->HighlightedPin(), c.Pin ? TUUID(c.Pin) : TUUID(TUUID::Nil)) << c.Point.x();
  }
  Frame->MouseMoveAt({120, 66});
  EXPECT_EQ(Frame->PanelText(TFrameDiagram::PanelPin), QStringLiteral("gain.in = <b>u</b>"));
  EXPECT_EQ(Frame->PanelText(TFrameDiagram::PanelMouse), QStringLiteral("120, 66"));
  // Scrolled, the same widget point is another diagram point.
  Frame->ScrollTo(10, 0);
  // One scroll step is 10 pixels, so after ScrollTo(10, 0) the widget point 45, 60 is the diagram
  // point 145, 60. That lies in the gain; unscrolled, the same point hit the source.
  Frame->MouseMoveAt({45, 60});
  EXPECT_EQ(Frame->HoveredAvatar(), TUUID("9dfab09a-0c06-489f-9497-6d1b74e6b454"));
}

TEST_F(FrameDiagramSample, ABlockWithoutSourceLeavesThePool) {
  // Filled before Bind, so the first request for the gain's source is already answered with an
  // empty text. The frame then drops the avatar from the level's own pool, not just from its
  // drawing.
  Sarvo->Gone.push_back(TUUID("9dfab09a-0c06-489f-9497-6d1b74e6b454"));
  Bind();
  EXPECT_EQ(Level.Avatars()->Count(), 4);
  EXPECT_EQ(Frame->PanelText(TFrameDiagram::PanelCount), QStringLiteral("4 object(s)"));
  // The root of a signal comes from the block that writes it, so u stays with no readers once the
  // gain has gone.
  ASSERT_NE(Frame->Wires().FindRoot("u"), nullptr);
  EXPECT_EQ(Frame->Wires().FindRoot("u")->Count(), 0) << "u had its only reader in the gain";
}

TEST_F(FrameDiagramSample, ARefreshTakingTheHoveredAvatarAwayLeavesNoDanglingHover) {
  Bind();
  const TUUID gain("9dfab09a-0c06-489f-9497-6d1b74e6b454");
  Frame->MouseMoveAt({145, 60});
  ASSERT_EQ(Frame->HoveredAvatar(), gain);
  // The block goes after the hover was set, so the reload removes an avatar whose UUID the frame
  // still remembers as hovered.
  Sarvo->Gone.push_back(gain);
  Frame->ReloadAvatar(gain);
  EXPECT_EQ(Level.Avatars()->FindByUUID(gain), nullptr);
  QImage image(600, 300, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  Frame->PaintComposition(painter);  // draws no handles for a UUID the pool no longer has
  Frame->TimerTimer();
  EXPECT_EQ(Frame->PanelText(TFrameDiagram::PanelCount), QStringLiteral("4 object(s)"));
}

TEST_F(FrameDiagramSample, NoRefreshWhileAMouseButtonIsHeld) {
  Bind();
  // Moves the source 100 down at the same size, so its output pin has to go from y = 66 to y =
  // 166. A tick with the button held keeps the old wires; the first tick after the release picks
  // up the move.
  Level.Avatars()->FindByUUID(TUUID("05c4c705-9a47-450a-a71e-07bb4795ef4d"))->SetRect({20, 140, 71, 191});
  Frame->MouseButton(true);
  Frame->TimerTimer();
  EXPECT_EQ(Frame->Wires().FindRoot("u")->Point, QPoint(71, 66));
  Frame->MouseButton(false);
  Frame->TimerTimer();
  EXPECT_EQ(Frame->Wires().FindRoot("u")->Point, QPoint(71, 166));
}

TEST_F(FrameDiagramSample, AnAvatarWithBrokenPinsIsReportedOnceAndTheOthersStay) {
  Bind();
  const TUUID gain("9dfab09a-0c06-489f-9497-6d1b74e6b454");
  // The input has a y but no x, so the script itself attaches and fails later, when its pins are
  // read.
  Frame->AttachAvatar(gain, "{name = 'gain', onDraw = function() end, onGetPinInfos = function() return "
                            "{inputs = {{signal = 'u', y = 3}}} end}");
  // Several ticks read the same broken pins again; the console must still hold a single line
  // afterwards.
  for (int i = 0; i < 3; ++i) Frame->TimerTimer();
  ASSERT_TRUE(Frame->HasScript());
  ASSERT_EQ(Services.Console.Lines.size(), 1u);
  EXPECT_EQ(Services.Console.Lines[0].first, 3);
  EXPECT_EQ(Services.Console.Lines[0].second.toStdString(),
            "Pins of block 'gain' left out: x is not a number in 9dfab09a-0c06-489f-9497-6d1b74e6b454");
  EXPECT_TRUE(Services.ErrorDisplay.Errors.empty()) << "no modal error";
  // Just the pins are left out. The avatar still counts as an object, unlike one whose source or
  // drawing fails, which brings the count down to 4.
  EXPECT_EQ(Frame->PanelText(TFrameDiagram::PanelCount), QStringLiteral("5 object(s)"));
  EXPECT_NE(Frame->Wires().FindRoot("w"), nullptr);
}

TEST_F(FrameDiagramSample, AFailingSourceIsShownAndDrawnAsAPlaceholder) {
  Bind();
  const TUUID gain("9dfab09a-0c06-489f-9497-6d1b74e6b454");
  // This text is no valid Lua table, so attaching fails at once and goes to the error display.
  // Errors in pins or drawing stay away from it, because they could come back with each tick.
  Frame->AttachAvatar(gain, "{ broken");
  ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 1u);
  EXPECT_NE(Services.ErrorDisplay.Errors[0].find("Fail to attach avatar 9dfab09a-0c06-489f-9497-6d1b74e6b454"),
            std::string::npos)
      << Services.ErrorDisplay.Errors[0];
  Frame->TimerTimer();
  EXPECT_TRUE(Frame->HasScript());
  EXPECT_EQ(Frame->PanelText(TFrameDiagram::PanelCount), QStringLiteral("4 object(s)"));
}

// One avatar that cannot be drawn no longer blanks the level: it becomes a marked
// placeholder and every other avatar keeps its pixels, banded or not.
TEST_F(FrameDiagramSample, AnAvatarThatCannotBeDrawnIsAPlaceholderAndTheOthersDrawAsBefore) {
  const TUUID gain("9dfab09a-0c06-489f-9497-6d1b74e6b454");
  Bind();
  ASSERT_NE(Level.Avatars()->FindByUUID(gain), nullptr);
  const TRect r = Level.Avatars()->FindByUUID(gain)->GetRect();
  // Where the bad avatar may leave marks: its rectangle, its fallback circle and texts.
  const int margin = std::max(r.Right - r.Left, r.Bottom - r.Top) + 40;
  // For the 51 x 51 gain at 120, 40 the margin is 51 + 40 = 91, so the area left out of the
  // comparison starts at 29, -51 and is 233 wide and high.
  const QRect marked(r.Left - margin, r.Top - margin, r.Right - r.Left + 2 * margin, r.Bottom - r.Top + 2 * margin);
  const auto sameOutside = [&](const QImage& a, const QImage& b) {
    // The sizes are compared first, because the loops below read both images with the coordinates
    // of the first.
    if (a.size() != b.size()) return false;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x)
        if (!marked.contains(x, y) && a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
  };
  Frame->DetachAvatar(gain);
  struct TCase {
    const char* Source;
    const char* Message;
  };
  // The first source never returns. The second also catches errors with pcall and starts over, so
  // a single error raised inside the inner loop would not end it; the draw has to be stopped for
  // good in both cases.
  const TCase cases[] = {
      {"{name = 'gain', onDraw = function() while true do end end}", "Avatar script stopped"},
      {"{name = 'gain', onDraw = function() while true do pcall(function() while true do end end) end end}",
       "Avatar script stopped"},
  };
  for (bool banded : {true, false}) {
    Frame->SetBandedRendering(banded);
    // The second round of the loop starts with the last bad avatar still attached. It has to go
    // before the reference is rendered, or the reference would hold its placeholder.
    Frame->DetachAvatar(gain);
    Frame->Render();
    // A deep copy, so that later renders into the back image cannot change the reference.
    const QImage reference = Frame->BackImage().copy();
    EXPECT_EQ(Frame->PanelText(TFrameDiagram::PanelCount), QStringLiteral("4 object(s)"));
    for (const TCase& c : cases) {
      Frame->AttachAvatar(gain, c.Source);
      // The second tick shows that the placeholder stays and that the failure is not added to the
      // list a second time.
      for (int round = 0; round < 2; ++round) {
        Frame->TimerTimer();
        ASSERT_TRUE(Frame->HasScript()) << c.Source;
        EXPECT_EQ(Frame->PanelText(TFrameDiagram::PanelCount), QStringLiteral("4 object(s)"));
        ASSERT_EQ(Frame->FailedAvatars().size(), 1u) << c.Source;
        EXPECT_EQ(Frame->FailedAvatars()[0].Uuid, gain);
        EXPECT_EQ(Frame->FailedAvatars()[0].Name, QStringLiteral("gain"));
        EXPECT_TRUE(Frame->FailedAvatars()[0].Message.contains(QLatin1String(c.Message)))
            << Frame->FailedAvatars()[0].Message.toStdString();
        EXPECT_TRUE(sameOutside(reference, Frame->BackImage())) << c.Source << (banded ? " banded" : "");
        // The placeholder: a red frame on the avatar's rectangle.
        const QPoint corner = QPoint(r.Left, r.Top) + Frame->ViewOffset();
        // One pixel in from the left edge at half height, for the gain 120 + 1 and 40 + 25, which
        // is on the frame line and away from the corners.
        EXPECT_EQ(QColor(Frame->BackImage().pixel(corner + QPoint(1, (r.Bottom - r.Top) / 2))), QColor(220, 0, 0));
      }
      // Its error is the tool tip while the mouse is over it, and no longer once it leaves.
      Frame->MouseMoveAt(QPoint(r.Left + 2, r.Top + 2) + Frame->ViewOffset());
      EXPECT_TRUE(Frame->PaintBox()->toolTip().contains(QLatin1String(c.Message)))
          << Frame->PaintBox()->toolTip().toStdString();
      Frame->MouseMoveAt(QPoint(590, 5));
      EXPECT_TRUE(Frame->PaintBox()->toolTip().isEmpty());
      EXPECT_TRUE(Services.ErrorDisplay.Errors.empty()) << "no modal error";
    }
  }
}

TEST(FrameDiagram, TheGridReadsBackAsWritten) {
  TFrameDiagram frame;
  EXPECT_EQ(frame.GetGrid(), 0x01010101u);
  // The word holds four bytes with the first step on top: 0x05190101 has 5 in its highest byte,
  // which the shift by 24 reads back.
  frame.SetGrid(0x05190101);
  EXPECT_EQ(frame.GetGrid(), 0x05190101u);
  EXPECT_EQ(frame.GetGrid() >> 24, 5u);
  // The steps are kept between 1 and 250; a grid word that no step change followed
  // reads back as given, so that a stored 0 (no grid) is saved as 0 again.
  for (const std::uint32_t word : {0xFF000101u, 0u}) {
    frame.SetGrid(word);
    EXPECT_EQ(frame.GetGrid(), word);
  }
  frame.SetGrid(0xFF000101);
  // Step 0 comes from the top byte: 0xFF is 255 and is cut to 250. The loop above got the same
  // word back unchanged, so the limits apply to the steps and not to the stored word.
  EXPECT_EQ(frame.GridStep(0), 250);
  EXPECT_EQ(frame.GridStep(1), 1);
}

TEST(FrameDiagram, WithoutAModelItDrawsOnlyBackgroundAndTime) {
  TFrameDiagram frame;
  frame.resize(300, 200);
  frame.Render();
  EXPECT_FALSE(frame.HasScript());
  EXPECT_TRUE(frame.PanelText(TFrameDiagram::PanelTime).endsWith(QStringLiteral(" ms")));
  // Without a model the count panel stays empty instead of showing zero objects.
  EXPECT_TRUE(frame.PanelText(TFrameDiagram::PanelCount).isEmpty());
}

}  // namespace

namespace {

TEST_F(FrameDiagramSample, PaintToCanvasDrawsUnscrolledAndLeavesTheViewAsItWas) {
  Bind();
  Frame->ScrollTo(3, 2);
  const QImage before = Frame->BackImage().copy();
  QImage picture(800, 400, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::white);
  // Values the call can't leave in place by accident: the checks below fail unless all three edges
  // they read were written.
  TRect bounds{-1, -1, -1, -1};
  {
    QPainter painter(&picture);
    Frame->PaintToCanvas(painter, bounds);
  }
  EXPECT_EQ(bounds.Left, 0) << "the extent always holds 0, 0";
  // The sink starts at 320, 40 and is 51 wide and high, so the extent must reach at least 371 and
  // 91.
  EXPECT_GE(bounds.Right, 371) << "up to the sink's right edge";
  EXPECT_GE(bounds.Bottom, 91);
  // With the scroll offset of -30 applied, this edge would lie at x = -10, outside the picture.
  EXPECT_EQ(picture.pixel(20, 60), qRgb(0, 0, 0)) << "the source's left edge, unscrolled";
  EXPECT_EQ(Frame->ViewOffset(), QPoint(-30, -20));
  EXPECT_EQ(Frame->BackImage(), before) << "the screen is restored";
  EXPECT_TRUE(Frame->HasScript());
}

}  // namespace

namespace {

// The back image is rasterised in bands on several threads; it must be the picture one
// painter paints, scrolled or not, with a placeholder drawn for a failing avatar, and a
// selected and a cut avatar among them.
TEST_F(FrameDiagramSample, BandedRenderingPaintsThePictureOfOnePainter) {
  Bind();
  ASSERT_TRUE(Frame->IsBandedRendering());
  Frame->AttachAvatar(TUUID("9dfab09a-0c06-489f-9497-6d1b74e6b454"), "{ broken");
  Level.Avatars()->Get(0)->SetSelected(true);
  Level.Avatars()->Get(1)->SetScheduledToCut(true);
  for (const QPoint scroll : {QPoint(0, 0), QPoint(3, 2)}) {
    Frame->ScrollTo(scroll.x(), scroll.y());
    // The reference is painted by one painter for each scroll position, with the same placeholder,
    // selected and cut avatars, so the bands are the one thing that differs.
    Frame->SetBandedRendering(false);
    Frame->Render();
    const QImage reference = Frame->BackImage().copy();
    Frame->SetBandedRendering(true);
    // The second pass renders over the result of the first, so anything a banded run left behind
    // would show up as a difference.
    for (int pass = 0; pass < 2; ++pass) {
      Frame->Render();
      EXPECT_EQ(Frame->BackImage(), reference) << "scrolled by " << scroll.x() << ", " << scroll.y();
    }
    EXPECT_EQ(Frame->PanelText(TFrameDiagram::PanelCount), QStringLiteral("4 object(s)"));
  }
}

}  // namespace
