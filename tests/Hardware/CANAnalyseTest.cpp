// The "Analyse" texts of CAN frames: the vendor 403 devices' versions, debug print,
// grip device, status entries and commands, description fragments and scope samples.
#include "Hardware/CANAnalyse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace CAN;

// Payload of one CAN frame, built from a braced list so that table rows stay short. Bytes not
// given stay zero, and eight values are the most it can take.
struct TData {
  std::uint8_t Bytes[8] = {};
  TData(std::initializer_list<int> bytes) {
    int i = 0;
    for (int b : bytes) Bytes[i++] = std::uint8_t(b);
  }
};

TEST(CANAnalyseText, DeviceFramesOfVendor403AreExplained) {
  // Versions are two little-endian 16-bit words, so 03 00 07 00 reads 3.7. The grip value is
  // signed and scaled by 32767: 01 80 is 0x8001, which is -32767 and shows as -1.00. Length bounds
  // the debug text: with 5 the zeros after "hello" are left out, with 8 the last zero shows as
  // \x00.
  const struct {
    unsigned Vendor, Device, Register;
    TData Data;
    unsigned Length;
    std::string Text;
  } cases[] = {
      {403, 0, 0, {0x03, 0x00, 0x07, 0x00}, 4, "3.7"},
      {403, 0, 1, {0x03, 0x00, 0x07, 0x00}, 4, ""},
      {403, 0, 128, {'h', 'e', 'l', 'l', 'o', 0, 0, 0}, 5, "Debug print fragment [hello]"},
      // Control characters stay on the cell's one line, as escapes.
      {403, 0, 128, {'o', 'k', '\n', 0, 0, 0, 0, 0}, 3, "Debug print fragment [ok\\n]"},
      {403, 0, 128, {'a', '\r', '\n', '\t', 0x1B, 0x7F, 'b', 0}, 8, "Debug print fragment [a\\r\\n\\t\\x1B\\x7Fb\\x00]"},
      {403, 10, 1, {6}, 1, "Grip LED 6 G"},
      {403, 10, 1, {0}, 1, "Grip LED 0 -"},
      {403, 10, 1, {3}, 1, "Grip LED 3 Y"},
      {403, 10, 129, {0xFF, 0x7F, 0x01, 0x00}, 4, "Grip 32767 (1.00), Button0 1, Button1 0"},
      {403, 10, 129, {0x01, 0x80, 0x00, 0x01}, 4, "Grip -32767 (-1.00), Button0 0, Button1 1"},
      {403, 10, 0, {0x02, 0x00, 0x0A, 0x00}, 4, "2.10"},
      {403, 5, 0, {0x02, 0x00, 0x0A, 0x00}, 4, ""},
      {402, 0, 0, {0x03, 0x00, 0x07, 0x00}, 4, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CANAnalyseText(c.Vendor, c.Device, c.Register, c.Data.Bytes, c.Length), c.Text)
        << c.Vendor << "/" << c.Device << "/" << c.Register;
}

TEST(CANAnalyseText, StatusEntriesShowTheirValuesAndSettings) {
  // Code in bytes 0-1, kind in byte 2, the raw value in bytes 4-7.
  const struct {
    // The code divided by 600 gives the group, the remainder the status index: 62401 is group 104,
    // index 1, hence "Status 1 Minimal value". Group 1 shows as an array element, so code 600
    // reads "0[1]". The kind byte selects NIL (0), boolean (1) or signed integer (2).
    unsigned Register;
    // For register 200 the same two bytes hold a command. 65005 has no name and falls back to its
    // number, while 64999 lies below the commands and gives no text.
    TData Data;
    std::string Text;
  } cases[] = {
      {100, {0x05, 0x00, 2, 0, 42, 0, 0, 0}, "Status 5 = 42"},
      {100, {0x58, 0x02, 2, 0, 0xFE, 0xFF, 0xFF, 0xFF}, "Status 0[1] = -2"},  // code 600
      {100, {0x68, 0xF1, 1, 0, 1, 0, 0, 0}, "Status 0 Default value:true"},    // code 61800
      {100, {0xC1, 0xF3, 2, 0, 7, 0, 0, 0}, "Status 1 Minimal value:7"},       // code 62401
      {100, {0x1A, 0xF6, 0, 0, 0, 0, 0, 0}, "Status 2 Maximal value:NIL"},     // code 63002
      {100, {0x1C, 0xED, 2, 0, 1, 0, 0, 0}, ""},                              // code 60700, group 101
      {100, {0x10, 0xEF, 2, 0x05, 0x01, 0x08, 0x21, 0}, "Status 0  Type:Integer" "TypeFlags: Boolean Number"
                                                        " Decade:m Unit:Length UserLevel:1 2"},  // code 61200
      {200, {0xE8, 0xFD}, "STATUS_COMMAND_NOP"},
      {200, {0xE9, 0xFD}, "STATUS_COMMAND_CLEAR_NV"},
      {200, {0xF2, 0xFD, 10, 0, 20, 0, 1}, "STATUS_COMMAND_ENABLE_STATUS 10 - 20 enable"},
      {200, {0xF2, 0xFD, 10, 0, 20, 0, 0}, "STATUS_COMMAND_ENABLE_STATUS 10 - 20 disable"},
      {200, {0xF3, 0xFD}, "STATUS_COMMAND_CONFIG_HISTORY"},
      {200, {0xED, 0xFD}, "STATUS_COMMAND_65005"},
      {200, {0xE7, 0xFD}, ""},  // 64999
      {0, {0xE7, 0xFD, 1, 0}, "64999.1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CANAnalyseText(403, 22, c.Register, c.Data.Bytes, 8), c.Text)
        << c.Register << " " << unsigned(c.Data.Bytes[0] | (c.Data.Bytes[1] << 8));
}

TEST(CANAnalyseText, DescriptionFragmentsCarryTheirNumberInBit7) {
  // The top bits of bytes 2 to 7 form a number, byte 2 giving its lowest bit; the other seven bits
  // are the characters. Here bytes 2 and 3 have it set, so 1 + 2 = 3, and 0xC1 becomes 'A'.
  const TData data{0, 0, 0xC1, 0xC2, 0x43, 'D', 'E', 'F'};
  EXPECT_EQ(CANFragmentText(data.Bytes), "[3]ABCDEF");
  // The flag sits on the line feed, so it must be stripped before the character can be recognised
  // and escaped.
  const TData lineFeed{0, 0, 'x', 0x80 | '\n', 'y', ' ', 'z', 0};
  // Zero bytes stay in a fragment's text, so the expected string is given its length; a plain
  // literal would end at the zero.
  EXPECT_EQ(CANFragmentText(lineFeed.Bytes), std::string("[2]x\\ny z\0", 10)) << "a line feed keeps the cell on one line";
  // Code 63600 (group 106, index 0) and 64201 (group 107, index 1).
  const TData description{0x70, 0xF8, 'a', 'b', 0x80 | 'c', 'd', 'e', 'f'};
  EXPECT_EQ(CANStatusText(100, 8, description.Bytes), "Status 0 Description:[4]abcdef");
  const TData format{0xC9, 0xFA, 0x80 | '%', 'd', ' ', 'V', 0, 0};
  EXPECT_EQ(CANStatusText(100, 8, format.Bytes), std::string("Status 1 Format:[1]%d V\0\0", 25));
}

TEST(CANScopeText, NotesCompareWithTheScopeRowFormattedBefore) {
  // The last index is global state, so the test starts from -1 and puts it back at the end.
  SetLastScopeIndex(-1);
  const TData data{1, 0, 2, 0, 0xFF, 0xFF, 0, 0x80};
  const struct {
    // The order of the rows matters, since each note depends on the row before. The index is the
    // identifier minus 0x1000: 3 after 0 leaves a gap, 1 after 3 goes back, and 2 after 1 follows
    // on and gets no note, only the trailing space.
    std::uint32_t Id;
    std::string Text;
  } rows[] = {{0x1000, "Scope [0] 1 2 65535 32768 Start of scope"},
              {0x1003, "Scope [3] 1 2 65535 32768 Drop message(s)"},
              {0x1001, "Scope [1] 1 2 65535 32768 Restart scope"},
              {0x1002, "Scope [2] 1 2 65535 32768 "}};
  for (const auto& r : rows) EXPECT_EQ(CANScopeText(r.Id, 8, data.Bytes), r.Text);
  EXPECT_EQ(LastScopeIndex(), 2);
  // Seven data bytes or an identifier outside 0x1000 to 0x1FFF give no scope text and
  // leave the index alone.
  EXPECT_EQ(CANScopeText(0x1005, 7, data.Bytes), "");
  EXPECT_EQ(CANScopeText(0x2000, 8, data.Bytes), "");
  EXPECT_EQ(CANScopeText(0x0FFF, 8, data.Bytes), "");
  EXPECT_EQ(LastScopeIndex(), 2);
  EXPECT_EQ(CANScopeText(0x1FFF, 8, data.Bytes), "Scope [4095] 1 2 65535 32768 Drop message(s)");
  SetLastScopeIndex(-1);
}

}  // namespace
