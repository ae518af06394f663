// Parameter files: the scrambled text form, its reading and the refusals.
#include "Targets/ParameterFile.h"

#include "Core/Error.h"
#include "Core/Utils.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Checks a text of index=value items, the XOR scrambling that turns it into the bytes of a file,
// and writing and reading built on both. Expected values come from the value type's own parser, so
// a value read back from a file is compared with the same text parsed directly. Numbers are stored
// modulo 600.
TStatusValue Parsed(const char* text) {
  TStatusValue v;
  v.Parse(text);
  return v;
}

TEST(ParameterFile, TheDeviceIdentificationPacksVendorAndDevice) {
  // 403 * 65536 + 22 * 256 = 26411008 + 5632 = 26416640: the vendor sits in the high 16 bits, the
  // device in the second byte.
  EXPECT_EQ(ParameterDeviceIdentification(403, 22), 26416640);
  EXPECT_EQ(ParameterDeviceIdentification(403, 10), 403 * 65536 + 2560);
}

TEST(ParameterFile, ScramblingIsTheGeneratorsLowBytesAndItsOwnInverse) {
  const std::string text = "0=26416640,5=true,17=3.500";
  const std::string scrambled = ScrambleParameterText(text);
  ASSERT_EQ(scrambled.size(), text.size());
  uint32_t state = ParameterFileSeed;
  for (size_t i = 0; i < text.size(); ++i) {
    // The generator steps before each byte, so the first byte is already mixed with the second
    // state and not with the seed. The uint32_t wraps modulo 2^32, and only its low 8 bits are
    // used.
    state = state * 1103515245u + 12345u;
    EXPECT_EQ(uint8_t(scrambled[i]), uint8_t(text[i]) ^ uint8_t(state)) << i;
  }
  // Every call starts again from the seed, so the second pass XORs with the same bytes and cancels
  // the first.
  EXPECT_EQ(ScrambleParameterText(scrambled), text);
}

TEST(ParameterFile, TextsLongerThanSixteenBitPositionsAreRefused) {
  EXPECT_NO_THROW(ScrambleParameterText(std::string(65535, 'x')));
  EXPECT_THROW(ScrambleParameterText(std::string(65536, 'x')), TError);
}

TEST(ParameterFile, TextsReadUntilTheFirstItemThatIsNoIndex) {
  struct TCase {
    const char* Text;
    std::vector<std::string> Items;  // index=value text
  };
  const TCase cases[] = {
      {"0=26416640,5=true,17=3.5", {"0=26416640", "5=true", "17=3.500"}},
      {"5=1,7=nil", {"5=1", "7=NIL"}},
      {" 8 = 2 ,9=false", {"8=2", "9=false"}},
      {"x=1,2=3", {}},
      {"4=1,-1=2,5=3", {"4=1"}},
      {"", {}},
      {"6=1.5:2", {"6=1.500 2.000"}},
      {"3", {"3=0"}},  // a last item without "=" reads as index and an empty value
  };
  for (const TCase& c : cases) {
    std::vector<std::string> items;
    // Reading stops at a bad item and does not skip it: "4=1,-1=2,5=3" yields 4 alone, and the
    // valid 5=3 is lost.
    for (const TStatusCode& code : ParseParameterText(c.Text))
      items.push_back(std::to_string(code.Number) + "=" + code.Value.ToText());
    EXPECT_EQ(items, c.Items) << c.Text;
  }
}

TEST(ParameterFile, FilesRoundTripEveryKind) {
  // Guards the round trip of nil and pairs, whose display texts ("NIL", "a b") do not read back.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Test.para"));
  const std::vector<TStatusCode> codes{TStatusCode(0, TStatusValue(26416640)), TStatusCode(5, Parsed("true")),
                                       TStatusCode(17, Parsed("3.5")), TStatusCode(20, Parsed("1.5:-2")),
                                       TStatusCode(7, Parsed("nil")), TStatusCode(605, Parsed("-12"))};
  WriteParameterFile(path, codes);
  // The file has its own spelling, "1.500:-2.000" and "nil", which the parser accepts. 605 is
  // written as 605 % 600 = 5.
  EXPECT_EQ(ScrambleParameterText(ReadRegularFile(path, 1000)), "0=26416640,5=true,17=3.500,20=1.500:-2.000,7=nil,5=-12");
  const std::vector<TStatusCode> read = ReadParameterFile(path);
  ASSERT_EQ(read.size(), codes.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    // The codes 5 and 605 now share the number 5 but stay two entries in their old order, because
    // reading does not merge duplicates.
    EXPECT_EQ(read[i].Number, codes[i].Number % 600);
    EXPECT_TRUE(read[i].Value == codes[i].Value) << i;
  }
}

TEST(ParameterFile, MissingAndOversizedFilesAreRefusedOrEmpty) {
  QTemporaryDir dir;
  EXPECT_TRUE(ReadParameterFile(dir.filePath(QStringLiteral("missing.para"))).empty());
  const QString big = dir.filePath(QStringLiteral("big.para"));
  ASSERT_TRUE(WriteTextFile(big, std::string(70000, 'x')));
  EXPECT_THROW(ReadParameterFile(big), TError);
  // The folder is not created on the way, so the write throws even for an empty list.
  EXPECT_THROW(WriteParameterFile(dir.filePath(QStringLiteral("no/such/folder/x.para")), {}), TError);
}

}  // namespace
