// The kept avatar drawings: a repaint of an unchanged diagram replays them without
// running a script, every change an avatar draws from runs its script once more, and a
// replayed paint has the pixels of one where every script ran.
#include "Frames/Diagram/DiagramPictures.h"

#include "Avatar/Avatar.h"
#include "Core/Services.h"
#include "Frames/Diagram/DiagramScript.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaLibDraw.h"
#include "SampleLevel.h"
#include "common/TestSupport.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Compares two ways of painting the same avatars: DrawKept, which may replay a recorded drawing,
// and Draw, which runs every script. The scripts count their own runs in a Lua global, so a test
// can tell a replay from a run, and the images must still be equal pixel for pixel.
// DiagramPicturesTest works directly on a pool, a script state and a draw library;
// FramePicturesTest repeats the comparison through the whole frame, where Refresh supplies the
// fresh picture. Tests on the first fixture call Make before they paint.
const TUUID A("00000000-0000-0000-0000-00000000000a");
const TUUID B("00000000-0000-0000-0000-00000000000b");

// The run state as a plain flag that a test can flip between two paints. The fixture registers it
// with Services for as long as a test lives.
class TShell : public TShellStateService {
public:
  bool IsSimulationRunning() override { return Running; }
  bool Running = false;
};

// An avatar that counts its drawings in the global calls[name] and then runs body.
std::string Counting(const TUUID& uuid, const std::string& name, const std::string& body) {
  // The count goes up before body runs, so a body that fails or is stopped still counts as a run.
  // The table calls is a global of the script state and starts anew with each Make.
  return "{uuid = '" + UUIDToString(uuid) + "', name = '" + name +
         "', onDraw = function(self)\n"
         "  calls = calls or {}\n"
         "  calls[self.name] = (calls[self.name] or 0) + 1\n" +
         body + "\nend}";
}

// Reads its rectangle, both flags and the run state, as the generated avatars do, and
// leaves colours, pen and brush as it always does.
const char* const Standard =
    "avatar.find(self.uuid)\n"
    "local x, y, w, h = avatar.getRect()\n"
    "draw.setOrgin(x, y)\n"
    "if avatar.isSelected() then draw.setColorA(0.8, 0.8, 1.0) draw.box(-5, -5, w + 11, h + 11) end\n"
    "draw.setColorA(1, 1, 0.9) draw.setColorB(0.8, 0.8, 0.8) draw.gradientBox(0, 0, w, h, 3)\n"
    "draw.setColorA(0, 0, 0) draw.rect(0, 0, w, h)\n"
    "draw.text(0, h, w, h, self.name, 1)\n"
    "if avatar.isScheduledToCut() then draw.setFillStyle('upDiagonal') draw.box(-5, -5, w + 11, h + 11) "
    "draw.setFillStyle('solid') end\n"
    "if avatar.isSimulationRunning() then draw.setColorA(0, 0.6, 0) draw.circle(w / 2, h / 2, 8, 2) end\n"
    // The same context whatever was drawn: the next avatar finds what it found before.
    "draw.setColorA(0, 0, 0) draw.setColorB(1, 1, 1) draw.box(0, 0, 1, 1) draw.rect(0, 0, w, h)\n";

class DiagramPicturesTest : public ::testing::Test {
public:  // the table of changes works on the fixture
  DiagramPicturesTest() { Services::SetShellState(&Shell); }
  // Runs while Shell still exists, so Services never holds a pointer to a destroyed object.
  ~DiagramPicturesTest() override { Services::SetShellState(nullptr); }

