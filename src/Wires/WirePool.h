#pragma once
// TWirePool: the wires of one diagram, rebuilt on every refresh from the pins that the
// blocks' avatar code placed. There is one tree per signal: its root is the output pin
// that drives the signal, its leaves are the input pins that read it. The diagram
// editor counts the wires on an output pin with it, deletes a whole signal from its
// output pin, and paints every wire in the look of its signal's TWireAttribute.
//
// Building a pool: Clear; AddRoot for every output pin with a signal; then AddLeave
// for every input pin with a signal. An input whose signal no output drives is not in
// the pool and draws no wire.
//
// Geometry. Points are diagram coordinates; a point is drawn at point + offset (the
// diagram's scroll position). Directions are whole degrees with the screen's y axis
// pointing down: 0 right, 90 down, 180 left, 270 up. An unset direction reads as 0 for
// a root and as 180 for a leaf. Bezier control points truncate toward zero; rotated
// points are rounded to the nearest pixel. Route computes the drawn pieces of one wire, so the routes can be
// checked without painting; Paint draws them through a TWireCanvas.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QPoint>

#include "Core/UUID.h"
#include "Core/Angle.h"

#include "Avatar/Avatar.h"

class TWireAttributePool;
class TWireCanvas;

// True unless the rectangles lie apart; rectangles that touch at an edge or a corner
// overlap (the diagram editor's test of overlapping rectangles).
bool RectsIntersect(const TRect& a, const TRect& b);

// One drawn piece of a wire: a polyline, or one cubic Bezier curve of four points.
struct TWirePiece {
  enum TKind { Polyline, Bezier };
  TKind Kind = Polyline;
  std::vector<QPoint> Points;
  friend bool operator==(const TWirePiece&, const TWirePiece&) = default;
};

// Rotates the points first..last in place about the centre by angle radians:
// x := floor(cos a (x - cx) - sin a (y - cy) + cx + 0.5), y likewise with sin and cos:
// each point goes to the nearest pixel, on either side of 0.
void RotatePoints(QPoint* points, int first, int last, QPoint centre, double angle);

class TWirePool {
public:
  // An input pin that reads the signal.
  class TLeave {
  public:
    TLeave(const TUUID& uuid, QPoint point, TAngle direction) : Uuid(uuid), Point(point), Direction(direction) {}
    // The UUID text followed by " Point(x, y)".
    std::string ToText() const;

    TUUID Uuid;
    QPoint Point;
    TAngle Direction;
  };

  // The output pin that drives the signal, with its leaves in the order added.
  class TRoot {
  public:
    TRoot(const TUUID& uuid, std::string signal, QPoint point, TAngle direction)
        : Uuid(uuid), Signal(std::move(signal)), Point(point), Direction(direction) {}
    int Count() const { return static_cast<int>(Leaves.size()); }
    // The leaf at the index, or null out of range.
    TLeave* Get(int index) const;
    // The UUID text, a blank, the signal, then " Point(x, y)".
    std::string ToText() const;

    TUUID Uuid;
    std::string Signal;
    QPoint Point;
    TAngle Direction;
    std::vector<std::unique_ptr<TLeave>> Leaves;
  };

  TWirePool();
  ~TWirePool();
  TWirePool(const TWirePool&) = delete;
  TWirePool& operator=(const TWirePool&) = delete;

  void Clear();
  int Count() const;
  TRoot* Get(int index) const;
  // The root of the signal (case-sensitive), or null.
  TRoot* FindRoot(std::string_view signal) const;
  // The first root of that pin; null for the nil UUID.
  TRoot* FindRootByUUID(const TUUID& uuid) const;
  // A new root without leaves; when the signal has a root already, only its point is
  // replaced (its pin and direction stay).
  void AddRoot(std::string_view signal, TAngle direction, int x, int y, const TUUID& uuid);
  // Appends a leaf to the signal's root; nothing when the signal has no root.
  void AddLeave(std::string_view signal, TAngle direction, int x, int y, const TUUID& uuid);

  // The drawn pieces of one wire of the route type from the drawn root point to the
  // drawn leaf point; the angles are in radians (defaults already applied). The routes
  // below and above the avatars go round the drawn avatar rectangles given. An unknown
  // type gives no piece.
  static std::vector<TWirePiece> Route(int type, QPoint root, double rootAngle, QPoint leaf, double leafAngle,
                                       const std::vector<TRect>& avatars);

  // Paints every wire with its signal's attribute (the defaults when the pool has
  // none), haloed when the root's or the leaf's pin is the halo pin, and the handle
  // squares of the handle pin. A root at the "no point" position (2147483647 for both
  // coordinates) is skipped. A nil halo or handle UUID marks no pin. The routes below
  // and above go round the avatars of the pool (none: no avatar in the way).
  void Paint(TWireCanvas& canvas, const TAvatarPool* avatars, const TWireAttributePool* attributes,
             const TUUID& haloPin, const TUUID& handlePin, int offsetX, int offsetY) const;
  // The same with the avatar rectangles given in diagram coordinates, in pool order.
  void Paint(TWireCanvas& canvas, const std::vector<TRect>& avatars, const TWireAttributePool* attributes,
             const TUUID& haloPin, const TUUID& handlePin, int offsetX, int offsetY) const;

  // Colours of the halo and of the handle squares (0x00BBGGRR).
  static constexpr std::int32_t HaloColor = 0xFFCCCC;
  static constexpr std::int32_t HandleColor = 0x40C4FF;

private:
  std::vector<std::unique_ptr<TRoot>> FRoots;
  std::unordered_map<std::string, TRoot*> FBySignal;
};
