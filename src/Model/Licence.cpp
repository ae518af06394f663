/*
 * Keeps the user level in memory together with its stored copy: construction reads it from the
 * settings, a change writes it back at once, and the publishing and text methods work from the
 * kept value.
 */
#include "Model/Licence.h"

#include "Core/IniFile.h"
#include "Core/Usul.h"

#include <QString>

namespace {

const QString Section = QStringLiteral("Licence");
const QString Key = QStringLiteral("Level");

}  // namespace

TLicence::TLicence() : TLicence(GetUsul().SettingsFile()) {}

// The settings are held by reference, so they must outlive this object.
TLicence::TLicence(TIniFile& settings) : FSettings(settings), FLevel(settings.ReadInteger(Section, Key, 0)) {}

void TLicence::SetLevel(int level) {
  FLevel = level;
  FSettings.WriteInteger(Section, Key, level);
}

void TLicence::PublishLevelToken(const TTokenSetter& setToken) const {
  if (setToken) setToken(".licence.level", std::to_string(FLevel));
}

QString TLicence::LevelName(int level) {
  switch (level) {
    case LevelStarter: return QStringLiteral("Starter");
    case LevelBasic: return QStringLiteral("Basic");
    case LevelProfessional: return QStringLiteral("Professional");
    case LevelEnterprise: return QStringLiteral("Enterprise");
    // Level 12 gives "Developer"; 0, 7 or -1 gives "none".
    default: return level >= LevelDeveloper ? QStringLiteral("Developer") : QStringLiteral("none");
  }
}

QString TLicence::NoticeLine() const {
  return QStringLiteral("User level: %1 (%2)").arg(LevelName(FLevel)).arg(FLevel);
}
