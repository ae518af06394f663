// Terminal lines on arbitrary bytes: each mode cuts any line into pieces without a
// crash, drawn text never holds a control character, and the end state of a line is
// the same whether it is drawn or only followed.
//
// Wired in fuzz/CMakeLists.txt with: vela_fuzzer(vt100_line DEPS Frames)
#include "Frames/FrameVT100Scan.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte chooses the state the line starts with.
  const uint16_t start = size > 0 ? uint16_t(VT100::DefaultState ^ (data[0] & 0x3F) ^ ((data[0] & 0xC0) << 4)) : 0;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  for (int mode = 0; mode < 3; ++mode) {
    uint16_t state = start;
    bool blink = false;
    const auto pieces = VT100::Scan(line, mode, state, &blink);
    for (const VT100::TPiece& piece : pieces) {
      if (piece.Kind != VT100::TPiece::KindText) continue;
      for (char c : piece.Text)
        if (static_cast<unsigned char>(c) < 32) {
          std::fprintf(stderr, "control character %d drawn in mode %d\n", c, mode);
          std::abort();
        }
    }
    if (mode == VT100::ModeVT100) {
      bool blinkToo = false;
      if (VT100::EndState(line, start, &blinkToo) != state || blinkToo != blink) {
        std::fprintf(stderr, "end states differ\n");
        std::abort();
      }
    }
    VT100::Colours(state, mode == 1, blink);
  }
  return 0;
}
