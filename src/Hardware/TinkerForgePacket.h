#pragma once
// The packets of the TinkerForge daemon's TCP/IP protocol as bytes: the 8-byte header
// (UID, length, function id, sequence number and response-expected bit, error code; all
// little endian), the framing of a received byte stream into packets, the enumerate
// callback's fields and the Base58 UID texts. Everything here reads outside input: a
// length byte below 8 or above 80 is refused, never trusted.
//
// The item formats of the script library (a letter and an optional size per item: b u d
// f c s) describe a request's or a response's payload; they are parsed, checked against
// the 80-byte packet limit, packed and unpacked here, without Lua.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace TinkerForge {

inline constexpr std::size_t HeaderSize = 8;
inline constexpr std::size_t PacketMax = 80;
inline constexpr std::size_t PayloadMax = PacketMax - HeaderSize;
inline constexpr std::size_t EnumerateLength = 34;
inline constexpr std::uint8_t FunctionDisconnectProbe = 128;
inline constexpr std::uint8_t FunctionEnumerateCallback = 253;
inline constexpr std::uint8_t FunctionEnumerate = 254;
inline constexpr std::uint8_t FunctionIdentity = 255;

std::uint32_t ReadUID(const std::uint8_t* packet);
inline std::uint8_t Length(const std::uint8_t* packet) { return packet[4]; }
inline std::uint8_t FunctionId(const std::uint8_t* packet) { return packet[5]; }
inline std::uint8_t Sequence(const std::uint8_t* packet) { return packet[6] >> 4; }
inline bool ResponseExpected(const std::uint8_t* packet) { return (packet[6] & 0x08) != 0; }
inline std::uint8_t ErrorCode(const std::uint8_t* packet) { return packet[7] >> 6; }

// Fills the 8 header bytes.
void WriteHeader(std::uint8_t* packet, std::uint32_t uid, std::uint8_t length, std::uint8_t functionId,
                 std::uint8_t sequence, bool responseExpected);

// What the first bytes of a received stream hold.
enum class TFrame {
  NeedMore,  // fewer than 8 bytes, or fewer than the length byte says
  Packet,    // a whole packet of `length` bytes
  Invalid,   // a length byte below 8 or above 80: the stream cannot be framed
};
TFrame Frame(const std::uint8_t* data, std::size_t pending, std::size_t& length);

// The fields of an enumerate callback packet (34 bytes at least; the texts are the
// packet's 8-byte fields up to the first zero byte).
struct TEnumeration {
  std::string UID;
  std::string ConnectedUID;
  // The first 6 bytes of each field, zero padding kept (the script library's keys).
  std::string UID6;
  std::string ConnectedUID6;
  char Position = 0;
  std::uint8_t HardwareVersion[3] = {};
  std::uint8_t FirmwareVersion[3] = {};
  std::uint16_t DeviceIdentifier = 0;
  std::uint8_t EnumerationType = 0;
};
// False for a packet shorter than 34 bytes or of another function.
bool ParseEnumeration(const std::uint8_t* packet, std::size_t length, TEnumeration& out);

// The Base58 value of at most the first 13 characters (a character outside the alphabet
// counts as 58).
std::uint64_t Base58Decode(std::string_view text);
// The 32-bit UID of a UID text: the value when it fits, else the folded value.
std::uint32_t UIDFromText(std::string_view text);

// ---------------------------------------------------------------------------------
// Item formats

struct TItem {
  char Letter = 0;
  int Size = 0;  // the digits after the letter; 0 without digits
};

// One request value or response result.
struct TValue {
  enum class TKind { Nil, Boolean, Integer, Number, Text } Kind = TKind::Nil;
  bool Boolean = false;
  std::int64_t Integer = 0;
  double Number = 0;
  std::string Text;  // a text's bytes, also a number's text (what c and s pack)
};

// Reads the items of a format; false with "Illegal format string '<format>'" for a
// letter outside b u d f c s or a size too long to be one.
bool ParseFormat(std::string_view format, std::vector<TItem>& items, std::string& error);
// 8 plus each item's size (1 for an item without digits).
std::size_t PacketLength(const std::vector<TItem>& items);
// The size error of an item ("Illegal size %d for '%c'" and the c and s forms), empty
// when the size is one of the letter's.
std::string CheckSize(const TItem& item);
// Packs the values (one per item, missing ones as nil) into the payload of `PayloadMax`
// bytes; false with the size error. Call only for a format within the packet limit.
bool Pack(const std::vector<TItem>& items, const std::vector<TValue>& values, std::uint8_t* payload,
          std::string& error);
// Unpacks the payload (`available` bytes, the rest read as zero bytes) into one value
// per item; false with the size error.
bool Unpack(const std::vector<TItem>& items, const std::uint8_t* payload, std::size_t available,
            std::vector<TValue>& values, std::string& error);

}  // namespace TinkerForge
