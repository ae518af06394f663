/*
 * Keeps bits in 32-bit words that grow on access. Each access by index finds its word through Word
 * and its bit through Mask, while digest and comparison ignore zero words at the end.
 */
#include "Core/Flags.h"

#include "Core/Assert.h"
#include "Core/Memory.h"

#include <algorithm>

std::uint32_t& TFlags::Word(int I) {
  VELA_ASSERT_AT(I >= 0, "Flags", __LINE__);
  const std::size_t index = static_cast<std::size_t>(I) / 32;
  // Bit 40 is bit 8 of word 1. Growing may move the words, which invalidates references returned
  // earlier.
  if (index >= FWords.size()) FWords.resize(index + 1, 0);
  return FWords[index];
}

std::uint32_t TFlags::Mask(int I) {
  VELA_ASSERT_AT(I >= 0, "Flags", __LINE__);
  return std::uint32_t(1) << (I % 32);
}

void TFlags::Set(int I) {
  std::uint32_t& word = Word(I);
  word |= Mask(I);
}

void TFlags::Clear(int I) {
  std::uint32_t& word = Word(I);
  word &= ~Mask(I);
}

void TFlags::Put(int I, bool value) {
  if (value)
    Set(I);
  else
    Clear(I);
}

bool TFlags::Toggle(int I) {
  std::uint32_t& word = Word(I);
  const std::uint32_t mask = Mask(I);
  word ^= mask;
  return (word & mask) != 0;
}

bool TFlags::Test(int I) {
  const std::uint32_t& word = Word(I);
  return (word & Mask(I)) != 0;
}

void TFlags::AddToMD5(TMD5Context& context) const {
  // Stops at one word, so a set without bits still feeds 4 zero bytes.
  std::size_t used = FWords.size();
  while (used > 1 && FWords[used - 1] == 0) --used;
  // The machine is little-endian, so the words lie in memory as they are fed.
  MD5Update(context, FWords.data(), used * sizeof(std::uint32_t));
}

bool operator==(const TFlags& a, const TFlags& b) {
  // Lengths may differ between equal sets, since merely testing a high bit adds zero words.
  const auto& shorter = a.FWords.size() <= b.FWords.size() ? a.FWords : b.FWords;
  const auto& longer = a.FWords.size() <= b.FWords.size() ? b.FWords : a.FWords;
  return std::equal(shorter.begin(), shorter.end(), longer.begin()) &&
         std::all_of(longer.begin() + shorter.size(), longer.end(), [](std::uint32_t w) { return w == 0; });
}
