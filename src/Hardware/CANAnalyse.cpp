/*
 * Turns CAN frames into one-line texts, an empty string meaning that the frame is not recognised.
 * CANAnalyseText filters by vendor and CANDeviceText picks the decoder by device; the device
 * decoders hand registers they don't handle to CANVersionText, which answers only for register 0.
 * Scope frames are told by their identifier in CANScopeText, which alone depends on earlier calls,
 * through the last index seen.
 */
#include "Hardware/CANAnalyse.h"

#include "Targets/StatusCodeSettings.h"
#include "Targets/StatusValue.h"

#include <cstdarg>
#include <cstdio>

namespace CAN {

namespace {

// Starting at -1 makes a first scope frame with index 5 count as a drop, since 5 - (-1) is more
// than 1.
std::int32_t GLastScopeIndex = -1;

// Low byte first: 0x34, 0x12 give 0x1234. Reads two bytes, so at may be 6 at most.
unsigned Word(const std::uint8_t data[8], int at) { return data[at] | (unsigned(data[at + 1]) << 8); }

// Low byte first; at may be 4 at most. Widening before the shift keeps a set top bit out of the
// sign of an int.
std::uint32_t Long(const std::uint8_t data[8], int at) {
  return std::uint32_t(data[at]) | (std::uint32_t(data[at + 1]) << 8) | (std::uint32_t(data[at + 2]) << 16) |
         (std::uint32_t(data[at + 3]) << 24);
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Cuts the result at 255 characters, so callers append texts of open length, such as status
// values, with + instead.
std::string Printf(const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// A std::string must not be built from a null pointer, so null becomes empty text.
std::string Name(const char* text) { return text ? text : ""; }

// A character of a device's text as the one-line list shows it: line breaks (a line feed
// ends a debug print) as their C escapes, so that a cell keeps one line; with
// allControls every other control character too. Fragments of descriptions and formats
// keep their other bytes (zeros pad the last fragment).
void AppendShown(std::string& text, char c, bool allControls) {
  switch (c) {
  case '\n': text += "\\n"; return;
  case '\r': text += "\\r"; return;
  case '\t': if (allControls) { text += "\\t"; return; } break;
  default: break;
  }
  // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
  // without this cast.
  const auto u = static_cast<unsigned char>(c);
  if (allControls && (u < 0x20 || u == 0x7F)) text += Printf("\\x%02X", unsigned(u));
  else text += c;
}

}  // namespace

std::string CANAnalyseText(unsigned vendor, unsigned device, unsigned reg, const std::uint8_t data[8], unsigned length) {
  if (vendor != DevicesVendor) return {};
  return CANDeviceText(device, reg, data, length);
}

std::string CANDeviceText(unsigned device, unsigned reg, const std::uint8_t data[8], unsigned length) {
  switch (device) {
  case GeneralDevice: return CANGeneralText(reg, length, data);
  case GripDevice: return CANGripText(reg, length, data);
  case StatusDevice: return CANStatusText(reg, length, data);
  default: return {};
  }
}

// Two words, major first: bytes 2, 0, 5, 0 give "2.5".
std::string CANVersionText(unsigned reg, const std::uint8_t data[8]) {
  if (reg != 0) return {};
  return Printf("%u.%u", Word(data, 0), Word(data, 2));
}

std::string CANGeneralText(unsigned reg, unsigned length, const std::uint8_t data[8]) {
  if (reg == 128) {
    // The data holds eight bytes, whatever length claims.
    const unsigned n = length > 8 ? 8 : length;
    std::string text = "Debug print fragment [";
    for (unsigned i = 0; i < n; ++i) AppendShown(text, static_cast<char>(data[i]), true);
    return text + "]";
  }
  return CANVersionText(reg, data);
}

std::string CANGripText(unsigned reg, unsigned, const std::uint8_t data[8]) {
  // The mask keeps the index within the four letters: 2 shows G, and 5 shows R because 5 & 3 is 1.
  if (reg == 1) return Printf("Grip LED %u %c", unsigned(data[0]), "-RGY"[data[0] & 3]);
  if (reg == 129) {
    // The word is signed: 0xC000 becomes -16384, shown as -0.50.
    const int g = static_cast<std::int16_t>(Word(data, 0));
    return Printf("Grip %d (%.2f), Button0 %u, Button1 %u", g, double(g) / 32767.0, unsigned(data[2]),
                  unsigned(data[3]));
  }
  return CANVersionText(reg, data);
}

std::string CANFragmentText(const std::uint8_t data[8]) {
  // The top bits of bytes 2 to 4 form the fragment number 0 to 7, lowest bit first: set in bytes 2
  // and 4 only, they give 5. The other seven bits of bytes 2 to 7 are the six characters.
  const unsigned number = ((data[2] >> 7) & 1) | (((data[3] >> 7) & 1) << 1) | (((data[4] >> 7) & 1) << 2);
  std::string text = "[" + std::to_string(number) + "]";
  for (int i = 2; i < 8; ++i) AppendShown(text, static_cast<char>(data[i] & 0x7F), false);
  return text;
}

std::string CANStatusText(unsigned reg, unsigned, const std::uint8_t data[8]) {
  const unsigned code = Word(data, 0);
  if (reg == 100) {
    // The code packs both numbers as group * 600 + index: 61205 is group 102, index 5.
    const unsigned group = code / 600;
    const unsigned index = code % 600;
    TStatusValue value;
    // Groups 102, 106 and 107 give these bytes another meaning and leave valueText unused.
    value.SetRaw(data[2], Long(data, 4));
    const std::string valueText = value.ToText();
    if (group == 0) return Printf("Status %u = ", index) + valueText;
    if (group >= 1 && group <= 100) return Printf("Status %u[%u] = ", index, group) + valueText;
    switch (group) {
    case 102:
      return Printf("Status %u ", index) + " Type:" + Name(TStatusValue::KindName(data[2])) +
             TStatusCodeSettings::TypeFlagsText(data[3]) + " Decade:" + Name(TStatusCodeSettings::DecadeName(data[4] & 3)) +
             " Unit:" + Name(TStatusCodeSettings::UnitName(data[5] >> 2)) +
             Printf(" UserLevel:%u %u", unsigned(data[6] & 0x0F), unsigned(data[6] >> 4));
    case 103: return Printf("Status %u Default value:", index) + valueText;
    case 104: return Printf("Status %u Minimal value:", index) + valueText;
    case 105: return Printf("Status %u Maximal value:", index) + valueText;
    case 106: return Printf("Status %u Description:", index) + CANFragmentText(data);
    case 107: return Printf("Status %u Format:", index) + CANFragmentText(data);
    default: return {};
    }
  }
  // Smaller codes fall through to CANVersionText, which returns empty text for register 200.
  if (reg == 200 && code >= 65000) {
    switch (code) {
    case 65000: return "STATUS_COMMAND_NOP";
    case 65001: return "STATUS_COMMAND_CLEAR_NV";
    case 65010:
      return Printf("STATUS_COMMAND_ENABLE_STATUS %d - %d %s", int(Word(data, 2)), int(Word(data, 4)),
                    data[6] ? "enable" : "disable");
    case 65011: return "STATUS_COMMAND_CONFIG_HISTORY";
    default: return Printf("STATUS_COMMAND_%d", int(code));
    }
  }
  return CANVersionText(reg, data);
}

// Only eight-byte frames with identifiers 0x1000 to 0x1FFF count, giving indexes 0 to 4095; others
// leave the last index as it was.
std::string CANScopeText(std::uint32_t id, unsigned length, const std::uint8_t data[8]) {
  if (id < 0x1000 || id > 0x1FFF || length != 8) return {};
  const std::int32_t n = static_cast<std::int32_t>(id - 0x1000);
  const char* note = "";
  // Index 0 is tested first, so a wrap to 0 reads as a start, not a restart. After 7, index 8 gets
  // no note, 10 a drop and 3 a restart; a repeated 7 gets none.
  if (n == 0) note = "Start of scope";
  else if (n < GLastScopeIndex) note = "Restart scope";
  else if (n - GLastScopeIndex > 1) note = "Drop message(s)";
  // Stored only after the comparisons above, which need the previous index.
  GLastScopeIndex = n;
  return Printf("Scope [%d] %d %d %d %d ", n, int(Word(data, 0)), int(Word(data, 2)), int(Word(data, 4)),
                int(Word(data, 6))) +
         note;
}

std::int32_t LastScopeIndex() { return GLastScopeIndex; }
// Setting -1 restores the initial state.
void SetLastScopeIndex(std::int32_t index) { GLastScopeIndex = index; }

}  // namespace CAN
