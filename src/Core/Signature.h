#pragma once
// TSignature: a change stamp. Its value takes a new value whenever the object that
// holds it changes. Stamps are linked upward (pin -> pin pool -> block -> block pool),
// so that a change anywhere below also changes every stamp above. Windows keep a copy
// of a stamp and redraw when Update reports that the original moved on. Stamps are
// never saved and mean nothing beyond "different from before".

#include <cstdint>
#include <string_view>

class TSignature {
public:
  // A random start value from 0 to 2147483646, no parent.
  TSignature();

  // Links the stamp under the stamp one level up. The parent is not owned and must
  // outlive this stamp (the holders are nested).
  void SetParent(TSignature* parent) { FParent = parent; }
  TSignature* Parent() const { return FParent; }

  // Records a change: steps every stamp above this one, topmost first, then this one;
  // each exactly once. Returns this stamp.
  TSignature& TouchParents();

  // Copies the source's value into the target when they differ and returns true;
  // returns false and changes nothing when they are equal. The label (the caller's
  // window class and block name) is for the caller's reading only.
  static bool Update(const TSignature& source, TSignature& target, std::string_view label = {});

  std::int64_t Value() const { return FValue; }

private:
  // value := value + a random number from 1 to 2147483647.
  void Step();

  std::int64_t FValue;
  TSignature* FParent = nullptr;
};
