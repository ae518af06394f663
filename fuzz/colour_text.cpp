// Colour texts on arbitrary bytes: the reader accepts or refuses without a crash, and
// every colour it accepts is written as a text that reads back as the same colour.
//
// Wired in fuzz/CMakeLists.txt with: vela_fuzzer(colour_text DEPS Core)
#include "Core/Color.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TColor color{};
  if (TryStringToColor(text, color)) {
    TColor again{};
    const std::string written = ColorToString(color);
    if (!TryStringToColor(written, again) || again != color) {
      std::fprintf(stderr, "'%s' -> '%s' does not read back\n", text.c_str(), written.c_str());
      std::abort();
    }
  }
  WebColorNameToColor(text, color);
  return 0;
}
