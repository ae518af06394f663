/*
 * Converts between TinkerForge packet bytes and C++ values; no call leaves anything behind for the
 * next. For received bytes, Frame finds where a packet ends, and ParseEnumeration or Unpack then
 * reads its fields. For a request, ParseFormat turns a format text into items, PacketLength gives
 * the size for WriteHeader, and Pack fills the payload. Pack and Unpack both rely on CheckSize and
 * Width, so they walk a payload with the same offsets. ParseFormat checks only the letters and the
 * number of digits; a size that does not suit its letter is refused later, by CheckSize.
 */
#include "Hardware/TinkerForgePacket.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace TinkerForge {

namespace {

// A character's position is its digit value, with lower case before upper case: '1' is 0, 'a' is
// 9, 'A' is 34 and 'Z' is 57. Reordering it would change every decoded UID.
constexpr char Alphabet[] = "123456789abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ";

std::string FieldText(const std::uint8_t* field, std::size_t size) {
  std::size_t n = 0;
  while (n < size && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(field), n);
}

// The size is passed before the letter, so a format must use them in that order; one with only %d
// ignores the letter.
std::string Printf(const char* format, int size, char letter) {
  char text[64];
  std::snprintf(text, sizeof text, format, size, letter);
  return text;
}

// The item's size in the packet: its digits, or 1 without digits.
std::size_t Width(const TItem& item) { return item.Size == 0 ? 1 : static_cast<std::size_t>(item.Size); }

// Bytes above the width are dropped without an error: 300 stored in one byte leaves 44.
void StoreLittle(std::uint8_t* at, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t LoadLittle(const std::uint8_t* at, std::size_t bytes) {
  std::uint64_t value = 0;
  // The cast comes before the shift because a byte is otherwise promoted to int, where a shift by
  // 32 or more is undefined.
  for (std::size_t i = 0; i < bytes; ++i) value |= std::uint64_t(at[i]) << (8 * i);
  return value;
}

// A number truncated toward zero into 64 bits; out-of-range and NaN values saturate
// instead of being undefined.
std::int64_t Truncate(double value) {
  if (std::isnan(value)) return 0;
  // This literal rounds to 2^63 as a double, the first value that no longer fits, so >= must catch
  // it before the cast below.
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// Nil and Text give 0; a number held as text is not parsed here.
std::int64_t IntegerOf(const TValue& v) {
  switch (v.Kind) {
    case TValue::TKind::Boolean: return v.Boolean ? 1 : 0;
    case TValue::TKind::Integer: return v.Integer;
    case TValue::TKind::Number: return Truncate(v.Number);
    default: return 0;
  }
}

double NumberOf(const TValue& v) {
  switch (v.Kind) {
    case TValue::TKind::Boolean: return v.Boolean ? 1 : 0;
    case TValue::TKind::Integer: return static_cast<double>(v.Integer);
    case TValue::TKind::Number: return v.Number;
    default: return 0;
  }
}

// Only nil and false are false, as in Lua, so the integer 0 or an empty text packs as 1 for a 'b'
// item.
bool Truth(const TValue& v) {
  if (v.Kind == TValue::TKind::Nil) return false;
  if (v.Kind == TValue::TKind::Boolean) return v.Boolean;
  return true;
}

}  // namespace

std::uint32_t ReadUID(const std::uint8_t* packet) { return static_cast<std::uint32_t>(LoadLittle(packet, 4)); }

void WriteHeader(std::uint8_t* packet, std::uint32_t uid, std::uint8_t length, std::uint8_t functionId,
                 std::uint8_t sequence, bool responseExpected) {
  std::memset(packet, 0, HeaderSize);
  StoreLittle(packet, uid, 4);
  packet[4] = length;
  packet[5] = functionId;
  // The sequence number takes the upper four bits: 5 with a response expected gives 0x58, and 16
  // wraps to 0.
  packet[6] = static_cast<std::uint8_t>((sequence & 0x0F) << 4 | (responseExpected ? 0x08 : 0));
}

TFrame Frame(const std::uint8_t* data, std::size_t pending, std::size_t& length) {
  length = 0;
  if (pending < HeaderSize) return TFrame::NeedMore;
  const std::size_t n = data[4];
  // Checked before waiting for the rest, so a length byte of 200 is refused as soon as the header
  // is there. `length` stays 0 except for a whole packet.
  if (n < HeaderSize || n > PacketMax) return TFrame::Invalid;
  if (pending < n) return TFrame::NeedMore;
  length = n;
  return TFrame::Packet;
}

bool ParseEnumeration(const std::uint8_t* packet, std::size_t length, TEnumeration& out) {
  // The last byte read below is packet[33], hence the minimum length. It is tested first, so
  // FunctionId never reads past a shorter packet.
  if (length < EnumerateLength || FunctionId(packet) != FunctionEnumerateCallback) return false;
  out.UID = FieldText(packet + 8, 8);
  out.ConnectedUID = FieldText(packet + 16, 8);
  out.UID6.assign(reinterpret_cast<const char*>(packet + 8), 6);
  out.ConnectedUID6.assign(reinterpret_cast<const char*>(packet + 16), 6);
  out.Position = static_cast<char>(packet[24]);
  std::memcpy(out.HardwareVersion, packet + 25, 3);
  std::memcpy(out.FirmwareVersion, packet + 28, 3);
  out.DeviceIdentifier = static_cast<std::uint16_t>(LoadLittle(packet + 31, 2));
  out.EnumerationType = packet[33];
  return true;
}

std::uint64_t Base58Decode(std::string_view text) {
  if (text.size() > 13) text = text.substr(0, 13);
  std::uint64_t value = 0;
  for (const char c : text) {
    const char* at = c ? std::strchr(Alphabet, c) : nullptr;
    const std::uint64_t digit = at ? static_cast<std::uint64_t>(at - Alphabet) : 58;
    // The first character is the most significant: "2b" gives 1 * 58 + 10 = 68.
    value = value * 58 + digit;  // unsigned 64-bit arithmetic: wraps as the sum of powers does
  }
  return value;
}

std::uint32_t UIDFromText(std::string_view text) {
  const std::uint64_t value = Base58Decode(text);
  if (value <= 0xFFFFFFFFu) return static_cast<std::uint32_t>(value);
  const std::uint32_t low = static_cast<std::uint32_t>(value);
  const std::uint32_t high = static_cast<std::uint32_t>(value >> 32);
  // Packs selected bits side by side into 32: low bits 0-11 stay, low 24-27 go to 12-15, high 0-5
  // to 16-21, high 16-19 to 22-25 and high 24-29 to 26-31. For 0x100000005, low is 5 and high is
  // 1, giving 0x10005. The other bits are lost, so different texts can share a UID.
  return (low & 0xFFF) | ((low & 0x0F000000) >> 12) | ((high & 0x3F) << 16) | ((high & 0x000F0000) << 6) |
         ((high & 0x3F000000) << 2);
}

bool ParseFormat(std::string_view format, std::vector<TItem>& items, std::string& error) {
  items.clear();
  std::size_t i = 0;
  while (i < format.size()) {
    TItem item;
    item.Letter = format[i++];
    // strchr also finds the terminating zero, so a zero character in the format needs its own
    // test.
    const bool known = std::strchr("budfcs", item.Letter) != nullptr && item.Letter != 0;
    int size = 0;
    std::size_t digits = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      // Stopping at the fifth digit keeps `size` at 9999 or less, so it cannot overflow. Leading
      // zeros count as digits too.
      if (++digits > 4) break;  // larger than any packet: refused below
      size = size * 10 + (format[i++] - '0');
    }
    if (!known || digits > 4) {
      error = "Illegal format string '" + std::string(format) + "'";
      items.clear();
      return false;
    }
    item.Size = size;
    items.push_back(item);
  }
  return true;
}

// For "u4s10b" this is 8 + 4 + 10 + 1 = 23. The sum is not capped, so compare it with PacketMax
// before narrowing it to the header's length byte.
std::size_t PacketLength(const std::vector<TItem>& items) {
  std::size_t length = HeaderSize;
  for (const TItem& item : items) length += Width(item);
  return length;
}

std::string CheckSize(const TItem& item) {
  const int n = item.Size;
  switch (item.Letter) {
    case 'b':
      if (n == 0 || n == 1 || n == 2 || n == 4 || n == 8) return {};
      return Printf("Illegal size %d for '%c'", n, 'b');
    case 'u':
    case 'd':
      if (n == 1 || n == 2 || n == 4 || n == 8) return {};
      return Printf("Illegal size %d for '%c'", n, item.Letter);
    case 'f':
      if (n == 4 || n == 8) return {};
      return Printf("Illegal size %d for '%c'", n, 'f');
    case 'c':
      if (n <= 1) return {};
      return Printf("Illegal size %d for 'c'", n, 'c');
    case 's':
      // A text size may pass here and still exceed the 72 payload bytes; the running offset in
      // Pack and Unpack catches that.
      if (n >= 1 && n <= 256) return {};
      return Printf("Illegal size %d for 's'", n, 's');
    default: return "Illegal format string";
  }
}

bool Pack(const std::vector<TItem>& items, const std::vector<TValue>& values, std::uint8_t* payload,
          std::string& error) {
  // Clears the whole payload, not just the part the items cover, so the buffer must hold
  // PayloadMax bytes even for a short format.
  std::memset(payload, 0, PayloadMax);
  std::size_t at = 0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    const TItem& item = items[k];
    error = CheckSize(item);
    if (!error.empty()) return false;
    const std::size_t width = Width(item);
    if (at + width > PayloadMax) {  // the caller checked the limit; never write past it
      error = "'requestFormat' exceeds the packet payload size. Check the request format string.";
      return false;
    }
    static const TValue Nil;
    const TValue& v = k < values.size() ? values[k] : Nil;
    std::uint8_t* p = payload + at;
    switch (item.Letter) {
      case 'b': StoreLittle(p, Truth(v) ? 1 : 0, width); break;
      case 'u':
      // The cast keeps the two's complement bits, so -2 in two bytes is stored as FE FF.
      case 'd': StoreLittle(p, static_cast<std::uint64_t>(IntegerOf(v)), width); break;
      case 'f':
        if (width == 4) {
          const float f = static_cast<float>(NumberOf(v));
          std::memcpy(p, &f, 4);
        } else {
          const double d = NumberOf(v);
          std::memcpy(p, &d, 8);
        }
        break;
      case 'c':
        p[0] = v.Text.empty() ? 0 : static_cast<std::uint8_t>(v.Text[0]);
        break;
      case 's':
        // A shorter text (or none) is padded with zero bytes.
        std::memcpy(p, v.Text.data(), std::min(width, v.Text.size()));
        break;
    }
    at += width;
  }
  return true;
}

