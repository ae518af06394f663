/*
 * Makes, parses, prints and hashes 128-bit identities. New values take their bytes from a
 * per-thread reserve that is refilled from the kernel, and then get their version and variant
 * bits. Both parse functions go through TryParse, which reports failure by its result; they turn
 * that into a TError. Text and short code are computed from the numeric fields, so neither depends
 * on the machine's byte order.
 */
#include "Core/UUID.h"

#include "Core/Assert.h"
#include "Core/Error.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>

void SystemRandomBytes(unsigned char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    // getrandom may deliver fewer bytes than asked for, so the loop goes on from done. An
    // interrupted call (EINTR) is simply repeated; any other error has the rest filled from
    // random_device, which also ends the loop.
    const ssize_t got = getrandom(buffer + done, size - done, 0);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      std::random_device device;
      for (; done < size; ++done) buffer[done] = static_cast<unsigned char>(device());
    }
  }
}

namespace {

// Random bytes from the system, fetched for many UUIDs at once: opening a project makes
// a UUID for every block, and one system call each would cost more than the rest.
// Every byte is handed out once.
void FillRandom(unsigned char* buffer, size_t size) {
  struct TReserve {
    unsigned char Bytes[512];
    // Starts out as used up, so a thread's first request fetches bytes. 512 bytes serve 32 UUIDs
    // of 16 bytes.
    size_t Used = sizeof Bytes;
  };
  thread_local TReserve reserve;
  if (size > sizeof reserve.Bytes) {
    SystemRandomBytes(buffer, size);
    return;
  }
  // Too few bytes left: the remainder is dropped and the whole reserve fetched anew, so a request
  // is always served from one piece.
  if (sizeof reserve.Bytes - reserve.Used < size) {
    SystemRandomBytes(reserve.Bytes, sizeof reserve.Bytes);
    reserve.Used = 0;
  }
  std::memcpy(buffer, reserve.Bytes + reserve.Used, size);
  // Wipes the bytes just handed out, so the reserve keeps no copy of them.
  std::memset(reserve.Bytes + reserve.Used, 0, size);
  reserve.Used += size;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hexadecimal digits from position `at`; false on any other character.
bool ReadHex(std::string_view text, size_t at, int digits, std::uint32_t& value) {
  // Does no bounds check: the caller must make sure that at + digits lies within the text. At most
  // 8 digits fit the 32-bit value.
  value = 0;
  for (int i = 0; i < digits; ++i) {
    const int v = HexValue(text[at + static_cast<size_t>(i)]);
    if (v < 0) return false;
    value = (value << 4) | static_cast<std::uint32_t>(v);
  }
  return true;
}

// Exactly "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", hexadecimal digits in either case.
bool TryParse(std::string_view text, TUUID& uuid) {
  // This length check comes first because every index below relies on it. A wrong length or dash
  // leaves uuid unchanged, while a bad digit further on is found after the earlier groups were
  // already written.
  if (text.size() != 36) return false;
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
  std::uint32_t v;
  if (!ReadHex(text, 0, 8, v)) return false;
  uuid.Data1 = v;
  if (!ReadHex(text, 9, 4, v)) return false;
  uuid.Data2 = static_cast<std::uint16_t>(v);
  if (!ReadHex(text, 14, 4, v)) return false;
  uuid.Data3 = static_cast<std::uint16_t>(v);
  // Text positions of the eight last bytes: two in the fourth group, then six in the fifth,
  // stepping over the dash at 23.
  static constexpr size_t ByteAt[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, ByteAt[i], 2, v)) return false;
    uuid.Data4[i] = static_cast<std::uint8_t>(v);
  }
  return true;
}

// The line comes from the caller, so the error tells which of the two parse functions refused the
// text.
[[noreturn]] void ThrowInvalid(std::string_view text, int line) {
  throw TError("UUID", line, "Invalid UUID: " + std::string(text));
}

constexpr std::string_view Alphabets[5] = {
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 `'{}()%&-@#$~!_^",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 !#$%&'()+,-.0123456789;=@[]^_`{}~",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 %&+,-./:=?@_~",
    "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_abcdefghijklmnopqrstuvwxyz{|}~",
};
// The sizes are the number bases of the short codes; a letter added or lost would change the codes
// made with that alphabet.
static_assert(Alphabets[0].size() == 36 && Alphabets[1].size() == 53 && Alphabets[2].size() == 70 &&
              Alphabets[3].size() == 76 && Alphabets[4].size() == 93);

}  // namespace

