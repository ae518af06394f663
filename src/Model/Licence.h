#pragma once
// TLicence: the user level, how much of the interface a user wants to see. 0 means not
// chosen yet; 1 Starter, 2 Basic, 3 Professional and 4 Enterprise are chosen in the
// user-level dialog; 9 and more is a developer level that only an edit of the settings
// file sets. The level lives in the settings file, section "Licence", key "Level".
//
// The main window owns the one instance and publishes the level once, when it makes
// it, as the token ".licence.level"; a later change is not published.

#include <functional>
#include <string>

class QString;
class TIniFile;

class TLicence {
public:
  static constexpr int LevelStarter = 1;
  static constexpr int LevelBasic = 2;
  static constexpr int LevelProfessional = 3;
  static constexpr int LevelEnterprise = 4;
  static constexpr int LevelDeveloper = 9;

  // Reads the level from the program's settings file (0 when missing).
  TLicence();
  // Reads the level from the given settings file (0 when missing).
  explicit TLicence(TIniFile& settings);

  int GetLevel() const { return FLevel; }
  // Keeps the level and writes it to the settings file at once.
  void SetLevel(int level);

  // Sets a token to a value (name, value as decimal text). The token store is reached
  // through the caller, so that this model class needs none of it.
  using TTokenSetter = std::function<void(const std::string& name, const std::string& value)>;
  // Publishes the level as the token ".licence.level" through the setter.
  void PublishLevelToken(const TTokenSetter& setToken) const;

  // "Starter", "Basic", "Professional", "Enterprise"; "Developer" from 9 on; "none" for
  // 0 and for levels between that no dialog offers.
  static QString LevelName(int level);
  // The line the main window prints at start: "User level: " + name + " (" + level + ")".
  QString NoticeLine() const;

private:
  TIniFile& FSettings;
  int FLevel = 0;
};
