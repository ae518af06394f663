// The Base64 decoder on arbitrary text: it decodes or fails with one of its two errors,
// writes no byte beyond its bound, and what it decodes encodes and decodes again to the
// same bytes.
#include "Core/Base64.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  // Exactly the bound: the address sanitizer sees any byte written beyond it.
  const std::size_t bound = Base64DecodedLengthMax(size);
  std::unique_ptr<char[]> out(new char[bound ? bound : 1]);
  std::size_t length = 0;
  unsigned char illegal = 0;
  const TBase64Status status = Base64DecodeTo(text, size, out.get(), length, illegal);
  if (status != TBase64Status::Ok) {
    Check(Base64Decode(std::string_view(text, size)).empty(), "invalid text gives no bytes");
    Check(!Base64ErrorText(status, illegal).empty(), "an error has a text");
    return 0;
  }
  Check(length <= bound, "decoded length within the bound");
  const std::string bytes(out.get(), length);
  const std::string encoded = Base64Encode(bytes);
  Check(encoded.size() == size, "the encoding has the length of the text");
  Check(Base64Decode(encoded) == bytes, "round trip");
  return 0;
}