  // A pool with A (the larger, drawn first) and B, and a state with both attached.
  void Make(const std::string& a, const std::string& b, const TDiagramScript::TLimits& limits = {}) {
    // The old script state was given a raw pointer to the old pool, so it has to go before the
    // pool is replaced.
    Script.reset();
    Pool = std::make_unique<TAvatarPool>("ShowSubSystem");
    Pool->Add(new TAvatar(TRect{10, 20, 110, 100}, A));
    Pool->Add(new TAvatar(TRect{150, 30, 200, 80}, B));
    Script = std::make_unique<TDiagramScript>(Pool.get(), &Draw, RepositoryPackagePath(), limits);
    std::string message;
    ASSERT_TRUE(Script->Attach(A, a, message)) << message;
    ASSERT_TRUE(Script->Attach(B, b, message)) << message;
  }
  void MakeStandard() {
    // B's extra line writes A's left edge as text, which makes B's drawing depend on A's rectangle
    // as well as on its own. Moving A must therefore run both scripts.
    Make(Counting(A, "a", Standard), Counting(B, "b", std::string(Standard) +
                                                       // B also shows where A stands.
                                                       "avatar.find('" + UUIDToString(A) +
                                                       "') local ax = avatar.getRect() draw.text(0, 0, w, 12, ax)"));
  }

  // One paint onto the image as the frame paints, keeping the drawings (kept) or
  // running every script.
  int Paint(QImage& image, bool kept, std::vector<TDiagramScript::TFailure>* failures = nullptr) {
    image.fill(Qt::white);
    QPainter painter(&image);
    Draw.SetCanvas(&painter);
    // The scripts move the origin; without the reset a paint would start from wherever the last
    // script of the previous paint left it.
    Draw.ResetOrigin();
    std::vector<TDiagramScript::TFailure> failed;
    const int count = kept ? Script->DrawKept(failed) : Script->Draw(failed);
    // Taken back before the painter goes out of scope, so the draw library keeps no pointer to a
    // dead painter.
    Draw.SetCanvas(nullptr);
    if (failures) *failures = failed;
    return count;
  }
  int Paint() { return Paint(Image, true); }
  // The picture of the same paint with every script run.
  QImage Fresh() {
    // Size, format and resolution are copied from Image, since a different resolution alone can
    // change what is drawn. Running every script also raises the counts in calls, so tests have to
    // read Calls before they ask for this picture.
    QImage image(Image.size(), Image.format());
    image.setDotsPerMeterX(Image.dotsPerMeterX());
    image.setDotsPerMeterY(Image.dotsPerMeterY());
    Paint(image, false);
    return image;
  }
  int Calls(const char* name) {
    lua_State* L = Script->State();
    // Before the first paint there is no table calls yet; the expression then yields 0 instead of
    // an error.
    LuaDoString(L, std::string("return calls and calls['") + name + "'] or 0", 1);
    const int calls = int(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return calls;
  }
  TAvatar& Avatar(const TUUID& uuid) { return *Pool->FindByUUID(uuid); }

  TScopedServices Services;
  TShell Shell;
  TDraw Draw;
  std::unique_ptr<TAvatarPool> Pool;
  // Declared after Draw and Pool and therefore destroyed before them: the script state works with
  // raw pointers to both.
  std::unique_ptr<TDiagramScript> Script;
  QImage Image{320, 200, QImage::Format_RGB32};
};

TEST_F(DiagramPicturesTest, AnUnchangedDiagramIsReplayedWithoutRunningAScriptAndLooksAsDrawnAfresh) {
  MakeStandard();
  EXPECT_EQ(Paint(), 2);
  EXPECT_EQ(Calls("a"), 1);
  EXPECT_EQ(Calls("b"), 1);
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_EQ(Paint(), 2) << "a replayed avatar counts as drawn";
    EXPECT_EQ(Calls("a"), 1);
    EXPECT_EQ(Calls("b"), 1);
  }
  EXPECT_EQ(Script->Pictures().Count(), 2u);
  EXPECT_EQ(Image, Fresh());
  // Two blank images would be equal too. The point (60, 60) lies inside A, which spans 10 to 110
  // and 20 to 100.
  EXPECT_NE(Image.pixel(60, 60), qRgb(255, 255, 255)) << "the avatars were drawn";
}

