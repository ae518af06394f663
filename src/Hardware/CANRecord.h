#pragma once
// The CAN frame as the monitor stores it, the fields of its 29-bit identifier, the texts
// the monitor shows for it, and the acceptance filter every received frame passes
// before it is recorded.
//
// Identifier fields (extended identifiers): priority bits 26 to 28, vendor 16 to 25,
// device 8 to 15, register 0 to 7. Identifiers 0 to 0x7FF count as 11-bit ones.
// Flags byte: bits 0 to 3 the data length (0 to 15, at most 8 data bytes kept), bit 4
// extended ("X"), bit 5 echo, bit 6 "C", bit 7 remote ("R").
//
// Named filters live in the ini file "Misc\CANFilter.cfg" of the resources folder, one
// section per filter (keys Code, Mask, Select, Ignore.Count, Ignore0.., CaptureFlags).

#include <cstdint>
#include <string>
#include <vector>

class QString;
class TIniFile;

#pragma pack(push, 1)
struct TCANRecord {
  std::uint64_t Time = 0;  // microseconds as the board sent them, 0 without a stamp
  std::uint32_t Id = 0;
  std::uint8_t Flags = 0;
  std::uint8_t Data[8] = {};
};
#pragma pack(pop)
static_assert(sizeof(TCANRecord) == 21, "a CAN record is a packed 21-byte record");

namespace CAN {

constexpr std::uint32_t MaxId = 0x1FFFFFFF;
constexpr std::uint32_t LastStandardId = 0x7FF;

constexpr std::uint8_t FlagLength = 0x0F;
constexpr std::uint8_t FlagExtended = 0x10;
constexpr std::uint8_t FlagEcho = 0x20;
constexpr std::uint8_t FlagC = 0x40;
constexpr std::uint8_t FlagRemote = 0x80;

inline unsigned Priority(std::uint32_t id) { return (id >> 26) & 0x07; }
inline unsigned Vendor(std::uint32_t id) { return (id >> 16) & 0x3FF; }
inline unsigned Device(std::uint32_t id) { return (id >> 8) & 0xFF; }
inline unsigned Register(std::uint32_t id) { return id & 0xFF; }
inline std::uint32_t MakeId(unsigned priority, unsigned vendor, unsigned device, unsigned reg) {
  return ((priority & 7u) << 26) | ((vendor & 0x3FFu) << 16) | ((device & 0xFFu) << 8) | (reg & 0xFFu);
}
// The data length nibble, and how many data bytes of it are kept.
inline unsigned Length(std::uint8_t flags) { return flags & FlagLength; }
inline unsigned KeptLength(std::uint8_t flags) { return Length(flags) > 8 ? 8 : Length(flags); }
// An extended frame whose identifier has the vendor, device, register and priority fields.
inline bool HasFields(const TCANRecord& r) { return (r.Flags & FlagExtended) && r.Id > LastStandardId; }

// "R", "C", "X" for the set bits 7, 6 and 4, in this order.
std::string FlagsText(std::uint8_t flags);
// The kept data bytes as upper-case hexadecimal pairs without separators.
std::string DataHex(const TCANRecord& record);
// "%6u.%06u" of seconds and microseconds; empty for time 0.
std::string TimeText(std::uint64_t time);
// "[" length "] " and the data bytes.
std::string DataText(const TCANRecord& record);
// The time and a blank (nothing for time 0), "0x" and eight hexadecimal digits, a
// blank, the flag letters, a blank and the data text.
std::string RecordText(const TCANRecord& record);

// The Delphi-style integer reader the filter editor uses: optional sign, decimal digits
// or "$"/"0x" and hexadecimal digits, 32 bits; false when the text is no such number.
bool ParseInteger(const QString& text, std::int64_t& value);

}  // namespace CAN

class TCANAcceptanceFilter {
public:
  std::uint32_t Code = 0;
  std::uint32_t Mask = CAN::MaxId;
  bool Select = true;
  std::vector<std::uint32_t> Ignore;
  // Bit 0 keeps 11-bit frames, bit 1 29-bit frames, bit 2 echo frames only.
  std::uint32_t CaptureFlags = 3;

  bool Accepts(std::uint32_t id, bool echo) const;
  // "((Id ^ 0x%08X) | 0x%08X) %c= 0x1FFFFFFF".
  std::string Formula() const;

  // Reads the named section into this filter (keys missing keep their read defaults:
  // Code 0, Mask 0x1FFFFFFF, Select false, CaptureFlags 3); the ignore list stops at the
  // first missing or negative entry.
  void Read(const TIniFile& file, const QString& name);
  void Write(TIniFile& file, const QString& name) const;
};

// The file of named filters below the resources folder.
QString CANFilterFileName(const QString& resourcesFolder);
