/*
 * Keeps one root pin per signal with its leaf pins and draws a wire from the root to each leaf.
 * Roots have to be added before their leaves. Paint shifts pins and avatar rectangles by the
 * offset, has Route turn each root and leaf into lines or a curve, and sends these to the canvas,
 * with halos and handles for chosen pins. Route works from its arguments alone. FBySignal points
 * to the roots that FRoots owns, so the two must change together.
 */
#include "Wires/WirePool.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "Wires/WireAttribute.h"
#include "Wires/WireAttributePool.h"
#include "Wires/WireCanvas.h"

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr int StubLength = 20;
// The open end of the search rectangle in RouteAround, below or above the pins.
constexpr int Far = 1073741823;

// Sums and products of coordinates are taken in 64 bits and wrapped into 32 bits, so
// that positions near the ends of the range (hostile avatar code, the "no point"
// marker of a leaf) give odd drawings, never undefined arithmetic.
int Wrap(std::int64_t v) { return static_cast<int>(v); }

// Drops the fraction: 2.9 gives 2 and -2.9 gives -2. The test is written so that NaN fails it as
// well, because converting NaN or a value beyond 64 bits to an integer is undefined.
int Trunc(double v) {
  if (!(v > -9.0e18 && v < 9.0e18)) return 0;
  return Wrap(static_cast<std::int64_t>(v));
}

// The 64-bit offsets make the sums 64-bit too, before Wrap narrows them.
QPoint Shift(QPoint p, std::int64_t dx, std::int64_t dy) { return QPoint(Wrap(p.x() + dx), Wrap(p.y() + dy)); }

TWirePiece Line(std::vector<QPoint> points) { return TWirePiece{TWirePiece::Polyline, std::move(points)}; }

// A 20-pixel segment that leaves the pin in its direction.
TWirePiece Stub(QPoint p, double angle) {
  // From (100, 50) the segment ends at (120, 50) for angle 0 and at (80, 50) for half a turn. The
  // first point is the centre of the turn and stays.
  QPoint points[2] = {p, Shift(p, StubLength, 0)};
  RotatePoints(points, 0, 1, p, angle);
  return Line({points[0], points[1]});
}

// A polyline given relative to p, rotated about p.
TWirePiece Shape(QPoint p, double angle, std::initializer_list<QPoint> offsets) {
  std::vector<QPoint> points;
  points.reserve(offsets.size());
  for (QPoint o : offsets) points.push_back(Shift(p, o.x(), o.y()));
  // The last index is inclusive, hence the size minus one.
  RotatePoints(points.data(), 0, int(points.size()) - 1, p, angle);
  return Line(std::move(points));
}

std::vector<TWirePiece> RouteBezier(QPoint r, double ra, QPoint l, double la) {
  // The distances are taken as doubles, since an int difference could overflow. Each control point
  // lies in its pin's direction, as far away as the pins are apart on that axis. A root at (0, 0)
  // with angle 0 and a leaf at (100, 40) with angle Pi get the control points (100, 0) and (0,
  // 40), which make an S.
  const double dx = std::fabs(double(r.x()) - double(l.x()));
  const double dy = std::fabs(double(r.y()) - double(l.y()));
  TWirePiece piece{TWirePiece::Bezier,
                   {r, Shift(r, Trunc(std::cos(ra) * dx), Trunc(std::sin(ra) * dy)),
                    Shift(l, Trunc(std::cos(la) * dx), Trunc(std::sin(la) * dy)), l}};
  return {std::move(piece)};
}

