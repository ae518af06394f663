/*
 * Checks how UUIDs are made, parsed, written as text and shortened to eight-character codes. Valid
 * texts go through TUUID and back through UUIDToString. Bad ones go through ParseError, which
 * catches the TError so that its message and source line can be examined. OwnSourceLine then looks
 * up the reported line in Core/UUID.cpp, so these tests also depend on the wording of the throwing
 * statements there.
 */
#include "Core/UUID.h"
#include "common/TestSupport.h"

#include "Core/Error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>

namespace {

// The TError that parsing raises, or a failure when it raises none.
template <class Parse>
TError ParseError(Parse parse) {
  try {
    parse();
  } catch (const TError& e) {
    return e;
  }
  // Records the failure and returns an empty error, so the caller's checks still run instead of
  // the test ending here.
  ADD_FAILURE() << "no error";
  return TError("", 0, std::string());
}

}  // namespace

TEST(UUID, NilValue) {
  const TUUID nil(TUUID::Nil);
  EXPECT_TRUE(nil.IsNil());
  EXPECT_EQ(UUIDToString(nil), "00000000-0000-0000-0000-000000000000");
  // Default construction makes a new random value; a zero one needs the Nil tag or ClearUUID.
  TUUID fresh;
  EXPECT_FALSE(fresh.IsNil());
  ClearUUID(fresh);
  EXPECT_TRUE(EqualUUID(fresh, nil));
}

TEST(UUID, TextLayoutFollowsTheWords) {
  const TUUID uuid("12345678-9abc-def0-1234-56789abcdef0");
  EXPECT_EQ(uuid.Data1, 0x12345678u);
  EXPECT_EQ(uuid.Data2, 0x9abc);
  EXPECT_EQ(uuid.Data3, 0xdef0);
  // The last two groups of the text fill Data4 byte by byte in reading order, unlike the words
  // before them.
  const std::uint8_t data4[8] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
  EXPECT_EQ(std::memcmp(uuid.Data4, data4, 8), 0);
  // The words are stored little-endian, as the short code reads them.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&uuid);
  EXPECT_EQ(bytes[0], 0x78);
  // Byte 4 is the low byte of Data2: 0x9abc is stored as bc, 9a.
  EXPECT_EQ(bytes[4], 0xbc);
}

