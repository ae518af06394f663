#pragma once
// What every fuzz target shares: a quiet, locale-free start, and a reader of the fuzz
// input in small typed pieces.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Numbers in the "C" locale as the program sets them, and the error windows and the
// console silenced (a bad input is expected to fail; its message is of no interest).
void FuzzSetUp();

// Takes pieces from the front of the input; once it is used up every piece is empty
// or zero.
class TFuzzInput {
public:
  TFuzzInput(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
  bool Empty() const { return FSize == 0; }
  uint8_t Byte();
  // A text of up to maxLength bytes; its length comes from the input.
  std::string Text(size_t maxLength);
  // Everything that is left.
  std::string Rest();

private:
  const uint8_t* FData;
  size_t FSize;
};

// Stops the target with a message when a property of the reader does not hold, so
// that libFuzzer keeps the input as a crash.
[[noreturn]] void FuzzFail(std::string_view what, std::string_view detail = {});
#define FUZZ_CHECK(condition, detail) \
  do {                                \
    if (!(condition)) FuzzFail(#condition, detail); \
  } while (0)