TEST_F(DiagramPicturesTest, EachChangeAnAvatarDrawsFromRunsItsScriptOnceMore) {
  struct TCase {
    const char* Change;
    std::function<void(DiagramPicturesTest&)> Apply;
    int A, B;  // the runs each avatar gets from the change
  };
  const std::string sourceA = Counting(A, "a", Standard);
  // The two numbers follow from what the scripts read. A's rectangle is read by both, so moving A
  // gives 1, 1; B never reads A's flags, so selecting A gives 1, 0. Scrolling changes nothing that
  // a script reads, hence 0, 0.
  const TCase cases[] = {
      {"A moved (B reads A's rectangle)", [](auto& t) { t.Avatar(A).SetRect({14, 20, 114, 100}); }, 1, 1},
      {"B resized", [](auto& t) { t.Avatar(B).SetRect({150, 30, 210, 80}); }, 0, 1},
      {"A selected", [](auto& t) { t.Avatar(A).SetSelected(true); }, 1, 0},
      {"B scheduled to cut", [](auto& t) { t.Avatar(B).SetScheduledToCut(true); }, 0, 1},
      {"the simulation runs", [](auto& t) { t.Shell.Running = true; }, 1, 1},
      {"A attached again",
       [&](auto& t) {
         std::string message;
         // A fatal assertion in a lambda leaves only the lambda; the test goes on with its own
         // checks.
         ASSERT_TRUE(t.Script->Attach(A, sourceA, message)) << message;
       },
       1, 0},
      {"A detached and attached",
       [&](auto& t) {
         std::string message;
         t.Script->Detach(A);
         ASSERT_TRUE(t.Script->Attach(A, sourceA, message)) << message;
       },
       1, 0},
      // Replayed moved: the draw library adds the offset to every coordinate.
      {"the view scrolled", [](auto& t) { t.Draw.SetOffset(-7, -3); }, 0, 0},
      {"the pictures forgotten", [](auto& t) { t.Script->ForgetPictures(); }, 1, 1},
      {"a canvas of another resolution",
       [](auto& t) {
         t.Image.setDotsPerMeterX(t.Image.dotsPerMeterX() * 2);
         t.Image.setDotsPerMeterY(t.Image.dotsPerMeterY() * 2);
       },
       1, 1},
  };
  for (const TCase& c : cases) {
    Draw.SetOffset(0, 0);
    Shell.Running = false;
    // Each case starts from a new state, offset and run flag. The image is new as well, because
    // the last case changes its resolution.
    Image = QImage(320, 200, QImage::Format_RGB32);
    MakeStandard();
    // Several paints settle the drawings before the counts are taken as the base for the change.
    Paint();
    Paint();
    Paint();
    const int a = Calls("a"), b = Calls("b");
    c.Apply(*this);
    EXPECT_EQ(Paint(), 2) << c.Change;
    EXPECT_EQ(Calls("a"), a + c.A) << c.Change;
    EXPECT_EQ(Calls("b"), b + c.B) << c.Change;
    // A second paint after the change must replay again: a drawing that was run for the change is
    // kept, not run on every paint from then on.
    Paint();
    EXPECT_EQ(Calls("a"), a + c.A) << c.Change << ": once only";
    EXPECT_EQ(Calls("b"), b + c.B) << c.Change << ": once only";
    EXPECT_EQ(Image, Fresh()) << c.Change;
  }
}