std::vector<TWirePiece> RouteZee(QPoint r, double ra, QPoint l, double la) {
  std::vector<TWirePiece> pieces{Stub(r, ra), Stub(l, la)};
  // Points[1] is the free end of a stub, where the middle part of the route starts or ends.
  const QPoint sr = pieces[0].Points[1];
  const QPoint sl = pieces[1].Points[1];
  // The middle snapped to the 10-pixel raster (divisions truncate toward zero).
  const std::int64_t mx = ((std::int64_t(sr.x()) + sl.x()) / 2 + 5) / 10 * 10;
  // Ends at 121 and 186 have the middle 153; adding 5 gives 158, which is cut to 150.
  const std::int64_t my = ((std::int64_t(sr.y()) + sl.y()) / 2 + 5) / 10 * 10;
  // With the root's stub ending left of the leaf's, one vertical section in the middle joins them.
  // Otherwise the line goes 10 pixels further right, runs back at the middle height to 10 pixels
  // left of the leaf's stub, and comes to it from there.
  if (sr.x() < sl.x()) {
    pieces.push_back(Line({sr, QPoint(Wrap(mx), sr.y()), QPoint(Wrap(mx), sl.y()), sl}));
  } else {
    const int right = Wrap(std::int64_t(sr.x()) + 10);
    const int left = Wrap(std::int64_t(sl.x()) - 10);
    pieces.push_back(Line({sr, QPoint(right, sr.y()), QPoint(right, Wrap(my)), QPoint(left, Wrap(my)),
                           QPoint(left, sl.y()), sl}));
  }
  return pieces;
}

// The two pins get separate arrow-like outlines with no line between them. Each starts at its pin,
// runs 20 pixels out, goes round the outline and ends where that began.
std::vector<TWirePiece> RouteTaged(QPoint r, double ra, QPoint l, double la) {
  return {Shape(r, ra, {{0, 0}, {20, 0}, {20, -3}, {40, -3}, {45, 0}, {40, 3}, {20, 3}, {20, 0}}),
          Shape(l, la, {{0, 0}, {20, 0}, {25, -3}, {40, -3}, {40, 3}, {25, 3}, {20, 0}})};
}

// The orthogonal route that passes below (or above) every avatar in its way. The
// search rectangle stays where it is; each avatar is looked at once, in pool order.
std::vector<TWirePiece> RouteAround(bool below, QPoint r, QPoint l, const std::vector<TRect>& avatars) {
  // Starts level with the lower pin for Below, as y grows downwards, or with the higher one for
  // Above.
  int y = below ? std::max(r.y(), l.y()) : std::min(r.y(), l.y());
  TRect search{Wrap(std::int64_t(r.x()) + StubLength), below ? y : -Far, Wrap(std::int64_t(l.x()) - StubLength),
                  below ? Far : y};
  // The edges are reversed when the leaf lies too far left of the root, and RectsIntersect needs
  // them in order.
  if (search.Left > search.Right) std::swap(search.Left, search.Right);
  if (search.Top > search.Bottom) std::swap(search.Top, search.Bottom);
  for (const TRect& avatar : avatars) {
    const TRect widened{avatar.Left, Wrap(std::int64_t(avatar.Top) - StubLength), avatar.Right,
                           Wrap(std::int64_t(avatar.Bottom) + StubLength)};
    // Only an avatar that the horizontal section would cross or come within 20 pixels of moves it.
    // For Below at y 100, an avatar from 90 to 150 is widened to 70..170 and moves the line to
    // 170.
    if (RectsIntersect(widened, search) && y >= widened.Top && y <= widened.Bottom)
      y = below ? widened.Bottom : widened.Top;
  }
  const int rx = Wrap(std::int64_t(r.x()) + StubLength);
  const int lx = Wrap(std::int64_t(l.x()) - StubLength);
  return {Line({r, QPoint(rx, r.y()), QPoint(rx, y), QPoint(lx, y), QPoint(lx, l.y()), l})};
}

}  // namespace

bool RectsIntersect(const TRect& a, const TRect& b) {
  // Edges count as part of the rectangles, so 0..10 and 10..20 intersect.
  return !(a.Right < b.Left || a.Bottom < b.Top || b.Right < a.Left || b.Bottom < a.Top);
}

// Turns the points from first to last, both included, in place. A quarter turn takes a point 20 to
// the right of the centre to 20 below it, as y grows downwards. The centre is a copy, so it may
// also be one of the points, as in Stub.
void RotatePoints(QPoint* points, int first, int last, QPoint centre, double angle) {
  const double s = std::sin(angle);
  const double c = std::cos(angle);
  const double cx = centre.x();
  const double cy = centre.y();
  for (int i = first; i <= last; ++i) {
    const double px = double(points[i].x()) - cx;
    const double py = double(points[i].y()) - cy;
    // Rounded to the nearest pixel: truncating v + 0.5 toward zero would move every
    // point with a negative coordinate by one pixel, so even a turn by 0 changed a shape.
    points[i] = QPoint(Trunc(std::floor(c * px - s * py + cx + 0.5)), Trunc(std::floor(s * px + c * py + cy + 0.5)));
  }
}

