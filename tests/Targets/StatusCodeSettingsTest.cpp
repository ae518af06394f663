// Status-code settings: the info file's sections, their defaults and the naming tables.
#include "Targets/StatusCodeSettings.h"

#include "Core/IniFile.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Checks that a status code's settings come back from an ini section named after the code's
// number, what Read supplies for missing or older keys, and the static naming tables. The fixture
// gives each of its tests a temporary folder of its own. Those tests write in an inner scope, so
// the writing TIniFile is destroyed before a second one opens the same file. The table tests need
// no file.
class StatusCodeSettingsTest : public ::testing::Test {
protected:
  QTemporaryDir Dir;
  QString FileName() const { return Dir.filePath(QStringLiteral("StatusCodeInfo 10.0.0.1.ini")); }
};

TEST_F(StatusCodeSettingsTest, AWrittenSectionReadsBackToTheSameRecord) {
  TStatusCodeSettings s;
  s.Description = QStringLiteral("Main pump \u00b5");
  s.Format = "return v * 2";
  s.Hint = "hint";
  s.ShortDescription = "Pump";
  s.ShortFormat = "%d";
  s.RangeActive = true;
  s.RangeMin = -0.5;
  s.RangeMax = 1e6 / 3;
  s.InitialActive = true;
  s.InitialValue = 0.1;
  s.Decade = 2;
  s.Unit = 42;
  s.SampleRate = 12.5;
  // Section 3 in the next test reads as writable, so false here shows that the value was stored.
  s.Writable = false;
  s.ReadLevel = 4;
  s.WriteLevel = 5;
  {
    TIniFile file(FileName());
    TStatusCodeSettings::Write(s, file, 17);
  }
  TIniFile file(FileName());
  TStatusCodeSettings r;
  TStatusCodeSettings::Read(r, file, 17);
  EXPECT_EQ(r.Description, s.Description);
  EXPECT_EQ(r.Format, s.Format);
  EXPECT_EQ(r.Hint, s.Hint);
  EXPECT_EQ(r.ShortDescription, s.ShortDescription);
  EXPECT_EQ(r.ShortFormat, s.ShortFormat);
  EXPECT_TRUE(r.RangeActive);
  EXPECT_EQ(r.RangeMin, s.RangeMin);
  // A third has no finite decimal form. Near 333333 neighbouring doubles lie about 6e-11 apart, so
  // 1e-8 lets the text lose its last digits.
  EXPECT_NEAR(r.RangeMax, s.RangeMax, 1e-8);
  EXPECT_TRUE(r.InitialActive);
  EXPECT_EQ(r.InitialValue, 0.1);
  EXPECT_EQ(r.Decade, 2);
  EXPECT_EQ(r.Unit, 42);
  EXPECT_EQ(r.SampleRate, 12.5);
  EXPECT_FALSE(r.Writable);
  EXPECT_EQ(r.ReadLevel, 4);
  EXPECT_EQ(r.WriteLevel, 5);
  // Sixteen fields are set above, one entry for each; a key added to Write changes this count.
  EXPECT_EQ(file.ReadSection(QStringLiteral("17")).size(), 16);
}

TEST_F(StatusCodeSettingsTest, OlderKeysAndMissingKeysGiveTheDefaults) {
  {
    TIniFile file(FileName());
    file.WriteString("1", "Description", "  Pump\t");
    file.WriteString("2", "Description", "Pump");
    file.WriteString("2", "DescriptionLong", "Main pump");
    file.WriteString("3", "Range.Active", "0");
    // With the range switched off this 5 is not taken over, and RangeMin is 0.
    file.WriteString("3", "Range.Min", "5");
    file.WriteString("3", "UserLevelRO", "0");
    file.WriteString("4", "Range.Active", "1");
    // A decimal comma is accepted and gives 0.5, while the unreadable maximum below gives 0.
    file.WriteString("4", "Range.Min", "0,5");
    file.WriteString("4", "Range.Max", "abc");
  }
  TIniFile file(FileName());
  TStatusCodeSettings s;
  TStatusCodeSettings::Read(s, file, 1);
  EXPECT_EQ(s.Description, QStringLiteral("Pump"));
  TStatusCodeSettings::Read(s, file, 2);
  EXPECT_EQ(s.Description, QStringLiteral("Main pump"));
  TStatusCodeSettings fresh;
  TStatusCodeSettings::Read(fresh, file, 3);
  EXPECT_EQ(fresh.RangeMin, 0.0);
  EXPECT_EQ(fresh.ReadLevel, 3);
  EXPECT_TRUE(fresh.Writable);
  TStatusCodeSettings::Read(fresh, file, 4);
  EXPECT_EQ(fresh.RangeMin, 0.5);
  EXPECT_EQ(fresh.RangeMax, 0.0);
  const TStatusCodeSettings created;
  EXPECT_FALSE(created.Writable);
  EXPECT_EQ(created.ReadLevel, 3);
}

TEST(StatusCodeSettingsTables, NamesOfDecadesUnitsAndTypeFlags) {
  EXPECT_STREQ(TStatusCodeSettings::DecadeName(2), "\xC2\xB5");
  EXPECT_EQ(TStatusCodeSettings::DecadeName(4), nullptr);
  EXPECT_EQ(TStatusCodeSettings::DecadeName(-1), nullptr);
  EXPECT_STREQ(TStatusCodeSettings::UnitName(16), "Electrical potential difference");
  EXPECT_STREQ(TStatusCodeSettings::UnitSymbol(18), "\xE2\x84\xA6");
  EXPECT_STREQ(TStatusCodeSettings::UnitBase(10), "s<sup>-1</sup>");
  EXPECT_STREQ(TStatusCodeSettings::UnitName(42), "Luminance");
  EXPECT_EQ(TStatusCodeSettings::UnitName(43), nullptr);
  EXPECT_EQ(TStatusCodeSettings::TypeFlagsText(0), "TypeFlags:");
  // 0x0B is 1 + 2 + 8: bits 0, 1 and 3 are named, bit 2 is left out.
  EXPECT_EQ(TStatusCodeSettings::TypeFlagsText(0x0B), "TypeFlags: Boolean Integer Number2");
}

TEST(StatusCodeSettingsTables, InfoFileNamesStayInTheirFolder) {
  EXPECT_EQ(TStatusCodeSettings::InfoFileName("/r", "10.0.0.1"), QStringLiteral("/r/StatusCodes/StatusCodeInfo 10.0.0.1.ini"));
  // Slashes and letters alike become underscores, one for one, so no path separator from the
  // address is left.
  EXPECT_EQ(TStatusCodeSettings::InfoFileName("/r", "../x/y"), QStringLiteral("/r/StatusCodes/StatusCodeInfo ..____.ini"));
}

}  // namespace