// A scrolled view replays every kind of figure moved, pixel for pixel as its script draws.
TEST_F(DiagramPicturesTest, EveryFigureReplaysMovedUnderAScrolledViewAsItsScriptDrawsIt) {
  // Goes through the figures of the draw library with varying widths, fill and line styles, and
  // texts that are clipped, broken into lines or hold a tab. It ends with black and solid styles,
  // whatever was drawn before.
  const char* const gallery =
      "avatar.find(self.uuid) local x, y, w, h = avatar.getRect() draw.setOrgin(x, y)\n"
      "draw.setColorA(0.2, 0.4, 0.9) draw.setColorB(0.9, 0.7, 0.1)\n"
      "draw.line(0, 0, 30, 17, 5, 40, 3) draw.polygon(40, 0, 70, 10, 50, 30, 2)\n"
      "draw.rect(2, 45, 20, 15, 2) draw.setFillStyle('diagonalCross') draw.box(25, 45, 21, 13, 2)\n"
      "draw.setFillStyle('vertical') draw.box(48, 45, 13, 17) draw.setFillStyle('solid')\n"
      "draw.gradientBox(64, 45, 20, 20) draw.roundRect(2, 70, 25, 15, 7, 2) draw.roundBox(30, 70, 25, 15, 9, 2)\n"
      "draw.setLineStyle('dot') draw.circle(70, 78, 7) draw.setLineStyle('solid') draw.disk(88, 12, 6, 2)\n"
      "draw.pie(80, 30, 11, 14, 1) draw.arc(85, 70, 14, 12, 95, 70, 85, 60, 2) draw.arc(60, 20, 9, 9)\n"
      "draw.text(0, 88, w, 12, 'Gain k = 2', 4) draw.text(3, 0, 40, 12, 'clipped text that runs on', 3, true)\n"
      "draw.text(50, 0, 40, 30, 'two\\nlines', 7, false, 9) draw.text(0, 20, w, 12, 'tab\\there', 1, false, -11)\n"
      "draw.setColorA(0, 0, 0) draw.box(0, 0, 1, 1)";
  Make(Counting(A, "a", gallery), Counting(B, "b", Standard));
  for (int pass = 0; pass < 3; ++pass) Paint();
  // Negative offsets push part of the figures out of the image, the positive one moves them
  // inwards, and the last returns to the start.
  for (const TDrawPoint offset : {TDrawPoint{-7, -3}, TDrawPoint{-13, -29}, TDrawPoint{5, 11}, TDrawPoint{0, 0}}) {
    // Read anew in each round, because Fresh at the end of the previous round ran the script as
    // well.
    const int a = Calls("a");
    Draw.SetOffset(offset.X, offset.Y);
    Paint();
    EXPECT_EQ(Calls("a"), a) << "replayed, not run";
    EXPECT_EQ(Image, Fresh()) << "scrolled by " << offset.X << ", " << offset.Y;
  }
}

// The avatar that runs after a replayed one starts from what the replayed script left:
// its colour, line style, origin and current avatar.
TEST_F(DiagramPicturesTest, AReplayLeavesTheContextAsTheScriptLeftItForTheAvatarsThatRun) {
  // With A's origin (10, 20) the line starts at (150, 30), the corner of B. Its w and h are A's
  // 100 and 80, as avatar.getRect still refers to the avatar that A's script found. A replay that
  // failed to restore the origin or the current avatar would move or resize the line.
  const std::string b = Counting(B, "b",
                                 // No find and no origin of its own: A's rectangle and origin.
                                 "local x, y, w, h = avatar.getRect()\n"
                                 "draw.line(140, 10, 140 + w, 10 + h)\n"
                                 "draw.rect(150, 20, 30, 30)");
  // Ends on a colour and a dashed line that differ from what Standard leaves, so B's line shows
  // whether the replay restored them.
  Make(Counting(A, "a", std::string(Standard) + "draw.setColorA(0, 0.5, 1) draw.setLineStyle('dash')"), b);
  for (int pass = 0; pass < 3; ++pass) Paint();
  int a = Calls("a"), calls = Calls("b");
  std::string message;
  // Attaching B again drops the drawing of B alone: A is replayed and B has to run directly behind
  // it.
  ASSERT_TRUE(Script->Attach(B, b, message)) << message;
  Paint();
  EXPECT_EQ(Calls("a"), a) << "A is replayed";
  EXPECT_EQ(Calls("b"), calls + 1);
  EXPECT_EQ(Image, Fresh());
  // B read A's rectangle through the current avatar: moving A runs both.
  for (int pass = 0; pass < 3; ++pass) Paint();
  a = Calls("a");
  calls = Calls("b");
  Avatar(A).SetRect({10, 20, 100, 90});
  Paint();
  EXPECT_EQ(Calls("a"), a + 1);
  EXPECT_EQ(Calls("b"), calls + 1);
  EXPECT_EQ(Image, Fresh());
}

