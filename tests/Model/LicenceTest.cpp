// The user level in the settings file and its token.
#include "Model/Licence.h"

#include "Core/IniFile.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Gives each test a settings file of its own in a fresh temporary folder. Members are destroyed in
// reverse order, so the settings object goes before the folder that holds its file.
class LicenceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FTemp.isValid());
    FSettings = std::make_unique<TIniFile>(FTemp.filePath("settings.ini"));
  }
  QTemporaryDir FTemp;
  std::unique_ptr<TIniFile> FSettings;
};

TEST_F(LicenceTest, ANewSettingsFileStartsUnchosen) {
  TLicence licence(*FSettings);
  EXPECT_EQ(licence.GetLevel(), 0);
  EXPECT_EQ(TLicence::LevelName(0), "none");
}

TEST_F(LicenceTest, SetLevelWritesAtOnce) {
  TLicence licence(*FSettings);
  licence.SetLevel(3);
  EXPECT_EQ(licence.GetLevel(), 3);
  // Another reader of the file (the next start) sees it without any further save.
  TIniFile again(FTemp.filePath("settings.ini"));
  // Reads the raw text through a second object, which shows that SetLevel has brought the value to
  // the disk and not just into the memory of FSettings.
  EXPECT_EQ(again.ReadString("Licence", "Level", ""), "3");
  EXPECT_EQ(TLicence(again).GetLevel(), 3);
}

TEST_F(LicenceTest, LevelsWrittenByHand) {
  const struct {
    const char* Text;
    int Level;
    const char* Name;
  } cases[] = {{"1", 1, "Starter"}, {"2", 2, "Basic"}, {"3", 3, "Professional"}, {"4", 4, "Enterprise"},
               {"7", 7, "none"},    {"9", 9, "Developer"}, {"12", 12, "Developer"}, {"x", 0, "none"}};
  // A new TLicence reads the text each time. A number without a name, such as 7, is kept as the
  // level and named "none", 9 and 12 share one name, and text that is no number gives 0.
  for (const auto& c : cases) {
    FSettings->WriteString("Licence", "Level", c.Text);
    TLicence licence(*FSettings);
    EXPECT_EQ(licence.GetLevel(), c.Level) << c.Text;
    EXPECT_EQ(TLicence::LevelName(licence.GetLevel()), c.Name) << c.Text;
  }
  // The last case left "x" in the file, hence level 0.
  EXPECT_EQ(TLicence(*FSettings).NoticeLine(), "User level: none (0)");
}

TEST_F(LicenceTest, TheLevelIsPublishedOnceAsAToken) {
  FSettings->WriteInteger("Licence", "Level", 2);
  TLicence licence(*FSettings);
  std::string name, value;
  int calls = 0;
  const TLicence::TTokenSetter setter = [&](const std::string& n, const std::string& v) {
    name = n;
    value = v;
    ++calls;
  };
  licence.PublishLevelToken(setter);
  EXPECT_EQ(name, ".licence.level");
  EXPECT_EQ(value, "2");
  licence.SetLevel(4);  // a later change is not published by itself
  EXPECT_EQ(calls, 1);
  licence.PublishLevelToken({});  // no store yet: nothing happens
}

}  // namespace