std::string TWirePool::TLeave::ToText() const {
  char point[64];
  std::snprintf(point, sizeof point, " Point(%d, %d)", Point.x(), Point.y());
  return UUIDToString(Uuid) + point;
}

TWirePool::TLeave* TWirePool::TRoot::Get(int index) const {
  return index >= 0 && index < Count() ? Leaves[std::size_t(index)].get() : nullptr;
}

std::string TWirePool::TRoot::ToText() const {
  char point[64];
  std::snprintf(point, sizeof point, " Point(%d, %d)", Point.x(), Point.y());
  return UUIDToString(Uuid) + " " + Signal + point;
}

TWirePool::TWirePool() = default;
TWirePool::~TWirePool() = default;

void TWirePool::Clear() {
  // The map holds plain pointers to the roots, so it is emptied before they are destroyed.
  FBySignal.clear();
  FRoots.clear();
}

int TWirePool::Count() const { return static_cast<int>(FRoots.size()); }

TWirePool::TRoot* TWirePool::Get(int index) const {
  return index >= 0 && index < Count() ? FRoots[std::size_t(index)].get() : nullptr;
}

TWirePool::TRoot* TWirePool::FindRoot(std::string_view signal) const {
  const auto it = FBySignal.find(std::string(signal));
  return it == FBySignal.end() ? nullptr : it->second;
}

TWirePool::TRoot* TWirePool::FindRootByUUID(const TUUID& uuid) const {
  // A nil id names no pin, so it finds nothing even if a root was added with one.
  if (uuid.IsNil()) return nullptr;
  for (const auto& root : FRoots)
    if (EqualUUID(root->Uuid, uuid)) return root.get();
  return nullptr;
}

void TWirePool::AddRoot(std::string_view signal, TAngle direction, int x, int y, const TUUID& uuid) {
  // A second root for a signal only moves the first: its id, direction and leaves stay.
  if (TRoot* root = FindRoot(signal)) {
    root->Point = QPoint(x, y);
    return;
  }
  FRoots.push_back(std::make_unique<TRoot>(uuid, std::string(signal), QPoint(x, y), direction));
  // Each root has its own heap object, so this pointer stays valid when FRoots grows and moves its
  // elements.
  FBySignal.emplace(std::string(signal), FRoots.back().get());
}

void TWirePool::AddLeave(std::string_view signal, TAngle direction, int x, int y, const TUUID& uuid) {
  // A leaf whose signal has no root yet is dropped without notice.
  if (TRoot* root = FindRoot(signal)) root->Leaves.push_back(std::make_unique<TLeave>(uuid, QPoint(x, y), direction));
}

std::vector<TWirePiece> TWirePool::Route(int type, QPoint root, double rootAngle, QPoint leaf, double leafAngle,
                                         const std::vector<TRect>& avatars) {
  switch (type) {
    case TWireAttribute::Bezier: return RouteBezier(root, rootAngle, leaf, leafAngle);
    case TWireAttribute::Rubberband: return {Line({root, leaf})};
    case TWireAttribute::Zee: return RouteZee(root, rootAngle, leaf, leafAngle);
    case TWireAttribute::Taged: return RouteTaged(root, rootAngle, leaf, leafAngle);
    case TWireAttribute::Below: return RouteAround(true, root, leaf, avatars);
    case TWireAttribute::Above: return RouteAround(false, root, leaf, avatars);
    // Only the two short ends are drawn, so the pins still show that they are connected.
    case TWireAttribute::Invisible: return {Stub(root, rootAngle), Stub(leaf, leafAngle)};
    // Paint takes the empty list as nothing to draw for this wire.
    default: return {};
  }
}

void TWirePool::Paint(TWireCanvas& canvas, const TAvatarPool* avatars, const TWireAttributePool* attributes,
                      const TUUID& haloPin, const TUUID& handlePin, int offsetX, int offsetY) const {
  std::vector<TRect> rects;
  // Without an avatar pool the list stays empty, and Below and Above have nothing to avoid.
  if (avatars) {
    rects.reserve(std::size_t(avatars->Count()));
    for (int i = 0; i < avatars->Count(); ++i) rects.push_back(avatars->Get(i)->GetRect());
  }
  Paint(canvas, rects, attributes, haloPin, handlePin, offsetX, offsetY);
}