// Avatars are drawn largest first; the kept order follows every change the sort sees.
TEST_F(DiagramPicturesTest, TheKeptDrawingOrderFollowsAreasAndTheFunctionsTheSortCalls) {
  // The text is a format for snprintf with the colour as its only argument, so a percent sign
  // added here would have to be doubled. The closing black box gives every avatar the same final
  // colour.
  const char* const filled =
      "avatar.find(self.uuid) local x, y, w, h = avatar.getRect() draw.setOrgin(x, y)\n"
      "draw.setColorA(%s) draw.box(0, 0, w, h) draw.setColorA(0, 0, 0) draw.box(0, 0, 1, 1)";
  char a[400], b[400];
  std::snprintf(a, sizeof a, filled, "1, 0, 0");
  std::snprintf(b, sizeof b, filled, "0, 0, 1");
  Make(Counting(A, "a", a), Counting(B, "b", b));
  Avatar(B).SetRect({60, 60, 120, 120});  // overlaps A, smaller: drawn over it
  // The changes build on each other; nothing is reset between them. The areas show the order: A
  // starts with 100 * 80 = 8000 over B's 3600, B grows to 140 * 130 = 18200, and then A to 300 *
  // 200 = 60000.
  const struct {
    const char* Change;
    std::function<void()> Apply;
  } changes[] = {
      {"nothing", [] {}},
      {"B larger than A", [&] { Avatar(B).SetRect({60, 60, 200, 190}); }},
      {"A larger again", [&] { Avatar(A).SetRect({0, 0, 300, 200}); }},
      {"the sort turned round",
       [&] {
         // Swapping the arguments of the comparison reverses the order without any avatar
         // changing. A kept order that watched only the areas would miss this.
         ASSERT_EQ(LuaDoString(Script->State(),
                               "local sort = table.sort\n"
                               "table.sort = function(t, f) sort(t, function(x, y) return f(y, x) end) end",
                               0),
                   0);
       }},
      {"a third avatar", [&] {
         const TUUID c("00000000-0000-0000-0000-00000000000c");
         Pool->Add(new TAvatar(TRect{20, 20, 70, 70}, c));
         std::string message;
         char source[400];
         std::snprintf(source, sizeof source, filled, "0, 1, 0");
         ASSERT_TRUE(Script->Attach(c, Counting(c, "c", source), message)) << message;
       }},
  };
  for (const auto& change : changes) {
    change.Apply();
    Paint();
    Paint();
    EXPECT_EQ(Image, Fresh()) << change.Change;
  }
  // The point lies in A and B but outside the third avatar, which ends at 70. Smallest first means
  // that A, the largest, is painted last.
  EXPECT_EQ(Image.pixel(110, 110), qRgb(255, 0, 0)) << "turned round, the larger A lies over B";
}

