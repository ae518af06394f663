#pragma once
// TAngle: a direction on the diagram (a pin's stub, the ends of wires) in whole
// degrees 0 to 359, or unset (any negative value), in which case the reader supplies
// a default direction.

#include <cstdint>

class TAngle {
public:
  // Unset (-1).
  TAngle() = default;
  // As SetDegrees.
  explicit TAngle(double degrees) { SetDegrees(degrees); }

  // Truncates toward zero, then takes the remainder of the division by 360 with the
  // sign of the input: 359.9 -> 359, 725 -> 5, -0.5 -> 0, and any input of -1 or below
  // gives a negative value, which reads as unset. A value that is no number or is
  // infinite leaves the angle unset (-1).
  void SetDegrees(double degrees);
  void Clear() { FDegrees = -1; }
  bool IsUnset() const { return FDegrees < 0; }
  // The stored whole degrees; negative when unset.
  int GetDegrees() const { return FDegrees; }
  // The angle in radians, or the default unchanged when unset.
  double ToRadians(double defaultValue) const;

  friend bool operator==(const TAngle&, const TAngle&) = default;

private:
  std::int32_t FDegrees = -1;
};