TEST(UUID, TextRoundTrips) {
  for (const char* text : {"00000000-0000-0000-0000-000000000000", "12345678-9abc-def0-1234-56789abcdef0",
                           "ffffffff-ffff-ffff-ffff-ffffffffffff", "6ba7b810-9dad-11d1-80b4-00c04fd430c8"}) {
    EXPECT_EQ(UUIDToString(TUUID(text)), text);
    EXPECT_EQ(UUIDToString(TUUID(std::string_view(text))), text);
  }
  // Upper case parses to the same value; the text written is lower case.
  const TUUID upper("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  EXPECT_EQ(upper, TUUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
  EXPECT_EQ(UUIDToString(upper), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  for (int i = 0; i < 100; ++i) {
    const TUUID fresh;
    EXPECT_EQ(TUUID(UUIDToString(fresh)), fresh);
  }
}

TEST(UUID, NewUUIDsAreRandomVersion4) {
  std::unordered_set<TUUID> seen;
  for (int i = 0; i < 1000; ++i) {
    const TUUID uuid;
    const std::string text = UUIDToString(uuid);
    // Character 14 opens the third group and holds the version. Character 19 opens the fourth,
    // where the variant bits 10 leave just the digits 8, 9, a and b.
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_TRUE(seen.insert(uuid).second) << text;
  }
  TUUID a(TUUID::Nil), b(TUUID::Nil);
  CreateUUID(a);
  CopyUUID(b, a);
  EXPECT_TRUE(EqualUUID(a, b));
  // Flipping one bit of the very last byte shows that the comparison reaches the end of the value.
  b.Data4[7] ^= 1;
  EXPECT_FALSE(EqualUUID(a, b));
}

// A null pointer means "no UUID" and gives the nil value, whereas an empty text counts as
// malformed and raises.
TEST(UUID, NullTextIsNilEmptyTextFails) {
  TUUID uuid;
  ParseUUID(uuid, nullptr);
  EXPECT_TRUE(uuid.IsNil());
  EXPECT_TRUE(TUUID(static_cast<const char*>(nullptr)).IsNil());

  TError e = ParseError([] { TUUID u; ParseUUID(u, ""); });
  EXPECT_EQ(e.Message(), "Invalid UUID: ");
  EXPECT_EQ(e.SourceName(), "UUID");
  EXPECT_NE(OwnSourceLine("Core/UUID.cpp", e.Line()).find("ThrowInvalid(text, __LINE__)"), std::string::npos);

  e = ParseError([] { TUUID u; ParseUUIDString(u, std::string()); });
  EXPECT_EQ(e.Message(), "Invalid UUID: ");
  EXPECT_NE(OwnSourceLine("Core/UUID.cpp", e.Line()).find("ThrowInvalid(text, __LINE__)"), std::string::npos);
}

TEST(UUID, BadTextsFail) {
  // Several of these have the right length of 36 and fail on a single character. The leading space
  // and plus sign matter because strtoul would accept them.
  const char* const bad[] = {
      "{12345678-9abc-def0-1234-56789abcdef0}",
      "123456789abcdef0123456789abcdef0",
      "12345678-9abc-def0-1234-56789abcdef",
      "12345678-9abc-def0-1234-56789abcdef00",
      "12345678-9abc-def0-1234_56789abcdef0",
      "1234567-89abc-def0-1234-56789abcdef0",
      "12345678-9abc-def0-1234-56789abcdefg",
      " 2345678-9abc-def0-1234-56789abcdef0",
      "+2345678-9abc-def0-1234-56789abcdef0",
      "12345678-9abc-def0-1234-56789abcdef\xc3",
  };
  for (const char* text : bad) {
    EXPECT_EQ(ParseError([&] { TUUID u(text); }).Message(), std::string("Invalid UUID: ") + text);
    EXPECT_NE(OwnSourceLine("Core/UUID.cpp", ParseError([&] { TUUID u{std::string_view(text)}; }).Line()).find("__LINE__"), std::string::npos);
  }
  // A zero byte inside the string is no digit either.
  const std::string withZero("12345678-9abc-def0-1234-56789abcdef\0", 36);
  // The text is 35 characters plus the zero byte, so it passes as 36 long and must fail on the
  // digit itself.
  EXPECT_NE(OwnSourceLine("Core/UUID.cpp", ParseError([&] { ParseUUIDString(*std::make_unique<TUUID>(), withZero); }).Line()).find("__LINE__"), std::string::npos);
}

TEST(UUID, ShortCodesInEveryAlphabet) {
  // The second row shows the digit order: Data2 = 1 changes the first character, so the lowest
  // digit is written first. An all-zero input repeats the alphabet's first character eight times.
  struct {
    const char* Text;
    const char* Codes[5];
  } const cases[] = {
      {"00000000-0000-0000-0000-000000000000", {"AAAAAAAA", "AAAAAAAA", "AAAAAAAA", "AAAAAAAA", "!!!!!!!!"}},
      {"00000000-0001-0000-0000-000000000000", {"BAAAAAAA", "BAAAAAAA", "BAAAAAAA", "BAAAAAAA", "\"!!!!!!!"}},
      {"12345678-9abc-def0-1234-56789abcdef0", {"AH69F0AF", "0H8SAMVQ", "15 6I.E&", "sUiSMKYr", "yOr*w-'W"}},
      {"ffffffff-ffff-ffff-ffff-ffffffffffff", {"P2Q2EGCB", "O8AW$_FG", "P=Q7_98^", "jlSV9_rc", "0BD.P~]Q"}},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", {"79KIY5ME", "%6_5QS(1", "&%P-7C1!", "pLsG1-_P", "B-I/oNkH"}},
  };
  for (const auto& c : cases)
    for (int alphabet = 0; alphabet < 5; ++alphabet)
      EXPECT_EQ(UUIDToShortCode(TUUID(c.Text), alphabet), c.Codes[alphabet]) << c.Text << " " << alphabet;

  // Data1 and the last four bytes take no part.
  const TUUID a("12345678-9abc-def0-1234-56789abcdef0");
  // Just Data2, Data3 and the first four bytes of Data4 match here, and the codes are equal.
  // Different UUIDs can therefore share a short code, which makes it no unique key.
  const TUUID b("87654321-9abc-def0-1234-5678ffffffff");
  for (int alphabet = 0; alphabet < 5; ++alphabet)
    EXPECT_EQ(UUIDToShortCode(a, alphabet), UUIDToShortCode(b, alphabet));
}

TEST(UUIDDeathTest, ShortCodeAlphabetOutOfRange) {
  // Valid alphabets are 0 to 4, so 5 is the first one outside. The check needs a build in which
  // the assertion is active.
  EXPECT_DEATH(UUIDToShortCode(TUUID(TUUID::Nil), 5), "Assertion failed");
}
