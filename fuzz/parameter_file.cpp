// Parameter files come from disk and may be edited or damaged: the unscrambled text is
// read without throwing, scrambling is its own inverse, and what was read writes back
// to a text that reads as the same codes.
#include "FuzzSupport.h"

#include "Targets/ParameterFile.h"

#include <cmath>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > ParameterFileLimit) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = ScrambleParameterText(bytes);
  FUZZ_CHECK(ScrambleParameterText(text) == bytes, "scrambling twice gives the bytes back");
  const std::vector<TStatusCode> codes = ParseParameterText(text);
  FUZZ_CHECK(codes.size() <= size / 2 + 1, "at most one code per item");
  const std::vector<TStatusCode> again = ParseParameterText(ParameterFileText(codes));
  FUZZ_CHECK(again.size() == codes.size(), "the written text reads as as many codes");
  for (size_t i = 0; i < codes.size(); ++i) {
    FUZZ_CHECK(again[i].Number == codes[i].Number % 600, "indexes survive");
    const TStatusValue& v = codes[i].Value;
    const bool finite = std::isfinite(v.AsFloatAt(0)) && std::isfinite(v.AsFloatAt(1));
    FUZZ_CHECK(!finite || again[i].Value.Kind() == v.Kind(), "kinds of finite values survive");
  }
  return 0;
}