TUUID::TUUID() { CreateUUID(*this); }

TUUID::TUUID(const char* text) : TUUID(Nil) { ParseUUID(*this, text); }

TUUID::TUUID(std::string_view text) : TUUID(Nil) { ParseUUIDString(*this, text); }

bool TUUID::IsNil() const { return *this == TUUID(Nil); }

void CreateUUID(TUUID& target) {
  unsigned char bytes[16];
  FillRandom(bytes, sizeof bytes);
  // The first byte becomes the highest, so the text form shows the random bytes in the order they
  // were drawn.
  target.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                 static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  target.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  // Version 4 (random) in the high nibble of the third group, variant 10 in the top
  // bits of the fourth.
  target.Data3 = static_cast<std::uint16_t>(((bytes[6] & 0x0F) | 0x40) << 8 | bytes[7]);
  std::memcpy(target.Data4, bytes + 8, 8);
  // Keeps the low six bits and sets the top two to 10: 0xFF becomes 0xBF. With the four version
  // bits, 122 random bits remain.
  target.Data4[0] = static_cast<std::uint8_t>((target.Data4[0] & 0x3F) | 0x80);
}

void CopyUUID(TUUID& target, const TUUID& source) { target = source; }

void ParseUUID(TUUID& target, const char* text) {
  if (!text) {
    ClearUUID(target);
    return;
  }
  if (!TryParse(text, target)) ThrowInvalid(text, __LINE__);
}

void ParseUUIDString(TUUID& target, std::string_view text) {
  if (!TryParse(text, target)) ThrowInvalid(text, __LINE__);
}

std::string UUIDToString(const TUUID& uuid) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::string text(36, '-');
  auto put = [&](size_t at, std::uint32_t value, int digits) {
    // Writes from the last digit back: 0x0A3F at position 9 puts f at 12, 3 at 11, a at 10 and 0
    // at 9. The dashes come from the prefilled text.
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[at + static_cast<size_t>(i)] = Hex[value & 15];
  };
  put(0, uuid.Data1, 8);
  put(9, uuid.Data2, 4);
  put(14, uuid.Data3, 4);
  static constexpr size_t ByteAt[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) put(ByteAt[i], uuid.Data4[i], 2);
  return text;
}

void ClearUUID(TUUID& target) { target = TUUID(TUUID::Nil); }

bool EqualUUID(const TUUID& a, const TUUID& b) { return a == b; }

std::string UUIDToShortCode(const TUUID& uuid, int alphabet) {
  VELA_ASSERT(alphabet >= 0 && alphabet <= 4);
  // The number indexes the table directly, hence the range 0 to 4 above.
  const std::string_view letters = Alphabets[alphabet];
  std::uint64_t v = std::uint64_t{uuid.Data2} | std::uint64_t{uuid.Data3} << 16 |
                    std::uint64_t{uuid.Data4[0]} << 32 | std::uint64_t{uuid.Data4[1]} << 40 |
                    std::uint64_t{uuid.Data4[2]} << 48 | std::uint64_t{uuid.Data4[3]} << 56;
  std::string code(8, ' ');
  for (char& c : code) {
    // With alphabet 0, v = 38 gives C (38 % 36 = 2), then B (1), then six times A. Eight letters
    // cannot hold all 64 bits, so what is left of v is dropped and different UUIDs may share a
    // code.
    c = letters[v % letters.size()];
    v /= letters.size();
  }
  return code;
}

std::size_t std::hash<TUUID>::operator()(const TUUID& uuid) const noexcept {
  std::uint64_t low = std::uint64_t{uuid.Data1} | std::uint64_t{uuid.Data2} << 32 | std::uint64_t{uuid.Data3} << 48;
  std::uint64_t high;
  std::memcpy(&high, uuid.Data4, 8);
  // Random UUIDs are well mixed already; the multiplies fold in the rest.
  std::uint64_t h = low * 0x9E3779B97F4A7C15ull ^ high * 0xBF58476D1CE4E5B9ull;
  // A multiply carries differences only towards higher bits; folding the upper half down lets them
  // reach the low bits too, which a hash table may use to choose a bucket.
  return static_cast<std::size_t>(h ^ (h >> 32));
}
