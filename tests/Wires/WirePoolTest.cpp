#include "Wires/WirePool.h"

#include "Wires/WireAttributePool.h"
#include "Wires/WireCanvas.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <climits>
#include <cmath>
#include <sstream>

namespace {

constexpr double Pi = 3.14159265358979323846;

// Records every primitive as one line of text.
class TRecordingCanvas : public TWireCanvas {
public:
  void SetPen(std::int32_t color, int width) override { Log << "pen " << std::hex << color << std::dec << " " << width << "\n"; }
  void SetBrushColor(std::int32_t color) override { Log << "brush " << std::hex << color << std::dec << "\n"; }
  void Polyline(const QPoint* points, int count) override {
    Log << "line";
    for (int i = 0; i < count; ++i) Log << " " << points[i].x() << "," << points[i].y();
    Log << "\n";
  }
  void Bezier(const QPoint (&points)[4]) override {
    Log << "bezier";
    for (const QPoint& p : points) Log << " " << p.x() << "," << p.y();
    Log << "\n";
  }
  void FillRect(int left, int top, int right, int bottom) override {
    Log << "fill " << left << "," << top << "," << right << "," << bottom << "\n";
  }
  std::string Text() const { return Log.str(); }
  std::ostringstream Log;
};

TWirePiece Line(std::vector<QPoint> points) { return {TWirePiece::Polyline, std::move(points)}; }

std::string Show(const std::vector<TWirePiece>& pieces) {
  std::ostringstream out;
  for (const TWirePiece& p : pieces) {
    out << (p.Kind == TWirePiece::Bezier ? "bezier" : "line");
    for (const QPoint& q : p.Points) out << " " << q.x() << "," << q.y();
    out << "\n";
  }
  return out.str();
}

TAngle Degrees(int d) { return TAngle(double(d)); }

}  // namespace

TEST(WirePool, OneRootPerSignalAndLeavesOnlyUnderARoot) {
  TWirePool pool;
  const TUUID first, second, input;
  pool.AddLeave("s", TAngle(), 1, 1, input);  // no output drives s yet
  pool.AddRoot("s", Degrees(90), 10, 20, first);
  pool.AddRoot("s", Degrees(180), 30, 40, second);
  pool.AddLeave("s", TAngle(), 50, 60, input);
  pool.AddLeave("lonely", TAngle(), 0, 0, input);
  ASSERT_EQ(pool.Count(), 1);
  const TWirePool::TRoot* root = pool.FindRoot("s");
  ASSERT_NE(root, nullptr);
  // The second output only moves the point; pin and direction stay the first's.
  EXPECT_EQ(root->Point, QPoint(30, 40));
  EXPECT_EQ(root->Uuid, first);
  EXPECT_EQ(root->Direction.GetDegrees(), 90);
  ASSERT_EQ(root->Count(), 1);
  EXPECT_EQ(root->Get(0)->Point, QPoint(50, 60));
  EXPECT_EQ(root->Get(1), nullptr);
  EXPECT_EQ(pool.FindRoot("S"), nullptr);
  EXPECT_EQ(pool.Get(1), nullptr);
  EXPECT_EQ(root->ToText(), UUIDToString(first) + " s Point(30, 40)");
  EXPECT_EQ(root->Get(0)->ToText(), UUIDToString(input) + " Point(50, 60)");

  EXPECT_EQ(pool.FindRootByUUID(first), root);
  EXPECT_EQ(pool.FindRootByUUID(second), nullptr);
  pool.AddRoot("nil", TAngle(), 0, 0, TUUID(TUUID::Nil));
  EXPECT_EQ(pool.FindRootByUUID(TUUID(TUUID::Nil)), nullptr);
  pool.Clear();
  EXPECT_EQ(pool.Count(), 0);
  EXPECT_EQ(pool.FindRoot("s"), nullptr);
}