TEST_F(DiagramPicturesTest, ADrawingThatChangesARectangleFailsOrGrowsBeyondBoundsIsNotKept) {
  // Four reasons not to keep A's drawing. Setting the rectangle counts even when the values stay
  // the same; the two loops make 5000 reads and 70001 lines.
  const struct {
    const char* Drawing;
    const char* Body;
    int Counted;  // by the paint: the fallback drawing is not
  } cases[] = {
      {"changes its rectangle",
       "avatar.find(self.uuid) local x, y, w, h = avatar.getRect() avatar.setRect(x, y, w, h)\n"
       "draw.setOrgin(x, y) draw.rect(0, 0, w, h)",
       2},
      {"fails", "error('broken avatar')", 1},
      {"reads without end", "avatar.find(self.uuid) for i = 1, 5000 do avatar.getRect() end draw.rect(0, 0, 9, 9)", 2},
      {"draws without end", "draw.setOrgin(10, 20) for i = 0, 70000 do draw.line(i % 90, 0, 90 - i % 90, 70) end", 2},
  };
  // The drawings end by themselves: a wall time that a busy machine cannot use up, so
  // that only what they draw decides.
  TDiagramScript::TLimits limits;
  limits.Seconds = 300;
  for (const auto& c : cases) {
    Make(Counting(A, "a", c.Body), Counting(B, "b", Standard), limits);
    for (int pass = 1; pass <= 3; ++pass) {
      std::vector<TDiagramScript::TFailure> failed;
      EXPECT_EQ(Paint(Image, true, &failed), c.Counted) << c.Drawing;
      // An ordinary script error gives the fallback drawing but is not listed as a failure; a
      // script stopped by a limit is listed.
      EXPECT_TRUE(failed.empty()) << c.Drawing;
      // A runs once in every paint, which shows that nothing of it was kept from the pass before.
      EXPECT_EQ(Calls("a"), pass) << c.Drawing;
    }
    EXPECT_EQ(Calls("b"), 1) << c.Drawing << ": the other avatar is kept";
    EXPECT_EQ(Script->Pictures().Count(), 1u) << c.Drawing;
    EXPECT_EQ(Image, Fresh()) << c.Drawing;
  }
}

TEST_F(DiagramPicturesTest, AnAvatarStoppedByALimitIsListedOnEveryKeptPaintAndNotRunAgain) {
  Script.reset();
  Pool = std::make_unique<TAvatarPool>("ShowSubSystem");
  Pool->Add(new TAvatar(TRect{10, 20, 110, 100}, A));
  Pool->Add(new TAvatar(TRect{150, 30, 200, 80}, B));
  Script = std::make_unique<TDiagramScript>(Pool.get(), &Draw, RepositoryPackagePath(),
                                            TDiagramScript::TLimits{100000, 5.0, std::size_t(64) << 20});
  std::string message;
  ASSERT_TRUE(Script->Attach(A, Counting(A, "a", Standard), message)) << message;
  // The loop never ends by itself, so one of the limits has to stop it. Counting has raised B's
  // count by then, which is why a single run reads as 1 below.
  ASSERT_TRUE(Script->Attach(B, Counting(B, "b", "while true do end"), message)) << message;
  int a = 0;
  for (int pass = 0; pass < 5; ++pass) {
    // A may run again in the second paint, so its count is taken before the third; from there on
    // it must not change.
    if (pass == 2) a = Calls("a");
    std::vector<TDiagramScript::TFailure> failed;
    EXPECT_EQ(Paint(Image, true, &failed), 1);
    ASSERT_EQ(failed.size(), 1u);
    // The failure has to be reported in each paint, although B's script ran only in the first.
    EXPECT_EQ(failed[0].Key, UUIDToString(B));
    EXPECT_NE(failed[0].Message.find("Avatar script stopped"), std::string::npos) << failed[0].Message;
  }
  EXPECT_EQ(Calls("a"), a) << "A is replayed once the paints are alike";
  EXPECT_EQ(Calls("b"), 1);
}

TEST_F(DiagramPicturesTest, WithoutACanvasNothingIsKept) {
  MakeStandard();
  std::vector<TDiagramScript::TFailure> failed;
  // With no canvas set both avatars still run and count as drawn, but there is no picture to
  // record, so the second call runs them again.
  EXPECT_EQ(Script->DrawKept(failed), 2);
  EXPECT_EQ(Script->DrawKept(failed), 2);
  EXPECT_EQ(Calls("a"), 2);
  EXPECT_EQ(Script->Pictures().Count(), 0u);
}

