/*
 * Converts bytes to Base64 and back with tables built at compile time. Encoding turns three bytes
 * into two 12-bit look-ups; decoding checks four letters with one comparison and searches for the
 * offending byte only when that fails. The last decoded group is treated apart because only it may
 * hold padding. Base64EncodeTo and Base64DecodeTo write to the caller's buffer, and the string
 * versions size one and call them.
 */
#include "Core/Base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Values of the decoding table: 0..63 for letters of either alphabet, Pad for "=",
// Bad for every other byte.
constexpr std::uint8_t Pad = 64;
constexpr std::uint8_t Bad = 255;

constexpr std::array<std::uint8_t, 256> MakeTable() {
  std::array<std::uint8_t, 256> t{};
  // Everything starts as Bad, so a byte not named below is rejected.
  for (auto& v : t) v = Bad;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(Alphabet[i])] = static_cast<std::uint8_t>(i);
  t['-'] = 62;
  t['_'] = 63;
  t['='] = Pad;
  return t;
}
constexpr std::array<std::uint8_t, 256> Table = MakeTable();

// Two output characters for every 12-bit value, so that a group of three bytes takes
// two look-ups.
constexpr std::array<std::array<char, 2>, 4096> MakePairs() {
  std::array<std::array<char, 2>, 4096> p{};
  for (int i = 0; i < 4096; ++i) p[i] = {Alphabet[i >> 6], Alphabet[i & 63]};
  return p;
}
constexpr std::array<std::array<char, 2>, 4096> Pairs = MakePairs();

// The illegal byte of a group: the last one that is Bad, or a "=" that the caller
// does not allow at that place.
bool GroupIllegal(const unsigned char* g, int padsAllowedFrom, unsigned char& illegal) {
  // The loop runs on after a hit, so the last illegal byte wins. padsAllowedFrom is 4 for no "=",
  // 3 for one, 2 for two; illegal stays untouched when the group is fine.
  bool found = false;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t v = Table[g[i]];
    if (v == Bad || (v == Pad && i < padsAllowedFrom)) {
      illegal = g[i];
      found = true;
    }
  }
  return found;
}

}  // namespace

std::size_t Base64EncodeTo(const void* data, std::size_t size, char* out) {
  const auto* in = static_cast<const unsigned char*>(data);
  char* o = out;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // "Man" is 0x4D616E: the upper half 0x4D6 gives "TW", the lower half 0x16E gives "Fu".
    const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
    std::memcpy(o, Pairs[v >> 12].data(), 2);
    std::memcpy(o + 2, Pairs[v & 0xFFF].data(), 2);
    o += 4;
  }
  const std::size_t rest = size - i;
  // The missing low bits are filled with zeros: "M" becomes "TQ==", "Ma" becomes "TWE=".
  if (rest == 1) {
    o[0] = Alphabet[in[i] >> 2];
    o[1] = Alphabet[(in[i] & 3) << 4];
    o[2] = '=';
    o[3] = '=';
    o += 4;
  } else if (rest == 2) {
    o[0] = Alphabet[in[i] >> 2];
    o[1] = Alphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
    o[2] = Alphabet[(in[i + 1] & 15) << 2];
    o[3] = '=';
    o += 4;
  }
  return static_cast<std::size_t>(o - out);
}

std::string Base64Encode(std::string_view data) {
  std::string out(Base64EncodedLength(data.size()), '\0');
  Base64EncodeTo(data.data(), data.size(), out.data());
  return out;
}

TBase64Status Base64DecodeTo(const char* text, std::size_t size, char* out, std::size_t& length,
                             unsigned char& illegal) {
  length = 0;
  // Must come before the group code: with no groups, the last-group step would read past the text
  // and groups - 1 would wrap around.
  if (size == 0) return TBase64Status::Ok;
  if (size % 4 != 0) return TBase64Status::WrongLength;
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  const std::size_t groups = size / 4;
  auto* o = reinterpret_cast<unsigned char*>(out);
  // Every group but the last: four letters, no "=".
  for (std::size_t g = 0; g + 1 < groups; ++g, in += 4, o += 3) {
    const std::uint32_t a = Table[in[0]], b = Table[in[1]], c = Table[in[2]], d = Table[in[3]];
    // Letters are 0..63, so their OR stays below 64, while Pad and Bad each have a higher bit set.
    if ((a | b | c | d) >= 64) {
      GroupIllegal(in, 4, illegal);
      return TBase64Status::IllegalChar;
    }
    const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
    o[0] = static_cast<unsigned char>(v >> 16);
    o[1] = static_cast<unsigned char>(v >> 8);
    o[2] = static_cast<unsigned char>(v);
  }
  // The last group may end with "=" or "==".
  const int pads = in[3] == '=' ? (in[2] == '=' ? 2 : 1) : 0;
  // For "ab=c" pads is 0, so the "=" is illegal here.
  if (GroupIllegal(in, 4 - pads, illegal)) return TBase64Status::IllegalChar;
  const std::uint32_t a = Table[in[0]], b = Table[in[1]];
  const std::uint32_t c = pads >= 2 ? 0 : Table[in[2]];
  const std::uint32_t d = pads >= 1 ? 0 : Table[in[3]];
  const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
  o[0] = static_cast<unsigned char>(v >> 16);
  // Writes only the bytes that exist; "TWE=" has one pad and yields two.
  if (pads < 2) o[1] = static_cast<unsigned char>(v >> 8);
  if (pads < 1) o[2] = static_cast<unsigned char>(v);
  length = (groups - 1) * 3 + static_cast<std::size_t>(3 - pads);
  return TBase64Status::Ok;
}

std::string Base64ErrorText(TBase64Status status, unsigned char illegal) {
  switch (status) {
  case TBase64Status::Ok: return {};
  case TBase64Status::WrongLength: return "Wrong length, must be multiple of four";
  case TBase64Status::IllegalChar: break;
  }
  // A "*" reads as: Illegal char '*' (42).
  return std::string("Illegal char '") + static_cast<char>(illegal) + "' (" + std::to_string(illegal) + ")";
}

std::string Base64Decode(std::string_view text) {
  std::string out(Base64DecodedLengthMax(text.size()), '\0');
  std::size_t length = 0;
  unsigned char illegal = 0;
  if (Base64DecodeTo(text.data(), text.size(), out.data(), length, illegal) != TBase64Status::Ok) return {};
  // The buffer has the maximum size: "TQ==" reserves 3 bytes and keeps 1.
  out.resize(length);
  return out;
}
