// The editor's long-bracket scanner on arbitrary text: lines of any bytes never crash
// it, the stack never exceeds its size, and edits followed incrementally give the same
// levels as a full scan. The first bytes choose the edits, the rest is the text.
//
// Wired in fuzz/CMakeLists.txt with: vela_fuzzer(string_nesting DEPS Frames)
#include "Frames/StringNesting.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const std::size_t editBytes = data[0] % 32;
  if (size < 1 + editBytes) return 0;
  const uint8_t* edits = data + 1;
  std::vector<std::string> lines(1);
  for (std::size_t i = 1 + editBytes; i < size; ++i) {
    if (data[i] == '\n') lines.emplace_back();
    else lines.back() += char(data[i]);
  }
  const auto text = [&](int i) { return std::string_view(lines[std::size_t(i)]); };
  TStringNesting incremental;
  incremental.UpdateAll(int(lines.size()), text);
  for (std::size_t e = 0; e + 1 < editBytes; e += 2) {
    const int line = int(edits[e] % lines.size());
    switch (edits[e + 1] % 3) {
      case 0:
        lines[std::size_t(line)] += char(edits[e + 1] & 1 ? '[' : ']');
        incremental.Edited(line, 0);
        break;
      case 1: {
        const std::string tail = lines[std::size_t(line)].substr(lines[std::size_t(line)].size() / 2);
        lines[std::size_t(line)].resize(lines[std::size_t(line)].size() / 2);
        lines.insert(lines.begin() + line + 1, tail);
        incremental.Edited(line, 1);
        break;
      }
      default:
        if (line + 1 < int(lines.size())) {
          lines[std::size_t(line)] += lines[std::size_t(line) + 1];
          lines.erase(lines.begin() + line + 1);
          incremental.Edited(line, -1);
        }
    }
  }
  incremental.Update(int(lines.size()), text);
  TStringNesting full;
  full.UpdateAll(int(lines.size()), text);
  if (full.Top() >= TStringNesting::StackSize || incremental.Levels() != full.Levels() ||
      incremental.Stack() != full.Stack()) {
    std::fprintf(stderr, "incremental and full scans differ\n");
    std::abort();
  }
  return 0;
}