TEST(WireRoute, BezierControlPointsFollowThePinDirections) {
  struct Case {
    QPoint r, l;
    double ra, la;
    std::vector<QPoint> points;
  } cases[] = {
      // both directions unset: right out of the output, left into the input
      {{0, 0}, {100, 40}, 0, Pi, {{0, 0}, {100, 0}, {0, 40}, {100, 40}}},
      // output pointing down, input pointing up
      {{0, 0}, {100, 40}, Pi / 2, 3 * Pi / 2, {{0, 0}, {0, 40}, {100, 0}, {100, 40}}},
      // leaf left of the root
      {{50, 50}, {10, 70}, 0, Pi, {{50, 50}, {90, 50}, {-30, 70}, {10, 70}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TWirePool::Route(TWireAttribute::Bezier, c.r, c.ra, c.l, c.la, {}),
              (std::vector<TWirePiece>{{TWirePiece::Bezier, c.points}}));
}

TEST(WireRoute, ZeeJoinsTheStubsOnTheTenPixelRaster) {
  // Stubs end at (20, 0) and (80, 37): the middle column is snapped to 50.
  EXPECT_EQ(Show(TWirePool::Route(TWireAttribute::Zee, {0, 0}, 0, {100, 37}, Pi, {})),
            "line 0,0 20,0\n"
            "line 100,37 80,37\n"
            "line 20,0 50,0 50,37 80,37\n");
  // Stubs end at (80, 0) and (20, 37): the route turns back along row 20.
  EXPECT_EQ(Show(TWirePool::Route(TWireAttribute::Zee, {60, 0}, 0, {40, 37}, Pi, {})),
            "line 60,0 80,0\n"
            "line 40,37 20,37\n"
            "line 80,0 90,0 90,20 10,20 10,37 20,37\n");
}

TEST(WireRoute, StraightStubAndTagRoutes) {
  EXPECT_EQ(TWirePool::Route(TWireAttribute::Rubberband, {1, 2}, 0, {30, 40}, Pi, {}),
            (std::vector<TWirePiece>{Line({{1, 2}, {30, 40}})}));
  EXPECT_EQ(Show(TWirePool::Route(TWireAttribute::Invisible, {0, 0}, Pi / 2, {100, 100}, Pi, {})),
            "line 0,0 0,20\nline 100,100 80,100\n");
  // Guards that rotated points round on both sides of 0: the tag's upper prong stays at -3.
  EXPECT_EQ(Show(TWirePool::Route(TWireAttribute::Taged, {0, 0}, 0, {100, 50}, Pi, {})),
            "line 0,0 20,0 20,-3 40,-3 45,0 40,3 20,3 20,0\n"
            "line 100,50 80,50 75,53 60,53 60,47 75,47 80,50\n");
  // A root tag turned downwards.
  EXPECT_EQ(Show({TWirePool::Route(TWireAttribute::Taged, {10, 10}, Pi / 2, {0, 0}, Pi, {})[0]}),
            "line 10,10 10,30 13,30 13,50 10,55 7,50 7,30 10,30\n");
  // Scrolled to negative positions, a stub keeps its length.
  EXPECT_EQ(Show(TWirePool::Route(TWireAttribute::Invisible, {-50, -7}, 0, {-10, -7}, Pi, {})),
            "line -50,-7 -30,-7\nline -10,-7 -30,-7\n");
  for (int type : {6, 7, 254})
    EXPECT_TRUE(TWirePool::Route(type, {0, 0}, 0, {100, 40}, Pi, {}).empty()) << type;
}

TEST(WireRoute, BelowAndAboveGoRoundTheAvatarsInTheWay) {
  const QPoint r(0, 40), l(200, 60);
  struct Case {
    int type;
    std::vector<TRect> avatars;
    int y;
  } cases[] = {
      {TWireAttribute::Below, {}, 60},                          // lower pin height
      {TWireAttribute::Below, {{80, 30, 120, 90}}, 110},        // pushed to bottom + 20
      {TWireAttribute::Below, {{80, 100, 120, 150}}, 60},       // widened top 80 lies below 60
      {TWireAttribute::Below, {{80, 70, 120, 90}}, 110},        // widened top 50 reaches 60
      {TWireAttribute::Below, {{300, 30, 340, 90}}, 60},        // beside the search rectangle
      {TWireAttribute::Below, {{80, 30, 120, 90}, {90, 120, 130, 160}}, 180},  // pushed twice
      {TWireAttribute::Below, {{90, 120, 130, 160}, {80, 30, 120, 90}}, 110},  // each looked at once
      {TWireAttribute::Above, {}, 40},                          // upper pin height
      {TWireAttribute::Above, {{80, 30, 120, 90}}, 10},         // pushed to top - 20
      {TWireAttribute::Above, {{80, -50, 120, 10}}, 40},        // widened bottom 30 above 40
      {TWireAttribute::Above, {{180, 30, 220, 90}}, 10},        // right edge of the rectangle counts
  };
  for (const Case& c : cases)
    EXPECT_EQ(TWirePool::Route(c.type, r, 0, l, Pi, c.avatars),
              (std::vector<TWirePiece>{Line({{0, 40}, {20, 40}, {20, c.y}, {180, c.y}, {180, 60}, {200, 60}})}))
        << c.type << " " << c.y;
  // The pin directions play no part, and a leaf left of the root still finds the avatar.
  EXPECT_EQ(TWirePool::Route(TWireAttribute::Below, {200, 40}, Pi / 2, {0, 60}, 0, {{80, 30, 120, 90}}),
            (std::vector<TWirePiece>{Line({{200, 40}, {220, 40}, {220, 110}, {-20, 110}, {-20, 60}, {0, 60}})}));
}

TEST(WireRoute, RectanglesTouchingAtAnEdgeOrCornerIntersect) {
  const TRect a{0, 0, 10, 10};
  EXPECT_TRUE(RectsIntersect(a, {10, 10, 20, 20}));
  EXPECT_TRUE(RectsIntersect(a, {-5, 10, 0, 20}));
  EXPECT_FALSE(RectsIntersect(a, {11, 0, 20, 10}));
  EXPECT_FALSE(RectsIntersect(a, {0, -10, 10, -1}));
}

namespace {

struct PaintedPool : ::testing::Test {
  PaintedPool() {
    Pool.AddRoot("s", TAngle(), 0, 0, Out);
    Pool.AddLeave("s", TAngle(), 100, 0, InA);
    Pool.AddLeave("s", TAngle(), 100, 50, InB);
  }
  std::string Paint(const TUUID& halo, const TUUID& handle, int dx = 0, int dy = 0) {
    TRecordingCanvas canvas;
    Pool.Paint(canvas, std::vector<TRect>(), &Attributes, halo, handle, dx, dy);
    return canvas.Text();
  }
  TWirePool Pool;
  TWireAttributePool Attributes;
  const TUUID Out, InA, InB;
  const TUUID None{TUUID::Nil};
};

}  // namespace

TEST_F(PaintedPool, WiresWithoutAttributeAreBlackBezierCurves) {
  EXPECT_EQ(Paint(None, None),
            "pen 0 0\n"
            "pen 0 1\nbezier 0,0 100,0 0,0 100,0\n"
            "pen 0 1\nbezier 0,0 100,0 0,50 100,50\n"
            "brush 40c4ff\n");
}

TEST_F(PaintedPool, AHaloedWireDrawsEachPieceOverItsHalo) {
  auto zee = std::make_unique<TWireAttribute>("s");
  zee->SetType(TWireAttribute::Rubberband);
  zee->SetColor(0xFF);
  zee->SetWidth(2);
  Attributes.Add(std::move(zee));
  // The halo on the output halos every wire of the signal ...
  EXPECT_EQ(Paint(Out, None),
            "pen 0 0\n"
            "pen ffcccc 7\nline 0,0 100,0\npen ff 2\nline 0,0 100,0\n"
            "pen ffcccc 7\nline 0,0 100,50\npen ff 2\nline 0,0 100,50\n"
            "brush 40c4ff\n");
  // ... on one input only that input's wire.
  EXPECT_EQ(Paint(InB, None),
            "pen 0 0\n"
            "pen ff 2\nline 0,0 100,0\n"
            "pen ffcccc 7\nline 0,0 100,50\npen ff 2\nline 0,0 100,50\n"
            "brush 40c4ff\n");
  // A route of several pieces: each piece right after its own halo.
  Attributes.Get(0)->SetType(TWireAttribute::Invisible);
  const std::string invisible = Paint(InA, None);
  EXPECT_NE(invisible.find("pen ffcccc 7\nline 0,0 20,0\npen ff 2\nline 0,0 20,0\n"
                           "pen ffcccc 7\nline 100,0 80,0\npen ff 2\nline 100,0 80,0\n"),
            std::string::npos)
      << invisible;
}

TEST_F(PaintedPool, HandleSquaresMarkTheHandlePinsWires) {
  Attributes.Add(std::make_unique<TWireAttribute>("s"));
  Attributes.Get(0)->SetType(7);  // draws nothing, handles still drawn
  EXPECT_EQ(Paint(None, Out, 10, 5),
            "pen 0 0\nbrush 40c4ff\nfill 6,1,14,9\nfill 106,1,114,9\nfill 106,51,114,59\n");
  EXPECT_EQ(Paint(None, InB), "pen 0 0\nbrush 40c4ff\nfill -4,-4,4,4\nfill 96,46,104,54\n");
}

TEST(WirePoolPaint, RootsWithoutLeavesAndRootsWithoutPosition) {
  TWirePool pool;
  const TUUID driver, hidden, reader;
  pool.AddRoot("alone", TAngle(), 10, 10, driver);
  pool.AddRoot("hidden", TAngle(), INT_MAX, INT_MAX, hidden);
  pool.AddLeave("hidden", TAngle(), 100, 100, reader);
  TRecordingCanvas canvas;
  pool.Paint(canvas, static_cast<const TAvatarPool*>(nullptr), nullptr, hidden, driver, 0, 0);
  // The output without inputs shows only its handle; the root at "no point" draws
  // neither its wire nor a handle.
  EXPECT_EQ(canvas.Text(), "pen 0 0\nbrush 40c4ff\nfill 6,6,14,14\npen 0 0\n");
  TRecordingCanvas second;
  pool.Paint(second, std::vector<TRect>(), nullptr, hidden, hidden, 0, 0);
  EXPECT_EQ(second.Text(), "pen 0 0\nbrush 40c4ff\npen 0 0\n");
}

TEST(WirePoolPaint, AvatarsAreShiftedByTheDrawingOffset) {
  TWirePool pool;
  pool.AddRoot("s", TAngle(), 0, 40, TUUID());
  pool.AddLeave("s", TAngle(), 200, 60, TUUID());
  TWireAttributePool attributes;
  attributes.Add(std::make_unique<TWireAttribute>("s"));
  attributes.Get(0)->SetType(TWireAttribute::Below);
  TAvatarPool avatars("ShowSubSystem");
  avatars.Add(new TAvatar(80, 30, 120, 90));
  TRecordingCanvas canvas;
  pool.Paint(canvas, &avatars, &attributes, TUUID(TUUID::Nil), TUUID(TUUID::Nil), 5, -100);
  EXPECT_EQ(canvas.Text(), "pen 0 0\npen 0 1\nline 5,-60 25,-60 25,10 185,10 185,-40 205,-40\nbrush 40c4ff\n");
}

TEST(WirePoolPaint, PaintsOnAQPainterInTheAttributesColour) {
  QImage image(60, 30, QImage::Format_RGB32);
  image.fill(Qt::white);
  TWirePool pool;
  const TUUID out;
  pool.AddRoot("s", TAngle(), 5, 10, out);
  pool.AddLeave("s", TAngle(), 55, 10, TUUID());
  TWireAttributePool attributes;
  attributes.Add(std::make_unique<TWireAttribute>("s"));
  attributes.Get(0)->SetType(TWireAttribute::Rubberband);
  attributes.Get(0)->SetColor(0x0000FF);  // red as 0x00BBGGRR
  {
    QPainter painter(&image);
    TPainterWireCanvas canvas(painter);
    pool.Paint(canvas, std::vector<TRect>(), &attributes, TUUID(TUUID::Nil), out, 0, 0);
  }
  EXPECT_EQ(image.pixelColor(30, 10), QColor(255, 0, 0));
  EXPECT_EQ(image.pixelColor(30, 20), QColor(Qt::white));
  // The handle square at the output: 0x40C4FF is an orange, 8 by 8 pixels.
  EXPECT_EQ(image.pixelColor(1, 6), QColor(0xFF, 0xC4, 0x40));
  EXPECT_EQ(image.pixelColor(8, 13), QColor(0xFF, 0xC4, 0x40));
  EXPECT_EQ(image.pixelColor(0, 5), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(9, 14), QColor(Qt::white));
}

// The canvas hands its pen to the painter only when a line is drawn and the painter's
// differs: a pen the painter got from elsewhere in between is replaced, and lines drawn
// before any SetPen keep the painter's own pen.
TEST(WirePoolPaint, LinesUseTheLastPenSetEvenAfterThePainterChangedItsOwn) {
  QImage image(60, 30, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    painter.setPen(QPen(Qt::green, 1));
    TPainterWireCanvas canvas(painter);
    const QPoint first[2] = {{5, 5}, {55, 5}};
    canvas.Polyline(first, 2);
    canvas.SetPen(0x0000FF, 1);  // red
    const QPoint second[2] = {{5, 15}, {55, 15}};
    canvas.Polyline(second, 2);
    painter.setPen(QPen(Qt::blue, 1));
    const QPoint third[2] = {{5, 25}, {55, 25}};
    canvas.Polyline(third, 2);
    canvas.SetPen(0x000000, 3);
    canvas.SetPen(0x0000FF, 1);  // only the last one counts
    const QPoint curve[4] = {{5, 20}, {20, 20}, {40, 20}, {55, 20}};
    canvas.Bezier(curve);
  }
  EXPECT_EQ(image.pixelColor(30, 5), QColor(Qt::green));
  EXPECT_EQ(image.pixelColor(30, 15), QColor(255, 0, 0));
  EXPECT_EQ(image.pixelColor(30, 25), QColor(255, 0, 0));
  EXPECT_EQ(image.pixelColor(30, 20), QColor(255, 0, 0));
  EXPECT_EQ(image.pixelColor(30, 18), QColor(Qt::white)) << "a pen of width 3 would reach here";
}
