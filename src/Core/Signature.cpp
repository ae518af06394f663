#include "Core/Signature.h"

#include <random>

namespace {

// A random number from 0 to 2147483646. Each thread has its own generator, seeded
// once from the system's random source.
std::int64_t RandomBelowMax() {
  thread_local std::mt19937 generator{std::random_device{}()};
  thread_local std::uniform_int_distribution<std::int64_t> distribution(0, 0x7FFFFFFE);
  return distribution(generator);
}

}  // namespace

TSignature::TSignature() : FValue(RandomBelowMax()) {}

void TSignature::Step() {
  // Unsigned arithmetic: the value wraps instead of overflowing after 2^32 changes.
  FValue = static_cast<std::int64_t>(static_cast<std::uint64_t>(FValue) +
                                     static_cast<std::uint64_t>(RandomBelowMax() + 1));
}

TSignature& TSignature::TouchParents() {
  if (FParent) FParent->TouchParents();
  Step();
  return *this;
}

bool TSignature::Update(const TSignature& source, TSignature& target, std::string_view) {
  if (source.FValue == target.FValue) return false;
  target.FValue = source.FValue;
  return true;
}