void TWirePool::Paint(TWireCanvas& canvas, const std::vector<TRect>& avatars,
                      const TWireAttributePool* attributes, const TUUID& haloPin, const TUUID& handlePin,
                      int offsetX, int offsetY) const {
  // Stands in for every signal that has no attribute in the pool.
  const TWireAttribute defaults;
  std::vector<TRect> drawnAvatars;
  drawnAvatars.reserve(avatars.size());
  // Routes are worked out in shifted coordinates, so the obstacles have to move with the pins.
  for (const TRect& a : avatars)
    drawnAvatars.push_back({Wrap(std::int64_t(a.Left) + offsetX), Wrap(std::int64_t(a.Top) + offsetY),
                            Wrap(std::int64_t(a.Right) + offsetX), Wrap(std::int64_t(a.Bottom) + offsetY)});
  // A nil id means that no pin is chosen; without this test it could match pins whose own id is
  // nil.
  const bool anyHalo = !haloPin.IsNil();
  const bool anyHandle = !handlePin.IsNil();

  // Covers 8 x 8 pixels, as the canvas leaves out the right and bottom edges.
  auto square = [&](QPoint p) {
    canvas.FillRect(Wrap(std::int64_t(p.x()) - 4), Wrap(std::int64_t(p.y()) - 4), Wrap(std::int64_t(p.x()) + 4),
                    Wrap(std::int64_t(p.y()) + 4));
  };
  auto draw = [&](const TWirePiece& piece) {
    if (piece.Kind == TWirePiece::Bezier) {
      const QPoint points[4] = {piece.Points[0], piece.Points[1], piece.Points[2], piece.Points[3]};
      canvas.Bezier(points);
    } else {
      canvas.Polyline(piece.Points.data(), int(piece.Points.size()));
    }
  };

  for (const auto& root : FRoots) {
    canvas.SetPen(0, 0);
    const TWireAttribute* attribute = attributes ? attributes->Find(root->Signal) : nullptr;
    if (!attribute) attribute = &defaults;
    // A root with both coordinates at INT_MAX is skipped with its wires and handles. The stored
    // point is tested, because adding the offset would change the marker.
    if (root->Point.x() == INT_MAX && root->Point.y() == INT_MAX) continue;

    const QPoint r = Shift(root->Point, offsetX, offsetY);
    const double rootAngle = root->Direction.ToRadians(0);
    const bool rootHalo = anyHalo && EqualUUID(root->Uuid, haloPin);
    for (const auto& leave : root->Leaves) {
      const QPoint l = Shift(leave->Point, offsetX, offsetY);
      const std::vector<TWirePiece> pieces =
          Route(attribute->GetType(), r, rootAngle, l, leave->Direction.ToRadians(Pi), drawnAvatars);
      if (pieces.empty()) continue;
      // A chosen root gives all its wires a halo, a chosen leaf only its own.
      if (rootHalo || (anyHalo && EqualUUID(leave->Uuid, haloPin))) {
        // Each piece gets its halo right before itself, so a later piece's halo may
        // cover an earlier piece.
        for (const TWirePiece& piece : pieces) {
          // The halo is the same piece drawn first and 5 wider, so a wire of width 1 lies on a
          // band of width 6.
          canvas.SetPen(HaloColor, attribute->GetWidth() + 5);
          draw(piece);
          canvas.SetPen(attribute->GetColor(), attribute->GetWidth());
          draw(piece);
        }
      } else {
        canvas.SetPen(attribute->GetColor(), attribute->GetWidth());
        for (const TWirePiece& piece : pieces) draw(piece);
      }
    }

    canvas.SetBrushColor(HandleColor);
    if (!anyHandle) continue;
    // Handles come after the root's wires and so lie on top of them. A chosen root marks itself
    // and all its leaves; a chosen leaf marks only itself and the root.
    if (EqualUUID(root->Uuid, handlePin)) {
      square(r);
      for (const auto& leave : root->Leaves) square(Shift(leave->Point, offsetX, offsetY));
    } else {
      for (const auto& leave : root->Leaves) {
        if (!EqualUUID(leave->Uuid, handlePin)) continue;
        square(r);
        square(Shift(leave->Point, offsetX, offsetY));
      }
    }
  }
}
