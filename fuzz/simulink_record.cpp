// The simulink library reading the shared record that a co-simulation peer may have
// written: the input is the front of the record (header, tables, the start of the
// area), the rest stays zero. Every port the reader accepts must lie inside the
// record. An input that starts with "CFG\n" is instead two type lists (split at the
// first newline): what config writes must read back unchanged.
#include "Lua/LuaLibs/SimulinkGlue.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

using namespace SimulinkGlue;

namespace {

void CheckInside(const TLayout& layout) {
  for (const auto* ports : {&layout.Inputs, &layout.Outputs})
    for (const TPort& port : *ports)
      if (port.Count == 0 || port.Type >= TypeCount || port.Offset < AreaOffset ||
          static_cast<uint64_t>(port.Offset) + static_cast<uint64_t>(port.Count) * SlotBytes(port.Type) > RecordSize)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> record(RecordSize);
  std::memset(record.data(), 0, RecordSize);
  TLayout layout;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.substr(0, 4) == "CFG\n") {
    const std::string_view lists = text.substr(4);
    const std::size_t split = lists.find('\n');
    const std::string_view inputs = lists.substr(0, split);
    const std::string_view outputs = split == std::string_view::npos ? std::string_view() : lists.substr(split + 1);
    int port = 0;
    if (Configure(record.data(), inputs, outputs, 5.0f, port) != TConfigError::None) return 0;
    if (ReadLayout(record.data(), RecordSize, layout) != nullptr) std::abort();
    CheckInside(layout);
    return 0;
  }
  std::memcpy(record.data(), data, size < RecordSize ? size : RecordSize);
  if (ReadLayout(record.data(), RecordSize, layout) == nullptr) CheckInside(layout);
  // A record shorter than its size is refused.
  if (ReadLayout(record.data(), RecordSize - 1, layout) == nullptr) std::abort();
  return 0;
}