// After a failure `values` still holds the items decoded before the bad one, so use it only when
// the result is true.
bool Unpack(const std::vector<TItem>& items, const std::uint8_t* payload, std::size_t available,
            std::vector<TValue>& values, std::string& error) {
  values.clear();
  // Decoding from a zero-filled copy lets a short response yield a value for each item without
  // reading past the received bytes.
  std::uint8_t bytes[PayloadMax] = {};
  std::memcpy(bytes, payload, std::min(available, PayloadMax));
  std::size_t at = 0;
  for (const TItem& item : items) {
    error = CheckSize(item);
    if (!error.empty()) return false;
    const std::size_t width = Width(item);
    if (at + width > PayloadMax) {
      error = "'responseFormat' exceeds the packet payload size. Check the response format string.";
      return false;
    }
    const std::uint8_t* p = bytes + at;
    TValue v;
    switch (item.Letter) {
      case 'b':
        v.Kind = TValue::TKind::Boolean;
        v.Boolean = LoadLittle(p, width) != 0;
        break;
      case 'u':
        v.Kind = TValue::TKind::Integer;
        // An eight-byte value of 2^63 or more comes out negative, since the result type is signed.
        v.Integer = static_cast<std::int64_t>(LoadLittle(p, width));
        break;
      case 'd': {
        v.Kind = TValue::TKind::Integer;
        std::uint64_t raw = LoadLittle(p, width);
        // Extends the sign: two bytes holding 0xFFFE have bit 15 set, the upper 48 bits are filled
        // with ones, and the result is -2. Eight bytes are left out because a shift by 64 is
        // undefined.
        if (width < 8 && (raw >> (8 * width - 1)) & 1) raw |= ~std::uint64_t(0) << (8 * width);
        v.Integer = static_cast<std::int64_t>(raw);
        break;
      }
      case 'f':
        v.Kind = TValue::TKind::Number;
        if (width == 4) {
          float f;
          std::memcpy(&f, p, 4);
          v.Number = f;
        } else {
          std::memcpy(&v.Number, p, 8);
        }
        break;
      case 'c':
      case 's':
        v.Kind = TValue::TKind::Text;
        // Keeps the full width, zero bytes included, unlike FieldText: "ab" in an s8 item gives a
        // text of length 8.
        v.Text.assign(reinterpret_cast<const char*>(p), width);
        break;
    }
    values.push_back(std::move(v));
    at += width;
  }
  return true;
}

}  // namespace TinkerForge