// The frame on the sample level: every render after a change has the pixels of a render
// in which every avatar ran (the refresh command forgets the kept drawings).
class FramePicturesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so Frame is never used without a
    // level.
    ASSERT_TRUE(Level.Ok());
    Frame = std::make_unique<TFrameDiagram>();
    Frame->resize(600, 300);
    Frame->SetPackagePath(RepositoryPackagePath());
    Frame->SetModel(true, Level.Avatars(), new TPoolSarvo(Level.Blocks()), Level.WireAttributes());
    Frame->show();
    // Calls the timer's handler directly, so the setup does not wait for an event loop.
    Frame->TimerTimer();
  }
  TScopedServices Services;
  TSampleLevel Level;
  // Declared after Level and so destroyed before it, since the frame works on the level's pools.
  std::unique_ptr<TFrameDiagram> Frame;
};

TEST_F(FramePicturesTest, AKeptRenderHasThePixelsOfAFreshOneAfterEveryChange) {
  // The changes add up, also over the two rendering modes: in the second round the flags are
  // already set, and the third avatar moves another 13 and 7 pixels. The source of the broken
  // avatar is no complete Lua table.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"nothing", [] {}},
      {"selected", [&] { Level.Avatars()->Get(0)->SetSelected(true); }},
      {"cut", [&] { Level.Avatars()->Get(1)->SetScheduledToCut(true); }},
      {"moved",
       [&] {
         TAvatar* avatar = Level.Avatars()->Get(2);
         const TRect r = avatar->GetRect();
         avatar->SetRect({r.Left + 13, r.Top + 7, r.Right + 13, r.Bottom + 7});
       }},
      {"scrolled", [&] { Frame->ScrollTo(2, 1); }},
      {"a broken avatar", [&] { Frame->AttachAvatar(Level.Avatars()->Get(3)->GetUUID(), "{ broken"); }},
  };
  for (bool banded : {true, false}) {
    Frame->SetBandedRendering(banded);
    for (const auto& [change, apply] : changes) {
      apply();
      Frame->Render();
      // The first render takes up the change, and the second can replay what the first one kept.
      Frame->Render();
      // A deep copy, because Refresh draws a new back image, which then serves as the reference.
      const QImage kept = Frame->BackImage().copy();
      const QString count = Frame->PanelText(TFrameDiagram::PanelCount);
      Frame->Refresh();
      EXPECT_EQ(kept, Frame->BackImage()) << change << (banded ? ", banded" : "");
      EXPECT_EQ(count, Frame->PanelText(TFrameDiagram::PanelCount)) << change;
    }
  }
}

TEST_F(FramePicturesTest, RendersOfAnUnchangedDiagramRunNoAvatarScriptAndRefreshRunsEach) {
  TAvatar* avatar = Level.Avatars()->Get(0);
  Frame->AttachAvatar(avatar->GetUUID(), Counting(avatar->GetUUID(), "counted", Standard));
  lua_State* L = Frame->Script()->State();
  // Indexes calls directly, so it may be used only after a render in which the avatar has run;
  // before that the global is nil.
  const auto calls = [&] {
    LuaDoString(L, "return calls.counted", 1);
    const int n = int(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return n;
  };
  Frame->Render();
  ASSERT_EQ(calls(), 1);
  for (int i = 0; i < 3; ++i) Frame->Render();
  // The timer's handler is held to the same rule as Render: with nothing changed it runs no
  // script.
  Frame->TimerTimer();
  EXPECT_EQ(calls(), 1);
  Frame->Refresh();
  EXPECT_EQ(calls(), 2);
  avatar->SetSelected(true);
  Frame->Render();
  Frame->Render();
  // One run from the first render, one from Refresh and one from the selection; the second render
  // after the selection is a replay.
  EXPECT_EQ(calls(), 3);
}

}  // namespace
