#pragma once
// TUUID: the 128-bit identity of blocks, pins, avatars and wire roots. It survives
// renaming, is written into files and handed to Lua as text (36 lower-case characters
// in the groups 8-4-4-4-12), and is shown to users as an 8-character short code.
//
// The value has the layout of a GUID: a 32-bit word, two 16-bit words and eight bytes.
// Equality compares the 16 bytes; no text is involved.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class TUUID {
public:
  struct TNil {};
  static constexpr TNil Nil{};

  // A new random UUID (version 4, variant 10) from the system's random source.
  TUUID();
  // The nil UUID (16 zero bytes): TUUID(TUUID::Nil).
  constexpr TUUID(TNil) : Data1(0), Data2(0), Data3(0), Data4{} {}
  // Parses a plain character string; a null pointer gives the nil UUID. Anything but
  // the 36-character form (hexadecimal digits in either case) raises TError
  // "Invalid UUID: " + text, the empty text included.
  explicit TUUID(const char* text);
  // Parses a string; the empty string is parsed and fails like any other bad text.
  explicit TUUID(std::string_view text);

  TUUID(const TUUID&) = default;
  TUUID& operator=(const TUUID&) = default;

  bool IsNil() const;
  friend bool operator==(const TUUID&, const TUUID&) = default;

  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};

static_assert(sizeof(TUUID) == 16);

// The operations by the names the rest of the program uses.
void CreateUUID(TUUID& target);
void CopyUUID(TUUID& target, const TUUID& source);
// Null text: the nil UUID; any other text is parsed (see TUUID(const char*)).
void ParseUUID(TUUID& target, const char* text);
// The string is always parsed: the empty string fails.
void ParseUUIDString(TUUID& target, std::string_view text);
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case.
std::string UUIDToString(const TUUID& uuid);
void ClearUUID(TUUID& target);
bool EqualUUID(const TUUID& a, const TUUID& b);
// Eight characters from bytes 4 to 11 of the value (Data2, Data3, Data4[0..3]) read as
// a little-endian 64-bit number, least significant digit first, in one of the
// alphabets 0 to 4 (36, 53, 70, 76 and 93 characters).
std::string UUIDToShortCode(const TUUID& uuid, int alphabet);

template <>
struct std::hash<TUUID> {
  std::size_t operator()(const TUUID& uuid) const noexcept;
};

// Fills the buffer from the kernel's random source (getrandom); should that fail (it
// does not on any supported kernel), the standard library's non-deterministic source
// steps in. For keys and identities, never for anything a test must repeat.
void SystemRandomBytes(unsigned char* buffer, std::size_t size);
