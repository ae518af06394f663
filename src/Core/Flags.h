#pragma once
// TFlags: a growable set of bits addressed by a non-negative index. Blocks, pins, pin
// pools, library entries and the simulation settings keep their flags in it; files
// store only its first word (bits 0 to 31) as an integer.
//
// Any access by index grows the set until it holds that bit, so testing a bit beyond
// the end enlarges the set with zero words and answers false. The set never shrinks.
// A negative index is a programming error (assertion "I >= 0"; the index parameters
// are named I for that message).

#include <cstdint>
#include <vector>

struct TMD5Context;

class TFlags {
public:
  TFlags() : FWords(1, 0) {}
  explicit TFlags(std::uint32_t value) : FWords(1, value) {}

  void Set(int I);
  void Clear(int I);
  void Put(int I, bool value);
  // Inverts bit I and returns its new value.
  bool Toggle(int I);
  bool Test(int I);

  // Bits 0 to 31: the form in which flags are written to and read from files.
  std::uint32_t GetWord() const { return FWords[0]; }
  void SetWord(std::uint32_t value) { FWords[0] = value; }

  // Number of 32-bit words the set holds (at least 1).
  int Count() const { return static_cast<int>(FWords.size()); }

  // Feeds the set into a digest: the words from the first up to the last non-zero one,
  // 4 bytes each, little-endian. Zero words at the end contribute nothing, so the
  // contribution depends only on which bits are set; a set within bits 0 to 31 feeds
  // exactly its first word.
  void AddToMD5(TMD5Context& context) const;

  friend bool operator==(const TFlags& a, const TFlags& b);

private:
  std::uint32_t& Word(int I);
  static std::uint32_t Mask(int I);

  std::vector<std::uint32_t> FWords;
};
